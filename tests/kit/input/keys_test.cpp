#include <gtest/gtest.h>
#include <ostream>

#include "kit/input/keys.h"
#include "kit/records/records.h"
#include "pc/console.h"
#include "pc/keyboard.h"
#include "tests/kit/input/door_fixture.h"

namespace {

using doortest::DoorFixture;

class DoorReadKeyTest : public DoorFixture {
 protected:
  void SetUp() override { Remote(); }
};

struct TimeoutCase {
  const char* why;
  int h, m, s;
  const char* endsAt;
};
// Its row in test names and failures.
void PrintTo(const TimeoutCase& r, std::ostream* os) { *os << r.why; }

class InactivityTest : public DoorReadKeyTest, public ::testing::WithParamInterface<TimeoutCase> {};

// The limit counts changes of the clock's minute from a remembered minute of
// 0, so a wait in minute 0 gets one more minute than a wait in minute 7.
TEST_P(InactivityTest, EndsWithUserTimeout) {
  const TimeoutCase& c = GetParam();
  Start(c.h, c.m, c.s);
  std::string lastPass;
  idler().hook = [&] { lastPass = Now(); };
  int code = EndCode([] { DoorReadKey(); });
  EXPECT_EQ(code, 0);
  // The pass after the last idle saw the sixth change; the hang-up's own
  // delay comes after it.
  EXPECT_EQ(lastPass, c.endsAt);
  EXPECT_NE(Screen().find(Message("User timeout")), std::string::npos) << Screen();
  EXPECT_TRUE(HungUp());
}

INSTANTIATE_TEST_SUITE_P(
    Waits, InactivityTest,
    ::testing::Values(TimeoutCase{"minute 7 counts at once: 7,8,9,10,11,12", 10, 7, 30, "10:12:00.00"},
                      TimeoutCase{"minute 0 is not a change: 1..6", 10, 0, 30, "10:06:00.00"}),
    [](const auto& info) { return std::string(info.param.m == 0 ? "MinuteZero" : "MinuteSeven"); });

TEST_F(DoorReadKeyTest, AKeyJustBeforeTheEndIsTaken) {
  Start(10, 7, 30);
  idler().hook = [&] {
    if (Now() == "10:11:59.99") pc::PressKey('k');
  };
  EXPECT_EQ(DoorReadKey(), 'k');
  EXPECT_EQ(SessionState->KeySource, kKeySourceLocal);
}

TEST_F(DoorReadKeyTest, EveryKeyStartsANewCount) {
  Start(10, 7, 30);
  idler().hook = [&] {
    if (Now() == "10:11:30.00") pc::PressKey('a');
  };
  EXPECT_EQ(DoorReadKey(), 'a');
  // The second wait starts in minute 11 and may last until 10:16:00.
  idler().hook = [&] {
    if (Now() == "10:15:59.00") pc::PressKey('b');
  };
  EXPECT_EQ(DoorReadKey(), 'b');
}

TEST_F(DoorReadKeyTest, CallerByteComesBeforeAWaitingLocalKey) {
  Start(12, 0, 0);
  pc::PressKey('L');
  line->Type('R');
  EXPECT_EQ(DoorReadKey(), 'R');
  EXPECT_EQ(SessionState->KeySource, kKeySourceRemote);
  EXPECT_TRUE(pc::crt::KeyPressed()) << "the local key stays for the next call";
  EXPECT_EQ(DoorReadKey(), 'L');
  EXPECT_EQ(SessionState->KeySource, kKeySourceLocal);
}

TEST_F(DoorReadKeyTest, CallerBytesAreReturnedExactly) {
  Start(12, 0, 0);
  for (int b : {0, 27, 127, 0xFF, 13, 8}) {
    SCOPED_TRACE(b);
    line->Type(static_cast<uint8_t>(b));
    EXPECT_EQ(DoorReadKey(), b);
    EXPECT_EQ(SessionState->KeySource, kKeySourceRemote);
  }
  // A caller's 0 is not an extended key: nothing waits in the local keyboard.
  EXPECT_FALSE(pc::crt::KeyPressed());
}

TEST_F(DoorReadKeyTest, BytesWaitingWithoutCarrierAreNotRead) {
  Start(12, 0, 0);
  SessionState->WatchCarrier = 0;  // so the missing carrier does not end the door
  line->Type('R');
  line->SetCarrier(false);
  idler().hook = [&] {
    if (Now() == "12:00:01.00") pc::PressKey('L');
  };
  EXPECT_EQ(DoorReadKey(), 'L');
  EXPECT_EQ(SessionState->KeySource, kKeySourceLocal);
  line->SetCarrier(true);
  EXPECT_EQ(DoorReadKey(), 'R');
}

TEST_F(DoorReadKeyTest, ExtendedLocalKeyLeavesItsScanCode) {
  Start(12, 0, 0);
  pc::PressExtendedKey(59);  // F1
  EXPECT_EQ(DoorReadKey(), 0);
  EXPECT_EQ(SessionState->KeySource, kKeySourceLocal);
  EXPECT_EQ(LocalReadKey(), 59);
}

TEST_F(DoorReadKeyTest, WaitingGivesTheTimeSliceAway) {
  Start(12, 0, 0);
  idler().hook = [&] {
    if (idler().calls == 50) line->Type('x');
  };
  EXPECT_EQ(DoorReadKey(), 'x');
  EXPECT_EQ(idler().calls, 50u);
  // A key that is already there costs no idle at all.
  line->Type('y');
  EXPECT_EQ(DoorReadKey(), 'y');
  EXPECT_EQ(idler().calls, 50u);
}

}  // namespace
