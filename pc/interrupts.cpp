#include "pc/interrupts.h"

#include "pc/machine.h"

namespace pc {

void Interrupts::TakeWaiting() {
  if (controller_ && Accepting()) controller_->Service();
}

bool Interrupts::Interrupt(uint8_t vector) {
  const InterruptHandler h = table_[vector];
  if (!h) return false;
  // The flag as the entry leaves it and the return restores it, also for a
  // handler that throws.
  struct Return {
    Interrupts& cpu;
    bool flag;
    ~Return() {
      --cpu.depth_;
      cpu.flag_ = flag;
      cpu.accepting_ = flag && cpu.depth_ == 0;
    }
  } ret{*this, flag_};
  ++depth_;
  flag_ = false;
  accepting_ = false;
  h();
  return true;
}

bool Interrupts::Dispatch(uint8_t vector) {
  if (!Accepting()) return false;
  Interrupt(vector);
  return true;
}

namespace detail {
Interrupts* g_currentCpu = nullptr;
}

InterruptHandler GetIntVec(uint8_t vector) { return Current().interrupts().Get(vector); }
void SetIntVec(uint8_t vector, InterruptHandler handler) { Current().interrupts().Set(vector, handler); }
void TakeWaitingInterrupts() {
  if (detail::g_currentCpu) detail::g_currentCpu->TakeWaiting();
}

}  // namespace pc
