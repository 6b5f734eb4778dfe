// Interrupt 14h on the lines of COM1..COM8 (DX = 0 for COM1): the FOSSIL
// driver when it is loaded (MachineConfig::fossilLoaded), the plain BIOS
// serial service otherwise. Both reach the line ends directly and leave the
// UARTs alone.
//
// FOSSIL functions (AH):
//   00h  set line parameters (AL: speed, parity, stop and data bits); status
//   01h  transmit AL, waiting while the line has no room; status
//   02h  receive, waiting for a byte while carrier is present; AL = the byte,
//        or AH bit 7 set when carrier is gone and nothing waits
//   03h  status: AH line status (bit 0 data waiting, bit 5 room for output,
//        bit 6 output all sent), AL modem status (bit 7 carrier, bit 6 ring,
//        bit 5 DSR, bit 4 CTS; bit 3 always set)
//   04h  initialise: AX = 1954h, BL = highest function, BH = revision; DTR on
//   05h  deinitialise (nothing changes)
//   06h  DTR: AL = 1 raise, 0 lower
//   08h  flush output: returns when the line has passed everything on (or
//        carrier is gone, or after a minute)
//   0Ah  purge input
//   0Bh  transmit AL if there is room: AX = 1 sent, 0 not
//   0Ch  peek: AX = FFFFh when nothing waits, else AH = 0 and AL the byte
// The plain BIOS answers 00h to 03h (01h and 02h set AH bit 7 on time-out
// instead of waiting) and 04h as 00h; it never answers 1954h.
#pragma once

#include <array>
#include <memory>

#include "pc/registers.h"

namespace pc {

class Clock;
class Idler;
class LineEnd;

class SerialBios {
 public:
  using Lines = std::array<std::shared_ptr<LineEnd>, 8>;  // COM1..COM8
  // Waits read `clock` and idle in `idler`.
  SerialBios(Lines lines, bool fossilLoaded, Clock& clock, Idler& idler);
  void Int14(Registers& regs);

 private:
  void Fossil(Registers& r, LineEnd* line);
  void Bios(Registers& r, LineEnd* line);
  uint16_t Status(LineEnd* line, bool fossil);
  template <typename Done>
  void WaitUntil(LineEnd* line, Done done);

  const Lines lines_;
  const bool fossilLoaded_;
  Clock& clock_;
  Idler& idler_;
};

}  // namespace pc
