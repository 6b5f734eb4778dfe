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
#include <bit>
#include <cstdint>

#include "pc/interrupts.h"
#include "pc/io_bus.h"
#include "pc/pic_registers.h"

namespace pc {

// A device's interrupt output, wired to one request line of the controller.
class IrqLine {
 public:
  // The output's level, whenever it changes: a rise latches a request.
  virtual void Drive(bool high) = 0;
  // The output drops and rises again at once (a UART whose next byte comes
  // in as the last is read): what Drive(false) and Drive(true) would do.
  virtual void Pulse() = 0;
  // At the end of the device access that raised it: what is pending is
  // taken now if the CPU takes interrupts.
  virtual void Deliver() = 0;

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
  // Hands pending, unmasked requests to the CPU by priority, one after the
  // other, for as long as it takes them.
  void Service() override;

  uint8_t Mask() const { return imr_; }
  uint8_t Requests() const { return irr_; }
  uint8_t InService() const { return isr_; }

 private:
  struct RequestLine : IrqLine {
    Pic8259* pic = nullptr;
    int irq = 0;
    void Drive(bool high) override { pic->SetIrqLine(irq, high); }
    void Pulse() override { pic->PulseIrqLine(irq); }
    void Deliver() override { pic->Service(); }
  };
  // The IRQ to hand over next, or -1: the highest priority (lowest number)
  // among those ready and in service, as one in service holds back itself
  // and everything below it.
  int PendingIrq() const {
    const uint8_t either = (irr_ & static_cast<uint8_t>(~imr_)) | isr_;
    if (either == 0) return -1;
    const int first = std::countr_zero(either);
    return (isr_ >> first) & 1 ? -1 : first;
  }
  void EndOfInterrupt(uint8_t command);
  // The output to the CPU, after every change.
  void UpdateIntr() { cpu_.SetIntr(PendingIrq() >= 0); }

  InterruptCpu& cpu_;
  uint8_t irr_ = 0, isr_ = 0, imr_ = kBiosMask;
  bool readIsr_ = false;
  std::array<uint8_t, 8> drivers_{};  // devices driving each line high
  std::array<RequestLine, 8> lines_{};
};

}  // namespace pc
