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

void Pic8259::PulseIrqLine(int irq) {
  if (irq < 0 || irq >= kLines) return;
  // Another device holding the line high hides the drop: no new edge.
  if (drivers_[static_cast<std::size_t>(irq)] == 1) irr_ |= Bit(irq);
  UpdateIntr();
}

void Pic8259::EndOfInterrupt(uint8_t command) {
  if (isr_ == 0) return;
  const int level = (command & kOcwSpecific) ? (command & kOcwLevelMask) : std::countr_zero(isr_);
  isr_ &= static_cast<uint8_t>(~Bit(level));
}

void Pic8259::Service() {
  // A handler's own accesses that end here find the CPU not accepting: what
  // they raised is taken by this loop once the handler has returned.
  while (cpu_.Accepting()) {
    const int irq = PendingIrq();
    if (irq < 0) return;
    // The acknowledge: the request leaves IRR and enters ISR until the
    // handler's end of interrupt; with no handler on the vector the BIOS's
    // default one ends it at once.
    irr_ &= static_cast<uint8_t>(~Bit(irq));
    isr_ |= Bit(irq);
    UpdateIntr();
    if (!cpu_.Interrupt(static_cast<uint8_t>(kVectorBase + irq))) {
      isr_ &= static_cast<uint8_t>(~Bit(irq));
      UpdateIntr();
    }
  }
}

}  // namespace pc
