#include "pc/interrupts.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "pc/machine.h"
#include "pc/pic8259.h"

namespace pc {

namespace {
thread_local int t_handlerDepth = 0;
}  // namespace

bool InInterruptHandler() { return t_handlerDepth > 0; }

struct Interrupts::State {
  std::array<std::atomic<InterruptHandler>, 256> table{};
  mutable std::mutex mu;
  std::condition_variable cv;
  std::thread::id holder;  // the thread that holds the CPU, or none
  bool flagClear = false;  // the holder's interrupt flag
  bool inHandler = false;  // the holder runs a handler
  int disableWaiters = 0;
  int interruptWaiters = 0;  // threads in EnterInterrupt waiting for the CPU
  Pic8259* controller = nullptr;
};

Interrupts::Interrupts(Machine&) : state_(std::make_unique<State>()) {}
Interrupts::~Interrupts() = default;

InterruptHandler Interrupts::Get(uint8_t vector) const { return state_->table[vector].load(); }
void Interrupts::Set(uint8_t vector, InterruptHandler handler) { state_->table[vector].store(handler); }

void Interrupts::Disable() {
  State& s = *state_;
  std::unique_lock lock(s.mu);
  const auto me = std::this_thread::get_id();
  if (s.holder == me) {
    s.flagClear = true;
    return;
  }
  ++s.disableWaiters;
  s.cv.wait(lock, [&] { return s.holder == std::thread::id(); });
  --s.disableWaiters;
  s.holder = me;
  s.flagClear = true;
}

void Interrupts::Enable() {
  State& s = *state_;
  Pic8259* pic = nullptr;
  bool waiters = false;
  {
    std::lock_guard lock(s.mu);
    if (s.holder != std::this_thread::get_id()) return;
    s.flagClear = false;
    if (s.inHandler) return;
    s.holder = std::thread::id();
    // A thread waiting to deliver drains every pending request itself, so
    // the handler runs on the thread that brought the byte.
    if (s.interruptWaiters == 0) pic = s.controller;
    waiters = s.disableWaiters + s.interruptWaiters > 0;
  }
  if (waiters) s.cv.notify_all();
  if (pic) pic->Service();
}

bool Interrupts::Enabled() const {
  std::lock_guard lock(state_->mu);
  return !(state_->holder == std::this_thread::get_id() && state_->flagClear);
}

bool Interrupts::EnterInterrupt() {
  State& s = *state_;
  std::unique_lock lock(s.mu);
  const auto me = std::this_thread::get_id();
  if (s.holder == me) return false;
  ++s.interruptWaiters;
  s.cv.wait(lock, [&] { return s.holder == std::thread::id() && s.disableWaiters == 0; });
  --s.interruptWaiters;
  s.holder = me;
  s.flagClear = true;
  s.inHandler = true;
  return true;
}

void Interrupts::RunAndLeave(uint8_t vector) {
  struct Leave {
    Interrupts& cpu;
    ~Leave() {
      --t_handlerDepth;
      cpu.LeaveInterrupt();
    }
  } leave{*this};
  ++t_handlerDepth;
  if (InterruptHandler h = state_->table[vector].load()) h();
}

void Interrupts::LeaveInterrupt() {
  State& s = *state_;
  bool waiters;
  {
    std::lock_guard lock(s.mu);
    if (s.holder != std::this_thread::get_id()) return;
    s.holder = std::thread::id();
    s.flagClear = false;
    s.inHandler = false;
    waiters = s.disableWaiters + s.interruptWaiters > 0;
  }
  if (waiters) s.cv.notify_all();
}

bool Interrupts::Dispatch(uint8_t vector) {
  if (!EnterInterrupt()) return false;
  RunAndLeave(vector);
  return true;
}

void Interrupts::SetController(Pic8259* pic) {
  std::lock_guard lock(state_->mu);
  state_->controller = pic;
}

InterruptHandler GetIntVec(uint8_t vector) { return Current().interrupts().Get(vector); }
void SetIntVec(uint8_t vector, InterruptHandler handler) { Current().interrupts().Set(vector, handler); }
void DisableInterrupts() { Current().interrupts().Disable(); }
void EnableInterrupts() { Current().interrupts().Enable(); }

}  // namespace pc
