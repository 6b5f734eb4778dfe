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
// The CPU this thread holds, if any. The holder alone changes its flag and
// its in-handler state, so it may read and set them without the lock: cli
// and sti inside a handler (each received byte runs two) take none.
// By the CPU's number, not its address: a machine of a later test may come
// at the same address while a thread still believes it holds the old one.
thread_local uint64_t t_holds = 0;
std::atomic<uint64_t> g_nextCpu{1};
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
  const uint64_t id = g_nextCpu++;
};

Interrupts::Interrupts(Machine&) : state_(std::make_unique<State>()) {}
Interrupts::~Interrupts() = default;

InterruptHandler Interrupts::Get(uint8_t vector) const { return state_->table[vector].load(); }
void Interrupts::Set(uint8_t vector, InterruptHandler handler) { state_->table[vector].store(handler); }

void Interrupts::Disable() {
  State& s = *state_;
  if (t_holds == s.id) {
    s.flagClear = true;
    return;
  }
  std::unique_lock lock(s.mu);
  const auto me = std::this_thread::get_id();
  ++s.disableWaiters;
  s.cv.wait(lock, [&] { return s.holder == std::thread::id(); });
  --s.disableWaiters;
  s.holder = me;
  t_holds = s.id;
  s.flagClear = true;
}

void Interrupts::Enable() {
  State& s = *state_;
  Pic8259* pic = nullptr;
  bool waiters = false;
  if (t_holds != s.id) return;
  s.flagClear = false;
  if (s.inHandler) return;
  {
    std::lock_guard lock(s.mu);
    s.holder = std::thread::id();
    t_holds = 0;
    // A thread waiting to deliver drains every pending request itself, so
    // the handler runs on the thread that brought the byte.
    if (s.interruptWaiters == 0) pic = s.controller;
    waiters = s.disableWaiters + s.interruptWaiters > 0;
  }
  if (waiters) s.cv.notify_all();
  if (pic) pic->Service();
}

bool Interrupts::Enabled() const { return !(t_holds == state_->id && state_->flagClear); }

bool Interrupts::EnterInterrupt() {
  State& s = *state_;
  if (t_holds == s.id) return false;
  std::unique_lock lock(s.mu);
  ++s.interruptWaiters;
  s.cv.wait(lock, [&] { return s.holder == std::thread::id() && s.disableWaiters == 0; });
  --s.interruptWaiters;
  s.holder = std::this_thread::get_id();
  t_holds = s.id;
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
  if (t_holds != s.id) return;
  s.flagClear = false;
  s.inHandler = false;
  {
    std::lock_guard lock(s.mu);
    s.holder = std::thread::id();
    t_holds = 0;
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
