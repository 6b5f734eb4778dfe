#include "pc/uart8250.h"

#include <algorithm>
#include <atomic>

#include "pc/pic8259.h"

namespace pc {

using namespace uart;

namespace {

// The UART whose LineReceiveReady runs on this thread: there, reading RBR
// brings the next byte in at once, so the burst goes on from interrupt to
// interrupt without going back to the delivery loop.
thread_local const Uart8250* t_delivering = nullptr;
// The same, when the burst began outside any handler: a handler running on
// this thread then was entered for it, through this port's PIC, and holds
// the CPU every other access of the port's registers holds (see Chaining).
thread_local const Uart8250* t_unlocked = nullptr;

}  // namespace

Uart8250::Uart8250(uint16_t base, int irq, std::shared_ptr<LineEnd> line)
    : line_(std::move(line)), base_(base), irq_(irq) {
  LineOutput out;
  {
    std::lock_guard lock(mu_);
    SampleModemLocked();
    msr_ &= static_cast<uint8_t>(~kMsrDeltas);  // the lines as found are no change
    DriveOutputsLocked(out);
  }
  Finish(out, nullptr, false);
}

Uart8250::~Uart8250() {
  if (line_) line_->Detach(this);
  if (slot_) slot_->Remove(*this);
  std::lock_guard lock(mu_);
  if (outputHigh_ && irqLine_) irqLine_->Drive(false);
}

uint8_t Uart8250::ReadRbrChained() {
  // The byte the handler takes and the burst's next one from the batch in
  // its place, when that changes nothing but RBR: the port listens, the
  // received byte is the output's only cause, so the line drops and rises
  // again for the next byte (a pulse) and LSR ends as it began (data
  // ready). What the locked read does then, without its steps: no lock, as
  // every RBR read from a burst's handler (see Chaining).
  const bool onlyRx = !((ier_ & kIerLineStatus) && (lsr_ & kLsrErrors)) && !((ier_ & kIerThrEmpty) && thrInterrupt_) &&
                      !((ier_ & kIerModemStatus) && (msr_ & kMsrDeltas));
  if (!(lcr_ & kLcrDlab) && (lsr_ & kLsrDataReady) && ListeningLocked() && onlyRx && outputHigh_ && !raised_ &&
      t_delivering == this && burstLeft_ > 0 && batchAt_ < batchEnd_) {
    const uint8_t v = rbr_;
    rbr_ = batch_[batchAt_++];
    --burstLeft_;
    ++burstTaken_;
    if (irqLine_) irqLine_->Pulse();
    return v;
  }
  return IoReadLocked(kRbr, true);
}

uint8_t Uart8250::IoReadLocked(uint16_t offset) {
  if (offset == kRbr && Chaining()) return ReadRbrChained();
  return IoReadLocked(offset, false);
}

uint8_t Uart8250::IoReadLocked(uint16_t offset, bool chaining) {
  uint8_t v = 0xFF;
  IrqLine* raise = nullptr;
  bool room = false;
  {
    HoldCpu hold(chaining ? nullptr : cpuLine_.load(std::memory_order_acquire));
    std::unique_lock lock(mu_, std::defer_lock);
    if (!chaining) lock.lock();
    const bool hadRoom = RoomLocked();
    const bool dlab = (lcr_ & kLcrDlab) != 0;
    switch (offset) {
      case kRbr:
        if (dlab) {
          v = static_cast<uint8_t>(divisor_ & 0xFF);
        } else {
          v = rbr_;
          if (lsr_ & kLsrDataReady) {
            lsr_ &= static_cast<uint8_t>(~kLsrDataReady);
            // On the delivering thread the next byte of the burst comes in
            // now; its interrupt follows this one's end. The line drops
            // before that byte comes in, so the byte is a new edge for the
            // PIC: the drop and the rise go to it as one pulse.
            const bool drops = outputHigh_ && !LevelLocked();
            const bool chained = t_delivering == this && burstLeft_ > 0 && PullLocked(burstLeft_);
            if (chained) {
              --burstLeft_;
              ++burstTaken_;
            }
            if (drops && chained && LevelLocked()) {
              // From a burst's handler the CPU is this thread's: Deliver
              // would leave the request to the PIC's loop it runs in.
              if (!chaining) raised_ = true;
              if (irqLine_) irqLine_->Pulse();
            } else {
              UpdateInterruptLocked();
            }
          }
        }
        break;
      case kIer: v = dlab ? static_cast<uint8_t>(divisor_ >> 8) : ier_; break;
      case kIir:
        v = IdentifyLocked();
        if (v == kIirThrEmpty) thrInterrupt_ = false;
        break;
      case kLcr: v = lcr_; break;
      case kMcr: v = mcr_; break;
      case kLsr:
        v = lsr_;
        lsr_ &= static_cast<uint8_t>(~kLsrErrors);
        break;
      case kMsr:
        SampleModemLocked();
        v = msr_;
        msr_ &= static_cast<uint8_t>(~kMsrDeltas);
        break;
      case kScr: v = scr_; break;
      default: break;
    }
    UpdateInterruptLocked();
    raise = TakeRaiseLocked();
    // Only room that has just come is news for the line; a register read
    // while the port already had room (the door's carrier test) is not.
    room = !hadRoom && RoomLocked();
  }
  Finish({}, raise, room);
  return v;
}

namespace {
std::atomic<void (*)(uint16_t, const char*, unsigned)> g_uartTrace{nullptr};
}  // namespace

void SetUartTraceHook(void (*hook)(uint16_t base, const char* what, unsigned value)) { g_uartTrace = hook; }

void Uart8250::IoWriteLocked(uint16_t offset, uint8_t value) {
  LineOutput out;
  IrqLine* raise = nullptr;
  bool room = false;
  {
    HoldCpu hold(cpuLine_.load(std::memory_order_acquire));
    std::lock_guard lock(mu_);
    const bool hadRoom = RoomLocked();
    const bool dlab = (lcr_ & kLcrDlab) != 0;
    // Changes only: the kit writes MCR again around every byte.
    const bool same = (offset == kLcr && value == lcr_) || (offset == kMcr && (value & kMcrMask) == mcr_) ||
                      (offset == kIer && !dlab && (value & kIerMask) == ier_);
    if (auto trace = g_uartTrace.load(); trace && (offset != kThr || dlab) && !same) {
      static const char* const kNames[] = {"divisor low", "IER", "FCR", "LCR", "MCR", "LSR", "MSR", "SCR"};
      trace(base_, offset == kIer && dlab ? "divisor high" : offset < 8 ? kNames[offset] : "?", value);
    }
    switch (offset) {
      case kThr:
        if (dlab) {
          divisor_ = static_cast<uint16_t>((divisor_ & 0xFF00) | value);
        } else {
          if (mcr_ & kMcrLoop)
            ReceiveLocked(value);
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
          if (!(ier_ & kIerThrEmpty) && (value & kIerThrEmpty) && (lsr_ & kLsrThrEmpty)) thrInterrupt_ = true;
          ier_ = value & kIerMask;
        }
        break;
      case kLcr: lcr_ = value; break;
      case kMcr:
        mcr_ = value & kMcrMask;
        SampleModemLocked();
        DriveOutputsLocked(out);
        break;
      case kScr: scr_ = value; break;
      default: break;  // FIFO control (no FIFO), LSR and MSR are not written
    }
    UpdateInterruptLocked();
    raise = TakeRaiseLocked();
    room = !hadRoom && RoomLocked();
  }
  Finish(out, raise, room);
}

void Uart8250::ConnectIrq(IrqLine* line) {
  IrqLine* raise = nullptr;
  {
    HoldCpu hold(cpuLine_.load(std::memory_order_acquire));
    std::lock_guard lock(mu_);
    if (outputHigh_ && irqLine_) irqLine_->Drive(false);
    irqLine_ = line;
    cpuLine_.store(line, std::memory_order_release);
    if (outputHigh_ && irqLine_) {
      irqLine_->Drive(true);
      raised_ = true;
    }
    raise = TakeRaiseLocked();
  }
  Finish({}, raise, false);
}

void Uart8250::PlugInto(UartSlot& slot) {
  slot_ = &slot;
  slot.Place(*this);
}

void Uart8250::MapAt(uint16_t base, int irq) {
  if (auto trace = g_uartTrace.load()) {
    trace(base_, "moved to base", base);
    trace(base, "IRQ", static_cast<unsigned>(irq));
  }
  {
    std::lock_guard lock(mu_);
    base_ = base;
    irq_ = irq;
  }
  if (slot_) slot_->Place(*this);
}

uint16_t Uart8250::Base() const {
  std::lock_guard lock(mu_);
  return base_;
}

int Uart8250::Irq() const {
  std::lock_guard lock(mu_);
  return irq_;
}

void Uart8250::ReceiveByte(uint8_t b) {
  IrqLine* raise = nullptr;
  {
    HoldCpu hold(cpuLine_.load(std::memory_order_acquire));
    std::lock_guard lock(mu_);
    ReceiveLocked(b);
    UpdateInterruptLocked();
    raise = TakeRaiseLocked();
  }
  Finish({}, raise, false);
}

Uart8250::Registers Uart8250::Peek() const {
  HoldCpu hold(cpuLine_.load(std::memory_order_acquire));
  std::lock_guard lock(mu_);
  return {rbr_, ier_, IdentifyLocked(), lcr_, mcr_, lsr_, msr_, scr_, divisor_, outputHigh_};
}

std::size_t Uart8250::LineReceiveReady(std::size_t most) {
  // Each byte's interrupt runs on this thread as it comes in and empties the
  // holding register for the next; a byte the interrupt cannot reach now
  // (flag clear on this thread, IRQ masked or in service) stays there, and
  // the queue behind it waits until the port has room again.
  struct Delivering {
    const Uart8250* was = t_delivering;
    const Uart8250* wasUnlocked = t_unlocked;
    explicit Delivering(const Uart8250* u) {
      t_delivering = u;
      t_unlocked = InInterruptHandler() ? nullptr : u;
    }
    ~Delivering() {
      t_delivering = was;
      t_unlocked = wasUnlocked;
    }
  } delivering{this};
  // Whatever ends the burst (a handler that throws too), the batch goes back.
  struct GiveBack {
    Uart8250& uart;
    ~GiveBack() {
      std::lock_guard lock(uart.mu_);
      uart.GiveBackLocked();
    }
  } giveBack{*this};
  std::size_t taken = 0;
  while (taken < most) {
    IrqLine* raise = nullptr;
    bool took;
    {
      std::lock_guard lock(mu_);
      took = PullLocked(most - taken);
      burstLeft_ = took ? most - taken - 1 : 0;
      burstTaken_ = 0;
      UpdateInterruptLocked();
      raise = TakeRaiseLocked();
    }
    // The handlers of the whole burst run in here, one after the other.
    Finish({}, raise, false);
    if (!took) break;
    std::size_t chained;
    {
      std::lock_guard lock(mu_);
      chained = burstTaken_;
      burstLeft_ = 0;
      burstTaken_ = 0;
    }
    taken += 1 + chained;
  }
  return taken;
}

void Uart8250::LineStatusChanged() {
  IrqLine* raise = nullptr;
  {
    std::lock_guard lock(mu_);
    SampleModemLocked();
    UpdateInterruptLocked();
    raise = TakeRaiseLocked();
  }
  Finish({}, raise, false);
}

void Uart8250::Finish(const LineOutput& out, IrqLine* raised, bool room) {
  // The line is told outside the lock: a line end may take its own locks.
  if (line_) {
    if (out.transmit >= 0) line_->Transmit(static_cast<uint8_t>(out.transmit));
    if (out.dtrChanged) line_->SetDtr(out.dtr);
    if (out.rtsChanged) line_->SetRts(out.rts);
  }
  // Only a rising edge makes a new request; the PIC and the CPU deliver
  // what waits on a mask, an end of interrupt or an sti themselves.
  if (raised) raised->Deliver();
  // The next byte comes from the line's side, on the thread that delivers
  // there: a thread that only reads (the door's, in its handler) is never
  // held here by a caller who keeps sending.
  if (room && line_) line_->SinkReady();
}

Uart8250::HoldCpu::HoldCpu(IrqLine* line) : line_(line && line->HoldCpuForAccess() ? line : nullptr) {}
Uart8250::HoldCpu::~HoldCpu() {
  if (line_) line_->LetGoCpuAfterAccess();
}

bool Uart8250::Chaining() const { return t_unlocked == this && InInterruptHandler(); }

bool Uart8250::RoomLocked() const { return ListeningLocked() && !(lsr_ & kLsrDataReady); }

IrqLine* Uart8250::TakeRaiseLocked() {
  if (!raised_) return nullptr;
  raised_ = false;
  return irqLine_;
}

bool Uart8250::ListeningLocked() const {
  return line_ && (ier_ & kIerRxData) && (mcr_ & kMcrOut2) && !(mcr_ & kMcrLoop);
}

bool Uart8250::PullLocked(std::size_t budget) {
  if (!ListeningLocked() || (lsr_ & kLsrDataReady)) {
    // Under the lock: a register access that makes room later finds them
    // on the line and asks for them again.
    GiveBackLocked();
    return false;
  }
  if (batchAt_ == batchEnd_) {
    batchAt_ = 0;
    batchEnd_ = line_->TakeReceived(batch_, std::min(budget, kBatchBytes));
    if (batchEnd_ == 0) return false;
  }
  rbr_ = batch_[batchAt_++];
  lsr_ |= kLsrDataReady;
  return true;
}

void Uart8250::GiveBackLocked() {
  if (batchAt_ < batchEnd_ && line_) line_->GiveBackReceived(batch_ + batchAt_, batchEnd_ - batchAt_);
  batchAt_ = batchEnd_ = 0;
}

void Uart8250::ReceiveLocked(uint8_t b) {
  if (lsr_ & kLsrDataReady) lsr_ |= kLsrOverrun;
  rbr_ = b;
  lsr_ |= kLsrDataReady;
}

uint8_t Uart8250::ReadMsrAsking() {
  const uint8_t msr = msr_;
  return msr == ModemLinesAsked() ? msr : IoReadLocked(kMsr);
}

void Uart8250::WriteSameMcrSampling(uint8_t value) {
  const uint8_t msr = msr_;
  if (msr != ModemLinesNow()) IoWriteLocked(kMcr, value);
}

uint8_t Uart8250::ModemLinesAsked() const {
  bool cts = false, dsr = false, ri = false, dcd = false;
  const uint8_t mcr = mcr_;
  if (mcr & kMcrLoop) {
    // Loopback: the outputs come back as the inputs.
    cts = (mcr & kMcrRts) != 0;
    dsr = (mcr & kMcrDtr) != 0;
    ri = (mcr & kMcrOut1) != 0;
    dcd = (mcr & kMcrOut2) != 0;
  } else if (line_) {
    cts = line_->Cts();
    dsr = line_->Dsr();
    ri = line_->Ri();
    dcd = line_->Dcd();
  }
  return static_cast<uint8_t>((cts ? kMsrCts : 0) | (dsr ? kMsrDsr : 0) | (ri ? kMsrRi : 0) | (dcd ? kMsrDcd : 0));
}

void Uart8250::SampleModemLocked() {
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

uint8_t Uart8250::IdentifyLocked() const {
  if ((ier_ & kIerLineStatus) && (lsr_ & kLsrErrors)) return kIirLineStatus;
  if ((ier_ & kIerRxData) && (lsr_ & kLsrDataReady)) return kIirRxData;
  if ((ier_ & kIerThrEmpty) && thrInterrupt_) return kIirThrEmpty;
  if ((ier_ & kIerModemStatus) && (msr_ & kMsrDeltas)) return kIirModemStatus;
  return kIirNonePending;
}

bool Uart8250::LevelLocked() const { return IdentifyLocked() != kIirNonePending && (mcr_ & kMcrOut2); }

void Uart8250::UpdateInterruptLocked() {
  const bool level = LevelLocked();
  if (level == outputHigh_) return;
  outputHigh_ = level;
  if (level) raised_ = true;
  if (irqLine_) irqLine_->Drive(level);
}

void Uart8250::DriveOutputsLocked(LineOutput& out) {
  // In loopback the modem outputs are held inactive.
  const bool loop = (mcr_ & kMcrLoop) != 0;
  const bool dtr = !loop && (mcr_ & kMcrDtr);
  const bool rts = !loop && (mcr_ & kMcrRts);
  if (dtr != lineDtr_) {
    lineDtr_ = dtr;
    out.dtrChanged = true;
    out.dtr = dtr;
  }
  if (rts != lineRts_) {
    lineRts_ = rts;
    out.rtsChanged = true;
    out.rts = rts;
  }
}

}  // namespace pc
