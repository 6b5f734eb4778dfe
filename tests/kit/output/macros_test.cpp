/*
 * Expands macros written between @ signs and checks the resulting text along with the side effects
 * on the pause switches and the clock. Tests put values into the global records, then call the
 * fixture's Expand, in Capture or Live mode where the mode matters. Two tests also call MatchMacro
 * directly to see what the expander gets back: whether a name matched, where the text goes on, and
 * the width to record. The list behind the MCI macros hangs on a global pointer, which its test
 * sets and clears itself.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kit/output/macros.h"
#include "kit/output/scanner.h"
#include "kit/records/records.h"
#include "kit/session/startup.h"
#include "pc/machine.h"
#include "tests/support/session_fixture.h"
#include "tests/support/test_clock.h"

namespace {

using support::kEsc;

class MacrosTest : public support::SessionTest {};

// Each row holds a title, the text, the expected expansion and, where needed, a step that fills
// the records first.
TEST_F(MacrosTest, SessionValues) {
  // Rows without a step rely on fresh records: RATIOTYPE 0 comes right after a row that set the
  // type to 1 and still expects NONE. For CONFNUM, 0x0003FFFF keeps its low 16 bits, 0xFFFF, which
  // read as signed give -1. For TIMELEFT, 3599 seconds are 59 full minutes, and the 59 seconds
  // over are dropped.
  ExpandRows({
      {"BAUDSTR", "@BAUDSTR@", "28800/ARQ", [] { UserSession.BaudText = "28800/ARQ"; }},
      {"BOARDNAME", "@BOARDNAME@", "The Board", [] { NodeConfig.BoardName = "The Board"; }},
      {"CALLS", "@CALLS@", "1234", [] { UserSession.Calls = 1234; }},
      {"COMPUTER", "@COMPUTER@", "486DX2", [] { UserSession.Computer = "486DX2"; }},
      {"CONFNUM without ordinals: the low 16 bits, signed", "@CONFNUM@", "-1",
       [] { UserSession.Conference = static_cast<int32_t>(0x0003FFFF); }},
      {"CPSDOWN", "@CPSDOWN@", "3300", [] { UserSession.CpsDown = 3300; }},
      {"CPSUP", "@CPSUP@", "1600", [] { UserSession.CpsUp = 1600; }},
      {"REALNAME", "@REALNAME@", "Robert", [] { UserSession.RealName = "Robert"; }},
      {"LOCATION", "@LOCATION@", "Oslo", [] { UserSession.Location = "Oslo"; }},
      {"PHONE", "@PHONE@", "555-0101", [] { UserSession.Phone = "555-0101"; }},
      {"WHO1 yes", "@WHO1@", "YES", [] { UserSession.Who1 = 1; }},
      {"WHO1 no keeps three characters", "@WHO1@|", "NO |"},
      {"SYSOP", "@SYSOP@", "Sysop Sam", [] { NodeConfig.SysopName = "Sysop Sam"; }},
      {"LOCATED", "@LOCATED@", "Bergen", [] { NodeConfig.BoardLocation = "Bergen"; }},
      {"USERNAME in lower case", "@username@", "BOB", [] { UserSession.UserName = "BOB"; }},
      {"USERNAME in mixed case", "@UserName@", "BOB", [] { UserSession.UserName = "BOB"; }},
      {"SENTBY", "@SENTBY@", "a friend", [] { UserSession.SentBy = "a friend"; }},
      {"NAME is the user name, not the real name", "@NAME@", "BOB",
       [] {
         UserSession.UserName = "BOB";
         UserSession.RealName = "Robert";
       }},
      {"ONLINEBAUD", "@ONLINEBAUD@", "14400", [] { UserSession.OnlineBaud = "14400"; }},
      {"NODE is the drop file's node", "@NODE@", "7", [] { UserSession.DropNode = 7; }},
      {"NETNAME", "@NETNAME@", "bob@net", [] { UserSession.NetName = "bob@net"; }},
      {"ENTER", "a@ENTER@b", "a\r\nb"},
      {"TIMELEFT truncates to minutes", "@TIMELEFT@", "59", [] { UserSession.SecondsLeft = 3599; }},
      {"TIMELEFT is tried before TIME", "@TIMELEFT@", "2", [] { UserSession.SecondsLeft = 120; }},
      {"TIME", "@TIME@", "00:00:00"},
      {"DATE", "@DATE@", "01-01-96"},
      {"PROTOCOL 0 is None", "@PROTOCOL@", "None"},
      {"PROTOCOL names its entry", "@PROTOCOL@", "Zmodem",
       [] {
         // The caller's record holds only the protocol's number; the name comes from the entry
         // with that number in NodeConfig, so both have to be set.
         UserSession.Protocol = 2;
         SetProtocolName(NodeConfig, 2, "Zmodem");
       }},
      {"PROTOCOL beyond the record is empty", "@PROTOCOL@x", "x", [] { UserSession.Protocol = 255; }},
      {"DLBYTES rounds", "@DLBYTES@", "1235", [] { UserSession.DownloadBytes = 1234.6; }},
      {"UPBYTES before UP", "@UPBYTES@", "99", [] { UserSession.UploadBytes = 99.0; }},
      {"UPFILES before UP", "@UPFILES@", "12", [] { UserSession.UploadFiles = 12; }},
      {"DLFILES", "@DLFILES@", "4", [] { UserSession.DownloadFiles = 4; }},
      {"RATIOTYPE before RATIO", "@RATIOTYPE@", "FILES&BYTES", [] { UserSession.RatioType = 1; }},
      {"RATIOTYPE 0", "@RATIOTYPE@", "NONE"},
      {"RATIOTYPE 2", "@RATIOTYPE@", "FILES", [] { UserSession.RatioType = 2; }},
      {"RATIOTYPE 3", "@RATIOTYPE@", "BYTES", [] { UserSession.RatioType = 3; }},
      {"RATIOTYPE 4", "@RATIOTYPE@", "DISABLED", [] { UserSession.RatioType = 4; }},
      {"RATIOTYPE 7 is empty", "@RATIOTYPE@x", "x", [] { UserSession.RatioType = 7; }},
      {"RATIO disabled", "@RATIO@", "DISABLED", [] { UserSession.RatioType = 4; }},
      {"RATIO of a type above 4 is disabled too", "@RATIO@", "DISABLED", [] { UserSession.RatioType = 9; }},
      {"RATIO", "@RATIO@", "3", [] { UserSession.Ratio = 3; }},
      {"MSGLEFT", "@MSGLEFT@", "17", [] { UserSession.MessagesLeft = 17; }},
      {"MSGREAD", "@MSGREAD@", "230", [] { UserSession.MessagesRead = 230; }},
      {"LASTDATEON", "@LASTDATEON@", "12-20-96", [] { UserSession.LastDateOn = "12-20-96"; }},
      {"SECURITY", "@SECURITY@", "110", [] { UserSession.SecurityLevel = 110; }},
      {"MCI with the empty list gives nothing", "a@MCI1@b", "ab"},
  });
}

// A speed of 0 marks the node as having no port. The mode has to be Live, because in Capture mode
// HANGUP is not matched at all.
TEST_F(MacrosTest, HangUpOnANodeWithoutAPortDoesNothing) {
  NodeConfig.ComSpeed = 0;
  EXPECT_EQ(Expand("a@HANGUP@b", ExpandMode::Live), "ab");
}

TEST_F(MacrosTest, CursorMacrosTravelInTheTextForEveryCaller) {
  for (const char* type : {"ANS", "ASC"}) {
    SCOPED_TRACE(type);
    UserSession.TerminalType = type;
    EXPECT_EQ(Expand("a@LEFT@@RIGHT@@UP@@DOWN@b"), "a" + kEsc + "[1D" + kEsc + "[1C" + kEsc + "[1A" + kEsc + "[1Bb");
  }
}

// Without ratio type 4 the result is ratio times uploads less downloads, held between 0 and the
// limit: 3 * 1000 - 500 = 2500, or 2000 under a limit of 2000. Type 4 ignores ratio and transfers
// and takes the limit less the bytes used, with no floor: 1000 - 4000 = -3000.
TEST_F(MacrosTest, BytesAvail) {
  // Uploads and downloads are doubles since they can pass 32 bits: 255 times 1e12 has to be capped
  // at the limit before it becomes an integer.
  struct BytesRow {
    const char* title;
    uint8_t ratio, ratioType;
    double up, down;
    int32_t limit, used;
    const char* expected;
  } rows[] = {
      {"ratio times uploads less downloads", 3, 0, 1000, 500, 10000, 0, "2500"},
      {"capped at the limit", 3, 0, 1000, 500, 2000, 0, "2000"},
      {"ratio 0 gives 0", 0, 0, 1000, 500, 10000, 0, "0"},
      {"nothing left gives 0, never negative", 1, 0, 100, 500, 10000, 0, "0"},
      {"at the top of the 32-bit range", 255, 0, 1e12, 0, 2147483647, 0, "2147483647"},
      {"a fraction is cut off", 1, 0, 100.9, 0, 10000, 0, "100"},
      {"ratio type 4: the limit less what was used", 3, 4, 1000, 500, 10000, 4000, "6000"},
      {"ratio type 4 may go below 0", 3, 4, 0, 0, 1000, 4000, "-3000"},
  };
  for (const BytesRow& row : rows) {
    SCOPED_TRACE(row.title);
    UserSession.Ratio = row.ratio;
    UserSession.RatioType = row.ratioType;
    UserSession.UploadBytes = row.up;
    UserSession.DownloadBytes = row.down;
    UserSession.ByteLimit = row.limit;
    UserSession.BytesUsed = row.used;
    EXPECT_EQ(Expand("@BYTESAVAIL@"), row.expected);
  }
}

TEST_F(MacrosTest, PauseSwitchesInBothModes) {
  for (ExpandMode mode : {ExpandMode::Capture, ExpandMode::Live}) {
    SCOPED_TRACE(mode == ExpandMode::Live ? "live" : "capture");
    state_.PagePause = 0;
    state_.LineCount = 9;
    EXPECT_EQ(Expand("a@PAUSEON@b", mode), "ab");
    EXPECT_EQ(state_.PagePause, 1);
    EXPECT_EQ(state_.LineCount, 0);
    // PAUSEON has just set the count to 0, so it needs a new value for the check after PAUSEOFF to
    // show anything.
    state_.LineCount = 9;
    EXPECT_EQ(Expand("a@PAUSEOFF@b", mode), "ab");
    EXPECT_EQ(state_.PagePause, 0);
    EXPECT_EQ(state_.LineCount, 0);
  }
}

TEST_F(MacrosTest, RecordedWidthOfTheSwitchesIsUnchanged) {
  UserSession.UserName = "BOB";
  // PAUSEON leaves R at BOB's 3: two blanks make the width 5, not five.
  EXPECT_EQ(Expand("@USERNAME@@PAUSEON@:A5@"), "BOB  ");
  // The text handed to MatchMacro begins after the opening @, and positions count from 1.
  MacroMatch m = MatchMacro(Str("PAUSEON@"), 1, ExpandMode::Capture);
  EXPECT_TRUE(m.matched);
  // A match without a width leaves the recorded one alone, which is how BOB's 3 outlives the
  // switch.
  EXPECT_FALSE(m.width.has_value());
}

TEST_F(MacrosTest, DelayWaitsOnlyInLiveMode) {
  // The cast is unchecked and holds only as long as the fixture's machine runs on a TestClock.
  auto& clock = static_cast<pc::TestClock&>(machine_.clock());
  const uint64_t start = clock.ElapsedMs();
  EXPECT_EQ(Expand("@DELAY@", ExpandMode::Capture), "");
  EXPECT_EQ(clock.ElapsedMs(), start);
  EXPECT_EQ(Expand("@DELAY@", ExpandMode::Live), "");
  // A lower bound only: the wait may take longer than 100 ms, but not less.
  EXPECT_GE(clock.ElapsedMs(), start + 100);
}

TEST_F(MacrosTest, MciTextsFromTheList) {
  // The entries form a linked list, built from the back so that the first can point to the second.
  // MCI numbers count along it from 1.
  MciEntry second{Str("second text"), nullptr};
  MciEntry first{Str("first text"), &second};
  void* block[8] = {};
  // Slot 1 of the block holds the head of the list; the other slots stay null.
  block[1] = &first;
  KitPointerBlock = block;
  EXPECT_EQ(Expand("@MCI1@"), "first text");
  EXPECT_EQ(Expand("@MCI2@"), "second text");
  EXPECT_EQ(Expand("[@MCI3@]"), "[]") << "past the end of the list";
  EXPECT_EQ(Expand("[@MCI0@]"), "[]");
  EXPECT_EQ(Expand("[@MCIx@]"), "[]") << "a non-digit reads as 0";
  EXPECT_EQ(Expand("[@MCI"), "[") << "no number after the name";
  // The block and its entries are locals, so the global must not point to them after the test. The
  // checks above are EXPECTs, which do not return early, so this line is reached even when one
  // fails.
  KitPointerBlock = nullptr;
}

TEST_F(MacrosTest, NamesAreTriedInOrderAndNeedNothingAfterThem) {
  // UPFILES has to be tried before UP, or this text would match as UP and go on at position 3. The
  // seven letters from position 1 put the next position at 8.
  const MacroMatch m = MatchMacro(Str("UPFILESxyz"), 1, ExpandMode::Capture);
  ASSERT_TRUE(m.matched);
  EXPECT_EQ(m.position, 8);
  const MacroMatch up = MatchMacro(Str("UPx"), 1, ExpandMode::Capture);
  ASSERT_TRUE(up.matched);
  EXPECT_EQ(up.expansion, kEsc + "[1A");
  EXPECT_EQ(up.position, 3);
  EXPECT_FALSE(MatchMacro(Str("USERNAM"), 1, ExpandMode::Capture).matched) << "a name cut short by the text's end";
  // The name is complete here; it is the Capture mode that keeps HANGUP from matching.
  EXPECT_FALSE(MatchMacro(Str("HANGUP@"), 1, ExpandMode::Capture).matched);
}

}  // namespace
