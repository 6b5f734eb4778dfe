// The program's idle wait: blocks until something the door's loop looks at
// can have changed (a caller byte or modem line, a key, a signal: all come
// as a Wake) or the earliest deadline comes (the loop's own, or one of a
// participant's, such as a pending redraw), then lets every participant do
// its idle work (redraw the sysop's screen, flush the lines).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "pc/machine.h"

namespace host {

class IdleParticipant {
 public:
  virtual ~IdleParticipant() = default;
  // A descriptor whose readability ends the wait, or -1.
  virtual int WaitFd() { return -1; }
  // Milliseconds until the participant's idle work is due again without any
  // event (a redraw held back by its pacing, a lone ESC), or kIdleForever.
  virtual uint32_t DueInMs() { return pc::kIdleForever; }
  // Runs after every wait, on the door's thread.
  virtual void OnIdle() = 0;
};

class HostIdler : public pc::Idler {
 public:
  HostIdler();
  ~HostIdler() override;
  void Idle(uint32_t maxMs) override;
  void Wake() override;
  void Add(IdleParticipant* p);
  void Remove(IdleParticipant* p);
  // Runs every participant's idle work without waiting (before the program
  // ends, so the last screen and the last bytes get out).
  void RunParticipants();
  // The waits so far: each is one wake-up of the door's thread.
  uint64_t Idles() const { return idles_.load(); }

  // Ends the wait of the newest idler; async-signal-safe (a signal handler
  // that set a flag the door's loop looks at calls it).
  static void WakeFromSignal();

 private:
  int wakeFd_;
  std::mutex mu_;
  std::vector<IdleParticipant*> participants_;
  std::atomic<uint64_t> idles_{0};
};

}  // namespace host
