/*
 * Tests LocalWrite, which puts text on the local screen and obeys @X colour codes and @CLS@, and
 * the file-not-found screen. The table rows run on a fresh screen each, with the status line off,
 * and check characters, attributes and the cursor. The later tests cover a full row, a
 * 255-character text and clearing below a visible status line.
 */
#include <gtest/gtest.h>
#include <ostream>

#include <string>
#include <vector>

#include "kit/console/local_write.h"
#include "kit/util/banner.h"
#include "kit/util/helpers.h"
#include "local_screen.h"
#include "pc/console.h"

namespace screentest {
namespace {

struct LocalWriteCase {
  const char* what;
  std::string text;
  // A last piece of one blank in 07h is a cell the text never reached: it still has the attribute
  // the clear gave it.
  std::vector<std::pair<std::string, int>> row1;  // pieces from column 1 and their attribute
  Pos cursor;
};
// Its row in test names and failures.
void PrintTo(const LocalWriteCase& r, std::ostream* os) { *os << r.what; }

// The two characters after @X are background and foreground. In @X9F the background 9 loses its
// top bit and becomes 1, which gives 1Fh and no blinking.
const LocalWriteCase kCases[] = {
    {"a prompt in light grey", "@X07Enter local filename to view:", {{"Enter local filename to view:", 0x07}}, {30, 1}},
    {"@X1E is yellow on blue", "@X1Ehi", {{"hi", 0x1E}}, {3, 1}},
    {"a bright background is cut to 0-7 and never blinks", "@X9Fhi", {{"hi", 0x1F}}, {3, 1}},
    {"lower-case x is no colour code", "@x07", {{"@x07", 0x1C}}, {5, 1}},
    {"lower-case @cls@ is shown", "@cls@", {{"@cls@", 0x1C}}, {6, 1}},
    {"wrong digits give background 7 and foreground 3", "@XZ?ab", {{"ab", 0x73}}, {3, 1}},
    {"lower-case hex digits are wrong digits", "@Xa1ab", {{"ab", 0x71}}, {3, 1}},
    {"an @ before anything else is shown", "me@home", {{"me@home", 0x1C}}, {8, 1}},
    {"codes change colours in the middle", "@X07a@X4Eb@X01c", {{"a", 0x07}, {"b", 0x4E}, {"c", 0x01}}, {4, 1}},
    {"before the first code the console's colours apply", "ab@X07c", {{"ab", 0x1C}, {"c", 0x07}}, {4, 1}},
    {"a code cut off by the end of the text writes nothing", "ab@X1", {{"ab", 0x1C}, {" ", 0x07}}, {3, 1}},
    {"an @X at the very end writes nothing", "ab@X", {{"ab", 0x1C}, {" ", 0x07}}, {3, 1}},
    {"@CLS@ clears and is not shown", "xyz@CLS@ab", {{"ab", 0x1C}, {" ", 0x07}}, {3, 1}},
    {"@CLS without its closing @ is shown", "@CLSab", {{"@CLSab", 0x1C}}, {7, 1}},
    {"carriage return and line feed go to the console", "ab\r\n", {{"ab", 0x1C}}, {1, 2}},
};

class LocalWriteRows : public LocalScreen, public ::testing::WithParamInterface<LocalWriteCase> {};

TEST_P(LocalWriteRows, CellsAndCursor) {
  const LocalWriteCase& c = GetParam();
  // Differs from the 07h of a cleared screen, so text written before any code can be told from
  // untouched cells.
  pc::crt::SetTextAttr(0x1C);
  LocalWrite(Str(c.text));
  int col = 1;
  for (const auto& [text, attr] : c.row1) {
    EXPECT_EQ(Row(1, col, col + static_cast<int>(text.size()) - 1), text);
    for (std::size_t i = 0; i < text.size(); ++i) EXPECT_EQ(Attr(col + static_cast<int>(i), 1), attr) << text;
    // The next piece starts where this one ended, so the pieces of a row must be listed without
    // gaps.
    col += static_cast<int>(text.size());
  }
  EXPECT_EQ(Cursor(), c.cursor);
}

// Named by index because gtest allows no blanks or punctuation in test names.
INSTANTIATE_TEST_SUITE_P(Rows, LocalWriteRows, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return "r" + std::to_string(info.index); });

TEST_F(LocalScreen, LocalWriteBlanksALineInBlack) {
  LocalWrite(Str("x"));
  pc::crt::GotoXY(1, 1);
  // The four characters of the code take no cells, so the 80 blanks fill the row exactly and the
  // cursor wraps to row 2.
  LocalWrite(Str("@X00" + std::string(80, ' ')));
  EXPECT_EQ(Row(1), std::string(80, ' '));
  for (int col = 1; col <= 80; ++col) ASSERT_EQ(Attr(col, 1), 0x00);
  EXPECT_EQ(Cursor(), (Pos{1, 2}));
}

TEST_F(LocalScreen, LocalWriteShowsTwoHundredFiftyFiveCharacters) {
  std::string text;
  // A run of 26 letters does not divide 80, so a lost or doubled character at a row's end shows.
  // 255 characters fill three rows and 15 cells of the fourth.
  for (int i = 0; i < 255; ++i) text += static_cast<char>('A' + i % 26);
  LocalWrite(Str(text));
  std::string shown = Row(1) + Row(2) + Row(3) + Row(4, 1, 15);
  EXPECT_EQ(shown, text);
  EXPECT_EQ(Cursor(), (Pos{16, 4}));
}

TEST_F(LocalScreen, LocalWriteClearWithTheStatusLineShownRedrawsIt) {
  ShowStatusLine(true);
  LocalWrite(Str("junk@CLS@x"));
  EXPECT_EQ(Row(1, 1, 6), " User:");
  // The window starts below the two status rows: its row 1 is screen row 3, and the cursor is
  // given in window rows.
  EXPECT_EQ(Row(3, 1, 4), "x   ");
  EXPECT_EQ(Cursor(), (Pos{2, 1}));
}

TEST_F(LocalScreen, FileNotFoundScreen) {
  ShowStatusLine(true);
  LocalWrite(Str("junk"));
  // Window row 10 is screen row 12, where the check for a cleared window looks later.
  pc::crt::GotoXY(1, 10);
  LocalWrite(Str("more junk"));
  const std::string statusBefore = Row(1) + Row(2);
  ShowFileNotFound(Str("C:\\BBS\\@X1EGONE.TXT"));
  EXPECT_EQ(Row(3), std::string(kKitBanner) + std::string(80 - 61, ' '));
  EXPECT_EQ(Row(4), std::string(76, '\xC4') + "    ");
  // The path holds a colour code on purpose; it must come out as plain characters and change
  // nothing.
  const std::string line = "\xFE File not found [C:\\BBS\\@X1EGONE.TXT]";
  EXPECT_EQ(Row(5, 1, static_cast<int>(line.size()) + 1), line + " ") << "the path is shown as it is";
  EXPECT_EQ(Row(12, 1, 9), std::string(9, ' ')) << "the window was cleared first";
  EXPECT_EQ(Row(1) + Row(2), statusBefore) << "only the window is cleared";
  EXPECT_EQ(Cursor(), (Pos{1, 4}));
}

}  // namespace
}  // namespace screentest
