// The clock and the idler a test gives the machine: a settable clock that
// Delay and PcIdle move on, and an idler that jumps it to each wait's
// deadline, so a five-minute wait takes no time. A machine built without a
// clock or an idler gets these (test_defaults.cpp installs them).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "pc/machine.h"

namespace pc {

class TestClock : public Clock {
 public:
  explicit TestClock(DateTime start = {});
  DateTime Now() override;
  void Advance(uint32_t ms) override;
  void Set(DateTime t);
  // Convenience: same date, this time of day.
  void SetTime(int hour, int minute, int second, int hundredths = 0);
  uint64_t ElapsedMs() const;  // since construction, advanced time only

 private:
  mutable std::mutex mu_;
  DateTime start_;
  uint64_t ms_ = 0;  // milliseconds since start_
  uint64_t total_ = 0;
};

// The idler of a test. Without a hook an Idle jumps the test clock straight
// to the wait's deadline. With one, it walks there in steps of kIdleSliceMs
// and runs the hook after each (a test feeds input at a given moment that
// way), until the deadline or until what the hook did wakes it. A wait with
// no deadline takes one step.
class TestIdler : public Idler {
 public:
  explicit TestIdler(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}
  void Idle(uint32_t maxMs) override;
  void Wake() override { woken_ = true; }
  // Delay jumps the clock, hook or not.
  void Sleep(uint32_t ms) override { clock_->Advance(ms); }
  std::function<void()> hook;
  uint64_t calls = 0;    // steps: each advance of the clock
  uint64_t wakeups = 0;  // Idles: each time the waiting loop runs again
  std::vector<uint32_t> deadlines;  // what each Idle was given, in order

 private:
  std::shared_ptr<Clock> clock_;
  bool woken_ = false;
};

}  // namespace pc

namespace support {

// Makes the test clock and idler what a machine built without them gets;
// done when a test program starts.
void InstallTestDefaults();

}  // namespace support
