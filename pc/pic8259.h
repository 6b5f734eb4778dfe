// The first 8259 interrupt controller, as the PC BIOS leaves it: vectors 08h
// to 0Fh, edge-triggered, fully nested.
//
//   20h write  OCW2: end of interrupt (20h non-specific, 60h+n specific);
//              OCW3 (bit 3 set): bit 1 selects what 20h reads, bit 0 which
//              (IRR when clear, ISR when set). ICW1 (bit 4) is not modelled.
//   20h read   request register (IRR) or in-service register (ISR)
//   21h r/w    mask register (IMR); a set bit masks that IRQ
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "pc/interrupts.h"
#include "pc/io_bus.h"
#include "pc/pic_registers.h"

namespace pc {

// A device's interrupt output, wired to one request line of the controller.
class IrqLine {
 public:
  // The output's level, whenever it changes. Called with the device's lock
  // held: it only latches the request.
  virtual void Drive(bool high) = 0;
  // The output drops and rises again at once (it stays high): a new edge,
  // as Drive(false) and Drive(true) make, in one step.
  virtual void Pulse() {
    Drive(false);
    Drive(true);
  }
  // Called once the device has let go of its lock: delivers what is pending,
  // on this thread, if the CPU takes it now.
  virtual void Deliver() = 0;
  // The CPU the line leads to, taken for one register access (InterruptCpu's
  // HoldForAccess).
  virtual bool HoldCpuForAccess() { return false; }
  virtual void LetGoCpuAfterAccess() {}

 protected:
  ~IrqLine() = default;
};

// Its ports are mapped and its output wired to the CPU by the board
// (pc/machine.cpp); it delivers each request through the CPU it is given.
class Pic8259 final : public IoDevice, public InterruptController {
 public:
  static constexpr uint16_t kCommandPort = pic::kCommandPort;
  static constexpr uint16_t kMaskPort = pic::kMaskPort;
  static constexpr uint8_t kVectorBase = pic::kVectorBase;
  // Mask after the BIOS's start: timer, keyboard, cascade and disk on; the
  // serial and printer lines (3, 4, 5, 7) masked until a driver opens them.
  static constexpr uint8_t kBiosMask = 0xB8;
  // OCW2 and OCW3 bits.
  static constexpr uint8_t kOcwEoi = pic::kOcwEoi;
  static constexpr uint8_t kOcwSpecific = pic::kOcwSpecific;
  static constexpr uint8_t kOcwLevelMask = pic::kOcwLevelMask;
  static constexpr uint8_t kIcw1 = pic::kIcw1;
  static constexpr uint8_t kOcw3 = pic::kOcw3;
  static constexpr uint8_t kOcw3ReadRegister = pic::kOcw3ReadRegister;
  static constexpr uint8_t kOcw3ReadIsr = pic::kOcw3ReadIsr;

  explicit Pic8259(InterruptCpu& cpu);
  uint8_t IoRead(uint16_t offset) override;
  void IoWrite(uint16_t offset, uint8_t value) override;

  // The request line of IRQ 0..7. Several devices may drive one line; it is
  // high while any of them drives it high.
  IrqLine& Line(int irq);
  // A device's interrupt line changed level; a rising edge requests the
  // interrupt. Delivery is Service().
  void SetIrqLine(int irq, bool high);
  void PulseIrqLine(int irq);
  // Delivers pending, unmasked requests by priority, each on this thread,
  // for as long as the CPU takes them.
  void Service() override;
  bool Pending() const override { return PendingIn(word_.load()) >= 0; }
  void LeavingHandler() override;

  uint8_t Mask() const;
  uint8_t Requests() const;
  uint8_t InService() const;

 private:
  struct RequestLine : IrqLine {
    Pic8259* pic = nullptr;
    int irq = 0;
    void Drive(bool high) override { pic->SetIrqLine(irq, high); }
    void Pulse() override { pic->PulseIrqLine(irq); }
    void Deliver() override { pic->Service(); }
    bool HoldCpuForAccess() override { return pic->cpu_.HoldForAccess(); }
    void LetGoCpuAfterAccess() override { pic->cpu_.LetGoAfterAccess(); }
  };
  // The registers and the lines' levels in one word, so every change is one
  // compare-and-swap and the devices' threads need no lock to meet here (a
  // byte received in a burst costs a rising edge, an acknowledge and an end
  // of interrupt): IRR, ISR and IMR a byte each, then the OCW3 read select,
  // then from bit 32 how many devices drive each line high, four bits a line.
  using Word = uint64_t;
  static constexpr int kIsrShift = 8, kImrShift = 16, kReadIsrBit = 24, kDriversShift = 32;
  static uint8_t Irr(Word w) { return static_cast<uint8_t>(w); }
  static uint8_t Isr(Word w) { return static_cast<uint8_t>(w >> kIsrShift); }
  static uint8_t Imr(Word w) { return static_cast<uint8_t>(w >> kImrShift); }
  static int Drivers(Word w, int irq) { return static_cast<int>((w >> (kDriversShift + 4 * irq)) & 0xF); }
  static int PendingIn(Word w);  // the IRQ to deliver next, or -1
  static Word Driven(Word w, int irq, bool high);
  static Word EndOfInterrupt(Word w, uint8_t command);
  // Applies change to the word until it holds; gives the word it made.
  template <class Change>
  Word Update(Change change);
  // The end of interrupt a handler run by Service wrote, held back on its
  // thread to go with the next acknowledge in one step; applied first by
  // any other access of that thread to the registers.
  void EndHeldBack() const;

  InterruptCpu& cpu_;
  std::atomic<Word> word_{Word{kBiosMask} << kImrShift};
  std::array<RequestLine, 8> lines_{};
};

}  // namespace pc
