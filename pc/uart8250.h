// An 8250/16450 UART with its real registers and a line side where a host
// endpoint attaches.
#pragma once

#include <cstdint>

#include "pc/io_bus.h"

namespace pc {

class Machine;

class Uart8250 : public IoDevice {
 public:
  // The UART of COMn (1..8), mapped at its standard base.
  Uart8250(Machine& m, int comNumber);
  uint8_t IoRead(uint16_t offset) override;
  void IoWrite(uint16_t offset, uint8_t value) override;

 private:
  Machine& machine_;
  int com_;
};

}  // namespace pc
