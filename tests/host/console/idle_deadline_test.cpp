// The host's idle wait ends at the earliest of the loop's deadline and its
// participants' (a lone ESC that becomes the Esc key, a redraw the pacing
// held back), or at a wake-up; with neither it waits on.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "host/idler.h"

namespace {

using namespace std::chrono_literals;

class DueParticipant : public host::IdleParticipant {
 public:
  explicit DueParticipant(uint32_t dueMs) : dueMs_(dueMs) {}
  uint32_t DueInMs() override { return done_ ? pc::kIdleForever : dueMs_; }
  void OnIdle() override { ++runs; }
  void Done() { done_ = true; }
  std::atomic<int> runs{0};

 private:
  uint32_t dueMs_;
  std::atomic<bool> done_{false};
};

// Runs one Idle on a thread; true when it returned within the bound (a
// bound on a hang, many times what the wait takes).
bool IdleReturns(host::HostIdler& idler, uint32_t maxMs, std::chrono::milliseconds bound) {
  auto f = std::async(std::launch::async, [&] { idler.Idle(maxMs); });
  return f.wait_for(bound) == std::future_status::ready;
}

TEST(HostIdler, AParticipantsDeadlineEndsAWaitThatHasNone) {
  host::HostIdler idler;
  DueParticipant p(20);
  idler.Add(&p);
  EXPECT_TRUE(IdleReturns(idler, pc::kIdleForever, 10s));
  EXPECT_EQ(p.runs.load(), 2) << "its idle work before and after the wait";
  EXPECT_EQ(idler.Idles(), 1u);
  idler.Remove(&p);
}

TEST(HostIdler, WithNoDeadlineOnlyAWakeUpEndsTheWait) {
  host::HostIdler idler;
  DueParticipant p(20);
  p.Done();
  idler.Add(&p);
  auto f = std::async(std::launch::async, [&] { idler.Idle(pc::kIdleForever); });
  EXPECT_EQ(f.wait_for(300ms), std::future_status::timeout) << "nothing was due, nothing came";
  host::HostIdler::WakeFromSignal();  // from another thread, as a signal handler does
  EXPECT_EQ(f.wait_for(10s), std::future_status::ready);
  idler.Remove(&p);
}

TEST(HostIdler, AWakeUpBeforeTheWaitIsNotLost) {
  host::HostIdler idler;
  idler.Wake();
  EXPECT_TRUE(IdleReturns(idler, pc::kIdleForever, 10s));
  host::HostIdler::WakeFromSignal();  // the newest idler, as a signal handler finds it
  EXPECT_TRUE(IdleReturns(idler, pc::kIdleForever, 10s));
}

}  // namespace
