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
#include <mutex>

#include "pc/interrupts.h"
#include "pc/io_bus.h"
#include "pc/spin_mutex.h"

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

 protected:
  ~IrqLine() = default;
};

// Its ports are mapped and its output wired to the CPU by the board
// (pc/machine.cpp); it delivers each request through the CPU it is given.
class Pic8259 final : public IoDevice, public InterruptController {
 public:
  static constexpr uint16_t kCommandPort = 0x20;
  static constexpr uint16_t kMaskPort = 0x21;
  static constexpr uint8_t kVectorBase = 0x08;
  // Mask after the BIOS's start: timer, keyboard, cascade and disk on; the
  // serial and printer lines (3, 4, 5, 7) masked until a driver opens them.
  static constexpr uint8_t kBiosMask = 0xB8;
  // OCW2 and OCW3 bits.
  static constexpr uint8_t kOcwEoi = 0x20;
  static constexpr uint8_t kOcwSpecific = 0x40;
  static constexpr uint8_t kOcwLevelMask = 0x07;
  static constexpr uint8_t kIcw1 = 0x10;
  static constexpr uint8_t kOcw3 = 0x08;
  static constexpr uint8_t kOcw3ReadRegister = 0x02;
  static constexpr uint8_t kOcw3ReadIsr = 0x01;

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
  bool Pending() const override { return pending_.load(std::memory_order_acquire); }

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
  };
  int PendingLocked() const;  // the IRQ to deliver next, or -1
  void SetIrqLineLocked(int irq, bool high);
  void EndOfInterruptLocked(uint8_t command);
  void NoteLocked();  // after every change of the registers

  // Whether PendingLocked would find one, for Service to look without the
  // lock: a request that comes after it looked is served by its own thread.
  std::atomic<bool> pending_{false};

  InterruptCpu& cpu_;
  mutable SpinMutex mu_;
  uint8_t imr_ = kBiosMask;
  uint8_t irr_ = 0;
  uint8_t isr_ = 0;
  bool readIsr_ = false;
  std::array<int, 8> driversHigh_{};
  std::array<RequestLine, 8> lines_{};
};

}  // namespace pc
