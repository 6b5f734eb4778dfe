/*
 * Tests the checks that run while the door waits for a key: SuperviseTick for carrier,
 * termination, blanker and ring alert, CheckTimeLimit for the session's time, and
 * WriteLockoutRecord for the blacklist. The clock is set by Start and SetTime, so minutes pass
 * without real waiting. Configuration and caller data go in before Start, while live session
 * fields are changed after it. Where the door is expected to end, the call runs inside EndCode and
 * the records and screen are examined afterwards.
 */
#include <gtest/gtest.h>
#include <ostream>

#include <functional>
#include <string>

#include "kit/input/keys.h"
#include "kit/input/supervise.h"
#include "kit/records/records.h"
#include "pc/console.h"
#include "pc/keyboard.h"
#include "pc/memory.h"
#include "tests/kit/input/door_fixture.h"

namespace {

using doortest::DoorFixture;

// ---- Lost carrier

struct CarrierRow {
  // The three conditions that decide whether a missing carrier matters, and the expected outcome.
  // In the table each surviving row differs from the ending one in a single condition, so each
  // condition is shown to be enough on its own.
  const char* name;
  bool remoteNode;
  bool localSession;
  bool watch;
  bool ends;
};
// Its row in test names and failures.
void PrintTo(const CarrierRow& r, std::ostream* os) { *os << r.name; }

class LostCarrierTest : public DoorFixture, public ::testing::WithParamInterface<CarrierRow> {};

TEST_P(LostCarrierTest, EndsOnlyARemoteWatchedSession) {
  const CarrierRow& r = GetParam();
  if (r.remoteNode) Remote();
  caller.LocalOnly = r.localSession ? 1 : 0;
  Start(12, 0, 0);
  SessionState->WatchCarrier = r.watch ? 1 : 0;
  // The carrier drops only after Start, so the session begins on a normal line and the tick is
  // what notices the loss.
  line->SetCarrier(false);
  if (r.ends) {
    EXPECT_EQ(EndCode([] { SuperviseTick(); }), 0);
    EXPECT_EQ(UserSession.LostCarrier, 1);
    EXPECT_NE(Screen().find(Message("Lost carrier")), std::string::npos) << Screen();
    EXPECT_TRUE(HungUp());
  } else {
    // False is the tick's report that no local key is waiting; the session simply goes on.
    EXPECT_FALSE(SuperviseTick());
    EXPECT_EQ(UserSession.LostCarrier, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Sessions, LostCarrierTest,
                         ::testing::Values(CarrierRow{"RemoteCaller", true, false, true, true},
                                           CarrierRow{"LocalNode", false, false, true, false},
                                           CarrierRow{"LocalSessionOnARemoteNode", true, true, true, false},
                                           CarrierRow{"CarrierNotWatched", true, false, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DoorFixture, LostCarrierEndsAKeyWait) {
  Remote();
  Start(12, 0, 0);
  idler().hook = [&] {
    // No key ever comes, so the wait can end only because DoorReadKey goes on checking the carrier
    // while it idles.
    if (Now() == "12:00:05.00") line->SetCarrier(false);
  };
  EXPECT_EQ(EndCode([] { DoorReadKey(); }), 0);
  EXPECT_EQ(UserSession.LostCarrier, 1);
}

TEST_F(DoorFixture, TerminationRequestEndsTheDoorInOrder) {
  Start(12, 0, 0);  // a local node: no carrier to lose
  // Made outside EndCode: the request does not end the program by itself, the next tick acts on
  // it.
  pc::RequestTermination();
  EXPECT_EQ(EndCode([] { SuperviseTick(); }), 0);
  EXPECT_NE(Screen().find(Message("Closing Comport.")), std::string::npos) << Screen();
  EXPECT_NE(Screen().find(Message("Host shutdown.")), std::string::npos) << Screen();
}

TEST_F(DoorFixture, TickReportsAWaitingLocalKeyWithoutTakingIt) {
  Start(12, 0, 0);
  EXPECT_FALSE(SuperviseTick());
  pc::PressKey('q');
  EXPECT_TRUE(SuperviseTick());
  // Asked twice because a tick that took the key would report false the second time.
  EXPECT_TRUE(SuperviseTick());
  EXPECT_EQ(pc::crt::ReadKey(), 'q');
}

// ---- Time limit

class TimeLimitTest : public DoorFixture {
 protected:
  void SetUp() override {
    Remote();
    // The time left is the allowance of 1800 seconds less the time since TimeBase, so it reaches
    // zero at 14:30:00. The tests below count from there.
    caller.TimeBase = "14:00:00";
    caller.SecondsLeft = 1800;
    strings[200] = "Only a few minutes left!";
    bbs.WriteDisplay(LanguageFile("NOTIME.ANS"), "@X1FTime is up@\r\n");
  }
};

TEST_F(TimeLimitTest, WarnsOnceBelowThreeMinutesAndEndsAtZero) {
  Start(14, 0, 0);
  SetTime(14, 27, 0);
  CheckTimeLimit();
  // 27 minutes are 1620 seconds, and 1800 - 1620 = 180. The warning needs less than that, so it
  // first comes at the next check, with 120 left.
  EXPECT_EQ(UserSession.SecondsLeft, 180);
  EXPECT_EQ(line->Sent(), "") << "180 seconds is not below 180";

  SetTime(14, 28, 0);
  CheckTimeLimit();
  EXPECT_EQ(UserSession.SecondsLeft, 120);
  EXPECT_EQ(line->Sent(), "\n\rOnly a few minutes left!\n\r ");
  // This flag is what keeps the warning from being repeated at 14:29.
  EXPECT_EQ(SessionState->TimeWarned, 1);

  line->ClearSent();
  SetTime(14, 29, 0);
  CheckTimeLimit();
  EXPECT_EQ(UserSession.SecondsLeft, 60);
  EXPECT_EQ(line->Sent(), "") << "the warning comes once";

  SetTime(14, 30, 0);
  // Zero itself ends the session; the time does not have to go negative first.
  EXPECT_EQ(EndCode([] { CheckTimeLimit(); }), 0);
  EXPECT_EQ(UserSession.SecondsLeft, 0);
  // Shown raw: the colour code and the macro-like text go out as written.
  EXPECT_NE(line->Sent().find("@X1FTime is up@"), std::string::npos) << line->Sent();
  EXPECT_NE(Screen().find(Message("Usertime expired")), std::string::npos) << Screen();
  EXPECT_TRUE(HungUp());
}

// Every check works from what it finds then: a TimeBase, an allowance or a
// time left that something else changed between two checks, at the same
// moment of the clock, is taken up by the next.
TEST_F(TimeLimitTest, EachCheckFollowsTimeBaseAllowanceAndTheTimeLeftAsTheyAreNow) {
  Start(14, 0, 0);
  SetTime(14, 20, 0);
  CheckTimeLimit();
  EXPECT_EQ(UserSession.SecondsLeft, 600);
  // Moving TimeBase to 14:10 leaves 600 seconds used, so 1800 - 600 = 1200. An allowance of 2400
  // then gives 1800.
  UserSession.TimeBase = "14:10:00";
  CheckTimeLimit();
  EXPECT_EQ(UserSession.SecondsLeft, 1200);
  SessionState->TimeAllowance = 2400;
  CheckTimeLimit();
  EXPECT_EQ(UserSession.SecondsLeft, 1800);
  // A stored 5 would be low enough for the warning, but the check computes the value anew before
  // judging it.
  UserSession.SecondsLeft = 5;
  CheckTimeLimit();
  EXPECT_EQ(UserSession.SecondsLeft, 1800);
  EXPECT_EQ(line->Sent(), "") << "no warning, no end";
}

TEST_F(TimeLimitTest, TheWarningEndsWithThePromptText) {
  Start(14, 0, 0);
  SessionState->PromptText = "Your choice?";
  SetTime(14, 29, 30);
  CheckTimeLimit();
  EXPECT_EQ(line->Sent(), "\n\rOnly a few minutes left!\n\rYour choice? ");
}

// The key wait of a pause in the warning checks the time again: the warning
// is not given inside itself, the pause waits once.
TEST_F(TimeLimitTest, APauseInTheWarningWaitsOnce) {
  strings[71] = "Press Enter";
  strings[200] = "Few minutes left@PAUSE@";
  Start(14, 0, 0);
  // The first byte answers the pause. The second must still be there at the end, which proves that
  // the pause did not wait twice.
  line->Type("ab");
  SetTime(14, 28, 0);
  CheckTimeLimit();
  // Wiping the prompt takes 78 columns to the left, 78 spaces over the old text, and 78 columns
  // back.
  const std::string erase = "\x1b[78D" + std::string(78, ' ') + "\x1b[78D";
  // The pause runs while the warning is expanded, before its text goes out.
  EXPECT_EQ(line->Sent(), "\n\rPress Enter " + erase + "Few minutes left\n\r ");
  const std::string screen = Screen();
  // Equal positions from both ends mean the text occurs at most once. They are also equal when it
  // is missing, which is why the next check is needed.
  EXPECT_EQ(screen.find("Few minutes left"), screen.rfind("Few minutes left")) << screen;
  EXPECT_NE(screen.find("Few minutes left"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Press Enter"), std::string::npos) << "the prompt is wiped off: " << screen;
  EXPECT_EQ(DoorReadKey(), 'b') << "one key answered the pause";
}

TEST_F(TimeLimitTest, NotEnforcedTimeRunsNegative) {
  Start(14, 0, 0);
  // With enforcement off, 45 minutes used of 30 give 1800 - 2700 = -900, and the call returns
  // instead of ending the door.
  SessionState->EnforceTime = 0;
  SetTime(14, 45, 0);
  CheckTimeLimit();
  EXPECT_EQ(UserSession.SecondsLeft, -900);
}

TEST_F(TimeLimitTest, AMissingNotimeFileStillEnds) {
  // Takes away the file that SetUp wrote. Showing the text is optional, ending the session is not.
  bbs.Remove(LanguageFile("NOTIME.ANS"));
  Start(14, 0, 0);
  SetTime(14, 31, 0);
  EXPECT_EQ(EndCode([] { CheckTimeLimit(); }), 0);
  EXPECT_NE(Screen().find(Message("Usertime expired")), std::string::npos) << Screen();
}

// A drop file's allowance near the 32-bit floor, less the minutes used,
// must not wrap round into a huge time left and an endless session.
TEST_F(TimeLimitTest, TimeLeftNeverWrapsRound) {
  // -2147483637 less the 600 seconds used is below the 32-bit minimum. Wrapped round it would
  // become 2147483059, a positive time left.
  caller.SecondsLeft = -2147483647 + 10;
  Start(14, 0, 0);
  SetTime(14, 10, 0);
  EXPECT_EQ(EndCode([] { CheckTimeLimit(); }), 0);
  EXPECT_LT(UserSession.SecondsLeft, 0);
  EXPECT_NE(Screen().find(Message("Usertime expired")), std::string::npos) << Screen();
}

// ---- Blanker

class BlankerTest : public DoorFixture {
 protected:
  void SetUp() override {
    config.BlankerOn = 1;
    config.BlankerSeconds = 300;
  }
  // Reads the video state itself rather than ScreenBlanked, so the tests see whether the display
  // is really off.
  static bool Dark() { return !pc::CurrentVideoState().refreshOn; }
};

TEST_F(BlankerTest, GoesDarkAfterTheQuietSpellAndWakesOnALocalKey) {
  Start(10, 0, 40);
  // The quiet spell is counted between clock minutes, with the seconds left out. From 10:00:40 to
  // 10:05:59 it counts as 300, which is not more than the limit; at 10:06 it counts as 360.
  SetTime(10, 5, 59);
  SuperviseTick();
  EXPECT_FALSE(Dark()) << "10:00 to 10:05 counts 300 seconds, not more";
  SetTime(10, 6, 0);
  SuperviseTick();
  EXPECT_TRUE(Dark());
  EXPECT_EQ(SessionState->ScreenBlanked, 1);

  pc::PressKey('k');
  EXPECT_TRUE(SuperviseTick());
  EXPECT_FALSE(Dark());
  EXPECT_EQ(SessionState->ScreenBlanked, 0);
  EXPECT_EQ(SessionState->LastLocalKey, "10:06:00");
}

TEST_F(BlankerTest, ALocalKeyRestartsTheCount) {
  Start(10, 0, 40);
  SetTime(10, 3, 0);
  pc::PressKey('k');
  SuperviseTick();
  // The key is taken out so that the later ticks do not find it still waiting. Counted from 10:03,
  // 10:06 makes 180 seconds and 10:09 makes 360.
  pc::crt::ReadKey();
  SetTime(10, 6, 0);
  SuperviseTick();
  EXPECT_FALSE(Dark());
  SetTime(10, 9, 0);
  SuperviseTick();
  EXPECT_TRUE(Dark());
}

TEST_F(BlankerTest, CallerKeysDoNotWakeTheScreen) {
  Remote();
  Start(10, 0, 40);
  SetTime(10, 7, 0);
  line->Type('c');
  EXPECT_EQ(DoorReadKey(), 'c');  // the tick did not run: the caller's byte came first
  SuperviseTick();
  EXPECT_TRUE(Dark());
  // A second caller byte arrives while the screen is already dark, to show that it does not bring
  // the display back.
  line->Type('d');
  DoorReadKey();
  SuperviseTick();
  EXPECT_TRUE(Dark());
}

TEST_F(BlankerTest, OffMeansNeverDark) {
  config.BlankerOn = 0;
  Start(10, 0, 40);
  SetTime(11, 0, 0);
  SuperviseTick();
  EXPECT_FALSE(Dark());
}

// ---- Incoming call on a node in local use

struct RingRow {
  // The three ring settings, whether the node is in local use, and whether an alert is expected.
  // Lights and beep do nothing without the alert setting, as the AlertOff row shows.
  const char* name;
  bool alert, lights, beep, localSession;
  bool alerts;
};
// Its row in test names and failures.
void PrintTo(const RingRow& r, std::ostream* os) { *os << r.name; }

class IncomingCallTest : public DoorFixture, public ::testing::WithParamInterface<RingRow> {};

TEST_P(IncomingCallTest, AlertsTheSysop) {
  const RingRow& r = GetParam();
  Remote();
  caller.LocalOnly = r.localSession ? 1 : 0;
  caller.StatusLineOn = 1;
  config.RingAlert = r.alert;
  config.RingLights = r.lights;
  config.RingBeep = r.beep;
  Start(12, 0, 0);
  // All three locks on, and the Insert and shift bits that must survive.
  const uint8_t others = pc::kFlagInsert | 0x03;
  // Puts the lock and shift state straight into the BIOS keyboard flags byte, which is also where
  // the result is read back.
  pc::MemWrite(pc::kBiosDataSeg, pc::kBdaKeyboardFlags,
               others | pc::kFlagCapsLock | pc::kFlagNumLock | pc::kFlagScrollLock);
  line->SetRing(true);
  SuperviseTick();
  uint8_t flags = pc::MemRead(pc::kBiosDataSeg, pc::kBdaKeyboardFlags);
  if (r.alerts) {
    EXPECT_EQ(SessionState->StatusPage, 16);
    EXPECT_EQ(Row(2).rfind(" INCOMMING CALL!", 0), 0u) << Row(2);
    // Holds for every alerting row, including the one with the lights setting off: the three lock
    // bits end cleared. Border and speaker must be back at 0 too, so the alert finishes within the
    // one tick.
    EXPECT_EQ(flags, others) << "the lights end off, nothing else touched";
    EXPECT_EQ(pc::CurrentVideoState().border, 0);
    EXPECT_EQ(pc::SpeakerHertz(), 0);
  } else {
    EXPECT_EQ(SessionState->StatusPage, 1);
    EXPECT_EQ(flags, others | pc::kFlagCapsLock | pc::kFlagNumLock | pc::kFlagScrollLock);
  }
  EXPECT_EQ(line->Sent(), "") << "the caller never sees the alert";
}

INSTANTIATE_TEST_SUITE_P(Settings, IncomingCallTest,
                         ::testing::Values(RingRow{"AlertOnly", true, false, false, true, true},
                                           RingRow{"LightsAndBeep", true, true, true, true, true},
                                           RingRow{"Lights", true, true, false, true, true},
                                           RingRow{"AlertOff", false, true, true, true, false},
                                           RingRow{"CallerOnLine", true, true, true, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DoorFixture, NoRingNoAlert) {
  Remote();
  caller.LocalOnly = 1;
  config.RingAlert = 1;
  Start(12, 0, 0);
  SuperviseTick();
  EXPECT_EQ(SessionState->StatusPage, 1);
}

// A FOSSIL node hears the call in the modem's result code, which the alert
// leaves waiting: the session never reads it.
TEST_F(DoorFixture, AFossilNodeInLocalUseSeesTheRingResultCode) {
  config.ComDriver = 1;
  config.ComPort = 1;
  config.ComSpeed = 38400;
  caller.LocalOnly = 1;
  caller.StatusLineOn = 1;
  config.RingAlert = 1;
  Start(12, 0, 0);
  SuperviseTick();
  EXPECT_EQ(SessionState->StatusPage, 1) << "no call yet";
  // The result code is 8 bytes, two line ends of 2 and the word of 4. All 8 must still be waiting
  // after the tick, so the call is recognised by looking ahead.
  line->Type("\r\nRING\r\n");
  SuperviseTick();
  EXPECT_EQ(SessionState->StatusPage, 16);
  EXPECT_EQ(Row(2).rfind(" INCOMMING CALL!", 0), 0u) << Row(2);
  EXPECT_EQ(line->ReceivedWaiting(), 8u) << "the result code stays with the driver";
}

// ---- Lockout record

class LockoutTest : public DoorFixture {
 protected:
  void SetUp() override {
    caller.UserName = "Mallory";
    caller.SecurityLevel = 40;
  }
  std::string Blacklist() const { return File(bbs.layout.dataDir + "\\BLACKLIS.TXT"); }
};

TEST_F(LockoutTest, CreatesTheFile) {
  Start(12, 0, 0);
  WriteLockoutRecord();
  EXPECT_EQ(Blacklist(), "Mallory\r\n");
  EXPECT_EQ(UserSession.SecurityLevel, 0);
  EXPECT_EQ(UserSession.Blacklisted, 1);
}

TEST_F(LockoutTest, AppendsANewLastLine) {
  // Existing names must survive in their order, with the new one added as a line of its own at the
  // end.
  bbs.WriteLines(bbs.layout.dataDir + "\\BLACKLIS.TXT", {"Eve", "Trent"});
  Start(12, 0, 0);
  WriteLockoutRecord();
  EXPECT_EQ(Blacklist(), "Eve\r\nTrent\r\nMallory\r\n");
}

TEST_F(LockoutTest, AFailedWriteIsARunTimeError) {
  config.DataDir = "C:\\TAVROX\\NOSUCHDIR";
  Start(12, 0, 0);
  // Catches the program's end directly, because here the runError mark is checked as well as the
  // code.
  try {
    WriteLockoutRecord();
    ADD_FAILURE() << "the program went on";
  } catch (const pc::ProgramEnd& e) {
    EXPECT_TRUE(e.runError);
    EXPECT_EQ(e.code, 3);
  }
  // The flag stays 0 after the failed write, so the record does not claim a blacklist entry that
  // was never stored.
  EXPECT_EQ(UserSession.Blacklisted, 0);
}

}  // namespace
