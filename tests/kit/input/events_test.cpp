/*
 * Tests timed events from the events file: how LoadNextEvent picks a line, what RunEvent does for
 * an action byte, and how SuperviseTick joins the two. A test writes the file and the settings
 * first, then calls Start, which builds the tree's records and runs the door's start-up. From then
 * on it moves the clock by hand and looks at the session's event fields, the bytes sent to the
 * caller, the border colour and the recorded speaker tones.
 */
#include <gtest/gtest.h>
#include <ostream>

#include <string>
#include <vector>

#include "kit/input/events.h"
#include "kit/input/keys.h"
#include "kit/input/supervise.h"
#include "kit/records/records.h"
#include "pc/keyboard.h"
#include "tests/kit/input/door_fixture.h"

namespace {

using doortest::DoorFixture;
using doortest::RecordingClock;

const std::vector<std::string> kThreeEvents = {"08:00 RESET", "12:00 TYPE NEWS", "23:30 LOGOFF"};

class EventsTest : public DoorFixture {
 protected:
  // Only prepares the tree and settings. Each test calls Start itself, after its own changes,
  // because Start writes the configuration and caller records to disk.
  void SetUp() override {
    Remote();
    caller.SecondsLeft = 86400;  // no time limit in the way of a day's events
    config.OffHookCommand = "ATH1";
    bbs.WriteDisplay(LanguageFile("NEWS.ANS"), "Todays news\r\n");
    bbs.WriteDisplay(LanguageFile("LOGOFF.ANS"), "Good night\r\n");
  }
  void Events(const std::vector<std::string>& lines) { bbs.WriteEvents(1, lines); }
  // Joins time, action in hex and argument with blanks, so an empty argument leaves a trailing
  // blank: \"08:00 11 \".
  static std::string Next() {
    return std::string(SessionState->NextEventTime.View()) + " " + Hex(SessionState->EventAction) + " " +
           std::string(SessionState->EventArgument.View());
  }
  static std::string Hex(uint8_t b) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X", b);
    return buf;
  }
  static uint8_t Border() { return pc::CurrentVideoState().border; }
  std::size_t Count(const std::string& text) const {
    std::size_t n = 0;
    std::string sent = line->Sent();
    // Goes on one character after each hit, so overlapping matches count as well.
    for (auto at = sent.find(text); at != std::string::npos; at = sent.find(text, at + 1)) ++n;
    return n;
  }
};

// ---- Choosing the next event

struct ChoiceRow {
  const char* why;
  std::vector<std::string> lines;
  int h, m, s;
  // The time of the event that ran last, which the choice passes over; \"xx:xx\" equals no time
  // and so bars none.
  const char* lastEvent;
  std::string next;  // "HH:MM action argument" after LoadNextEvent
};
// Its row in test names and failures.
void PrintTo(const ChoiceRow& r, std::ostream* os) { *os << r.why; }

class ChoiceTest : public EventsTest, public ::testing::WithParamInterface<ChoiceRow> {};

TEST_P(ChoiceTest, LoadsTheSoonestComingEvent) {
  const ChoiceRow& r = GetParam();
  Events(r.lines);
  Start(r.h, r.m, r.s);
  // Set after Start, whose start-up sets the session up anew, and before the load that reads it.
  SessionState->LastEventTime = r.lastEvent;
  LoadNextEvent();
  EXPECT_EQ(Next(), r.next);
}

// At 23:45 no event is left today, so the choice wraps to 08:00. RESET gives 11h, and a following
// OFFHOOK keeps its 10h, drops the low four bits and adds 80h, which makes 90h. A LOGOFF after
// OFFHOOK replaces the whole byte with 29h. \"00:00 01 \" is the start-up placeholder, left as it
// was.
INSTANTIATE_TEST_SUITE_P(
    Files, ChoiceTest,
    ::testing::Values(
        ChoiceRow{"the example before noon", kThreeEvents, 11, 59, 10, "xx:xx", "12:00 26 NEWS"},
        ChoiceRow{"the example late at night wraps to the morning", kThreeEvents, 23, 45, 0, "xx:xx", "08:00 11 "},
        ChoiceRow{"the current minute is passed over", kThreeEvents, 12, 0, 30, "xx:xx", "23:30 29 "},
        ChoiceRow{"the event that ran last is passed over", kThreeEvents, 11, 0, 0, "12:00", "23:30 29 "},
        ChoiceRow{"of two lines at one time the later wins", {"10:00 BEEP 2", "10:00 BEEP 5"}, 9, 0, 0, "xx:xx",
                  "10:00 08 5"},
        ChoiceRow{"a comment is never chosen", {";09:00 RESET", "; 09:30 LOGOFF", "11:00 CDSTOP"}, 9, 0, 0, "xx:xx",
                  "11:00 05 "},
        ChoiceRow{"keywords in any case", {"10:00 beep 3"}, 9, 0, 0, "xx:xx", "10:00 08 3"},
        ChoiceRow{"the last keyword of a line decides", {"10:00 OFFHOOK LOGOFF"}, 9, 0, 0, "xx:xx", "10:00 29 "},
        ChoiceRow{"kind bits carry from keyword to keyword", {"10:00 RESET OFFHOOK"}, 9, 0, 0, "xx:xx", "10:00 90 "},
        ChoiceRow{"the argument is always word 3", {"10:00 ONHOOK TYPE NEWS"}, 9, 0, 0, "xx:xx", "10:00 26 TYPE"},
        ChoiceRow{"an argument is cut to 30", {"10:00 RUN " + std::string(40, 'P')}, 9, 0, 0, "xx:xx",
                  "10:00 17 " + std::string(30, 'P')},
        ChoiceRow{"each event kind", {"10:00 RUNDOOR GAME"}, 9, 0, 0, "xx:xx", "10:00 23 GAME"},
        ChoiceRow{"a CD track", {"10:00 CDPLAY 4"}, 9, 0, 0, "xx:xx", "10:00 04 4"},
        ChoiceRow{"words that are no keywords change nothing but the time", {"10:00 FROBNICATE"}, 9, 0, 0, "xx:xx",
                  "10:00 01 "},
        ChoiceRow{"a dotted time is not a time, even if reachable", {"10.00 RESET", "13:00 LOGOFF"}, 9, 0, 0, "xx:xx",
                  "13:00 29 "},
        ChoiceRow{"an hour past 23 is not a time", {"25:00 RESET", "13:00 LOGOFF"}, 9, 0, 0, "xx:xx", "13:00 29 "},
        ChoiceRow{"a longer first word is its first five characters", {"09:30x RESET", "13:00 LOGOFF"}, 9, 0, 0,
                  "xx:xx", "09:30 11 "},
        ChoiceRow{"with nothing valid a bad line is taken", {"1200 TYPE NEWS"}, 9, 0, 0, "xx:xx", "1200 26 NEWS"},
        ChoiceRow{"a chosen line without a keyword changes nothing", {"10:00"}, 9, 0, 0, "xx:xx", "00:00 01 "},
        ChoiceRow{"an empty file changes nothing", {}, 9, 0, 0, "xx:xx", "00:00 01 "}),
    [](const auto& info) { return "Row" + std::to_string(info.index); });

TEST_F(EventsTest, NoFileLeavesTheEventAsItWas) {
  // Events is not called here, so there is no events file at all, unlike the empty file in the
  // table.
  Start(9, 0, 0);
  LoadNextEvent();
  EXPECT_EQ(Next(), "00:00 01 ");
}

// ---- Carrying an event out

struct RunRow {
  const char* name;
  uint8_t action;
  const char* argument;
  uint8_t border;     // after the event
  std::string sent;   // to the caller
  // True when the line saw DTR drop.
  bool hangsUp;
  // RunEvent only marks the logoff as pending; the program goes on, and the example day below
  // shows the tick ending it.
  bool logoff;
  int beeps;
};
// Its row in test names and failures.
void PrintTo(const RunRow& r, std::ostream* os) { *os << r.name; }

class RunEventTest : public EventsTest, public ::testing::WithParamInterface<RunRow> {};

TEST_P(RunEventTest, DoesWhatTheActionSays) {
  const RunRow& r = GetParam();
  Start(10, 0, 0);
  SessionState->NextEventTime = "10:00";
  SessionState->EventAction = r.action;
  SessionState->EventArgument = r.argument;
  // Start-up may have moved the clock too; only steps made by the event should count.
  clock->steps.clear();
  RunEvent();
  EXPECT_EQ(SessionState->LastEventTime, "10:00");
  EXPECT_EQ(SessionState->LastEventAction, r.action);
  EXPECT_EQ(SessionState->LastEventArgument, std::string_view(r.argument));
  EXPECT_EQ(Border(), r.border);
  EXPECT_EQ(line->Sent(), r.sent);
  EXPECT_EQ(HungUp(), r.hangsUp);
  EXPECT_EQ(SessionState->LogoffPending, r.logoff ? 1 : 0);
  std::vector<RecordingClock::Step> beeps;
  // A beep is 50 ms of silence and then 100 ms at 1000 Hz, so three beeps make six steps.
  for (int i = 0; i < r.beeps; ++i) {
    beeps.push_back({50, 0});
    beeps.push_back({100, 1000});
  }
  // Only the beeps' waits: idles and the hang-up's wait are no part of them.
  std::vector<RecordingClock::Step> tones;
  for (const auto& s : clock->steps)
    if (s.ms == 50 || s.ms == 100) tones.push_back(s);
  EXPECT_EQ(tones, beeps);
  EXPECT_EQ(pc::SpeakerHertz(), 0);
}

// The border ends red, 04h, for most kinds but black for reset, online door and a plain hook
// action. An off-hook action sends the configured command with a carriage return, alone or
// together with a reset (91h). A missing or negative beep count gives no beep.
INSTANTIATE_TEST_SUITE_P(
    Actions, RunEventTest,
    ::testing::Values(RunRow{"Reset", 0x11, "", 0x00, "", false, false, 0},
                      RunRow{"Logoff", 0x29, "", 0x04, "", false, true, 0},
                      RunRow{"OffHook", 0x80, "", 0x00, "ATH1\r", false, false, 0},
                      RunRow{"OnHook", 0x40, "", 0x00, "", true, false, 0},
                      RunRow{"OnlineDoor", 0x23, "GAME", 0x00, "", false, false, 0},
                      RunRow{"OfflineDoor", 0x17, "PROG", 0x04, "", false, false, 0},
                      RunRow{"Type", 0x26, "NEWS", 0x04, "Todays news\n\r", false, false, 0},
                      RunRow{"CdPlay", 0x04, "4", 0x04, "", false, false, 0},
                      RunRow{"CdStop", 0x05, "", 0x04, "", false, false, 0},
                      RunRow{"ThreeBeeps", 0x08, "3", 0x04, "", false, false, 3},
                      RunRow{"BeepWithoutCount", 0x08, "", 0x04, "", false, false, 0},
                      RunRow{"NegativeBeeps", 0x08, "-2", 0x04, "", false, false, 0},
                      RunRow{"ResetAndOffHook", 0x91, "", 0x00, "ATH1\r", false, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EventsTest, BeepCountsFromTheFile) {
  struct {
    const char* line;
    int beeps;
  } rows[] = {{"10:00 beep 3", 3}, {"10:00 BEEP", 0}, {"10:00 BEEP 1", 1}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.line);
    Events({r.line});
    // One door serves all three rows; later rows only replace the events file, which LoadNextEvent
    // reads again.
    if (!machine) Start(9, 0, 0);
    // The row before has just run its 10:00 event, which would otherwise be passed over as the
    // last one.
    SessionState->LastEventTime = "xx:xx";
    // A line without an argument keeps the former one, so the plain BEEP would repeat the 3 of the
    // first row.
    SessionState->EventArgument.Clear();
    LoadNextEvent();
    clock->steps.clear();
    RunEvent();
    int tones = 0;
    for (const auto& s : clock->steps) tones += s.hertz == 1000 && s.ms == 100;
    EXPECT_EQ(tones, r.beeps);
  }
}

// ---- Events under the supervision tick

TEST_F(EventsTest, TheExampleDayThroughTheTick) {
  Events(kThreeEvents);
  Start(11, 59, 10);
  // Replaces the midnight placeholder at once, so the day starts with the 12:00 event.
  LoadNextEvent();
  SuperviseTick();  // takes note of minute 59
  ASSERT_EQ(Next(), "12:00 26 NEWS");

  SetTime(12, 0, 0);
  // One tick both runs the due event and loads its successor, as the next checks show.
  SuperviseTick();
  EXPECT_EQ(Count("Todays news"), 1u);
  EXPECT_EQ(Border(), 0x04) << "a type event leaves the border red";
  // LOGOFF sets no argument: the former one stays.
  EXPECT_EQ(Next(), "23:30 29 NEWS");
  EXPECT_EQ(SessionState->LastEventTime, "12:00");

  // Later in the same minute and then in the next one: neither tick may send the text again.
  SetTime(12, 0, 30);
  SuperviseTick();
  SetTime(12, 1, 0);
  SuperviseTick();
  EXPECT_EQ(Count("Todays news"), 1u) << "one run per event";

  SetTime(23, 30, 0);
  // The forced logoff ends the program inside the tick, so the call must come through EndCode,
  // which catches the end and gives the exit code.
  EXPECT_EQ(EndCode([] { SuperviseTick(); }), 0);
  EXPECT_EQ(Count("Good night"), 1u);
  EXPECT_NE(Screen().find(Message("Forced logoff")), std::string::npos) << Screen();
  EXPECT_TRUE(HungUp());
}

TEST_F(EventsTest, AnEventRunsDuringAKeyWait) {
  Events({"12:00 OFFHOOK"});
  Start(11, 58, 0);
  LoadNextEvent();
  idler().hook = [&] {
    // Half a minute past the event, so it has run before the key arrives. The time must match to
    // the hundredth, or no key is pressed.
    if (Now() == "12:00:30.00") pc::PressKey('k');
  };
  EXPECT_EQ(DoorReadKey(), 'k');
  EXPECT_EQ(line->Sent(), "ATH1\r");
  EXPECT_EQ(Border(), 0x00);
  EXPECT_EQ(SessionState->LastEventTime, "12:00");
}

TEST_F(EventsTest, AnEventWithNoSuccessorNeverRunsTwice) {
  Events({"12:00 TYPE NEWS"});
  Start(11, 59, 0);
  LoadNextEvent();
  SuperviseTick();
  // Passes 12:00, 12:01 and 11:59 twice, so the event's minute comes round again after it has run.
  for (int day = 0; day < 2; ++day) {
    SCOPED_TRACE(day);
    for (int minute : {0, 1}) {
      SetTime(12, minute, 0);
      SuperviseTick();
    }
    SetTime(11, 59, 0);
    SuperviseTick();
  }
  EXPECT_EQ(Count("Todays news"), 1u);
  // The only line is also the last one run, so next and last event stay equal; noon of the second
  // round sends nothing.
  EXPECT_EQ(SessionState->NextEventTime, SessionState->LastEventTime);
}

TEST_F(EventsTest, AnEventsFileWithBadTimesNeverRunsThem) {
  // With no valid time in the file one of these lines is still taken as the next event, as the
  // choice table shows, but its time never equals a minute of the clock.
  Events({"1200 TYPE NEWS", "12.00 TYPE NEWS", "ab:cd TYPE NEWS"});
  Start(11, 0, 0);
  LoadNextEvent();
  for (int h = 11; h <= 13; ++h) {
    for (int m = 0; m < 60; ++m) {
      SetTime(h, m, 0);
      SuperviseTick();
    }
  }
  EXPECT_EQ(Count("Todays news"), 0u);
  EXPECT_EQ(Border(), 0x00);
}

// The kit starts with a placeholder event at midnight; the file is first
// read when it has run.
TEST_F(EventsTest, TheFileIsFirstReadAtMidnight) {
  Events({"00:05 OFFHOOK"});
  Start(23, 59, 30);
  SuperviseTick();
  EXPECT_EQ(Next(), "00:00 01 ");
  SetTime(0, 0, 0);
  SuperviseTick();
  EXPECT_EQ(SessionState->LastEventTime, "00:00");
  // OFFHOOK drops the placeholder's low bits, so 01h becomes 80h and not 81h.
  EXPECT_EQ(Next(), "00:05 80 ");
  EXPECT_EQ(Border(), 0x00);
}

}  // namespace
