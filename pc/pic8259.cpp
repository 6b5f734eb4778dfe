#include "pc/pic8259.h"

namespace pc {

namespace {
constexpr int kLines = 8;
uint8_t Bit(int irq) { return static_cast<uint8_t>(1u << irq); }
}  // namespace

Pic8259::Pic8259(InterruptCpu& cpu) : cpu_(cpu) {
  for (int i = 0; i < kLines; ++i) {
    lines_[static_cast<std::size_t>(i)].pic = this;
    lines_[static_cast<std::size_t>(i)].irq = i;
  }
}

uint8_t Pic8259::IoRead(uint16_t offset) {
  std::lock_guard lock(mu_);
  if (offset == 1) return imr_;
  return readIsr_ ? isr_ : irr_;
}

void Pic8259::IoWrite(uint16_t offset, uint8_t value) {
  {
    std::lock_guard lock(mu_);
    if (offset == 1) {
      imr_ = value;
      NoteLocked();
    } else if (value & kIcw1) {
      // Initialisation is the BIOS's business; the door never re-programs it.
    } else if (value & kOcw3) {
      if (value & kOcw3ReadRegister) readIsr_ = (value & kOcw3ReadIsr) != 0;
    } else if (value & kOcwEoi) {
      EndOfInterruptLocked(value);
      NoteLocked();
    }
  }
  Service();
}

IrqLine& Pic8259::Line(int irq) { return lines_.at(static_cast<std::size_t>(irq)); }

void Pic8259::SetIrqLine(int irq, bool high) {
  if (irq < 0 || irq >= kLines) return;
  std::lock_guard lock(mu_);
  SetIrqLineLocked(irq, high);
  NoteLocked();
}

void Pic8259::PulseIrqLine(int irq) {
  if (irq < 0 || irq >= kLines) return;
  std::lock_guard lock(mu_);
  SetIrqLineLocked(irq, false);
  SetIrqLineLocked(irq, true);
  NoteLocked();
}

void Pic8259::SetIrqLineLocked(int irq, bool high) {
  int& n = driversHigh_[static_cast<std::size_t>(irq)];
  if (high) {
    if (n++ == 0) irr_ |= Bit(irq);
  } else if (n > 0 && --n == 0) {
    // A request withdrawn before it was acknowledged is forgotten.
    irr_ &= static_cast<uint8_t>(~Bit(irq));
  }
}

void Pic8259::NoteLocked() { pending_.store(PendingLocked() >= 0, std::memory_order_release); }

int Pic8259::PendingLocked() const {
  uint8_t ready = irr_ & static_cast<uint8_t>(~imr_);
  for (int i = 0; i < kLines; ++i) {
    if (isr_ & Bit(i)) return -1;  // that one and everything below it wait
    if (ready & Bit(i)) return i;
  }
  return -1;
}

void Pic8259::EndOfInterruptLocked(uint8_t command) {
  if (command & kOcwSpecific) {
    isr_ &= static_cast<uint8_t>(~Bit(command & kOcwLevelMask));
    return;
  }
  for (int i = 0; i < kLines; ++i) {
    if (isr_ & Bit(i)) {
      isr_ &= static_cast<uint8_t>(~Bit(i));
      return;
    }
  }
}

void Pic8259::Service() {
  // Entered for the next request while the last one ran: back to back, the
  // CPU need not be given back and taken again between them.
  bool entered = false;
  for (;;) {
    if (!pending_.load(std::memory_order_acquire)) {
      if (entered) cpu_.LeaveInterrupt();
      return;
    }
    if (!entered && !cpu_.EnterInterrupt()) return;
    entered = false;
    int irq;
    uint8_t vector = 0;
    {
      std::lock_guard lock(mu_);
      irq = PendingLocked();
      if (irq >= 0) {
        irr_ &= static_cast<uint8_t>(~Bit(irq));
        vector = static_cast<uint8_t>(kVectorBase + irq);
        // No handler on the vector: the BIOS's default one acknowledges.
        if (cpu_.HasHandler(vector)) isr_ |= Bit(irq);
        NoteLocked();
      }
    }
    if (irq < 0) {
      cpu_.LeaveInterrupt();  // another thread took it first
      continue;
    }
    entered = cpu_.RunAndStay(vector);
  }
}

uint8_t Pic8259::Mask() const {
  std::lock_guard lock(mu_);
  return imr_;
}

uint8_t Pic8259::Requests() const {
  std::lock_guard lock(mu_);
  return irr_;
}

uint8_t Pic8259::InService() const {
  std::lock_guard lock(mu_);
  return isr_;
}

}  // namespace pc
