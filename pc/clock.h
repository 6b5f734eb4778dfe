// Clocks and idlers for the machine: the host's local time, and a settable
// test clock that Delay and PcIdle move on.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "pc/machine.h"

namespace pc {

class HostClock : public Clock {
 public:
  DateTime Now() override;
  void Advance(uint32_t ms) override;  // sleeps
};

class TestClock : public Clock {
 public:
  explicit TestClock(DateTime start = {});
  DateTime Now() override;
  void Advance(uint32_t ms) override;
  bool IsTestClock() const override { return true; }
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

// The idler of a test: advances the test clock by kTestIdleMs and runs the
// hook, which a test uses to feed input at a given moment.
class TestIdler : public Idler {
 public:
  explicit TestIdler(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}
  void Idle(uint32_t maxMs) override;
  void Wake() override {}
  std::function<void()> hook;
  uint64_t calls = 0;

 private:
  std::shared_ptr<Clock> clock_;
};

}  // namespace pc
