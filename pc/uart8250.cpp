/*
 * Turns register accesses and line events into register state, an interrupt level and calls on the
 * line end. Paths that change state end in Settle, which fetches a waiting byte if the receive
 * buffer is free, recomputes the output, tells the line what changed and has a new request
 * delivered. The level comes from Identify, which ranks the enabled causes, gated by OUT2 in
 * Level; outputHigh_ remembers what was last driven and raised_ a rising edge still to be
 * delivered.
 */
#include "pc/uart8250.h"

#include "pc/pic8259.h"

namespace pc {

using namespace uart;

namespace {
void (*g_uartTrace)(uint16_t, const char*, unsigned) = nullptr;
}  // namespace

void SetUartTraceHook(void (*hook)(uint16_t base, const char* what, unsigned value)) { g_uartTrace = hook; }

Uart8250::Uart8250(uint16_t base, int irq, std::shared_ptr<LineEnd> line)
    : line_(std::move(line)), base_(base), irq_(irq) {
  SampleModem();
  msr_ &= static_cast<uint8_t>(~kMsrDeltas);  // the lines as found are no change
  LineOutput out;
  // lineDtr_ and lineRts_ start false while mcr_ starts with both bits on, so both count as
  // changed and Settle raises them on the line.
  DriveOutputs(out);
  Settle(out);
}

Uart8250::~Uart8250() {
  if (line_) line_->Detach(this);
  if (slot_) slot_->Remove(*this);
  if (outputHigh_ && irqLine_) irqLine_->Drive(false);
}

uint8_t Uart8250::ReadRegister(uint16_t offset) {
  uint8_t v = 0xFF;
  const bool dlab = (lcr_ & kLcrDlab) != 0;
  switch (offset) {
    case kRbr:
      if (dlab) {
        v = static_cast<uint8_t>(divisor_ & 0xFF);
      } else {
        // The byte is copied out first, because TakeNext may put the next one in rbr_.
        v = rbr_;
        if (lsr_ & kLsrDataReady) TakeNext();
      }
      break;
    case kIer: v = dlab ? static_cast<uint8_t>(divisor_ >> 8) : ier_; break;
    case kIir:
      v = Identify();
      // Only a read that reports THR-empty acknowledges it; when received data outranks it, it
      // stays pending for a later read.
      if (v == kIirThrEmpty) thrInterrupt_ = false;
      break;
    case kLcr: v = lcr_; break;
    case kMcr: v = mcr_; break;
    case kLsr:
      v = lsr_;
      lsr_ &= static_cast<uint8_t>(~kLsrErrors);
      break;
    case kMsr:
      SampleModem();
      v = msr_;
      msr_ &= static_cast<uint8_t>(~kMsrDeltas);
      break;
    case kScr: v = scr_; break;
    default: break;
  }
  Settle();
  return v;
}

void Uart8250::TakeNext() {
  lsr_ &= static_cast<uint8_t>(~kLsrDataReady);
  uint8_t b;
  if (!Listening() || !line_->TakeReceived(b)) {
    UpdateInterrupt();
    return;
  }
  // The next byte comes in at once: the output drops with the byte taken
  // and rises again with this one, a new edge, unless another cause keeps
  // it up meanwhile. The registers then stand as before the read.
  const bool drops = outputHigh_ && !Level();
  rbr_ = b;
  lsr_ |= kLsrDataReady;
  // outputHigh_ stays true through the swap, so UpdateInterrupt would see no edge in the Settle
  // that follows. The pulse makes the edge here, and raised_ has Settle ask for its delivery.
  if (drops && irqLine_) {
    irqLine_->Pulse();
    raised_ = true;
  }
}

void Uart8250::WriteRegister(uint16_t offset, uint8_t value) {
  LineOutput out;
  const bool dlab = (lcr_ & kLcrDlab) != 0;
  // Changes only: the kit writes MCR again around every byte.
  const bool same = (offset == kLcr && value == lcr_) || (offset == kMcr && (value & kMcrMask) == mcr_) ||
                    (offset == kIer && !dlab && (value & kIerMask) == ier_);
  if (g_uartTrace && (offset != kThr || dlab) && !same) {
    static const char* const kNames[] = {"divisor low", "IER", "FCR", "LCR", "MCR", "LSR", "MSR", "SCR"};
    g_uartTrace(base_, offset == kIer && dlab ? "divisor high" : offset < 8 ? kNames[offset] : "?", value);
  }
  switch (offset) {
    case kThr:
      if (dlab) {
        divisor_ = static_cast<uint16_t>((divisor_ & 0xFF00) | value);
      } else {
        if (mcr_ & kMcrLoop)
          ReceiveInto(value);
        else
          out.transmit = value;
        // The byte leaves at once, so THR is empty again.
        thrInterrupt_ = true;
      }
      break;
    case kIer:
      if (dlab) {
        divisor_ = static_cast<uint16_t>((divisor_ & 0x00FF) | (value << 8));
      } else {
        // Only switching the enable bit from 0 to 1 raises this, so a driver can start sending by
        // enabling it, while writing the same IER again raises nothing.
        if (!(ier_ & kIerThrEmpty) && (value & kIerThrEmpty) && (lsr_ & kLsrThrEmpty)) thrInterrupt_ = true;
        ier_ = value & kIerMask;
      }
      break;
    case kLcr: lcr_ = value; break;
    case kMcr:
      mcr_ = value & kMcrMask;
      // mcr_ must be stored first: in loopback the sample is taken from its bits, and DriveOutputs
      // reads it too.
      SampleModem();
      DriveOutputs(out);
      break;
    case kScr: scr_ = value; break;
    default: break;  // FIFO control (no FIFO), LSR and MSR are not written
  }
  Settle(out);
}

void Uart8250::Settle(const LineOutput& out) {
  if (Listening() && !(lsr_ & kLsrDataReady)) {
    uint8_t b;
    if (line_->TakeReceived(b)) {
      rbr_ = b;
      lsr_ |= kLsrDataReady;
    }
  }
  UpdateInterrupt();
  // The line is told once the registers stand: it may call back.
  if (line_) {
    if (out.transmit >= 0) line_->Transmit(static_cast<uint8_t>(out.transmit));
    if (out.dtrChanged) line_->SetDtr(lineDtr_);
    if (out.rtsChanged) line_->SetRts(lineRts_);
  }
  // Only a rising edge makes a new request; the PIC and the CPU deliver
  // what waits on a mask, an end of interrupt or an sti themselves.
  if (raised_) {
    // Cleared before the call, so a rise noted while Deliver runs is not wiped out afterwards.
    raised_ = false;
    if (irqLine_) irqLine_->Deliver();
  }
}

void Uart8250::Settle() { Settle(LineOutput{}); }

void Uart8250::ConnectIrq(IrqLine* line) {
  if (outputHigh_ && irqLine_) irqLine_->Drive(false);
  irqLine_ = line;
  if (outputHigh_ && irqLine_) {
    irqLine_->Drive(true);
    raised_ = true;
  }
  Settle();
}

void Uart8250::PlugInto(UartSlot& slot) {
  slot_ = &slot;
  slot.Place(*this);
}

void Uart8250::MapAt(uint16_t base, int irq) {
  if (g_uartTrace) {
    g_uartTrace(base_, "moved to base", base);
    g_uartTrace(base, "IRQ", static_cast<unsigned>(irq));
  }
  base_ = base;
  irq_ = irq;
  if (slot_) slot_->Place(*this);
}

void Uart8250::ReceiveByte(uint8_t b) {
  ReceiveInto(b);
  Settle();
}

Uart8250::Registers Uart8250::Peek() const {
  return {rbr_, ier_, Identify(), lcr_, mcr_, lsr_, msr_, scr_, divisor_, outputHigh_};
}

void Uart8250::LineReceiveReady() { Settle(); }

void Uart8250::LineStatusChanged() {
  SampleModem();
  Settle();
}

void Uart8250::LineTransmitterChanged() {
  constexpr uint8_t kTransmitterEmpty = kLsrThrEmpty | kLsrTxEmpty;
  const bool busy = line_ && line_->TransmitterBusy();
  // THRE already matches the line, so there is no change to note and no second interrupt to raise.
  if (busy == !(lsr_ & kLsrThrEmpty)) return;
  if (busy) {
    lsr_ &= static_cast<uint8_t>(~kTransmitterEmpty);
    thrInterrupt_ = false;
  } else {
    lsr_ |= kTransmitterEmpty;
    // With the enable off nothing is recorded; switching it on later raises the interrupt in the
    // IER write.
    if (ier_ & kIerThrEmpty) thrInterrupt_ = true;
  }
  Settle();
}

bool Uart8250::Listening() const {
  return line_ && (ier_ & kIerRxData) && (mcr_ & kMcrOut2) && !(mcr_ & kMcrLoop);
}

void Uart8250::ReceiveInto(uint8_t b) {
  // The old byte is lost and the new one kept. Callers run Settle afterwards to bring the output
  // up to date.
  if (lsr_ & kLsrDataReady) lsr_ |= kLsrOverrun;
  rbr_ = b;
  lsr_ |= kLsrDataReady;
}

uint8_t Uart8250::ModemLinesNow() const {
  if (const int lines = PublishedModemLines(); lines >= 0) return static_cast<uint8_t>(lines);
  bool cts = false, dsr = false, ri = false, dcd = false;
  if (mcr_ & kMcrLoop) {
    // Loopback: the outputs come back as the inputs.
    cts = (mcr_ & kMcrRts) != 0;
    dsr = (mcr_ & kMcrDtr) != 0;
    ri = (mcr_ & kMcrOut1) != 0;
    dcd = (mcr_ & kMcrOut2) != 0;
  } else if (line_) {
    cts = line_->Cts();
    dsr = line_->Dsr();
    ri = line_->Ri();
    dcd = line_->Dcd();
  }
  // In loopback MCR = 1Bh (loop, OUT2, RTS, DTR) reads back as DCD, CTS and DSR, B0h.
  return static_cast<uint8_t>((cts ? kMsrCts : 0) | (dsr ? kMsrDsr : 0) | (ri ? kMsrRi : 0) | (dcd ? kMsrDcd : 0));
}

// Deltas stay set until an MSR read clears them. Losing carrier takes the lines from B0h to 30h:
// the DCD bit differs, so MSR becomes 38h and remains so on further samples of the same lines. RI
// counts only when it drops.
void Uart8250::SampleModem() {
  const uint8_t now = ModemLinesNow();
  const uint8_t was = msr_ & static_cast<uint8_t>(~kMsrDeltas);
  const uint8_t changed = now ^ was;
  uint8_t deltas = msr_ & kMsrDeltas;
  if (changed & kMsrCts) deltas |= kMsrDeltaCts;
  if (changed & kMsrDsr) deltas |= kMsrDeltaDsr;
  if ((was & kMsrRi) && !(now & kMsrRi)) deltas |= kMsrTrailingRi;
  if (changed & kMsrDcd) deltas |= kMsrDeltaDcd;
  msr_ = now | deltas;
}

// The order of the tests is the priority: a lower cause stays hidden until the ones above it are
// cleared.
uint8_t Uart8250::Identify() const {
  if ((ier_ & kIerLineStatus) && (lsr_ & kLsrErrors)) return kIirLineStatus;
  if ((ier_ & kIerRxData) && (lsr_ & kLsrDataReady)) return kIirRxData;
  if ((ier_ & kIerThrEmpty) && thrInterrupt_) return kIirThrEmpty;
  if ((ier_ & kIerModemStatus) && (msr_ & kMsrDeltas)) return kIirModemStatus;
  return kIirNonePending;
}

// Modem status identifies as 00h, so the test is against the none-pending code 01h, not against
// zero.
bool Uart8250::Level() const { return Identify() != kIirNonePending && (mcr_ & kMcrOut2); }

void Uart8250::UpdateInterrupt() {
  const bool level = Level();
  if (level == outputHigh_) return;
  outputHigh_ = level;
  if (level) raised_ = true;
  if (irqLine_) irqLine_->Drive(level);
}

// Only records the changes; Settle makes the calls. Switching loopback on with DTR set drops DTR
// on the line.
void Uart8250::DriveOutputs(LineOutput& out) {
  // In loopback the modem outputs are held inactive.
  const bool loop = (mcr_ & kMcrLoop) != 0;
  const bool dtr = !loop && (mcr_ & kMcrDtr);
  const bool rts = !loop && (mcr_ & kMcrRts);
  if (dtr != lineDtr_) {
    lineDtr_ = dtr;
    out.dtrChanged = true;
  }
  if (rts != lineRts_) {
    lineRts_ = rts;
    out.rtsChanged = true;
  }
}

}  // namespace pc
