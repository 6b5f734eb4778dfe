// The key wait sleeps until the next moment something it checks can change
// and no longer: on the test clock each idle jumps straight to its deadline,
// so the moments the door woke at are the deadlines it named. Every clock
// check of the wait reads HH:MM, so those moments are minute changes, and a
// waiting door wakes about once a minute.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "kit/input/events.h"
#include "kit/input/keys.h"
#include "kit/records/records.h"
#include "pc/video.h"
#include "tests/kit/input/door_fixture.h"

namespace {

using doortest::DoorFixture;

class WaitDeadline : public DoorFixture {
 public:
  void SetUp() override { Remote(); }

  // The clock's moments after each idle of the wait, as HH:MM:SS.hh.
  std::vector<std::string> Wakes(int h, int m, int s) const {
    std::vector<std::string> at;
    uint64_t ms = (uint64_t(h) * 3600 + m * 60 + s) * 1000;
    for (uint32_t d : const_cast<WaitDeadline*>(this)->idler().deadlines) {
      ms += d;
      const uint64_t day = ms % 86'400'000;
      char buf[16];
      std::snprintf(buf, sizeof buf, "%02u:%02u:%02u.%02u", unsigned(day / 3'600'000), unsigned(day / 60'000 % 60),
                    unsigned(day / 1000 % 60), unsigned(day / 10 % 100));
      at.emplace_back(buf);
    }
    return at;
  }
};

struct DeadlineCase {
  const char* name;
  int h, m, s;
  std::function<void(WaitDeadline&)> setup;   // before the door starts
  std::function<void(WaitDeadline&)> before;  // after it started, before the wait
  const char* endsWith;                        // the shutdown's reason
  std::vector<std::string> wakes;
  std::function<bool(WaitDeadline&)> happened;
};
// Its row in test names and failures.
void PrintTo(const DeadlineCase& r, std::ostream* os) { *os << r.name; }

class WaitDeadlineCases : public WaitDeadline, public ::testing::WithParamInterface<DeadlineCase> {};

TEST_P(WaitDeadlineCases, TheWaitWakesAtEachMinuteAndActsThere) {
  const DeadlineCase& c = GetParam();
  if (c.setup) c.setup(*this);
  Start(c.h, c.m, c.s);
  if (c.before) c.before(*this);
  EXPECT_EQ(EndCode([] { DoorReadKey(); }), 0);
  EXPECT_NE(Screen().find(Message(c.endsWith)), std::string::npos) << Screen();
  EXPECT_EQ(Wakes(c.h, c.m, c.s), c.wakes) << "one wake-up at each minute change, nothing in between";
  // (The session's records are gone with the end: what happened shows on
  // the line and the screen.)
  EXPECT_TRUE(c.happened(*this));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, WaitDeadlineCases,
    ::testing::Values(
        // The inactivity count: the sixth minute change ends the call.
        DeadlineCase{"MinuteChange", 10, 7, 30, nullptr, nullptr, "User timeout",
                     {"10:08:00.00", "10:09:00.00", "10:10:00.00", "10:11:00.00", "10:12:00.00"},
                     [](WaitDeadline& t) { return t.HungUp(); }},
        // Two minutes left at 10:00:30: they are up when the clock reads 10:02.
        DeadlineCase{"TimeLimit", 10, 0, 30,
                     [](WaitDeadline& t) {
                       t.caller.SecondsLeft = 120;
                       t.bbs.WriteDisplay(t.LanguageFile("NOTIME.ANS"), "Time is up\r\n");
                     },
                     nullptr, "Usertime expired", {"10:01:00.00", "10:02:00.00"},
                     [](WaitDeadline& t) { return t.line->Sent().find("Time is up") != std::string::npos; }},
        // The event at 12:00 runs at the wake-up at 12:00, during the wait.
        DeadlineCase{"Event", 11, 58, 0,
                     [](WaitDeadline& t) {
                       t.caller.SecondsLeft = 86400;
                       t.config.OffHookCommand = "ATH1";
                       t.bbs.WriteEvents(1, {"12:00 OFFHOOK"});
                     },
                     [](WaitDeadline&) { LoadNextEvent(); }, "User timeout",
                     {"11:59:00.00", "12:00:00.00", "12:01:00.00", "12:02:00.00", "12:03:00.00"},
                     [](WaitDeadline& t) { return t.line->Sent().rfind("ATH1\r", 0) == 0; }},
        // A minute's blanker from 10:07:30 counts 60 seconds at 10:08 and more at 10:09.
        DeadlineCase{"Blanker", 10, 7, 30,
                     [](WaitDeadline& t) {
                       t.config.BlankerOn = 1;
                       t.config.BlankerSeconds = 60;
                     },
                     nullptr, "User timeout",
                     {"10:08:00.00", "10:09:00.00", "10:10:00.00", "10:11:00.00", "10:12:00.00"},
                     [](WaitDeadline&) { return !pc::CurrentVideoState().refreshOn; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WaitDeadline, TheBlankerGoesDarkAtTheWakeUpWhereItsTimeIsUp) {
  config.BlankerOn = 1;
  config.BlankerSeconds = 60;
  Start(10, 7, 30);
  // Each wake-up notes the screen as the wait left it at the one before.
  std::vector<bool> darkAt;
  idler().hook = [&] { darkAt.push_back(!pc::CurrentVideoState().refreshOn); };
  EndCode([] { DoorReadKey(); });
  // The hook walks the clock in steps, so the dark screen is first seen one
  // step after the wake-up at 10:09:00 (90 s of steps of 10 ms from 10:07:30).
  ASSERT_GT(darkAt.size(), 9001u);
  EXPECT_FALSE(darkAt[9000 - 1]) << "still lit through 10:09:00";
  EXPECT_TRUE(darkAt[9000]) << "dark right after the wake-up at 10:09:00";
}

TEST_F(WaitDeadline, AWaitingDoorWakesOnceAMinute) {
  // A caller connected and silent, for the five minutes the wait allows.
  Start(10, 0, 0);
  EndCode([] { DoorReadKey(); });
  // From 10:00:00 to 10:06:00: six minutes, six wake-ups (counted through
  // the idler: each Idle is one).
  EXPECT_EQ(idler().wakeups, 6u);
}

TEST_F(WaitDeadline, ACallerByteEndsTheWaitBeforeItsDeadline) {
  Start(10, 0, 0);
  idler().hook = [&] {
    if (Now() == "10:00:20.00") line->Type('x');
  };
  EXPECT_EQ(DoorReadKey(), 'x');
  EXPECT_EQ(Now(), "10:00:20.00") << "the byte's wake-up, not the minute's";
  EXPECT_EQ(idler().wakeups, 1u);
}

}  // namespace
