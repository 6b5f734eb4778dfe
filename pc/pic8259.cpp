#include "pc/pic8259.h"

#include <bit>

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
  if (offset == 1) return imr_;
  return readIsr_ ? isr_ : irr_;
}

void Pic8259::IoWrite(uint16_t offset, uint8_t value) {
  if (offset == 1) {
    imr_ = value;
  } else if (value & kIcw1) {
    // Initialisation is the BIOS's business; the door never re-programs it.
  } else if (value & kOcw3) {
    if (value & kOcw3ReadRegister) readIsr_ = (value & kOcw3ReadIsr) != 0;
  } else if (value & kOcwEoi) {
    EndOfInterrupt(value);
  }
  UpdateIntr();
  Service();
}

IrqLine& Pic8259::Line(int irq) { return lines_.at(static_cast<std::size_t>(irq)); }

void Pic8259::SetIrqLine(int irq, bool high) {
  if (irq < 0 || irq >= kLines) return;
  uint8_t& n = drivers_[static_cast<std::size_t>(irq)];
  if (high) {
    if (n++ == 0) irr_ |= Bit(irq);
  } else if (n > 0 && --n == 0) {
    // A request withdrawn before it was acknowledged is forgotten.
    irr_ &= static_cast<uint8_t>(~Bit(irq));
  }
  UpdateIntr();
}

int Pic8259::PendingIrq() const {
  // The highest priority (lowest number) among those ready and in service:
  // one in service holds back itself and everything below it.
  const uint8_t ready = irr_ & static_cast<uint8_t>(~imr_);
  const uint8_t either = ready | isr_;
  if (either == 0) return -1;
  const int first = std::countr_zero(either);
  return (isr_ & Bit(first)) ? -1 : first;
}

void Pic8259::EndOfInterrupt(uint8_t command) {
  if (isr_ == 0) return;
  const int level = (command & kOcwSpecific) ? (command & kOcwLevelMask) : std::countr_zero(isr_);
  isr_ &= static_cast<uint8_t>(~Bit(level));
}

void Pic8259::UpdateIntr() { cpu_.SetIntr(PendingIrq() >= 0); }

void Pic8259::Service() {
  // A handler's own accesses that end here find the CPU not accepting: what
  // they raised is taken by this loop once the handler has returned.
  while (cpu_.Accepting()) {
    const int irq = PendingIrq();
    if (irq < 0) return;
    // The acknowledge: the request leaves IRR and, when a handler is there
    // to end it, enters ISR; the BIOS's default one acknowledges at once.
    const auto vector = static_cast<uint8_t>(kVectorBase + irq);
    irr_ &= static_cast<uint8_t>(~Bit(irq));
    if (cpu_.HasHandler(vector)) isr_ |= Bit(irq);
    UpdateIntr();
    cpu_.Interrupt(vector);
  }
}

}  // namespace pc
