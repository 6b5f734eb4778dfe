// A mutex for the devices' short sections that two threads (the door's and
// a line thread delivering a burst) take in turn for every byte: it tries a
// while before it sleeps, since a sleep and a wake-up in the kernel cost many
// times what the section holding it does.
#pragma once

#include <mutex>

namespace pc {

class SpinMutex {
 public:
  void lock() {
    for (int i = 0; i < kTries; ++i) {
      if (mu_.try_lock()) return;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    mu_.lock();
  }
  bool try_lock() { return mu_.try_lock(); }
  void unlock() { mu_.unlock(); }

 private:
  static constexpr int kTries = 200;
  std::mutex mu_;
};

}  // namespace pc
