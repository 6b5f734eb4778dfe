// The program's idle wait: blocks until something the door's loop looks at
// can have changed (a caller's bytes or a line's room to write, a key, a
// signal) or the earliest deadline comes (the loop's own, or one of a
// participant's, such as a pending redraw), then lets every participant do
// its idle work (redraw the sysop's screen, flush the lines). Everything
// here runs on the door's thread: a line reads its caller's bytes in the
// wait and hands them to the UART, whose handlers run before it returns.
#pragma once

#include <poll.h>

#include <cstdint>
#include <vector>

#include "pc/machine.h"

namespace host {

class IdleParticipant {
 public:
  virtual ~IdleParticipant() = default;
  // A descriptor whose readability ends the wait, or -1.
  virtual int WaitFd() { return -1; }
  // The descriptors of the next wait and what each waits for; by default
  // WaitFd's, for reading.
  virtual void AddWaits(std::vector<pollfd>& fds) {
    if (const int fd = WaitFd(); fd >= 0) fds.push_back({fd, POLLIN, 0});
  }
  // What the wait found on them, in the order AddWaits gave them.
  virtual void OnReady(const pollfd* fds, std::size_t n) {
    (void)fds;
    (void)n;
  }
  // Milliseconds until the participant's idle work is due again without any
  // event (a redraw held back by its pacing, a lone ESC), or kIdleForever.
  virtual uint32_t DueInMs() { return pc::kIdleForever; }
  // Runs before and after every wait.
  virtual void OnIdle() = 0;
  // The door's look without a wait (pc::Idler::Look): what is due now.
  virtual void OnLook() {}
};

class HostIdler : public pc::Idler {
 public:
  HostIdler();
  void Idle(uint32_t maxMs) override;
  void Wake() override { woken_ = true; }
  void Add(IdleParticipant* p);
  void Remove(IdleParticipant* p);
  // Runs every participant's idle work without waiting (before the program
  // ends, so the last screen and the last bytes get out).
  void RunParticipants();
  // The waits so far: each is one wake-up of the door's thread.
  uint64_t Idles() const { return idles_; }

  // Ends the idle wait; async-signal-safe (SIGWINCH, SIGHUP).
  static void WakeFromSignal();

 protected:
  void LookNow() override;

 private:
  std::vector<IdleParticipant*> participants_;
  std::vector<pollfd> fds_;
  bool woken_ = false;
  uint64_t idles_ = 0;
};

// The signals' descriptors. A handler only writes to its own (Post); the
// idle wait, and the waits before the machine (the tcp caller's), watch
// them and take what came on the door's thread: a termination request
// becomes pc::RequestTermination(), a hang-up stays for good.
enum class HostSignal { kWake, kTerminate, kHangUp };
// Before the handlers go in; again does nothing.
void MakeSignalFds();
void PostSignal(HostSignal s);  // async-signal-safe
// One count on an eventfd, from any thread or a signal handler: what a
// thread beside the door's tells its idle wait.
void PostEvent(int fd);
int SignalFd(HostSignal s);
// Takes what came, without waiting.
void TakeSignals();
// A hang-up signal was taken: every line has lost its carrier.
bool HungUpBySignal();

}  // namespace host
