// The program's idle wait: blocks until a caller byte, a key, or a short
// timeout, then lets every participant do its idle work (redraw the sysop's
// screen, flush the lines).
#pragma once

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

 private:
  int wakeFd_;
  std::mutex mu_;
  std::vector<IdleParticipant*> participants_;
};

}  // namespace host
