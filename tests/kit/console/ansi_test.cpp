/*
 * Feeds text with ANSI escape sequences to a local screen emulator and checks the characters,
 * colours, cursor and unfinished sequence it leaves. Much of the behaviour sits in the table
 * kCases, which Check runs twice, byte by byte through Feed and in larger pieces through FeedRuns;
 * a long random text then compares the two ways again. The emulator keeps colours, the saved
 * position and an open sequence between calls, so the order of the bytes counts and not how they
 * are split. Later tests cover the status line, the bell and the text modes, which are chosen by
 * flags in NodeConfig before a reset or clear.
 */
#include <gtest/gtest.h>
#include <ostream>

#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "kit/console/ansi.h"
#include "local_screen.h"
#include "pc/console.h"
#include "pc/dos.h"
#include "pc/video.h"

namespace screentest {
namespace {

// '^' stands for ESC in the rows below, so sequences read as they are sent.
std::string E(std::string s) {
  // One byte replaces another, so lengths and columns stay as written. A literal '^' cannot be
  // sent this way.
  for (char& c : s)
    if (c == '^') c = '\x1b';
  return s;
}

// A piece of one screen row that has to match. Column and row count from 1 on the whole screen, so
// with the status line shown the emulator's row 1 is row 3 here.
struct CellCheck {
  int col, row;              // screen cell where the text starts
  std::string text;          // '^' is the ESC glyph
  // A list of more than one entry needs an entry for each character; an empty one leaves the
  // colours unchecked.
  std::vector<int> attrs{};  // none, one for every character, or one each
};

struct EmulatorCase {
  const char* what;
  bool statusLine;
  // A sequence split over several strings shows whether the emulator keeps its place between
  // calls.
  std::vector<std::string> input;  // fed call after call
  std::vector<CellCheck> cells;
  // Counts from the window's corner, unlike the cells. With the status line shown, an X written at
  // home lies in screen row 3 but leaves the cursor at column 2, row 1.
  Pos cursor;
  // Bytes of an unfinished sequence still held at the end, ESC and [ included. 0 means that
  // nothing is open.
  std::size_t pending = 0;
};
// Its row in test names and failures.
void PrintTo(const EmulatorCase& r, std::ostream* os) { *os << r.what; }

// With ESC and [ these 48 digits make 50 bytes, the longest sequence that is held open. It has to
// be defined before kCases, whose rows are built from it at start-up.
const std::string k48(48, '1');

// An attribute is the background times 16 plus the foreground, where bold adds 8 and blink 0x80.
// ANSI and PC colours have the red and blue bits swapped, so 31 gives 4 and 44 gives 1, together
// 0x14; after K the background is black and 0x04 remains. A parameter holds two digits at the
// most: ESC[100C shows its six bytes, which puts the cursor in column 7, and C then moves it by
// the default of 1 to column 8.
const EmulatorCase kCases[] = {
    {"plain text in light grey on black", false, {"Hi"}, {{1, 1, "Hi", {0x07}}}, {3, 1}},
    // Positioning.
    {"H: row then column", false, {"^[5;10H"}, {}, {10, 5}},
    {"H without parameters goes home", false, {"^[5;10H^[H"}, {}, {1, 1}},
    {"f positions like H", false, {"^[3;4f"}, {}, {4, 3}},
    {"an empty first parameter reads as 0, and 0 as row 1", false, {"^[;7H"}, {}, {7, 1}},
    {"row P and column 80 are reached", false, {"^[24;80H"}, {}, {80, 24}},
    {"row P+1 is ignored", false, {"^[5;10H^[25;1H"}, {}, {10, 5}},
    {"row 99 with P = 24 is ignored", false, {"^[5;10H^[99;1H"}, {}, {10, 5}},
    {"column 81 is ignored", false, {"^[5;10H^[1;81H"}, {}, {10, 5}},
    {"a position split over four calls", false, {"^", "[5", ";1", "0H"}, {}, {10, 5}},
    {"positions count from the window below the status line", true, {"^[1;1HX"}, {{1, 3, "X"}}, {2, 1}},
    // Cursor up, down, right, left.
    {"A defaults to 1", false, {"^[5;10H^[A"}, {}, {10, 4}},
    {"A with 0 does not move (0 is not defaulted)", false, {"^[5;10H^[0A"}, {}, {10, 5}},
    {"A with 99 stops at row 1", false, {"^[5;10H^[99A"}, {}, {10, 1}},
    {"B defaults to 1", false, {"^[5;10H^[B"}, {}, {10, 6}},
    {"B with 99 stops at row L, inside the whole-screen window", false, {"^[5;10H^[99B"}, {}, {10, 25}},
    {"B with 99 and the status line shown: row L is outside the window", true, {"^[5;10H^[99B"}, {}, {10, 5}},
    {"B with 3 and the status line shown", true, {"^[5;10H^[3B"}, {}, {10, 8}},
    {"C defaults to 1", false, {"^[5;10H^[C"}, {}, {11, 5}},
    {"C with 99 stops at column 80", false, {"^[5;10H^[99C"}, {}, {80, 5}},
    {"D defaults to 1", false, {"^[5;10H^[D"}, {}, {9, 5}},
    {"D with 99 stops at column 1", false, {"^[5;10H^[99D"}, {}, {1, 5}},
    // Save and restore.
    {"u returns to where s saved", false, {"^[5;10H^[s^[1;1H^[u"}, {}, {10, 5}},
    {"a second u without a new s does nothing", false, {"^[5;10H^[s^[u^[1;1H^[u"}, {}, {1, 1}},
    {"u before any s does nothing", false, {"^[5;10H^[u"}, {}, {10, 5}},
    // Erase in line and display.
    {"K blanks to column 80 with a black background and keeps the cursor",
     false,
     {"^[31;44mABCDEF^[1;3H^[K"},
     {{1, 1, "AB    ", {0x14, 0x14, 0x04, 0x04, 0x04, 0x04}}, {80, 1, " ", {0x04}}},
     {3, 1}},
    {"K ignores its parameter", false, {"ABCDEF^[1;3H^[1K"}, {{1, 1, "AB    "}}, {3, 1}},
    {"2J clears the screen and homes the cursor", false, {"ABC^[5;10HDEF^[2J"}, {{1, 1, "   "}, {10, 5, "   "}}, {1, 1}},
    {"2J with the status line shown clears below it and redraws it",
     true,
     {"ABC^[2J"},
     {{1, 3, "   "}, {2, 1, "User:", {kStatusNormal}}},
     {1, 1}},
    {"J without a parameter does nothing", false, {"ABC^[J"}, {{1, 1, "ABC"}}, {4, 1}},
    {"3J does nothing", false, {"ABC^[3J"}, {{1, 1, "ABC"}}, {4, 1}},
    {"0J erases from the cursor to the end of the window",
     false,
     {"^[31;44mAAAA^[2;1HBBBB^[3;1HCCCC^[2;3H^[0J"},
     {{1, 1, "AAAA", {0x14}}, {1, 2, "BB  ", {0x14, 0x14, 0x04, 0x04}}, {1, 3, "    ", {0x04}}, {80, 25, " ", {0x04}}},
     {3, 2}},
    {"1J erases from the top of the window to the cursor",
     false,
     {"AAAA^[2;1HBBBB^[3;1HCCCC^[2;3H^[1J"},
     {{1, 1, "    "}, {80, 1, " "}, {1, 2, "   B"}, {1, 3, "CCCC"}},
     {3, 2}},
    {"0J with the status line shown keeps rows 1 and 2",
     true,
     {"AAAA^[2;1HBBBB^[1;3H^[0J"},
     {{2, 1, "User:", {kStatusNormal}}, {1, 2, " Location:", {kStatusNormal}}, {1, 3, "AA  "}, {1, 4, "    "}},
     {3, 1}},
    {"1J with the status line shown keeps rows 1 and 2",
     true,
     {"AAAA^[2;1HBBBB^[1;3H^[1J"},
     {{2, 1, "User:", {kStatusNormal}}, {1, 2, " Location:", {kStatusNormal}}, {1, 3, "   A"}, {1, 4, "BBBB"}},
     {3, 1}},
    // Select graphic rendition.
    {"m without parameters resets", false, {"^[1;31mA^[mB"}, {{1, 1, "AB", {0x0C, 0x07}}}, {3, 1}},
    {"0m resets every attribute and colour", false, {"^[1;5;7;31;44mA^[0mB"}, {{1, 1, "AB", {0x41, 0x07}}}, {3, 1}},
    {";m has no parameter and changes nothing", false, {"^[1;31mA^[;mB"}, {{1, 1, "AB", {0x0C, 0x0C}}}, {3, 1}},
    {"bold red is light red, 0Ch", false, {"^[1;31mA"}, {{1, 1, "A", {0x0C}}}, {2, 1}},
    {"blink sets bit 7", false, {"^[5mA"}, {{1, 1, "A", {0x87}}}, {2, 1}},
    {"reverse, and a second reverse shows normal video", false, {"^[7mA^[7mB"}, {{1, 1, "AB", {0x70, 0x07}}}, {3, 1}},
    {"the eight ANSI foregrounds in PC colours",
     false,
     {"^[30mA^[31mB^[32mC^[33mD^[34mE^[35mF^[36mG^[37mH"},
     {{1, 1, "ABCDEFGH", {0x00, 0x04, 0x02, 0x06, 0x01, 0x05, 0x03, 0x07}}},
     {9, 1}},
    {"the eight ANSI backgrounds in PC colours",
     false,
     {"^[40mA^[41mB^[42mC^[43mD^[44mE^[45mF^[46mG^[47mH"},
     {{1, 1, "ABCDEFGH", {0x07, 0x47, 0x27, 0x67, 0x17, 0x57, 0x37, 0x77}}},
     {9, 1}},
    {"bold is folded in again after a new colour", false, {"^[1;31mA^[32mB"}, {{1, 1, "AB", {0x0C, 0x0A}}}, {3, 1}},
    {"39 folds the flags again (reverse toggles), 49 does not",
     false,
     {"^[7mA^[39mB^[7mC^[49mD"},
     {{1, 1, "ABCD", {0x70, 0x07, 0x70, 0x70}}},
     {5, 1}},
    {"reverse moves a blinking foreground to the background, where bit 7 is lost",
     false,
     {"^[5;7mA"},
     {{1, 1, "A", {0x70}}},
     {2, 1}},
    {"a colour split over three calls", false, {"^[1", ";3", "1mA"}, {{1, 1, "A", {0x0C}}}, {2, 1}},
    // Parameters of three digits.
    {"100C shows its bytes, then moves one right", false, {"^[100C"}, {{1, 1, "^[100C"}}, {8, 1}},
    {"a three-digit second parameter shows the rest; H runs without it",
     false,
     {"^[5;100H"},
     {{1, 1, "^[100H"}},
     {1, 5}},
    {"the text of a three-digit colour shows in the colours chosen before it",
     false,
     {"^[1;100mA"},
     {{1, 1, "^[100mA", {0x0F}}},
     {8, 1}},
    // The 50-byte limit.
    {"ESC[ and 48 parameter bytes (50 in all) stay open", false, {"^[" + k48}, {{1, 1, " "}}, {1, 1}, 50},
    {"the 49th parameter byte shows the whole sequence", false, {"^[" + k48 + "1"}, {{1, 1, "^[" + k48 + "1"}}, {52, 1}},
    {"after an overflow the emulator is back in text",
     false,
     {"^[" + std::string(49, ';') + "m"},
     {{1, 1, "^[" + std::string(49, ';') + "m"}},
     {53, 1}},
    // Malformed sequences are shown.
    {"ESC ESC shows two ESC glyphs and leaves nothing open", false, {"^^"}, {{1, 1, "^^ "}}, {3, 1}},
    {"ESC and x", false, {"^x"}, {{1, 1, "^x"}}, {3, 1}},
    {"a second [", false, {"^[1["}, {{1, 1, "^[1["}}, {5, 1}},
    {"ESC[[", false, {"^[["}, {{1, 1, "^[["}}, {4, 1}},
    {"ESC inside a sequence is shown and opens none", false, {"^[12^[2J"}, {{1, 1, "^[12^[2J"}}, {9, 1}},
    {"a byte outside the set", false, {"^[1;2x"}, {{1, 1, "^[1;2x"}}, {7, 1}},
    {"h is no final letter", false, {"^[2h"}, {{1, 1, "^[2h"}}, {5, 1}},
    {"an open sequence waits for the next call", false, {"^[1;3"}, {{1, 1, " "}}, {1, 1}, 5},
    // Control bytes.
    {"bell shows nothing", false, {"A\aB"}, {{1, 1, "AB "}}, {3, 1}},
    {"vertical tab goes to the window's top-left", false, {"^[5;10H\v"}, {}, {1, 1}},
    {"vertical tab with the status line shown", true, {"^[5;10H\vX"}, {{1, 3, "X"}}, {2, 1}},
    {"carriage return goes to column 1", false, {"ABC\rX"}, {{1, 1, "XBC"}}, {2, 1}},
    {"carriage return is black for the cell only; Back stays", false, {"^[44mA\rB"}, {{1, 1, "B", {0x17}}}, {2, 1}},
    {"line feed keeps the column", false, {"AB\nC"}, {{3, 2, "C"}}, {4, 2}},
    {"the row a line feed scrolls in is black",
     false,
     {"^[24;1H^[44mA\n\n"},
     {{1, 23, "A", {0x17}}, {1, 25, " ", {0x07}}, {80, 25, " ", {0x07}}},
     {2, 25}},
    {"other control bytes are glyphs", false, {"\x01\x04\x0e\x1f\x7f"}, {{1, 1, "\x01\x04\x0e\x1f\x7f"}}, {6, 1}},
    // Tabs.
    {"tab from column 1 to 8", false, {"\t"}, {}, {8, 1}},
    {"tab from 8 to 16", false, {"^[1;8H\t"}, {}, {16, 1}},
    {"tab from 71 to 72", false, {"^[1;71H\t"}, {}, {72, 1}},
    {"tab from 72 to column 1 of the next row", false, {"^[1;72H\t"}, {}, {1, 2}},
    {"tab from 80 to column 1 of the next row", false, {"^[1;80H\t"}, {}, {1, 2}},
    {"a tab writes nothing", false, {"ABCDEFGHIJ^[1;1H\t"}, {{1, 1, "ABCDEFGHIJ"}}, {8, 1}},
    {"a tab on the last row scrolls", false, {"^[24;1HX\n^[80C\t"}, {{1, 23, "X"}, {1, 24, " "}}, {1, 25}},
    // Backspace.
    {"backspace blanks the character to its left", false, {"AB\b"}, {{1, 1, "A "}}, {2, 1}},
    {"backspace in column 1 of row 1 does nothing", false, {"\b"}, {}, {1, 1}},
    {"backspace in column 1 blanks column 80 of the row above", false, {"^[1;79HYZ\b"}, {{79, 1, "Y "}}, {80, 1}},
    {"backspace in the window's first row below the status line does nothing",
     true,
     {"\b"},
     {{2, 1, "User:", {kStatusNormal}}},
     {1, 1}},
    // Form feed.
    {"form feed clears and homes", false, {"ABC^[5;10HDEF\f"}, {{1, 1, "   "}, {10, 5, "   "}}, {1, 1}},
    {"form feed with the status line shown clears below it and redraws it",
     true,
     {"ABC\f"},
     {{1, 3, "   "}, {2, 1, "User:", {kStatusNormal}}},
     {1, 1}},
};

class Emulator : public LocalScreen, public ::testing::WithParamInterface<EmulatorCase> {
 protected:
  void Check(bool asRuns);
};

// Runs one row of the table. The status line comes first, because showing it moves the window that
// the input is written into. The expectations are the same for both ways of feeding, so the two
// paths cannot drift apart unnoticed.
void Emulator::Check(bool asRuns) {
  const EmulatorCase& c = GetParam();
  if (c.statusLine) ShowStatusLine(true);
  // There is no reset between the chunks, so a sequence begun in one can end in the next.
  for (const std::string& chunk : c.input) asRuns ? FeedRuns(E(chunk)) : Feed(E(chunk));
  for (const CellCheck& cell : c.cells) {
    // An ESC that is shown takes up a cell with the code 0x1B, so the expected text is translated
    // like the input.
    const std::string want = E(cell.text);
    SCOPED_TRACE("cells from column " + std::to_string(cell.col) + ", row " + std::to_string(cell.row));
    // The last column is included: six characters from column 1 are columns 1 to 6.
    EXPECT_EQ(Row(cell.row, cell.col, cell.col + static_cast<int>(want.size()) - 1), want);
    for (std::size_t i = 0; !cell.attrs.empty() && i < want.size(); ++i) {
      // A list that is too short for its text makes at() throw, where plain indexing would read
      // past the end.
      const int expected = cell.attrs.size() == 1 ? cell.attrs[0] : cell.attrs.at(i);
      EXPECT_EQ(Attr(cell.col + static_cast<int>(i), cell.row), expected) << "attribute of character " << i;
    }
  }
  EXPECT_EQ(Cursor(), c.cursor);
  EXPECT_EQ(AnsiState.Pending.Length(), c.pending);
}

TEST_P(Emulator, CellsAndCursor) { Check(false); }
TEST_P(Emulator, CellsAndCursorFedInOneCall) { Check(true); }

// GoogleTest accepts just letters, digits and underscores in these names, so the index is used
// instead of the row's description. A row inserted in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Rows, Emulator, ::testing::ValuesIn(kCases), [](const auto& info) {
  return "r" + std::to_string(info.index);
});

// A text fed in pieces of any size leaves the screen, the cursor and the
// open sequence that it leaves fed byte by byte.
TEST_F(LocalScreen, PiecesOfAnySizeMatchByteByByte) {
  // Plain text, control bytes and complete, malformed and unfinished sequences. The last two
  // pieces stay open on their own, so the piece that follows either continues them or breaks them
  // off.
  const std::string pieces[] = {"Caller ",    "\xC4\xC4\xC4 ", "^[0;1;33;44m", "^[7m",   "^[5;37;41m", "^[m",
                          "^[K",        "^[0J",         "^[1J",         "^[2J",   "\t",         "\b",
                          "\r\n",       "\n",           "\f",           "\v",     "\a",         "\x01\x1f",
                          "^[12;70H",   "^[s",          "^[u",          "^[3A",   "^[99B",      "^[9C",
                          "^[2D",       "^[100C",       "^[1;2x",       "^^",     "^[[",        "^[;5H",
                          "^[1;3",      "^[" + k48.substr(0, 10)};
  // The fixed seed gives the same text and the same cuts from run to run, so a failure can be
  // repeated.
  std::mt19937 rng(7);
  std::string text;
  while (text.size() < 20000) {
    text += E(pieces[rng() % std::size(pieces)]);
    // Adds up to 119 equal letters, more than the 80 columns of a row, so that long runs have to
    // wrap.
    if (rng() % 4 == 0) text += std::string(rng() % 120, static_cast<char>('a' + rng() % 26));
  }
  text += E("^[" + k48 + "1");  // ends past the 50-byte limit
  ShowStatusLine(true);
  Feed(text);
  const std::string bytewise = Snapshot();
  const Pos bytewiseCursor = Cursor();
  // A copy, because the reset and the second pass change the emulator's own value.
  const Str bytewisePending = AnsiState.Pending;
  ShowStatusLine(true);
  // Both passes have to start alike. Colours or an open sequence left by the first would otherwise
  // run into the second.
  AnsiReset();
  for (std::size_t at = 0; at < text.size();) {
    // Pieces of 1 to 300 bytes are cut inside sequences as well as between them. The last may
    // reach past the end: with 5 bytes left and n = 300, substr gives the 5 and the loop then
    // stops.
    const std::size_t n = 1 + rng() % 300;
    FeedRuns(std::string_view(text).substr(at, n));
    at += n;
  }
  // Compared inside EXPECT_TRUE, so a mismatch does not print two whole screens.
  EXPECT_TRUE(Snapshot() == bytewise);
  EXPECT_EQ(Cursor(), bytewiseCursor);
  EXPECT_EQ(AnsiState.Pending, bytewisePending);
}

// Rows 1 and 2 carry junk that only a redraw replaces.
class ClearsRedrawStatusLine : public LocalScreen, public ::testing::WithParamInterface<const char*> {};

TEST_P(ClearsRedrawStatusLine, OverJunk) {
  ShowStatusLine(true);
  for (int col = 0; col < 80; ++col) {
    // PutCell counts from 0, so its rows 0 and 1 are screen rows 1 and 2. The cells are written
    // behind the emulator's back, and a clear that merely spared the status line would leave them
    // standing.
    machine_.video().PutCell(col, 0, '#', 0x4F);
    machine_.video().PutCell(col, 1, '#', 0x4F);
  }
  Feed(E("XYZ"));
  Feed(E(GetParam()));
  EXPECT_EQ(Row(1, 1, 6), " User:");
  EXPECT_EQ(Attr(1, 1), kStatusNormal);
  EXPECT_EQ(Row(2, 1, 10), " Location:");
  EXPECT_EQ(Row(3, 1, 3), "   ");
  EXPECT_EQ(Cursor(), (Pos{1, 1}));
  auto w = pc::crt::GetWindow();
  // The window has to begin below the status line, or scrolling text would carry that line away.
  EXPECT_EQ(w.y1, 3);
  EXPECT_EQ(w.y2, 25);
}

INSTANTIATE_TEST_SUITE_P(FormFeedAndErase, ClearsRedrawStatusLine, ::testing::Values("\f", "^[2J"));

TEST_F(LocalScreen, BellSoundsNothing) {
  Feed("\a");
  EXPECT_EQ(pc::CurrentVideoState().bells, 0u);
  EXPECT_EQ(pc::SpeakerHertz(), 0);
}

TEST_F(LocalScreen, ColoursOutliveClearsAndLines) {
  // Yellow is 6, bold makes it 0x0E, and blue behind it adds 0x10, hence 0x1E. The form feed homes
  // the cursor and the line feed moves it to row 2, where the B shows that neither touched the
  // colours.
  Feed(E("^[1;33;44mA\f\r\nB"));
  EXPECT_EQ(Attr(1, 2), 0x1E) << "only an SGR reset brings back light grey on black";
}

// Repeats the fixture on a 50-row screen. The adapter, LocalLines and the Lines50 flag have to
// agree on that height.
class FiftyRows : public LocalScreen {
 protected:
  // Static, because it is called before the LocalScreen base has been constructed.
  static pc::MachineConfig Config() {
    pc::MachineConfig c;
    c.adapterRows = 50;
    return c;
  }
  FiftyRows() : LocalScreen(Config()) {}
  void SetUp() override {
    LocalScreen::SetUp();
    session_.LocalLines = 50;
    NodeConfig.Lines25 = 0;
    NodeConfig.Lines50 = 1;
    UserSession.ScreenLength = 48;
    // Has to come last, since the clear sets the text mode from the flags chosen above.
    ClearLocalScreen();
  }
};

TEST_F(FiftyRows, CursorDownStopsAtRowLOfAFiftyRowScreen) {
  ASSERT_EQ(pc::crt::ScreenRows(), 50);
  // Row 40 + 99 lies far past the end, so the cursor stops at row 50 and keeps column 2.
  Feed(E("^[40;2H^[99B"));
  EXPECT_EQ(Cursor(), (Pos{2, 50}));
}

// The configured text mode.
TEST_F(LocalScreen, VideoModeWithoutLengthFlagKeepsTheScreen) {
  Feed("keep");
  NodeConfig.Lines25 = 0;
  const std::string before = Snapshot();
  // With no length flag left there is no mode to set, and the text, colours included, has to
  // survive the call.
  ResetLocalVideoMode();
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(LocalScreen, VideoModeMonochromeUsesModeTwo) {
  NodeConfig.MonoScreen = 1;
  ResetLocalVideoMode();
  EXPECT_EQ(pc::CurrentVideoState().mode, 2);
  // Monochrome text memory starts at segment 0xB000, colour text memory at 0xB800.
  EXPECT_EQ(pc::CurrentVideoState().segment, 0xB000);
}

TEST_F(FiftyRows, VideoModeFlagsAreTakenInOrderSoTheLastWins) {
  EXPECT_EQ(pc::CurrentVideoState().rows, 50) << "Lines50 loads the 8x8 font";
  // Lines50 is still on from SetUp. Both flags are acted on in turn, so the small font's 50 rows
  // give way to the plain mode's 25.
  NodeConfig.Lines60 = 1;
  ResetLocalVideoMode();
  EXPECT_EQ(pc::CurrentVideoState().rows, 25) << "Lines60 comes after Lines50 and sets the plain mode";
  auto w = pc::crt::GetWindow();
  EXPECT_EQ(w.y1, 1);
  EXPECT_EQ(w.y2, 25) << "a mode set leaves the whole screen as the window";
}

// Without a screen-length flag no mode is set; the clear must still clear.
class ClearWithoutModeFlag : public LocalScreen, public ::testing::WithParamInterface<bool> {};

TEST_P(ClearWithoutModeFlag, StillClears) {
  ShowStatusLine(GetParam());
  // Taken away only after the status line is up, so the clear below cannot count on a mode set to
  // blank the screen.
  NodeConfig.Lines25 = 0;
  Feed(E("JUNK^[5;5HMORE"));
  ClearLocalScreen();
  // First screen row of the window. The input's row 5 is top + 4, which is screen row 7 below the
  // status line and row 5 without it.
  const int top = GetParam() ? 3 : 1;
  EXPECT_EQ(Row(top, 1, 4), "    ");
  EXPECT_EQ(Row(top + 4, 5, 8), "    ");
  EXPECT_EQ(Cursor(), (Pos{1, 1}));
  EXPECT_EQ(pc::crt::GetWindow().y1, top);
  if (GetParam()) {
    EXPECT_EQ(Row(1, 1, 6), " User:");
  }
}

INSTANTIATE_TEST_SUITE_P(StatusShownAndHidden, ClearWithoutModeFlag, ::testing::Bool());

}  // namespace
}  // namespace screentest
