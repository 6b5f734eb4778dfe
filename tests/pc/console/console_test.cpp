/*
 * Checks the emulated text console, video BIOS calls and keyboard by writing through one interface
 * and reading the result through another, such as screen cells, video memory or the recorded video
 * state. Each test builds its own pc::Machine first, because the console functions take no machine
 * argument and act on the current one. The last part is a parameterised comparison: it plays the
 * same random text through Write and through WriteChar in several windows and expects identical
 * screens.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pc/console.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/memory.h"
#include "pc/video.h"

namespace {

// Columns and rows here are 1-based on the whole screen, whatever window is set, so a test can
// also look outside the window.
std::string Row(int row, int from = 1, int to = 80) {
  std::string s;
  for (int c = from; c <= to; ++c) s += static_cast<char>(pc::ScreenChar(c, row));
  return s;
}

TEST(Console, WritesWrapAndScrollInsideTheWindow) {
  pc::Machine m;
  pc::crt::Window(11, 3, 20, 4);  // 10 columns, 2 rows
  EXPECT_EQ(pc::crt::WhereX(), 1);
  pc::crt::SetTextAttr(0x1E);
  pc::crt::Write("0123456789AB");  // wraps after ten characters
  EXPECT_EQ(Row(3, 11, 20), "0123456789");
  EXPECT_EQ(Row(4, 11, 12), "AB");
  EXPECT_EQ(pc::ScreenAttr(11, 3), 0x1E);
  // The cursor is on the window's second and last row, so the line feed has to scroll: "AB" moves
  // up to screen row 3 and "next" takes its place.
  pc::crt::Write("\r\nnext");  // scrolls the window only
  EXPECT_EQ(Row(3, 11, 12), "AB");
  EXPECT_EQ(Row(4, 11, 20), "next      ");
  EXPECT_EQ(pc::ScreenAttr(20, 4), 0x1E) << "the scrolled-in row is blank in the current attribute";
  EXPECT_EQ(Row(3, 1, 10), std::string(10, ' ')) << "nothing outside the window moves";
  EXPECT_EQ(pc::crt::WhereX(), 5);
  EXPECT_EQ(pc::crt::WhereY(), 2);
}

TEST(Console, ControlBytes) {
  pc::Machine m;
  pc::crt::Write("ab\b");
  EXPECT_EQ(pc::crt::WhereX(), 2);
  pc::crt::Write("\b\b\b");
  EXPECT_EQ(pc::crt::WhereX(), 1) << "backspace stops at column 1";
  pc::crt::Write("x\a");
  EXPECT_EQ(pc::crt::WhereX(), 2) << "the bell shows nothing";
  EXPECT_EQ(pc::CurrentVideoState().bells, 1u);
  pc::crt::Write("\n");
  EXPECT_EQ(pc::crt::WhereX(), 2) << "line feed keeps the column";
  EXPECT_EQ(pc::crt::WhereY(), 2);
  pc::crt::WriteChar(1);
  EXPECT_EQ(pc::ScreenChar(2, 2), 1) << "other control bytes are glyphs";
}

TEST(Console, GotoOutsideTheWindowIsIgnoredAndClrEolStopsAtItsEdge) {
  pc::Machine m;
  // Fills row 1 exactly. With the window cut to 40 columns, ClrEol from column 10 blanks columns
  // 10 to 40, which is 31 cells, and leaves 9 marks before them and 40 after.
  pc::crt::Write(std::string(80, '#'));
  pc::crt::Window(1, 1, 40, 25);
  pc::crt::GotoXY(5, 3);
  // Column 41 and row 26 each lie one past the 40 by 25 window, so the cursor must stay at 5, 3.
  pc::crt::GotoXY(41, 3);
  pc::crt::GotoXY(1, 26);
  EXPECT_EQ(pc::crt::WhereX(), 5);
  EXPECT_EQ(pc::crt::WhereY(), 3);
  pc::crt::GotoXY(10, 1);
  pc::crt::ClrEol();
  EXPECT_EQ(Row(1), std::string(9, '#') + std::string(31, ' ') + std::string(40, '#'));
}

TEST(Console, TextModeWith8x8FontGivesTheRowsTheAdapterOffers) {
  for (int rows : {25, 50}) {
    pc::MachineConfig cfg;
    cfg.adapterRows = rows;
    pc::Machine m(cfg);
    // The small font gives 50 rows only where the adapter has them; a 25-row adapter stays at 25.
    // The window must follow the row count both times.
    pc::crt::TextMode(pc::crt::kModeCo80 + pc::crt::kFont8x8);
    EXPECT_EQ(pc::crt::ScreenRows(), rows);
    EXPECT_EQ(pc::crt::GetWindow().y2, rows);
    pc::crt::TextMode(pc::crt::kModeCo80);
    EXPECT_EQ(pc::crt::ScreenRows(), 25);
  }
}

TEST(Video, StartsWithTheRowsTheAdapterShows) {
  for (int rows : {25, 50}) {
    pc::MachineConfig cfg;
    cfg.adapterRows = rows;
    pc::Machine m(cfg);
    EXPECT_EQ(pc::crt::ScreenRows(), rows);
    EXPECT_EQ(pc::crt::GetWindow().y2, rows);
  }
}

TEST(Video, AModeSetBlanksEveryRowOfVideoMemoryUnlessAskedNotTo) {
  pc::Machine m;
  const std::size_t bytes = pc::kColumns * pc::kMaxRows * 2;
  uint8_t* cells = m.memory().Ptr(pc::kColourVideoSeg, 0);
  // Marks one cell more than video memory's last row, so a mode set that clears too far shows up
  // in the final check.
  std::memset(cells, 0x5A, bytes + 2);
  pc::Registers r;
  // Bit 7 of AL tells the mode-set call to leave video memory alone: 0x83 is mode 3 with that bit,
  // 0x03 is the same mode with clearing.
  r.ax = 0x0083;  // mode 3, memory kept
  pc::Intr(0x10, r);
  EXPECT_EQ(cells[bytes - 1], 0x5A);
  r.ax = 0x0003;
  pc::Intr(0x10, r);
  for (std::size_t i = 0; i < bytes; i += 2) {
    ASSERT_EQ(cells[i], ' ') << "cell " << i / 2;
    ASSERT_EQ(cells[i + 1], 0x07) << "cell " << i / 2;
  }
  EXPECT_EQ(cells[bytes], 0x5A) << "nothing past the last row";
}

TEST(Video, MonoModeUsesB000AndWriteCellLeavesTheCursor) {
  pc::Machine m;
  pc::crt::TextMode(pc::crt::kModeBw80);
  EXPECT_EQ(pc::CurrentVideoState().segment, pc::kMonoVideoSeg);
  pc::crt::GotoXY(3, 2);
  pc::Registers r;
  // Function 09h writes the character in AL with the attribute in BL, CX times, at the cursor and
  // does not advance it. Cursor 3, 2 gives offset (80 + 2) * 2 = 164.
  r.ax = 0x0900 | 'Q';
  r.bx = 0x0070;
  r.cx = 1;
  pc::Intr(0x10, r);
  EXPECT_EQ(pc::MemRead(0xB000, (80 * 1 + 2) * 2), 'Q');
  EXPECT_EQ(pc::MemRead(0xB000, (80 * 1 + 2) * 2 + 1), 0x70);
  EXPECT_EQ(pc::crt::WhereX(), 3);
}

TEST(Video, RefreshBlinkBorderAndCursorShape) {
  pc::Machine m;
  pc::Registers r;
  // Function 12h with BL = 36h switches screen refresh, and its AL is reversed: 1 turns refresh
  // off, 0 turns it on.
  r.ax = 0x1201;
  r.bx = 0x0036;
  pc::Intr(0x10, r);
  EXPECT_FALSE(pc::CurrentVideoState().refreshOn);
  r.ax = 0x1200;
  r.bx = 0x0036;
  pc::Intr(0x10, r);
  EXPECT_TRUE(pc::CurrentVideoState().refreshOn);
  r.ax = 0x1001;
  r.bx = 0x0400;
  pc::Intr(0x10, r);
  EXPECT_EQ(pc::CurrentVideoState().border, 4);
  r.ax = 0x1003;
  r.bx = 0x0000;
  pc::Intr(0x10, r);
  EXPECT_FALSE(pc::CurrentVideoState().blinkMode);
  r.ax = 0x0100;
  // CH and CL carry the cursor's start and end lines; the state has to keep the whole of CX,
  // including the high bits of CH.
  r.cx = 0x2607;
  pc::Intr(0x10, r);
  EXPECT_EQ(pc::CurrentVideoState().cursorShape, 0x2607);
}

TEST(Keyboard, ExtendedKeysReadAsZeroThenScanCode) {
  pc::Machine m;
  EXPECT_FALSE(pc::crt::KeyPressed());
  // One extended key takes two reads, 0 and then its scan code, so three reads empty a queue of
  // two keys.
  pc::PressExtendedKey(59);
  pc::PressKey('a', 30);
  EXPECT_TRUE(pc::crt::KeyPressed());
  EXPECT_EQ(pc::crt::ReadKey(), 0);
  EXPECT_TRUE(pc::crt::KeyPressed()) << "the scan code still waits";
  EXPECT_EQ(pc::crt::ReadKey(), 59);
  EXPECT_EQ(pc::crt::ReadKey(), 'a');
  EXPECT_FALSE(pc::crt::KeyPressed());
}

TEST(Keyboard, FlagByteIsInTheBiosDataArea) {
  pc::Machine m;
  pc::MemWrite(pc::kBiosDataSeg, pc::kBdaKeyboardFlags, pc::kFlagNumLock | pc::kFlagInsert);
  pc::Registers r;
  // Function 02h returns the shift flags in AL. The test writes them straight into memory, so the
  // call has to read that byte and not a copy held elsewhere.
  r.ax = 0x0200;
  pc::Intr(0x16, r);
  EXPECT_EQ(r.al(), pc::kFlagNumLock | pc::kFlagInsert);
}

// Write takes runs of glyphs in one step; the screen it leaves must be the
// one WriteChar leaves byte by byte, in every window and from any cursor.
struct WriteCase {
  const char* name;
  pc::crt::WindowRect window;
  int startCol, startRow;  // 0-based screen cursor, may lie outside the window
};

void PrintTo(const WriteCase& wc, std::ostream* os) { *os << wc.name; }

class WriteMatchesWriteChar : public testing::TestWithParam<WriteCase> {};

// Video memory of every row the adapter has, the cursor and the bell count.
struct Screen {
  std::vector<uint8_t> cells;
  int col, row;
  uint32_t bells;
  // Compares cells, cursor and bell count together, so a difference in any one of them fails the
  // test.
  bool operator==(const Screen&) const = default;
};

// Plays text into a fresh machine and returns all that the two ways of writing could change.
Screen ScreenAfter(const WriteCase& wc, const std::string& text, bool byteByByte) {
  pc::Machine m;
  pc::crt::SetTextAttr(0x1F);
  pc::crt::Write(std::string(pc::kColumns * 25, '.'));  // something for the scroll to move
  pc::crt::Window(wc.window.x1, wc.window.y1, wc.window.x2, wc.window.y2);
  // Sets the cursor on the video state directly, since GotoXY ignores positions outside the window
  // and some cases start there.
  m.video().SetCursor(wc.startCol, wc.startRow);
  std::size_t attrAt = 0;
  // Cuts the text into pieces of 37 bytes and changes the attribute for each, so cells and
  // scrolled-in rows show which piece wrote them. The cast wraps the attribute to 0 after 240
  // pieces.
  for (std::size_t at = 0; at < text.size(); at += 37) {
    pc::crt::SetTextAttr(static_cast<uint8_t>(0x10 + attrAt++));
    std::string_view piece = std::string_view(text).substr(at, 37);
    if (byteByByte) {
      for (char ch : piece) pc::crt::WriteChar(static_cast<uint8_t>(ch));
    } else {
      pc::crt::Write(piece);
    }
  }
  Screen s;
  const uint8_t* cells = m.memory().Ptr(m.video().Segment(), 0);
  s.cells.assign(cells, cells + pc::kColumns * pc::kMaxRows * 2);
  m.video().GetCursor(s.col, s.row);
  s.bells = m.video().State().bells;
  return s;
}

TEST_P(WriteMatchesWriteChar, OnRandomText) {
  // The fixed seed gives the same text on each run, so a failure can be repeated.
  std::mt19937 rng(12);
  // Mostly glyphs (other control bytes among them), long runs, and every
  // byte WriteChar treats apart now and then.
  const char moves[] = {7, 8, 10, 13};
  std::string text;
  for (int i = 0; i < 6000; ++i) {
    const unsigned r = rng() % 100;
    if (r < 6) {
      // r from 0 to 5 picks indexes 0, 1, 2, 3, 0, 1, so bell and backspace come twice as often as
      // line feed and carriage return.
      text += moves[r % 4];
    } else if (r < 8) {
      text += static_cast<char>(rng() % 7);
    } else if (r == 99) {
      // Up to 199 equal letters: enough to wrap more than once even across the full 80 columns.
      text += std::string(rng() % 200, static_cast<char>('a' + rng() % 26));
    } else {
      text += static_cast<char>(32 + rng() % 224);
    }
  }
  EXPECT_TRUE(ScreenAfter(GetParam(), text, false) == ScreenAfter(GetParam(), text, true));
}

// Windows are 1-based and start cursors 0-based: OneColumn starts at 39, 1, which is column 40,
// row 2, its top cell. OneRow starts at column 71, row 21, outside its window.
INSTANTIATE_TEST_SUITE_P(
    Windows, WriteMatchesWriteChar,
    testing::Values(WriteCase{"WholeScreen", {1, 1, 80, 25}, 0, 0},
                    WriteCase{"BelowStatusLine", {1, 3, 80, 25}, 5, 10},
                    WriteCase{"NarrowInTheMiddle", {11, 4, 20, 9}, 0, 0},
                    WriteCase{"OneRow", {5, 7, 60, 7}, 70, 20},
                    WriteCase{"OneColumn", {40, 2, 40, 12}, 39, 1},
                    WriteCase{"CursorBelowAndRightOfIt", {3, 3, 50, 10}, 79, 24},
                    WriteCase{"LastColumnOnly", {80, 1, 80, 25}, 0, 0}),
    [](const testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

}  // namespace
