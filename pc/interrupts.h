// The interrupt vector table and the CPU's interrupt flag.
//
// The PC has one CPU, and the door's thread is it: every device, handler and
// register access runs there. A request a device raises is taken, as a real
// CPU takes it at the next instruction boundary, at the end of the access
// that raised it when the flag is set, at sti, and in each idle wait; the
// handler runs on the same thread between two of the program's steps, never
// inside one.
#pragma once

#include <array>
#include <cstdint>

namespace pc {

using InterruptHandler = void (*)();

// The interrupt controller wired to the CPU's interrupt input: when the CPU
// can take an interrupt again it asks for the requests that waited.
class InterruptController {
 public:
  virtual void Service() = 0;

 protected:
  ~InterruptController() = default;
};

// The CPU as an interrupt controller sees it: its interrupt input and
// whether it takes an interrupt now are plain state, read and written for
// every byte a handler takes; acknowledging runs the vector's handler.
class InterruptCpu {
 public:
  // The controller's output to the CPU: a request waits that it would hand
  // over now. The CPU takes it when it can (Interrupts::Enable).
  void SetIntr(bool level) { intr_ = level; }
  bool Intr() const { return intr_; }
  // The flag is set and no handler runs: an interrupt would be taken now.
  bool Accepting() const { return accepting_; }
  // The acknowledged request's handler, run as an interrupt: the flag is
  // clear on entry and set again when it returns (or throws). False, and
  // nothing run, when the vector has no handler.
  virtual bool Interrupt(uint8_t vector) = 0;

 protected:
  ~InterruptCpu() = default;
  bool accepting_ = true;

 private:
  bool intr_ = false;
};

class Interrupts final : public InterruptCpu {
 public:
  InterruptHandler Get(uint8_t vector) const { return table_[vector]; }
  void Set(uint8_t vector, InterruptHandler handler) { table_[vector] = handler; }
  // cli. Clearing a clear flag does nothing.
  void Disable() {
    flag_ = false;
    accepting_ = false;
  }
  // sti: what waited comes in now, unless a handler runs (it comes when the
  // handler returns).
  void Enable() {
    flag_ = true;
    accepting_ = depth_ == 0;
    if (accepting_ && Intr()) TakeWaiting();
  }
  bool Enabled() const { return flag_; }
  // The idle wait's moment (PcIdle, Delay, the FOSSIL's waits): with the
  // flag set and no handler running, what waits comes in, back to back.
  void TakeWaiting();
  // A software-raised hardware interrupt: false when it could not be taken
  // (the flag is clear or a handler runs).
  bool Dispatch(uint8_t vector);

  bool Interrupt(uint8_t vector) override;

  // The controller on the interrupt input; null: none.
  void SetController(InterruptController* controller) { controller_ = controller; }

 private:
  std::array<InterruptHandler, 256> table_{};
  bool flag_ = true;
  int depth_ = 0;  // handlers running
  InterruptController* controller_ = nullptr;
};

// The CPU of the current machine (pc/machine.h sets it as it makes one
// current), for DisableInterrupts and EnableInterrupts.
namespace detail {
extern Interrupts* g_currentCpu;
}

InterruptHandler GetIntVec(uint8_t vector);
void SetIntVec(uint8_t vector, InterruptHandler handler);
inline void DisableInterrupts() { detail::g_currentCpu->Disable(); }
inline void EnableInterrupts() { detail::g_currentCpu->Enable(); }
// The current machine's CPU takes what waits (none without a machine).
void TakeWaitingInterrupts();

}  // namespace pc
