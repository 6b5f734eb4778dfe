/*
 * Tests the two-row status line at the top of the local screen: its layout, its pages, its colours
 * and what drawing leaves untouched. The tests set fields of the caller, node and session records,
 * call DrawStatusLine and read rows 1 and 2 by column. Row 1 holds name, minutes left and flags,
 * and row 2 changes with session_.StatusPage. The last tests cover the cursor shapes, the border,
 * WriteAttrText and erasing the line.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kit/console/ansi.h"
#include "kit/console/status_line.h"
#include "local_screen.h"
#include "pc/console.h"
#include "pc/dos.h"
#include "pc/registers.h"
#include "pc/video.h"

namespace screentest {
namespace {

// Cuts as well as pads, since resize works both ways.
std::string Pad(std::string s, std::size_t width) {
  s.resize(width, ' ');
  return s;
}
std::string Blanks(std::size_t n) { return std::string(n, ' '); }
// Reads the free heap at the time of the call, so the expected text holds only while the free heap
// is the same when the line is drawn.
std::string Heap() { return Pad(std::to_string(pc::MemAvail() / 1024) + "k", 10); }

void SetBlinkOff() {
  pc::Registers r;
  // Video BIOS function 10h, subfunction 03h: BL = 0 makes attribute bit 7 a bright background, 1
  // makes it blink.
  r.ax = 0x1003;
  r.set_bl(0);
  pc::Intr(0x10, r);
}

class StatusLine : public LocalScreen {
 protected:
  void SetUp() override {
    // The base must run first: it resets the globals and would wipe the caller's data set below.
    LocalScreen::SetUp();
    UserSession.UserName = "Bob";
    UserSession.Location = "Oslo";
    UserSession.SecondsLeft = 119;
    UserSession.TerminalType = "ASC";
    ShowStatusLine(true);
  }
  void DrawPage(uint8_t page) {
    // DrawStatusLine takes no page number; it finds the page in the session that SessionState
    // points to.
    session_.StatusPage = page;
    DrawStatusLine();
  }
};

TEST_F(StatusLine, RowOneLayout) {
  DrawStatusLine();
  // The fields take 6 + 30 + 10 + 10 + 15 + 9 = 80 columns. The 119 seconds set up above count as
  // 1 minute.
  EXPECT_EQ(Row(1), " User:Bob" + Blanks(27) + "     Time:" + "         1" + "        Flags: " + "[ascqf-] ");
  EXPECT_EQ(Row(1, 42, 45), "Time") << "a short name is padded, so Time stays in columns 42-45";
  for (int col = 1; col <= 80; ++col) ASSERT_EQ(Attr(col, 1), kStatusNormal) << "column " << col;
}

TEST_F(StatusLine, LongNameIsCutToThirty) {
  UserSession.UserName = std::string_view(std::string(35, 'N'));
  DrawStatusLine();
  EXPECT_EQ(Row(1, 7, 36), std::string(30, 'N'));
  EXPECT_EQ(Row(1, 37, 46), "     Time:");
}

struct MinutesCase {
  int32_t seconds;
  const char* shown;  // columns 47-56
};

TEST_F(StatusLine, MinutesLeftAreWholeMinutesRightAligned) {
  // Division drops the fraction towards zero: -59 seconds gives 0 and -61 gives -1. The number
  // ends in column 56.
  const MinutesCase cases[] = {
      {119, "         1"}, {0, "         0"}, {60, "         1"}, {-61, "        -1"}, {-59, "         0"}, {6000, "       100"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    UserSession.SecondsLeft = c.seconds;
    DrawStatusLine();
    EXPECT_EQ(Row(1, 47, 56), c.shown);
  }
}

struct FlagCase {
  const char* what;
  // Changes the globals directly, starting from the cleared state the loop sets up before each
  // call.
  std::function<void()> set;
  const char* field;  // columns 72-80
};

TEST_F(StatusLine, EachFlagLetter) {
  // A set flag turns its letter into a capital. The terminal type must be ANS exactly, and either
  // of FlagF and FlagF2 raises the F.
  const FlagCase cases[] = {
      {"all clear", [] {}, "[ascqf-] "},
      {"terminal ANS", [] { UserSession.TerminalType = "ANS"; }, "[Ascqf-] "},
      {"terminal ans in lower case is not ANS", [] { UserSession.TerminalType = "ans"; }, "[ascqf-] "},
      {"terminal AN is not ANS", [] { UserSession.TerminalType = "AN"; }, "[ascqf-] "},
      {"FlagS", [] { UserSession.FlagS = 1; }, "[aScqf-] "},
      {"FlagC", [] { UserSession.FlagC = 1; }, "[asCqf-] "},
      {"capture", [] { UserSession.CaptureOn = 1; }, "[ascQf-] "},
      {"FlagF", [] { UserSession.FlagF = 1; }, "[ascqF-] "},
      {"FlagF2", [] { UserSession.FlagF2 = 1; }, "[ascqF-] "},
      {"FlagS and capture on an ASCII caller",
       [] {
         UserSession.FlagS = 1;
         UserSession.CaptureOn = 1;
       },
       "[aScQf-] "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UserSession.TerminalType = "ASC";
    // Without this a flag set by one case would still show in the next.
    UserSession.FlagS = UserSession.FlagC = UserSession.CaptureOn = UserSession.FlagF = UserSession.FlagF2 = 0;
    c.set();
    DrawStatusLine();
    EXPECT_EQ(Row(1, 72, 80), c.field);
  }
}

TEST_F(StatusLine, RowTwoOfEveryPage) {
  // Bytes are shown rounded to a whole number, with the file count in brackets: 12345.6 and 7 give
  // 12346(7).
  UserSession.UploadBytes = 12345.6;
  UserSession.UploadFiles = 7;
  UserSession.DownloadBytes = 2048;
  UserSession.DownloadFiles = 3;
  UserSession.ConfAccess = "AB";
  UserSession.SecurityLevel = 20;
  UserSession.Hidden = 1;
  UserSession.ScreenLength = 24;
  UserSession.Password = "secret";
  NodeConfig.SysopPassword1 = "sys1";
  NodeConfig.SysopPassword2 = "sys2";
  NodeConfig.NewUserPassword = "new";
  NodeConfig.VipPassword = "vip";
  session_.NextEventTime = "12:00";
  session_.EventAction = 0x26;
  session_.EventArgument = "NEWS";
  const std::string location = " Location:" + Pad("Oslo", 30);
  // The heap figure starts in column 64 here, after 40 columns of location and 23 blanks. Pages
  // that print the words \"Heap memory\" have it in column 55.
  const std::string heapDefault = location + Blanks(23) + Heap() + Blanks(7);
  const struct {
    uint8_t page;
    std::string row;
  } cases[] = {
      {1, location + " Heap memory: " + Heap() + Blanks(16)},
      {2, location + " UL:" + Pad("12346(7)", 16) + " DL:" + Pad("2048(3)", 16)},
      {3, location + " Next event:" + Pad("12:00 Type NEWS", 28)},
      {4, location + " ConfAxx: [AB ] Securitylevel: [ 20]    "},
      {9, " Hidden: Yes Lines: 24" + Blanks(58)},
      {10, " Password:" + Pad("SECRET", 30) + " Heap memory: " + Heap() + Blanks(16)},
      {11, " System password:" + Pad("SYS1", 15) + Blanks(31) + Heap() + Blanks(7)},
      {12, " System password:" + Pad("SYS2", 15) + Blanks(31) + Heap() + Blanks(7)},
      {14, " Newuser password:" + Pad("NEW", 15) + " VIP password:" + Pad("vip", 15) + " " + Heap() + Blanks(7)},
      {16, " INCOMMING CALL!" + Blanks(24) + " Heap memory: " + Heap() + Blanks(16)},
      {0, heapDefault},
      {5, heapDefault},
      {8, heapDefault},
      {13, heapDefault},
      {17, heapDefault},
      {22, heapDefault},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("page " + std::to_string(c.page));
    // Checks the table itself, so a miscounted blank is not taken for a fault of the drawing.
    ASSERT_EQ(c.row.size(), 80u);
    DrawPage(c.page);
    EXPECT_EQ(Row(2), c.row);
  }
}

TEST_F(StatusLine, PageNineSaysNoWhenNotHidden) {
  UserSession.Hidden = 0;
  DrawPage(9);
  EXPECT_EQ(Row(2, 1, 12), " Hidden: No ");
}

TEST_F(StatusLine, HeapTextFollowsTheFreeHeap) {
  DrawPage(1);
  // Columns 55-64 are page 1's heap field; stoi stops at the k.
  const int before = std::stoi(Row(2, 55, 64));
  void* block = pc::GetMem(10 * 1024);
  DrawPage(1);
  // The block is a whole number of kilobytes, so the division by 1024 cannot shift the difference:
  // 10 * 1024 bytes less is exactly 10 less.
  EXPECT_EQ(std::stoi(Row(2, 55, 64)), before - 10);
  pc::FreeMem(block, 10 * 1024);
}

TEST_F(StatusLine, IncomingCallPageBlinksInTheHighlight) {
  DrawPage(16);
  // The highlight covers the 16 characters of the message, its leading blank included, and stops
  // there.
  for (int col = 1; col <= 80; ++col)
    ASSERT_EQ(Attr(col, 2), col <= 16 ? kStatusHighlight : kStatusNormal) << "column " << col;
  EXPECT_EQ(Row(2, 55, 64), Heap());
}

TEST_F(StatusLine, ChatRequestBlinksTheNameOnly) {
  UserSession.ChatRequest = 1;
  DrawStatusLine();
  EXPECT_EQ(Row(1, 7, 36), Pad("Bob", 30));
  // The whole 30-column name field is highlighted, its padding too, not just the three letters.
  for (int col = 1; col <= 80; ++col)
    ASSERT_EQ(Attr(col, 1), col >= 7 && col <= 36 ? kStatusHighlight : kStatusNormal) << "column " << col;
}

TEST_F(StatusLine, AttributesAreComputedAsSixteenBitSumsCutToAByte) {
  NodeConfig.StatusFore = 0x0F;
  NodeConfig.StatusBack = 0x0F;  // 15 * 16 = F0h; with the highlight's + 8, 17h * 16 = 170h
  NodeConfig.StatusHighlight = 0x0C;
  UserSession.ChatRequest = 1;
  // The normal colour is F0h + 0Fh = FFh. The highlight is 170h + 0Ch = 17Ch, and the cut to a
  // byte leaves 7Ch.
  DrawStatusLine();
  EXPECT_EQ(Attr(1, 1), 0xFF);
  EXPECT_EQ(Attr(7, 1), 0x7C);
}

TEST_F(StatusLine, DrawSetsBlinkModeAndKeepsWindowCursorAndColours) {
  // Blinking is switched off first, so finding it on afterwards proves that the draw set it.
  SetBlinkOff();
  // The A lands in window row 1, screen row 3; the cursor then goes to window row 7, which is
  // screen row 9.
  Feed("\x1b[1;33;44mA\x1b[7;12H");
  const uint8_t attr = pc::crt::GetTextAttr();
  DrawStatusLine();
  EXPECT_TRUE(pc::CurrentVideoState().blinkMode);
  auto w = pc::crt::GetWindow();
  EXPECT_EQ(w.x1, 1);
  EXPECT_EQ(w.y1, 3);
  EXPECT_EQ(w.x2, 80);
  EXPECT_EQ(w.y2, 25);
  EXPECT_EQ(Cursor(), (Pos{12, 7}));
  EXPECT_EQ(pc::crt::GetTextAttr(), attr);
  EXPECT_EQ(pc::CurrentVideoState().cursorShape, 0x0506);
  Feed("B");
  EXPECT_EQ(Attr(12, 9), Attr(1, 3)) << "the next character has the colours of the one before the draw";
}

TEST_F(StatusLine, DrawWhileHiddenOnlySetsTheNormalCursor) {
  ShowStatusLine(false);
  Feed("text");
  // Hidden beforehand, so the normal shape found later can only come from the draw.
  HideCursor();
  const std::string before = Snapshot();
  auto w = pc::crt::GetWindow();
  DrawStatusLine();
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(pc::crt::GetWindow().y1, w.y1);
  EXPECT_EQ(pc::crt::GetWindow().y2, w.y2);
  EXPECT_EQ(Cursor(), (Pos{5, 1}));
  EXPECT_EQ(pc::CurrentVideoState().cursorShape, 0x0506);
}

TEST_F(StatusLine, CursorShapesAndBorder) {
  HideCursor();
  // Bit 5 of the high byte, 20h, makes the cursor invisible.
  EXPECT_EQ(pc::CurrentVideoState().cursorShape, 0x2607);
  EXPECT_TRUE(pc::CurrentVideoState().cursorShape & pc::kCursorInvisible);
  ShowCursor();
  EXPECT_EQ(pc::CurrentVideoState().cursorShape, 0x0506);
  SetBorderColour(4);
  EXPECT_EQ(pc::CurrentVideoState().border, 4);
}

TEST_F(StatusLine, WriteAttrTextStopsAtColumnEighty) {
  pc::crt::Window(1, 1, 80, 25);
  // A, B and C fill columns 78 to 80; D then replaces C, since the cursor stays at column 80 and
  // does not wrap.
  pc::crt::GotoXY(78, 5);
  WriteAttrText(0x4E, "ABCD");
  EXPECT_EQ(Row(5, 78, 80), "ABD") << "characters past column 80 overwrite it";
  EXPECT_EQ(Attr(80, 5), 0x4E);
  EXPECT_EQ(Row(6, 1, 1), " ");
  EXPECT_EQ(Cursor(), (Pos{80, 5}));
}

// The parameter says whether StatusLineOn is still set when the line is erased.
class EraseStatus : public StatusLine, public ::testing::WithParamInterface<bool> {};

TEST_P(EraseStatus, BlanksRowsOneAndTwo) {
  const bool stillOn = GetParam();
  // Set directly rather than through ShowStatusLine, which would clear the screen and leave no
  // drawn status line to erase.
  UserSession.StatusLineOn = stillOn ? 1 : 0;
  pc::crt::SetTextAttr(0x1C);
  EraseStatusLine();
  EXPECT_EQ(Row(1), Blanks(80));
  EXPECT_EQ(Row(2), Blanks(80));
  for (int col = 1; col <= 80; ++col) {
    ASSERT_EQ(Attr(col, 1), 0x00);
    ASSERT_EQ(Attr(col, 2), 0x00);
  }
  EXPECT_EQ(pc::crt::GetTextAttr(), 0x1C);
  // With the flag still set the caller's window stays below the status rows; with it cleared the
  // window takes the whole screen.
  EXPECT_EQ(pc::crt::GetWindow().y1, stillOn ? 3 : 1);
  EXPECT_EQ(pc::crt::GetWindow().y2, 25);
  if (!stillOn) {
    // In the full window row 3 is screen row 3, so the cursor keeps its place on the screen
    // although its window row changes from 1 to 3.
    EXPECT_EQ(Cursor(), (Pos{1, 3}));
  }
}

INSTANTIATE_TEST_SUITE_P(FlagClearedOrStillSet, EraseStatus, ::testing::Bool());

}  // namespace
}  // namespace screentest
