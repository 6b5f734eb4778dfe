#include "pc/interrupts.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "pc/machine.h"

namespace pc {

namespace {
thread_local int t_handlerDepth = 0;
// The CPU this thread holds, if any. The holder alone changes its flag and
// its in-handler state, so it may read and set them without the lock: cli
// and sti inside a handler (each received byte runs two) take none.
// By the CPU's number, not its address: a machine of a later test may come
// at the same address while a thread still believes it holds the old one.
thread_local uint64_t t_holds = 0;
// The CPU whose program this thread runs (BeginRunning), if any.
thread_local uint64_t t_runs = 0;
std::atomic<uint64_t> g_nextCpu{1};
std::atomic<uint64_t> g_nextThread{1};
thread_local uint64_t t_token = 0;
// A number for the calling thread, never 0 and never reused.
uint64_t ThreadToken() {
  if (t_token == 0) t_token = g_nextThread.fetch_add(1, std::memory_order_relaxed);
  return t_token;
}
}  // namespace

bool InInterruptHandler() { return t_handlerDepth > 0; }

struct Interrupts::State {
  std::array<std::atomic<InterruptHandler>, 256> table{};
  // The CPU is taken and given back with one atomic step when nobody waits
  // for it (the door's cli and sti around each byte it sends); a thread that
  // finds it held tries a while (a holder's section is a handler or a byte
  // sent), then sleeps on cv, and whoever gives it back while a thread
  // sleeps wakes them under mu.
  std::atomic<uint64_t> holder{0};  // the holding thread's token, or 0
  bool flagClear = false;  // the holder's interrupt flag
  bool inHandler = false;  // the holder runs a handler
  mutable std::mutex mu;
  std::condition_variable cv;
  std::atomic<int> disableWaiters{0};
  std::atomic<int> interruptWaiters{0};  // threads in EnterInterrupt waiting for the CPU
  std::atomic<int> sleepers{0};  // of the waiters, those on cv
  std::atomic<uint64_t> entries{0};  // interrupts entered by a waiting thread
  std::atomic<InterruptController*> controller{nullptr};
  const uint64_t id = g_nextCpu++;

  bool TryTake() {
    uint64_t none = 0;
    return holder.compare_exchange_strong(none, ThreadToken());
  }
  // Gives the CPU back, and wakes whoever sleeps waiting for it. The
  // sleeper count and holder are sequentially consistent both ways: a
  // sleeper counts itself before it looks at holder, and the giver looks at
  // the count after it cleared holder, so one of the two sees the other.
  void Release() {
    t_holds = 0;
    holder.store(0);
    if (sleepers.load() > 0) {
      { std::lock_guard lock(mu); }
      cv.notify_all();
    }
  }
  // Waits until take() takes the CPU: a few hundred tries first, then on cv.
  template <class Take>
  void Wait(Take take) {
    for (int i = 0; i < kTries; ++i) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
      if (holder.load(std::memory_order_relaxed) == 0 && take()) return;
    }
    std::unique_lock lock(mu);
    ++sleepers;
    cv.wait(lock, take);
    --sleepers;
  }
  static constexpr int kTries = 200;

  // Takes the CPU as cli does, ahead of a thread that would enter the next
  // interrupt.
  void TakeFirst() {
    if (!TryTake()) {
      ++disableWaiters;
      Wait([&] { return TryTake(); });
      --disableWaiters;
    }
    t_holds = id;
  }
  // The running thread takes it back so.
  void Retake() {
    TakeFirst();
    flagClear = false;
  }
  // The running thread, holding the CPU with the flag set outside any
  // handler, lets in what waits: another thread's interrupt (it has the CPU
  // until it gives it back, its whole burst), then requests made on this
  // thread while it held the CPU, delivered here.
  void LetIn() {
    const Window window = Open();
    Close(window);
  }
  // Gives the CPU up, delivering here the requests nobody waits to deliver.
  struct Window {
    bool waited;  // another thread waited to enter an interrupt
    uint64_t seen;
  };
  // Nobody waits to enter an interrupt and the controller has nothing to
  // deliver: a window now would give the CPU up and take it straight back.
  // Every sti of the door asks this first: two loads and the controller's.
  bool NothingWaiting() const {
    if (interruptWaiters.load() != 0) return false;
    InterruptController* pic = controller.load(std::memory_order_acquire);
    return !pic || !pic->Pending();
  }
  Window Open() {
    if (interruptWaiters.load() != 0) {
      const Window window{true, entries.load()};
      Release();
      return window;  // the waiting thread delivers every pending request itself
    }
    InterruptController* pic = controller.load(std::memory_order_acquire);
    if (pic && pic->Pending()) {
      Release();
      pic->Service();
    }
    return {false, 0};
  }
  // Takes the CPU back, once whoever waited at Open has had it and given
  // it back: however short the window, what waited at its start gets in.
  void Close(const Window& window) {
    if (window.waited)
      WaitUntil([&] { return (entries.load() != window.seen || interruptWaiters.load() == 0) && holder.load() == 0; });
    if (t_holds != id) Retake();
  }
  // Waits, without taking the CPU, until ready(); each Release wakes it.
  template <class Ready>
  void WaitUntil(Ready ready) {
    for (int i = 0; i < kTries; ++i) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
      if (ready()) return;
    }
    std::unique_lock lock(mu);
    ++sleepers;
    cv.wait(lock, ready);
    --sleepers;
  }
};

Interrupts::Interrupts() : state_(std::make_unique<State>()) {}
Interrupts::~Interrupts() = default;

InterruptHandler Interrupts::Get(uint8_t vector) const { return state_->table[vector].load(); }
void Interrupts::Set(uint8_t vector, InterruptHandler handler) { state_->table[vector].store(handler); }

void Interrupts::Disable() {
  State& s = *state_;
  if (t_holds != s.id) s.TakeFirst();
  s.flagClear = true;
}

void Interrupts::Enable() {
  State& s = *state_;
  if (t_holds != s.id) return;
  s.flagClear = false;
  if (s.inHandler) return;
  if (t_runs == s.id) {
    // The running thread keeps the CPU through an sti with nothing to let in.
    if (!s.NothingWaiting()) s.LetIn();
    return;
  }
  // A thread waiting to deliver drains every pending request itself, so
  // the handler runs on the thread that brought the byte.
  InterruptController* pic = s.interruptWaiters.load() == 0 ? s.controller.load() : nullptr;
  s.Release();
  if (pic) pic->Service();
}

bool Interrupts::Enabled() const { return !(t_holds == state_->id && state_->flagClear); }

bool Interrupts::EnterInterrupt() {
  State& s = *state_;
  if (t_holds == s.id) return false;
  // A thread waiting in Disable goes first.
  if (s.disableWaiters.load() != 0 || !s.TryTake()) {
    ++s.interruptWaiters;
    s.Wait([&] { return s.disableWaiters.load() == 0 && s.TryTake(); });
    s.entries.fetch_add(1);  // before the count drops: a running thread that let it in sees one or the other
    --s.interruptWaiters;
  }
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

bool Interrupts::RunAndStay(uint8_t vector) {
  State& s = *state_;
  struct Return {
    Interrupts& cpu;
    State& s;
    bool stay = false;
    ~Return() {
      --t_handlerDepth;
      if (stay) return;
      // A handler that throws gives it back too, its end of interrupt first.
      if (InterruptController* pic = s.controller.load(std::memory_order_acquire)) pic->LeavingHandler();
      cpu.LeaveInterrupt();
    }
  } ret{*this, s};
  ++t_handlerDepth;
  if (InterruptHandler h = s.table[vector].load()) h();
  // A thread waiting in Disable or for an interrupt of its own gets the CPU
  // between two interrupts of a burst.
  ret.stay = t_holds == s.id && s.disableWaiters.load() == 0 && s.interruptWaiters.load() == 0;
  if (ret.stay) {
    // The return from this one and the entry of the next.
    s.flagClear = true;
    s.inHandler = true;
  }
  return ret.stay;
}

void Interrupts::LeaveInterrupt() {
  State& s = *state_;
  if (t_holds != s.id) return;
  s.flagClear = false;
  s.inHandler = false;
  s.Release();
}

bool Interrupts::HoldForAccess() {
  State& s = *state_;
  if (t_holds == s.id) return false;
  // As cli: it comes in between two interrupts of a burst.
  s.TakeFirst();
  s.flagClear = true;
  return true;
}

void Interrupts::LetGoAfterAccess() {
  State& s = *state_;
  if (t_holds != s.id) return;
  // What the access raised the device delivers itself once it has let go.
  s.flagClear = false;
  s.Release();
}

bool Interrupts::Dispatch(uint8_t vector) {
  if (!EnterInterrupt()) return false;
  RunAndLeave(vector);
  return true;
}

void Interrupts::SetController(InterruptController* controller) { state_->controller.store(controller); }

void Interrupts::BeginRunning() {
  State& s = *state_;
  if (t_runs == s.id) return;
  if (t_holds != s.id) s.Retake();
  t_runs = s.id;
  s.flagClear = false;
}

void Interrupts::EndRunning() {
  State& s = *state_;
  if (t_runs != s.id) return;
  t_runs = 0;
  if (t_holds != s.id || s.inHandler) return;
  s.flagClear = false;
  InterruptController* pic = s.controller.load(std::memory_order_acquire);
  s.Release();
  if (pic && pic->Pending()) pic->Service();
}

Interrupts::IdleWindow::IdleWindow(Interrupts& cpu) : cpu_(cpu) {
  State& s = *cpu.state_;
  if (t_runs != s.id || t_holds != s.id || s.flagClear || s.inHandler) return;
  // Requests this thread made are delivered before it sleeps, not after.
  const State::Window window = s.Open();
  if (t_holds == s.id) s.Release();
  waited_ = window.waited;
  seen_ = window.seen;
  gaveUp_ = true;
}

Interrupts::IdleWindow::~IdleWindow() {
  if (gaveUp_) cpu_.state_->Close({waited_, seen_});
}

IdleWindow::IdleWindow() {
  if (HasCurrent()) window_.emplace(Current().interrupts());
}
IdleWindow::~IdleWindow() = default;

InterruptHandler GetIntVec(uint8_t vector) { return Current().interrupts().Get(vector); }
void SetIntVec(uint8_t vector, InterruptHandler handler) { Current().interrupts().Set(vector, handler); }
namespace detail {
std::atomic<Interrupts*> g_currentCpu{nullptr};
}
// The current machine's CPU in one load, as the bus is found: no call to
// find the machine for every cli and sti.
void DisableInterrupts() { detail::g_currentCpu.load(std::memory_order_relaxed)->Disable(); }
void EnableInterrupts() { detail::g_currentCpu.load(std::memory_order_relaxed)->Enable(); }

}  // namespace pc
