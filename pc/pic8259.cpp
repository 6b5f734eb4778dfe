#include "pc/pic8259.h"

#include <bit>

namespace pc {

namespace {
constexpr int kLines = 8;
constexpr int kMostDrivers = 15;  // four bits a line; a board has eight COM ports
uint8_t Bit(int irq) { return static_cast<uint8_t>(1u << irq); }

// The controller whose Service runs a handler on this thread, and the end
// of interrupt that handler wrote, held back (0: none) until the next
// acknowledge, when both go in one compare-and-swap, or until the CPU is
// given back. Why nobody can tell: the handler's thread holds the CPU all
// that time, so what runs meanwhile on other threads is only what needs no
// CPU (a line's edge, a look at the word), which finds the request in
// service a moment longer, as if the EOI came at the handler's return;
// edges touch only IRR and the line levels, never ISR, so they go either
// side of the EOI alike. This thread's own accesses apply it first.
struct HeldBack {
  const Pic8259* pic = nullptr;
  uint8_t eoi = 0;
};
thread_local HeldBack t_held;
}  // namespace

Pic8259::Pic8259(InterruptCpu& cpu) : cpu_(cpu) {
  for (int i = 0; i < kLines; ++i) {
    lines_[static_cast<std::size_t>(i)].pic = this;
    lines_[static_cast<std::size_t>(i)].irq = i;
  }
}

template <class Change>
Pic8259::Word Pic8259::Update(Change change) {
  Word was = word_.load();
  Word now;
  do {
    now = change(was);
  } while (now != was && !word_.compare_exchange_weak(was, now));
  return now;
}

void Pic8259::EndHeldBack() const {
  if (t_held.pic != this || t_held.eoi == 0) return;
  const uint8_t command = t_held.eoi;
  t_held.eoi = 0;
  const_cast<Pic8259*>(this)->Update([&](Word w) { return EndOfInterrupt(w, command); });
}

void Pic8259::LeavingHandler() { EndHeldBack(); }

uint8_t Pic8259::IoRead(uint16_t offset) {
  EndHeldBack();
  const Word w = word_.load();
  if (offset == 1) return Imr(w);
  return (w >> kReadIsrBit) & 1 ? Isr(w) : Irr(w);
}

void Pic8259::IoWrite(uint16_t offset, uint8_t value) {
  EndHeldBack();
  if (offset == 1) {
    Update([&](Word w) { return (w & ~(Word{0xFF} << kImrShift)) | (Word{value} << kImrShift); });
  } else if (value & kIcw1) {
    // Initialisation is the BIOS's business; the door never re-programs it.
  } else if (value & kOcw3) {
    if (value & kOcw3ReadRegister)
      Update([&](Word w) { return (w & ~(Word{1} << kReadIsrBit)) | (Word{(value & kOcw3ReadIsr) != 0} << kReadIsrBit); });
  } else if (value & kOcwEoi) {
    if (t_held.pic == this) {
      // From the handler Service runs: ended with the next acknowledge, or
      // before the CPU is given back. What waits behind it Service delivers
      // next; from in here Service could not (this thread holds the CPU).
      t_held.eoi = value;
      return;
    }
    Update([&](Word w) { return EndOfInterrupt(w, value); });
  }
  Service();
}

IrqLine& Pic8259::Line(int irq) { return lines_.at(static_cast<std::size_t>(irq)); }

Pic8259::Word Pic8259::Driven(Word w, int irq, bool high) {
  const int n = Drivers(w, irq);
  const int shift = kDriversShift + 4 * irq;
  if (high) {
    if (n == kMostDrivers) return w;
    if (n == 0) w |= Bit(irq);
    return w + (Word{1} << shift);
  }
  if (n == 0) return w;
  // A request withdrawn before it was acknowledged is forgotten.
  if (n == 1) w &= ~Word{Bit(irq)};
  return w - (Word{1} << shift);
}

void Pic8259::SetIrqLine(int irq, bool high) {
  if (irq < 0 || irq >= kLines) return;
  Update([&](Word w) { return Driven(w, irq, high); });
}

void Pic8259::PulseIrqLine(int irq) {
  if (irq < 0 || irq >= kLines) return;
  Update([&](Word w) { return Driven(Driven(w, irq, false), irq, true); });
}

int Pic8259::PendingIn(Word w) {
  // The highest priority (lowest number) among those ready and in service:
  // one in service holds back itself and everything below it.
  const uint8_t ready = Irr(w) & static_cast<uint8_t>(~Imr(w));
  const uint8_t either = ready | Isr(w);
  if (either == 0) return -1;
  const int first = std::countr_zero(either);
  return (Isr(w) & Bit(first)) ? -1 : first;
}

Pic8259::Word Pic8259::EndOfInterrupt(Word w, uint8_t command) {
  const uint8_t isr = Isr(w);
  if (isr == 0) return w;
  const int level = (command & kOcwSpecific) ? (command & kOcwLevelMask) : std::countr_zero(isr);
  return w & ~(Word{Bit(level)} << kIsrShift);
}

void Pic8259::Service() {
  // Most calls find nothing (every sti of a thread that gives the CPU back).
  EndHeldBack();
  if (!Pending()) return;
  // The handlers run here hold their EOI back. A Service nested in one (a
  // register access that delivers) runs none, the CPU being this thread's,
  // and leaves the handler's held EOI as it found it.
  struct Holding {
    const Pic8259* pic;
    HeldBack was = t_held;
    explicit Holding(const Pic8259* p) : pic(p) { t_held = {p, 0}; }
    ~Holding() {
      pic->EndHeldBack();  // a handler that threw past a CPU that gives none back
      t_held = was;
    }
  } holding(this);
  // Entered for the next request while the last one ran: back to back, the
  // CPU need not be given back and taken again between them.
  bool entered = false;
  for (;;) {
    if (!entered) {
      EndHeldBack();
      if (!Pending() || !cpu_.EnterInterrupt()) return;
    }
    // The acknowledge: the request leaves IRR and, when a handler is there
    // to end it, enters ISR; the BIOS's default one acknowledges at once.
    // Back to back, the last handler's EOI goes in the same step.
    const uint8_t eoi = t_held.eoi;
    t_held.eoi = 0;
    int irq = -1;
    Word was = word_.load();
    for (;;) {
      const Word ended = eoi ? EndOfInterrupt(was, eoi) : was;
      irq = PendingIn(ended);
      Word now = ended;
      if (irq >= 0) {
        now &= ~Word{Bit(irq)};
        if (cpu_.HasHandler(static_cast<uint8_t>(kVectorBase + irq))) now |= Word{Bit(irq)} << kIsrShift;
      }
      if (now == was || word_.compare_exchange_weak(was, now)) break;
    }
    if (irq < 0) {
      // Nothing more, or another thread took it first.
      cpu_.LeaveInterrupt();
      entered = false;
      continue;
    }
    entered = cpu_.RunAndStay(static_cast<uint8_t>(kVectorBase + irq));
  }
}

uint8_t Pic8259::Mask() const {
  EndHeldBack();
  return Imr(word_.load());
}
uint8_t Pic8259::Requests() const {
  EndHeldBack();
  return Irr(word_.load());
}
uint8_t Pic8259::InService() const {
  EndHeldBack();
  return Isr(word_.load());
}

}  // namespace pc
