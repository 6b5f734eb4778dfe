// Time helpers: the DOS clock of a fresh machine, and SecondsBetween.
#include <gtest/gtest.h>
#include <ostream>

#include <cctype>
#include <memory>
#include <string>

#include "kit/util/helpers.h"
#include "pc/machine.h"
#include "tests/support/test_clock.h"

namespace {

// Copies the characters into a std::string, so that EXPECT_EQ compares them by content and prints
// them when a test fails.
std::string S(const Str& s) { return std::string(s.View()); }

class ClockTest : public testing::Test {
 protected:
  // Moves the test clock to the given moment. The casts narrow without a check, so callers must
  // pass values that fit: the year in 16 bits, each other field in 8.
  void Set(int year, int month, int day, int hour, int minute, int second) {
    pc::DateTime t;
    t.year = static_cast<uint16_t>(year);
    t.month = static_cast<uint8_t>(month);
    t.day = static_cast<uint8_t>(day);
    t.hour = static_cast<uint8_t>(hour);
    t.minute = static_cast<uint8_t>(minute);
    t.second = static_cast<uint8_t>(second);
    clock_->Set(t);
  }

  // Must stay declared before machine_: members are initialised in the order of declaration, and
  // machine_'s initialiser reads clock_.
  std::shared_ptr<pc::TestClock> clock_ = std::make_shared<pc::TestClock>();
  // The lambda runs at once, while the fixture is being built, and hands the machine the same
  // clock object that Set and the tests change later. GoogleTest builds a new fixture for each
  // test, so no time carries over from one test to the next.
  pc::Machine machine_{[this] {
    pc::MachineConfig c;
    c.clock = clock_;
    return c;
  }()};
};

// The year is shown by its last two digits alone, so 1999 and 2099 both end in "99".
TEST_F(ClockTest, DateAcrossTheCenturies) {
  struct Row {
    int year, month, day;
    const char* want;
  } rows[] = {
      {1996, 3, 5, "03-05-96"},
      {1999, 12, 31, "12-31-99"},
      {2000, 1, 1, "01-01-00"},  // years from 2000 count from 2000, not 1900
      {2005, 3, 5, "03-05-05"},
      {1980, 10, 10, "10-10-80"},
      {2099, 11, 30, "11-30-99"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.want);
    Set(r.year, r.month, r.day, 12, 0, 0);
    EXPECT_EQ(S(DateNow()), r.want);
  }
}

TEST_F(ClockTest, TimeOfDayTwoDigitFields) {
  struct Row {
    int h, m, s;
    const char* full;
    const char* shortForm;
  } rows[] = {
      {0, 0, 0, "00:00:00", "00:00"},
      {9, 5, 7, "09:05:07", "09:05"},
      {23, 59, 59, "23:59:59", "23:59"},
      {12, 30, 0, "12:30:00", "12:30"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.full);
    Set(1996, 1, 1, r.h, r.m, r.s);
    EXPECT_EQ(S(TimeNow()), r.full);
    EXPECT_EQ(S(TimeNowShort()), r.shortForm);
  }
}

TEST_F(ClockTest, TimeFollowsTheClockAsItAdvances) {
  Set(1996, 1, 1, 23, 59, 59);
  // Worth one second here: 23:59:59 on January 1 becomes midnight on January 2, so the hour, the
  // minute and the day must all carry.
  clock_->Advance(1000);
  EXPECT_EQ(S(TimeNow()), "00:00:00");
  EXPECT_EQ(S(DateNow()), "01-02-96");
}

struct BetweenCase {
  // Also the source of the test's name, so it must stay unique after the name generator below has
  // replaced its punctuation.
  const char* what;
  const char* start;
  const char* end;
  // Seconds from start to end, a multiple of 60 in these rows because only whole minutes count, or
  // kNever.
  int32_t want;
};
// Its row in test names and failures.
void PrintTo(const BetweenCase& r, std::ostream* os) { *os << r.what; }

class SecondsBetweenTest : public testing::TestWithParam<BetweenCase> {};

TEST_P(SecondsBetweenTest, Count) {
  const BetweenCase& c = GetParam();
  EXPECT_EQ(SecondsBetween(Str(c.start), Str(c.end)), c.want);
}

// The largest int32_t, expected wherever no running time can ever match end.
constexpr int32_t kNever = 2147483647;

// The count only runs forward, so an end earlier in the day is reached on the next one: 23:50 to
// 00:10 is 20 minutes, or 1200 seconds, and 10:15 to 10:14 is 1439 minutes, one short of the 1440
// in a day.
INSTANTIATE_TEST_SUITE_P(
    Helpers, SecondsBetweenTest,
    testing::Values(
        BetweenCase{"same minute, seconds ignored", "10:15:40", "10:15:05", 0},
        BetweenCase{"next minute, seconds ignored", "10:15:40", "10:16:05", 60},
        BetweenCase{"through midnight", "23:50:00", "00:10:00", 1200},
        BetweenCase{"over an hour boundary", "10:59:00", "11:01:00", 120},
        BetweenCase{"the minute before: almost a day", "10:15:00", "10:14:59", 1439 * 60},
        BetweenCase{"start equal to end", "00:00:00", "00:00:00", 0},
        BetweenCase{"an event's minute, :59 appended", "11:59:10", "12:00:59", 60},
        // the separators of the running time come from end
        BetweenCase{"end's separators", "10:15:00", "10.16.00", 60},
        // start is read as the run time reads numbers
        BetweenCase{"start hour in hexadecimal", "$F:00:00", "16:00:00", 3600},
        BetweenCase{"start hour with a blank", " 9:59:00", "10:00:00", 60},
        BetweenCase{"start past the day wraps to 00", "99:59:00", "00:00:00", 60},
        BetweenCase{"start minute past the hour wraps", "10:75:00", "11:00:00", 60},
        // "10:1" and end's "00" make the running time 10:100, whose minute reads as 10
        BetweenCase{"start too short", "10:1", "10:16:00", 360},
        BetweenCase{"end too short", "10:15:00", "10:16", kNever},
        BetweenCase{"end too long", "10:15:00", "10:16:000", kNever},
        BetweenCase{"empty end", "10:15:00", "", kNever},
        // unreachable ends must still end the count
        BetweenCase{"hour above 23", "10:15:00", "24:00:00", kNever},
        BetweenCase{"minute above 59", "10:15:00", "10:60:00", kNever},
        BetweenCase{"letters in the hour", "10:15:00", "xx:xx:59", kNever},
        BetweenCase{"one-digit hour in an 8-character end", "10:15:00", " 9:15:00", kNever}),
    [](const auto& info) {
      // GoogleTest refuses blanks and punctuation in a parameter's name, so "through midnight"
      // becomes "through_midnight". The cast is needed because isalnum is undefined for a negative
      // char.
      std::string n;
      for (char ch : std::string(info.param.what)) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return n;
    });

// The last answer is kept by the two texts it was for: asked in turn with
// one text the same and the other changed, each answer is that pair's own.
TEST(SecondsBetweenInTurn, EachPairGetsItsOwnAnswer) {
  // The order of the rows is the test. The second call repeats the first, the third changes only
  // end, the fourth only start; the fifth gives kNever, which must not linger when the sixth asks
  // for 180 again.
  const struct {
    const char* start;
    const char* end;
    int32_t want;
  } calls[] = {
      {"10:15:00", "10:16:00", 60},  {"10:15:00", "10:16:00", 60}, {"10:15:00", "10:17:00", 120},
      {"10:14:00", "10:17:00", 180}, {"10:14:00", "10:16", kNever}, {"10:14:00", "10:17:00", 180},
      {"10:15:00", "10:16:00", 60},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(std::string(c.start) + " to " + c.end);
    EXPECT_EQ(SecondsBetween(Str(c.start), Str(c.end)), c.want);
  }
}

}  // namespace
