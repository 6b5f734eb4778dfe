// The interrupt vector table and the CPU's interrupt flag.
//
// There is one CPU and several threads: the door's thread and the threads
// that deliver serial bytes (host line threads, or a test's producer). A
// thread "holds the CPU" while its interrupt flag is clear or while it runs
// an interrupt handler, and only one thread holds it at a time. So
// DisableInterrupts on one thread keeps every handler from starting on any
// other, as cli does on a real CPU, and while a handler runs no other thread
// gets past DisableInterrupts. Code outside those sections runs alongside a
// handler, which is why the kit's shared receive count is atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace pc {

using InterruptHandler = void (*)();

// The interrupt controller wired to the CPU's interrupt input: when the CPU
// sets its flag again it asks for the requests that waited.
class InterruptController {
 public:
  virtual void Service() = 0;
  // Whether Service would find a request to deliver; may be stale by the
  // time it returns, never wrongly false for a request made before the call.
  virtual bool Pending() const { return true; }
  // On the thread that ran a handler for Service, once it returned and
  // before the CPU is given back after it: a controller that holds back
  // what the handler ended (to end it with the next acknowledge) ends it now.
  virtual void LeavingHandler() {}

 protected:
  ~InterruptController() = default;
};

// The CPU as an interrupt controller sees it: the acknowledge cycle.
class InterruptCpu {
 public:
  // Takes the CPU for an interrupt with the flag clear, as an interrupt
  // entry does, waiting while another thread holds it (a thread waiting in
  // Disable goes first). False when the calling thread holds it itself: the
  // request stays pending until it lets go.
  virtual bool EnterInterrupt() = 0;
  virtual bool HasHandler(uint8_t vector) const = 0;
  // Runs the vector's handler (if any) on this thread, then returns from the
  // interrupt: the CPU is given back with the flag set.
  virtual void RunAndLeave(uint8_t vector) = 0;
  // The same, but for a controller with the next request already waiting:
  // true when the CPU stayed with this thread, entered again for it (nobody
  // else waits for the CPU); false when it was given back.
  virtual bool RunAndStay(uint8_t vector) {
    RunAndLeave(vector);
    return false;
  }
  // Gives the CPU back without running anything.
  virtual void LeaveInterrupt() = 0;
  // For a device whose registers a receive burst's handlers change holding
  // the CPU and not the device's lock: the CPU taken for one register access
  // by a thread that does not hold it, as cli would (true: taken, to give
  // back with LetGoAfterAccess; false: it held it already).
  virtual bool HoldForAccess() { return false; }
  virtual void LetGoAfterAccess() {}

 protected:
  ~InterruptCpu() = default;
};

class Interrupts final : public InterruptCpu {
 public:
  Interrupts();
  ~Interrupts();
  InterruptHandler Get(uint8_t vector) const;
  void Set(uint8_t vector, InterruptHandler handler);
  // cli: waits while another thread holds the CPU. Clearing a clear flag
  // does nothing.
  void Disable();
  // sti: gives the CPU back and delivers the requests that waited. Inside a
  // handler it only sets the flag; the CPU is given back when the handler
  // returns.
  void Enable();
  // The flag as the calling thread sees it.
  bool Enabled() const;

  // The program's own thread runs holding the CPU, as a PC's one CPU runs
  // the program: another thread's interrupt comes in only where the program
  // lets it — at its sti, at an idle wait (IdleWindow) — and the delivering
  // thread waits for that, rather than running handlers beside the program
  // on a second core. BeginRunning takes the CPU with the flag set; a
  // thread that ends (or throws) out of the program calls EndRunning.
  void BeginRunning();
  void EndRunning();
  // At an idle wait of the running thread: gives the CPU up for the wait
  // (when the flag is set and no handler runs) and takes it back after.
  class IdleWindow {
   public:
    explicit IdleWindow(Interrupts& cpu);
    ~IdleWindow();
    IdleWindow(const IdleWindow&) = delete;
    IdleWindow& operator=(const IdleWindow&) = delete;

   private:
    Interrupts& cpu_;
    bool gaveUp_ = false;
    bool waited_ = false;
    uint64_t seen_ = 0;
  };

  bool EnterInterrupt() override;
  bool HasHandler(uint8_t vector) const override { return Get(vector) != nullptr; }
  void RunAndLeave(uint8_t vector) override;
  bool RunAndStay(uint8_t vector) override;
  void LeaveInterrupt() override;
  bool HoldForAccess() override;
  void LetGoAfterAccess() override;
  // Both at once, for a software-raised hardware interrupt; false when
  // nothing ran.
  bool Dispatch(uint8_t vector);

  // The controller on the interrupt input, whose pending requests Enable
  // delivers; null: none.
  void SetController(InterruptController* controller);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The CPU of the current machine (pc/machine.h sets it as it makes one
// current), for DisableInterrupts and EnableInterrupts.
namespace detail {
extern std::atomic<Interrupts*> g_currentCpu;
}

// True while the calling thread runs an interrupt handler.
bool InInterruptHandler();

// The current machine's IdleWindow (none without a machine), for the PC's
// idle waits.
class IdleWindow {
 public:
  IdleWindow();
  ~IdleWindow();
  IdleWindow(const IdleWindow&) = delete;
  IdleWindow& operator=(const IdleWindow&) = delete;

 private:
  std::optional<Interrupts::IdleWindow> window_;
};

InterruptHandler GetIntVec(uint8_t vector);
void SetIntVec(uint8_t vector, InterruptHandler handler);
void DisableInterrupts();
void EnableInterrupts();

}  // namespace pc
