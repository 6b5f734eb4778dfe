/*
 * Runs SplitChat with scripted keys from the sysop and bytes from the caller and checks both
 * screens, the bytes sent, the log, the node file and the chat times. A test sets the caller and
 * configuration records, calls Start, and hands Run one chain of events and the procedure. Probe
 * events do their checks between two keys while the chat is still on; the chain ends with ESC or
 * F1 so that SplitChat returns. The caller's view is a Terminal, which ExpectSameLayout holds
 * against the local screen. Tests that loop over settings call Stop before the next Start.
 */
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "kit/chat/chat.h"
#include "kit/records/records.h"
#include "pc/console.h"
#include "pc/video.h"
#include "tests/kit/chat/chat_fixture.h"

namespace chattest {
namespace {

// The byte cases below expect the colour before every typed character, even when the same side
// goes on typing, since both sides write to one terminal.
const std::string kSysop = kSysopColour;
const std::string kCaller = kCallerColour;
std::string Rep(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}
std::string Letters(int n, char c = 'a') { return std::string(static_cast<std::size_t>(n), c); }
// 77 characters, the width of an area: fifteen words and "xy".
const std::string kFullRow = Rep("abcd ", 15) + "xy";

// The frame: a clear screen, a title and the two rules, one line without a
// line end, so it leaves no line feed behind.
const std::string kFrame = "\x1b[2J\x1b[1;30H=== split chat ===\x1b[11;2H" + std::string(50, '-') + "\x1b[22;2H" +
                           std::string(50, '-');

class SplitChatTest : public ChatFixture {
 protected:
  // The frame has to be on disk before SplitChat runs. Its rules on rows 11 and 22 bound the
  // areas: rows 2 to 10 are the sysop's, 12 to 21 the caller's. The rules cover columns 2 to 51,
  // which leaves columns 60 to 72 of the same rows to the name labels.
  void SetUp() override { bbs.WriteDisplay(LanguageFile(1, "SPLIT.ANS"), kFrame); }

  // The text of an area row on the caller's screen from column 2, right blanks removed.
  static std::string AreaRow(const Terminal& t, int row) { return Trim(t.Row(row).substr(1)); }

  // The local screen is the caller's screen `offset` rows lower: every row the
  // caller sees, and the cursor.
  void ExpectSameLayout(int offset) const {
    Terminal t = CallerScreen();
    // Row 22 is the lower rule with the caller's label, the last row the split screen uses.
    for (int row = 1; row <= 22; ++row) {
      SCOPED_TRACE(row);
      EXPECT_EQ(ScreenRow(row + offset), t.Row(row));
      for (int col = 1; col <= 80; ++col) {
        // A blank is compared by its character only, in the row check above. Its colour may differ
        // between the screens without a visible difference, for instance after an erase.
        if (t.Row(row)[static_cast<std::size_t>(col - 1)] == ' ') continue;
        EXPECT_EQ(pc::ScreenAttr(col, row + offset), t.Attr(col, row)) << "column " << col;
      }
    }
    EXPECT_EQ(CursorX(), t.col());
    // CursorY counts from the top of the window, so the window's first row is added to get a
    // screen row. With a window from row 3, CursorY 2 is screen row 4, which matches row 2 of the
    // caller at offset 2.
    EXPECT_EQ(CursorY() + pc::crt::GetWindow().y1 - 1, t.row() + offset);
  }
};

TEST_F(SplitChatTest, TheLayoutStandsTwoRowsLowerLocallyWhileTheStatusLineIsShown) {
  // The status line takes two local rows and none of the caller's, so the caller's rows are the
  // same in both passes and only the offset changes.
  for (bool statusLine : {true, false}) {
    SCOPED_TRACE(statusLine);
    caller.StatusLineOn = statusLine ? 1 : 0;
    Start();
    // The sysop's second line comes after the caller has begun one, so "fine" on row 3 and "how"
    // on row 13 show that each area keeps its own position. The checks stand in a probe ahead of
    // the ESC because the end of the chat clears both screens.
    Run(Sysop("hello there\r") + Remote("hi sam\rhow") + Sysop("fine") + Probe([&] {
          Terminal t = CallerScreen();
          // Index 59 is column 60; the label is filled up with blanks to 13 columns.
          EXPECT_EQ(t.Row(11).substr(59, 13), "Sam Sysop    ");
          EXPECT_EQ(t.Row(22).substr(59, 13), "Carla Caller ");
          EXPECT_EQ(AreaRow(t, 2), "hello there");
          EXPECT_EQ(AreaRow(t, 3), "fine");
          EXPECT_EQ(AreaRow(t, 12), "hi sam");
          EXPECT_EQ(AreaRow(t, 13), "how");
          ExpectSameLayout(statusLine ? 2 : 0);
          if (statusLine) EXPECT_EQ(ScreenRow(1).substr(0, 6), " User:") << "the status line stays";
        }) + Sysop("\x1b"),
        [] { SplitChat(); });
    Stop();
  }
}

// The labels are the board's texts: a colour code in a name colours it on
// both screens and takes no column. What is typed stays as typed (the keys
// cases below).
TEST_F(SplitChatTest, TheNameLabelsTakeColourCodes) {
  // The code is seven characters with the name but only three of them show, so the label needs ten
  // blanks to reach its 13 columns. The two digits after @X are the attribute in hexadecimal, 0Ch
  // here and 1Ah for the caller.
  config.SysopName = "@X0CSam";
  caller.UserName = "@X1ACarla";
  Start();
  Run(Probe([&] {
        Terminal t = CallerScreen();
        EXPECT_EQ(t.Row(11).substr(59, 13), "Sam          ");
        EXPECT_EQ(t.Row(22).substr(59, 13), "Carla        ");
        for (int col = 60; col <= 62; ++col) EXPECT_EQ(t.Attr(col, 11), 0x0C) << "column " << col;
        for (int col = 60; col <= 64; ++col) EXPECT_EQ(t.Attr(col, 22), 0x1A) << "column " << col;
        ExpectSameLayout(0);  // the local screen: the same cells in the same colours
      }) + Sysop("\x1b"),
      [] { SplitChat(); });
}

// Rows not listed are not held against a text, but the comparison of the two screens still covers
// them.
struct ScrollCase {
  const char* title;
  std::vector<Event> typed;
  std::vector<std::pair<int, std::string>> rows;  // caller's screen row, area text
};
// GoogleTest finds this by argument type and prints the title when a case fails, instead of the
// bytes of the struct.
void PrintTo(const ScrollCase& c, std::ostream* os) { *os << c.title; }

// Both ends are included and every line is finished with a carriage return, so the cursor is left
// on the start of the line after `to`. Cases that need an unfinished last line add it themselves.
std::vector<Event> NumberedLines(bool sysop, const char* prefix, int from, int to) {
  std::vector<Event> r;
  for (int i = from; i <= to; ++i) {
    std::string text = prefix + std::to_string(i) + "\r";
    r = r + (sysop ? Sysop(text) : Remote(text));
  }
  return r;
}

// Rows expected to be empty, both ends included; they prove that a scroll cleared what stood below
// the kept lines.
std::vector<std::pair<int, std::string>> Blank(int from, int to) {
  std::vector<std::pair<int, std::string>> r;
  for (int row = from; row <= to; ++row) r.push_back({row, ""});
  return r;
}
// The left side is taken by value and extended. A braced list cannot be an operand, which is why
// the tables spell out the vector type in front of it.
std::vector<std::pair<int, std::string>> operator+(std::vector<std::pair<int, std::string>> a,
                                                    const std::vector<std::pair<int, std::string>>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class SplitChatScroll : public SplitChatTest, public ::testing::WithParamInterface<ScrollCase> {};

// The sysop's area holds nine lines and the caller's ten. The carriage return on the last row
// already scrolls: the last two lines move to the top of the area, the rest is blanked and typing
// goes on in the third row. With s1 to s9 finished, s8 stands on row 2, s9 on row 3 and s10 is
// typed on row 4.
TEST_P(SplitChatScroll, AFullAreaKeepsItsLastTwoLines) {
  const ScrollCase& c = GetParam();
  caller.StatusLineOn = 1;
  Start();
  Run(c.typed + Probe([&] {
        Terminal t = CallerScreen();
        for (const auto& [row, text] : c.rows) EXPECT_EQ(AreaRow(t, row), text) << "row " << row;
        ExpectSameLayout(2);
      }) + Sysop("\x1b"),
      [] { SplitChat(); });
}

// The last case wraps on row 10: the full row loses "xy", becomes the second kept line on row 3,
// and "xyQ" starts row 4. The table uses kFullRow and must stay below it, because objects of one
// file are initialised in the order of their definition.
const ScrollCase kScrollCases[] = {
    {"Nine sysop lines fill rows 2 to 10 and nothing scrolls", NumberedLines(true, "s", 1, 8) + Sysop("s9"),
     {{2, "s1"}, {10, "s9"}, {12, ""}}},
    {"The tenth sysop line continues on row 4 below the last two", NumberedLines(true, "s", 1, 9) + Sysop("s10"),
     std::vector<std::pair<int, std::string>>{{2, "s8"}, {3, "s9"}, {4, "s10"}} + Blank(5, 10)},
    {"The eleventh caller line continues on row 14 below the last two",
     NumberedLines(false, "c", 1, 10) + Remote("c11"),
     std::vector<std::pair<int, std::string>>{{12, "c9"}, {13, "c10"}, {14, "c11"}} + Blank(15, 21)},
    {"A caller's full area leaves the sysop's alone", NumberedLines(true, "s", 1, 2) + NumberedLines(false, "c", 1, 10),
     std::vector<std::pair<int, std::string>>{{2, "s1"}, {3, "s2"}, {12, "c9"}, {13, "c10"}} + Blank(14, 21)},
    {"A wrap on the last row scrolls too, the moved word on the third row",
     NumberedLines(true, "s", 1, 8) + Sysop(kFullRow + "Q"),
     std::vector<std::pair<int, std::string>>{{2, "s8"}, {3, Trim(Rep("abcd ", 15))}, {4, "xyQ"}} + Blank(5, 10)},
};

// Test names allow no blanks, so the index is used and not the title. A case inserted in the
// middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Areas, SplitChatScroll, ::testing::ValuesIn(kScrollCases),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

// One key after some typing: what it sends, the area rows, the cursor on the
// caller's screen (column, row).
struct SplitKeyCase {
  const char* title;
  // Typing that only sets the scene; what it sends is left out of the byte comparison.
  std::vector<Event> before;
  std::vector<Event> key;
  std::optional<std::string> bytes;  // none: not looked at
  std::vector<std::pair<int, std::string>> rows;
  // With no value the position is not held against fixed numbers, yet both screens must still
  // agree on it.
  std::optional<std::pair<int, int>> cursor;
};
void PrintTo(const SplitKeyCase& c, std::ostream* os) { *os << c.title; }

class SplitChatKeys : public SplitChatTest, public ::testing::WithParamInterface<SplitKeyCase> {};

// The first probe notes how much has been sent before the key and the second how much after it.
// The slice between the marks is what the key alone sent, without the drawing of the frame and
// without the clear screen that the closing ESC causes.
TEST_P(SplitChatKeys, BytesRowsAndCursor) {
  const SplitKeyCase& c = GetParam();
  caller.StatusLineOn = 1;
  Start();
  std::size_t mark = 0, end = 0;
  Run(c.before + Probe([&] { mark = Sent().size(); }) + c.key + Probe([&] {
        end = Sent().size();
        Terminal t = CallerScreen();
        for (const auto& [row, text] : c.rows) EXPECT_EQ(AreaRow(t, row), text) << "row " << row;
        if (c.cursor) {
          EXPECT_EQ(t.col(), c.cursor->first);
          EXPECT_EQ(t.row(), c.cursor->second);
        }
        ExpectSameLayout(2);
      }) + Sysop("\x1b"),
      [] { SplitChat(); });
  // The slice is compared after the chat, so a difference in the bytes does not keep the row and
  // cursor checks from running.
  if (c.bytes) EXPECT_EQ(Sent().substr(mark, end - mark), *c.bytes);
}

// The area is columns 2 to 78. In the wrap case "xy" stands in 77 and 78 and the cursor in 79: two
// characters are erased, "xy" is written again from column 2 of row 3, and Q follows in column 4,
// leaving the cursor in 5. With a blank, or with one word of 77 letters, no word moves; the row
// stays and position and colour are sent twice, first for an empty remainder and then for the key.
// The control byte string gives its length of 4 because it contains a zero byte.
const SplitKeyCase kSplitKeyCases[] = {
    {"The sysop's character is placed in the upper area in the sysop's colour", {}, Sysop("a"),
     Goto(2, 2) + kSysop + "a", {{2, "a"}}, std::pair{3, 2}},
    {"The caller's character goes to the lower area in the caller's colour", {}, Remote("a"),
     Goto(2, 12) + kCaller + "a", {{12, "a"}}, std::pair{3, 12}},
    {"The sysop's carriage return hands the cursor to the caller's area", Sysop("ab") + Remote("cd"), Sysop("\r"),
     Goto(2, 3) + Goto(4, 12), {{2, "ab"}, {12, "cd"}}, std::pair{4, 12}},
    {"The caller's carriage return hands it back to where the sysop goes on", Sysop("ab"), Remote("cd\r"),
     Goto(2, 12) + kCaller + "c" + Goto(3, 12) + kCaller + "d" + Goto(2, 13) + Goto(4, 2), {{2, "ab"}, {12, "cd"}},
     std::pair{4, 2}},
    {"The next line after a carriage return starts in column 2 of the next row", Sysop("ab\r"), Sysop("c"),
     Goto(2, 3) + kSysop + "c", {{2, "ab"}, {3, "c"}}, std::pair{3, 3}},
    {"Backspace in column 2 sends nothing", {}, Sysop("\b"), "", {{2, ""}}, std::nullopt},
    {"Backspace removes the last character", Sysop("ab"), Sysop("\b"), Goto(4, 2) + EraseBack(1), {{2, "a"}},
     std::pair{3, 2}},
    {"The caller's DEL removes the last character as backspace does", Remote("ab"), Remote("\x7f"),
     Goto(4, 12) + EraseBack(1), {{12, "a"}}, std::pair{3, 12}},
    {"Backspace after a carriage return in the caller's area sends nothing", Remote("ab\r"), Remote("\b"), "",
     {{12, "ab"}, {13, ""}}, std::nullopt},
    {"A word typed past column 78 moves to the next row of the area", Sysop(kFullRow), Sysop("Q"),
     Goto(79, 2) + EraseBack(2) + Goto(2, 3) + kSysop + "xy" + Goto(4, 3) + kSysop + "Q",
     {{2, Trim(Rep("abcd ", 15))}, {3, "xyQ"}}, std::pair{5, 3}},
    {"A blank typed there starts the new row with the blank", Sysop(kFullRow), Sysop(" "),
     Goto(2, 3) + kSysop + Goto(2, 3) + kSysop + " ", {{2, kFullRow}, {3, ""}}, std::pair{3, 3}},
    {"One word as wide as the area is broken hard", Sysop(Letters(77)), Sysop("b"),
     Goto(2, 3) + kSysop + Goto(2, 3) + kSysop + "b", {{2, Letters(77)}, {3, "b"}}, std::pair{3, 3}},
    {"The caller's ESC and control bytes are ignored", {}, Remote(std::string("\x1b\x01\x00z", 4)),
     Goto(2, 12) + kCaller + "z", {{12, "z"}}, std::pair{3, 12}},
    {"A sysop key and a caller byte in one pass: neither is lost", {}, {Both('x', 'y')},
     Goto(2, 2) + kSysop + "x" + Goto(2, 12) + kCaller + "y", {{2, "x"}, {12, "y"}}, std::pair{3, 12}},
    {"An @ typed in an area is shown as typed when the area is redrawn",
     NumberedLines(true, "s", 1, 8) + Sysop("@X1F@CLS@"), Sysop("\r"), std::nullopt,
     {{2, "s8"}, {3, "@X1F@CLS@"}, {4, ""}}, std::pair{2, 12}},
};

INSTANTIATE_TEST_SUITE_P(Keys, SplitChatKeys, ::testing::ValuesIn(kSplitKeyCases),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

// Both keys must leave the same result, so each gets a session of its own.
TEST_F(SplitChatTest, ESCAndF1EndTheChatClearingBothScreens) {
  struct Row {
    const char* title;
    Event end;
  };
  for (const Row& r : {Row{"ESC", Sysop("\x1b")[0]}, Row{"F1", Extended(kScanF1)}}) {
    SCOPED_TRACE(r.title);
    caller.StatusLineOn = 1;
    Start();
    std::size_t mark = 0;
    Run(Sysop("ab") + Remote("cd") + Probe([&] { mark = Sent().size(); }) + r.end, [] { SplitChat(); });
    // The slice runs to the end of everything sent, so nothing may follow the clear screen and one
    // line end.
    EXPECT_EQ(Sent().substr(mark), "\x1b[2J" + kLineEnd);
    Terminal t = CallerScreen();
    for (int row = 1; row <= 25; ++row) EXPECT_EQ(Trim(t.Row(row)), "") << "caller's row " << row;
    // Rows 1 and 2 belong to the status line, which is drawn again and so is not blank.
    for (int row = 3; row <= 25; ++row) EXPECT_EQ(Trim(ScreenRow(row)), "") << "local row " << row;
    EXPECT_EQ(ScreenRow(1).substr(0, 6), " User:") << "the status line is drawn again";
    // The chat itself runs with 0, so a 1 here shows that the setting was put back.
    EXPECT_EQ(SessionState->PagePause, 1);
    Stop();
  }
}

TEST_F(SplitChatTest, AltRAndAltVRedrawTheFrameButNotTheTexts) {
  bbs.WriteDisplay("C:\\VIEW.TXT", "viewed file\r\n");
  caller.StatusLineOn = 1;
  Start();
  // Counts the titles in everything sent since Start, one for each time the frame was drawn. The
  // chat's own opening is the first, so a single redraw makes two.
  auto frames = [&] {
    std::size_t n = 0;
    for (std::size_t p = Sent().find("=== split chat ==="); p != std::string::npos;
         p = Sent().find("=== split chat ===", p + 1))
      ++n;
    return n;
  };
  Run(Sysop("ab") + Remote("cd") + Extended(kScanAltR) + Probe([&] {
        EXPECT_EQ(frames(), 2u);
        Terminal t = CallerScreen();
        // The frame begins with a clear screen, so texts and labels are gone from the screen
        // unless something writes them again.
        EXPECT_EQ(AreaRow(t, 2), "") << "the texts are not rewritten";
        EXPECT_EQ(AreaRow(t, 12), "");
        EXPECT_EQ(t.Row(11).substr(59, 13), std::string(13, ' ')) << "nor the labels";
      }) + Extended(kScanAltV) + Sysop("\\VIEW.TXT\r") + Sysop("\r") + Probe([&] {
        EXPECT_NE(Sent().find("viewed file"), std::string::npos);
        EXPECT_EQ(frames(), 3u) << "the viewer is followed by the frame";
        EXPECT_LT(Sent().find("viewed file"), Sent().rfind("=== split chat ==="));
      }) + Sysop("e") + Probe([&] {
        // "ab" had moved the sysop's position to column 4. The position survives the redraws
        // though the letters do not, so "e" has two blanks before it.
        EXPECT_EQ(AreaRow(CallerScreen(), 2), "  e") << "the sysop goes on where the area stood";
        EXPECT_EQ(SessionState->PagePause, 0) << "the chat runs without page pause";
      }) + Sysop("\x1b"),
      [] { SplitChat(); });
}

TEST_F(SplitChatTest, AltQSwitchesTheCaptureFileOnAndOff) {
  caller.StatusLineOn = 1;
  Start();
  std::string capture = bbs.layout.logDir + "\\TAVCAP.1";
  Run(Sysop("a") + Extended(kScanAltQ) + Probe([&] {
        EXPECT_EQ(UserSession.CaptureOn, 1);
        EXPECT_TRUE(bbs.Exists(capture));
        // Index 75 is column 76 of the status line: a capital Q while capture is on, a small one
        // while it is off.
        EXPECT_EQ(ScreenRow(1)[75], 'Q') << "the status line shows it";
      }) + Sysop("b") + Extended(kScanAltQ) + Probe([&] {
        EXPECT_EQ(UserSession.CaptureOn, 0);
        EXPECT_EQ(ScreenRow(1)[75], 'q');
      }) + Sysop("c\x1b"),
      [] { SplitChat(); });
  // Only "b" was typed between the two Alt-Q keys. The search covers the whole file, so it must
  // hold no "a" or "c" from any other text either.
  std::string text = bbs.ReadFile(capture);
  EXPECT_NE(text.find('b'), std::string::npos) << text;
  EXPECT_EQ(text.find('a'), std::string::npos) << text;
  EXPECT_EQ(text.find('c'), std::string::npos) << text;
}

// The chat lasts from 10:00:00 to 10:02:00 on the test clock, 120 seconds. The total goes from 60
// to 180, and the longest chat from 60 to 120 because the new one is longer.
TEST_F(SplitChatTest, StatusLogPagePauseAndChatTime) {
  caller.ChatRequest = 1;
  caller.ChatSeconds = 60;
  caller.LongestChat = 60;
  Start();
  SessionState->PagePause = 1;
  Run(Probe([&] {
        EXPECT_EQ(SessionState->PagePause, 0);
        EXPECT_EQ(UserSession.ChatRequest, 0);
        std::string node = bbs.ReadFile(std::string(config.DataDir.View()) + "\\NODE.1");
        // A failed ASSERT leaves only this lambda, not the test. It keeps the index below from
        // reaching past a short file, but then the clock is not moved on either.
        ASSERT_EQ(node.size(), 106u);
        EXPECT_EQ(static_cast<uint8_t>(node[71]), 17);
        // Moves the clock while the chat is on; the end of the chat then reads the later time.
        clock->SetTime(10, 2, 0);
      }) + Sysop("\x1b"),
      [] { SplitChat(); });
  EXPECT_EQ(SessionState->PagePause, 1);
  EXPECT_EQ(UserSession.ChatSeconds.Get(), 180);
  EXPECT_EQ(UserSession.LongestChat.Get(), 120);
  std::string log = bbs.ReadFile(std::string(config.LogDir.View()) + "\\LOG1.TXT");
  EXPECT_NE(log.find("10:00:00  Sysop started splitchat.\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("10:02:00  Sysop ended splitchat.\r\n"), std::string::npos) << log;
  std::string node = bbs.ReadFile(std::string(config.DataDir.View()) + "\\NODE.1");
  EXPECT_EQ(static_cast<uint8_t>(node[71]), 17) << "the end writes no status";
}

}  // namespace
}  // namespace chattest
