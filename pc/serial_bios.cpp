#include "pc/serial_bios.h"

#include "pc/line.h"
#include "pc/machine.h"

namespace pc {

namespace {

constexpr uint8_t kFnSetLine = 0x00;
constexpr uint8_t kFnTransmit = 0x01;
constexpr uint8_t kFnReceive = 0x02;
constexpr uint8_t kFnStatus = 0x03;
constexpr uint8_t kFnInit = 0x04;
constexpr uint8_t kFnDeinit = 0x05;
constexpr uint8_t kFnDtr = 0x06;
constexpr uint8_t kFnFlushOutput = 0x08;
constexpr uint8_t kFnPurgeInput = 0x0A;
constexpr uint8_t kFnTransmitNoWait = 0x0B;
constexpr uint8_t kFnPeek = 0x0C;

constexpr uint16_t kSignature = 0x1954;
constexpr uint8_t kHighestFunction = 0x1B;
constexpr uint8_t kRevision = 5;
constexpr uint16_t kNothingWaiting = 0xFFFF;

// Status bits: AH as the line status, AL as the modem status.
constexpr uint8_t kAhDataReady = 0x01;
constexpr uint8_t kAhRoom = 0x20;
constexpr uint8_t kAhAllSent = 0x40;
constexpr uint8_t kAhTimeOut = 0x80;
constexpr uint8_t kAlFossilMark = 0x08;  // drivers always set it
constexpr uint8_t kAlCts = 0x10;
constexpr uint8_t kAlDsr = 0x20;
constexpr uint8_t kAlRing = 0x40;
constexpr uint8_t kAlCarrier = 0x80;

constexpr int kPorts = 8;
// The driver's own waits (room to transmit, output flushed) end after this
// long on the PC's clock, so a line that never drains cannot hold the door;
// and at once when the host has asked the door to end.
constexpr uint32_t kWaitLimitMs = 60'000;

uint32_t DayMs(const DateTime& t) {
  return ((t.hour * 60u + t.minute) * 60u + t.second) * 1000u + t.millisecond;
}

}  // namespace

SerialBios::SerialBios(Lines lines, bool fossilLoaded, Clock& clock, Idler& idler)
    : lines_(std::move(lines)), fossilLoaded_(fossilLoaded), clock_(clock), idler_(idler) {}

void SerialBios::Int14(Registers& regs) {
  LineEnd* line = nullptr;
  const bool known = regs.dx < kPorts;
  if (known) line = lines_[regs.dx].get();
  if (known) {
    if (fossilLoaded_)
      Fossil(regs, line);
    else
      Bios(regs, line);
  }
}

uint16_t SerialBios::Status(LineEnd* line, bool fossil) {
  uint8_t ah = 0, al = fossil ? kAlFossilMark : 0;
  if (line) {
    if (line->ReceivedWaiting() > 0) ah |= kAhDataReady;
    if (line->Cts()) ah |= kAhRoom;
    if (line->OutputWaiting() == 0) ah |= kAhAllSent;
    if (line->Dcd()) al |= kAlCarrier;
    if (line->Ri()) al |= kAlRing;
    if (line->Dsr()) al |= kAlDsr;
    if (line->Cts()) al |= kAlCts;
  }
  return static_cast<uint16_t>((ah << 8) | al);
}

template <typename Done>
void SerialBios::WaitUntil(LineEnd* line, Done done) {
  constexpr uint32_t kDayMs = 24u * 60 * 60 * 1000;
  const uint32_t start = DayMs(clock_.Now());
  while (!done() && line->Dcd() && !TerminationRequested()) {
    const uint32_t now = DayMs(clock_.Now());
    const uint32_t waited = now >= start ? now - start : now + kDayMs - start;
    if (waited >= kWaitLimitMs) return;
    // CTS, carrier and a termination request wake the idler; the limit is the deadline.
    idler_.Idle(kWaitLimitMs - waited);
  }
}

void SerialBios::Fossil(Registers& r, LineEnd* line) {
  switch (r.ah()) {
    case kFnSetLine:
      r.ax = Status(line, true);
      break;
    case kFnTransmit:
      if (line) {
        WaitUntil(line, [line] { return line->Cts(); });
        line->Transmit(r.al());
      }
      r.ax = Status(line, true);
      break;
    case kFnReceive: {
      uint8_t b = 0;
      while (line && !line->TakeReceived(b)) {
        if (!line->Dcd()) {
          line = nullptr;
          break;
        }
        idler_.Idle(kIdleForever);  // a byte or the carrier's drop wakes it
      }
      if (line)
        r.ax = b;
      else
        r.ax = static_cast<uint16_t>(kAhTimeOut << 8);
      break;
    }
    case kFnStatus:
      r.ax = Status(line, true);
      break;
    case kFnInit:
      if (line) line->SetDtr(true);
      r.ax = kSignature;
      r.bx = static_cast<uint16_t>((kRevision << 8) | kHighestFunction);
      break;
    case kFnDeinit:
      break;
    case kFnDtr:
      if (line) line->SetDtr(r.al() != 0);
      break;
    case kFnFlushOutput:
      if (line) {
        line->FlushOutput();
        WaitUntil(line, [line] { return line->OutputWaiting() == 0; });
      }
      break;
    case kFnPurgeInput:
      if (line) line->DiscardReceived();
      break;
    case kFnTransmitNoWait:
      if (line && line->Cts()) {
        line->Transmit(r.al());
        r.ax = 1;
      } else {
        r.ax = 0;
      }
      break;
    case kFnPeek: {
      uint8_t b;
      r.ax = line && line->PeekReceived(b) ? b : kNothingWaiting;
      break;
    }
    default:
      break;
  }
}

void SerialBios::Bios(Registers& r, LineEnd* line) {
  switch (r.ah()) {
    case kFnSetLine:
    case kFnInit:
    case kFnStatus:
      r.ax = Status(line, false);
      break;
    case kFnTransmit: {
      uint16_t status = Status(line, false);
      if (line && line->Cts())
        line->Transmit(r.al());
      else
        status |= static_cast<uint16_t>(kAhTimeOut << 8);
      r.set_ah(static_cast<uint8_t>(status >> 8));
      break;
    }
    case kFnReceive: {
      uint8_t b = 0;
      if (line && line->TakeReceived(b)) {
        r.ax = b;
      } else {
        r.ax = static_cast<uint16_t>(kAhTimeOut << 8);
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace pc
