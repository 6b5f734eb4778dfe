/*
 * Serves interrupt 14h by picking a line end from DX and passing the registers to one of two
 * dispatchers, a choice fixed at construction. Each switches on AH and leaves its answer in the
 * caller's registers, with Status building the status word for both. Only the FOSSIL side waits,
 * idling between checks of the line. A port in range may have no line end, so the handlers test
 * for null before using it.
 */
#include "pc/serial_bios.h"

#include "pc/bios_functions.h"
#include "pc/interrupts.h"
#include "pc/line.h"
#include "pc/machine.h"

namespace pc {

namespace {

namespace int14 = bios::serial;

constexpr uint8_t kHighestFunction = 0x1B;
constexpr uint8_t kRevision = 5;

constexpr int kPorts = 8;
// The driver's own waits (room to transmit, output flushed) end after this
// long on the PC's clock, so a line that never drains cannot hold the door;
// and at once when the host has asked the door to end.
constexpr uint32_t kWaitLimitMs = 60'000;

// Milliseconds since midnight: 00:01:02.500 gives 62500. The value starts again from 0 at
// midnight, which WaitUntil has to allow for.
uint32_t DayMs(const DateTime& t) {
  return ((t.hour * 60u + t.minute) * 60u + t.second) * 1000u + t.millisecond;
}

}  // namespace

SerialBios::SerialBios(Lines lines, bool fossilLoaded, Clock& clock, Idler& idler)
    : lines_(std::move(lines)), fossilLoaded_(fossilLoaded), clock_(clock), idler_(idler) {}

void SerialBios::Int14(Registers& regs) {
  LineEnd* line = nullptr;
  // With DX at 8 or above the call returns with the registers as they came.
  const bool known = regs.dx < kPorts;
  if (known) line = lines_[regs.dx].get();
  if (known) {
    if (fossilLoaded_)
      Fossil(regs, line);
    else
      Bios(regs, line);
  }
}

namespace {
// The line takes a byte now: CTS, and a transmitter the line does not hold busy.
bool Room(LineEnd* line) { return line->Cts() && !line->TransmitterBusy(); }
}  // namespace

// An idle line with carrier, DSR and CTS gives AH = 60h (room, all sent) and AL = B0h, or B8h with
// the FOSSIL mark. Without a line end only the mark can be set.
uint16_t SerialBios::Status(LineEnd* line, bool fossil) {
  uint8_t ah = 0, al = fossil ? int14::kAlFossilMark : 0;
  if (line) {
    if (line->ReceivedWaiting() > 0) ah |= int14::kAhDataReady;
    if (Room(line)) ah |= int14::kAhRoom;
    if (line->OutputWaiting() == 0 && !line->TransmitterBusy()) ah |= int14::kAhAllSent;
    if (line->Dcd()) al |= int14::kAlCarrier;
    if (line->Ri()) al |= int14::kAlRing;
    if (line->Dsr()) al |= int14::kAlDsr;
    if (line->Cts()) al |= int14::kAlCts;
  }
  return static_cast<uint16_t>((ah << 8) | al);
}

template <typename Done>
void SerialBios::WaitUntil(LineEnd* line, Done done) {
  constexpr uint32_t kDayMs = 24u * 60 * 60 * 1000;
  const uint32_t start = DayMs(clock_.Now());
  // The condition is tested first, so one already met costs no idling. The caller is not told
  // which test ended the wait.
  while (!done() && line->Dcd() && !TerminationRequested()) {
    const uint32_t now = DayMs(clock_.Now());
    // A smaller now means midnight has passed: from 86390000 to 5000 is 5000 + 86400000 - 86390000
    // = 15000 ms.
    const uint32_t waited = now >= start ? now - start : now + kDayMs - start;
    if (waited >= kWaitLimitMs) return;
    // CTS, carrier and a termination request wake the idler; the limit is the deadline.
    TakeWaitingInterrupts();
    idler_.Idle(kWaitLimitMs - waited);
  }
}

void SerialBios::Fossil(Registers& r, LineEnd* line) {
  switch (r.ah()) {
    case int14::kSetLine:
      r.ax = Status(line, true);
      break;
    case int14::kTransmit:
      if (line) {
        WaitUntil(line, [line] { return Room(line); });
        line->Transmit(r.al());
      }
      r.ax = Status(line, true);
      break;
    case int14::kReceive: {
      uint8_t b = 0;
      // The queue is tried before carrier is checked, so bytes that came in before a hang-up are
      // still handed out. Clearing the pointer selects the time-out answer below.
      while (line && !line->TakeReceived(b)) {
        if (!line->Dcd()) {
          line = nullptr;
          break;
        }
        TakeWaitingInterrupts();
        idler_.Idle(kIdleForever);  // a byte or the carrier's drop wakes it
      }
      if (line)
        r.ax = b;
      else
        r.ax = static_cast<uint16_t>(int14::kAhTimeOut << 8);
      break;
    }
    case int14::kStatus:
      r.ax = Status(line, true);
      break;
    case int14::kInit:
      if (line) line->SetDtr(true);
      r.ax = int14::kDriverSignature;
      r.bx = static_cast<uint16_t>((kRevision << 8) | kHighestFunction);
      break;
    case int14::kDeinit:
      break;
    case int14::kDtr:
      if (line) line->SetDtr(r.al() != 0);
      break;
    case int14::kFlushOutput:
      if (line) {
        line->FlushOutput();
        WaitUntil(line, [line] { return line->OutputWaiting() == 0; });
      }
      break;
    case int14::kPurgeInput:
      if (line) line->DiscardReceived();
      break;
    case int14::kTransmitNoWait:
      if (line && Room(line)) {
        line->Transmit(r.al());
        r.ax = 1;
      } else {
        r.ax = 0;
      }
      break;
    case int14::kPeek: {
      uint8_t b;
      // The byte widens to 16 bits, so a waiting FFh reads as 00FFh and cannot be taken for
      // nothing waiting.
      r.ax = line && line->PeekReceived(b) ? b : int14::kNothingWaiting;
      break;
    }
    default:
      break;
  }
}

void SerialBios::Bios(Registers& r, LineEnd* line) {
  switch (r.ah()) {
    case int14::kSetLine:
    case int14::kInit:
    case int14::kStatus:
      r.ax = Status(line, false);
      break;
    case int14::kTransmit: {
      // Status is taken before the byte goes out, and only AH is returned, so AL still holds the
      // caller's byte.
      uint16_t status = Status(line, false);
      if (line && Room(line))
        line->Transmit(r.al());
      else
        status |= static_cast<uint16_t>(int14::kAhTimeOut << 8);
      r.set_ah(static_cast<uint8_t>(status >> 8));
      break;
    }
    case int14::kReceive: {
      uint8_t b = 0;
      if (line && line->TakeReceived(b)) {
        r.ax = b;
      } else {
        r.ax = static_cast<uint16_t>(int14::kAhTimeOut << 8);
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace pc
