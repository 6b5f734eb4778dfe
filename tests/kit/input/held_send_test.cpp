// A caller who holds the door's output (Ctrl-S, or a full line because the
// caller does not read) is still ended at the time limit and the inactivity
// limit, through the shutdowns of a key wait.
#include <gtest/gtest.h>

#include <ostream>

#include "kit/output/output.h"
#include "kit/records/records.h"
#include "tests/kit/input/door_fixture.h"

namespace {

using doortest::DoorFixture;

constexpr uint8_t kXon = 17, kXoff = 19;

struct HeldRow {
  const char* what;
  void (*hold)(pc::TestLine&);
  int32_t secondsLeft;
  int h, m, s;          // start of the call
  const char* reason;
  // The limit's moment, then the ending's ten-second grace for the held
  // NOTIME file and PreHangupText, then the hang-up's second.
  const char* endsAt;
  bool notime;
};
void PrintTo(const HeldRow& r, std::ostream* os) { *os << r.what; }

void CtrlS(pc::TestLine& l) { l.Type(std::vector<uint8_t>{kXoff}); }
void NotReading(pc::TestLine& l) { l.SetCts(false); }

class HeldSendTest : public DoorFixture, public ::testing::WithParamInterface<HeldRow> {};

TEST_P(HeldSendTest, EndsAtTheCallersLimit) {
  const HeldRow& row = GetParam();
  Remote();
  config.PreHangupText = "Bye";
  caller.SecondsLeft = row.secondsLeft;
  bbs.WriteDisplay(LanguageFile("NOTIME.ANS"), "Your time is up\r\n");
  Start(row.h, row.m, row.s);
  row.hold(*line);
  const int code = EndCode([] { DoorWrite("Held text"); });
  EXPECT_EQ(code, 0);
  EXPECT_NE(Screen().find(Message(row.reason)), std::string::npos) << Screen();
  EXPECT_TRUE(HungUp());
  EXPECT_EQ(Now(), row.endsAt);
  // The held text never went out; the last words did, after the grace (the
  // UART driver ends a display line with LF CR).
  const std::string sent = line->Sent();
  EXPECT_EQ(sent, std::string(row.notime ? "Your time is up\n\r" : "") + "Bye\r\r");
}

INSTANTIATE_TEST_SUITE_P(
    Limits, HeldSendTest,
    ::testing::Values(
        // Four minutes end before the inactivity limit, which from minute 0
        // is six minute changes away.
        HeldRow{"Ctrl-S with four minutes left: Usertime expired at 14:04", CtrlS, 240, 14, 0, 0, "Usertime expired",
                "14:04:11.00", true},
        HeldRow{"not reading with four minutes left: Usertime expired at 14:04", NotReading, 240, 14, 0, 0,
                "Usertime expired", "14:04:11.00", true},
        HeldRow{"Ctrl-S with an hour left: User timeout as a key wait at 14:07:30 has it", CtrlS, 3600, 14, 7, 30,
                "User timeout", "14:12:11.00", false},
        HeldRow{"not reading with an hour left: User timeout", NotReading, 3600, 14, 7, 30, "User timeout",
                "14:12:11.00", false}),
    [](const auto& info) { return "Row" + std::to_string(info.index); });

// Released before a limit, the text goes on as written, and the time
// warning is left to the next key wait rather than written into the pause.
TEST_F(DoorFixture, AHeldSendReleasedBeforeTheLimitGoesOn) {
  Remote();
  caller.SecondsLeft = 240;
  Start(14, 0, 0);
  CtrlS(*line);
  idler().hook = [&] {
    if (Now() == "14:03:00.00") line->Type(std::vector<uint8_t>{kXon});
  };
  DoorWrite("Held text");
  EXPECT_EQ(line->Sent(), "Held text");
  EXPECT_EQ(Now(), "14:03:00.00");
  // The last pass was at 14:02, with two minutes left: a key wait would
  // have warned there.
  EXPECT_EQ(UserSession.SecondsLeft, 120) << "the seconds left were kept up to date";
  EXPECT_EQ(SessionState->TimeWarned, 0);
}

}  // namespace
