// A mutex for the devices' short sections that two threads (the door's and
// a line thread delivering a burst) take in turn for every byte: it tries a
// while before it sleeps, since a sleep and a wake-up in the kernel cost many
// times what the section holding it does. Taking and giving it back when
// nobody waits is one atomic step each, inline, with no call into the
// thread library.
#pragma once

#include <atomic>

namespace pc {

class SpinMutex {
 public:
  void lock() {
    if (TryOnce()) return;
    for (int i = 0; i < kTries; ++i) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
      if (state_.load(std::memory_order_relaxed) == kFree && TryOnce()) return;
    }
    // Whoever takes it from here on marks it as waited for, so the holder
    // wakes a sleeper when it lets go.
    while (state_.exchange(kWaited, std::memory_order_acquire) != kFree)
      state_.wait(kWaited, std::memory_order_relaxed);
  }
  bool try_lock() { return TryOnce(); }
  void unlock() {
    if (state_.exchange(kFree, std::memory_order_release) == kWaited) state_.notify_one();
  }

 private:
  static constexpr int kFree = 0, kHeld = 1, kWaited = 2;
  static constexpr int kTries = 200;
  bool TryOnce() {
    int free = kFree;
    return state_.compare_exchange_strong(free, kHeld, std::memory_order_acquire, std::memory_order_relaxed);
  }
  std::atomic<int> state_{kFree};
};

}  // namespace pc
