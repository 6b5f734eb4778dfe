/*
 * Runs single texts through the scanner and compares what comes out, mostly as table rows of a
 * title, the input, the expected text and an optional setup step. ExpandRows scans in capture
 * mode, so macros that act on the session stay text or yield nothing here. A row's setup holds for
 * that row alone: rows after a plain caller expect colours again. Tests that care about the split
 * into three chunks call ExpandText directly.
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

namespace {

// The scanner on its own: a machine, a session record and a caller, no
// files; the macros here read only session values.
using support::kEsc;

class ScannerTest : public support::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    // Any value other than 1 would do: it lets the clear-screen test tell a reset from a count
    // that was never touched.
    state_.LineCount = 7;
    UserSession.UserName = "BOB";
  }
};

// Returns the setup step instead of running it, so that a row can carry it and apply it just
// before its own text is scanned.
auto Plain() {
  return [] { UserSession.TerminalType = "ASC"; };
}

TEST_F(ScannerTest, ColourCodes) {
  // The first digit is the background, the second the foreground, and 8 or more means blinking for
  // the one and bold for the other. PC and ANSI colours have red and blue swapped: in @X8E,
  // background 8 is black and blinking (40;5) and foreground E is 8 + 6, bright yellow (1;33). A
  // digit that can't be read becomes 47 as background and 1;30 as foreground.
  ExpandRows({
      {"background then foreground, bright foreground is bold", "@X1FHello", kEsc + "[1;37;44mHello"},
      {"a plain caller gets the text without colours", "@X1FHello", "Hello", Plain()},
      {"light grey on black", "@X07", kEsc + "[0;37;40m"},
      {"bright background blinks", "@X8E", kEsc + "[1;33;40;5m"},
      {"lower-case x works, a lower-case foreground digit does not", "@x0e", kEsc + "[1;30;40m"},
      {"a lower-case background digit is upper-cased", "@Xa0", kEsc + "[0;30;42;5m"},
      {"neither digit a digit", "@XZ?", kEsc + "[1;30;47m"},
      {"terminal type in lower case is still ANSI", "@X07x", kEsc + "[0;37;40mx", [] { UserSession.TerminalType = "ans"; }},
      {"the whole code is four characters even when it ends the text", "a@X07b", "a" + kEsc + "[0;37;40mb"},
      // Beyond the text a missing digit counts as one that is not a digit.
      {"both digits beyond the end", "ab@X", "ab" + kEsc + "[1;30;47m"},
      {"the foreground digit beyond the end", "ab@X1", "ab" + kEsc + "[1;30;44m"},
      {"digits beyond the end, plain caller", "ab@X1", "ab", Plain()},
      {"an @ that ends the text is no colour code", "ab@", "ab@"},
      {"@X alone is a colour code with both digits missing", "@X", kEsc + "[1;30;47m"},
  });
}

TEST_F(ScannerTest, ClearScreenInAnyCaseResetsTheLineCount) {
  ExpandRows({
      {"ANSI caller", "@CLS@x", kEsc + "[2Jx"},
      {"lower case, plain caller: form feed", "@cls@x", "\f" + std::string("x"), Plain()},
      {"without its closing @ it is not the code", "a@CLS", "a@CLS"},
  });
  // Clearing the screen starts a new page, so the count goes from the 7 of SetUp to 1. The last
  // row, which is no clear-screen code, must not disturb it.
  EXPECT_EQ(state_.LineCount, 1);
}

TEST_F(ScannerTest, UnknownMarkupPassesThrough) {
  // An @ that starts nothing known is output alone and the scan goes on with the next character,
  // which is how "@@USERNAME@" still finds its macro. A width code counts only directly after a
  // value; one blank in between makes it plain text.
  ExpandRows({
      {"a lone @", "@", "@"},
      {"an @ at the end", "a@", "a@"},
      {"no such macro", "@FOO@", "@FOO@"},
      {"two @ in a row", "@@USERNAME@", "@BOB"},
      {"a width code not after a macro", "Time: 12:AB", "Time: 12:AB"},
      {"a width code after a blank that follows a macro", "@USERNAME@ :B5@", "BOB :B5@"},
      {"a colon alone", "a:b:", "a:b:"},
  });
}

TEST_F(ScannerTest, WidthCodes) {
  // A pads on the right and B on the left, and both cut to the first characters when the value is
  // too long. Padding is worked out from the width a macro is counted with, not from what it
  // outputs: ENTER gives two characters but counts as 5, so a width of 7 adds two blanks. A code
  // that can't be read comes out as text after the value, its letter in upper case.
  ExpandRows({
      {"right-justify right after the name", "@USERNAME:B10@", "       BOB"},
      {"left-justify right after the name", "@USERNAME:A10@", "BOB       "},
      {"right-justify after the closing @", "@USERNAME@:B10@", "       BOB"},
      {"left-justify after the closing @", "@USERNAME@:A10@", "BOB       "},
      {"lower-case letter", "@USERNAME:b10@", "       BOB"},
      {"left cut to the width", "@USERNAME:A8@", "JONATHAN", [] { UserSession.UserName = "JONATHAN SMITH"; }},
      {"right cut to its first characters", "@USERNAME:B8@", "JONATHAN", [] { UserSession.UserName = "JONATHAN SMITH"; }},
      {"an empty value still fills the width", "@PHONE:A5@", "     "},
      {"a hexadecimal width", "@USERNAME:B$A@", "       BOB"},
      {"width 0 leaves nothing", "@USERNAME:B0@x", "x"},
      {"a negative width is taken as 0", "@USERNAME:A-5@x", "x"},
      {"text before the value is not touched", "Name: @USERNAME:B6@!", "Name:    BOB!"},
      {"not a number: the code as text, then the rest scanned on", "@USERNAME:Axy@", "BOB:Axy@"},
      {"not a number, lower case: the code in upper case", "@USERNAME:bxy@", "BOB:Bxy@"},
      {"no @ within five characters: the code and those characters as text", "@USERNAME:B123456@", "BOB:B123456@"},
      {"the text ends before the @", "@USERNAME:B12", "BOB:B12"},
      {"a value whose width is not its length: ENTER counts as 5", "@ENTER:A7@", "\r\n  "},
      {"WHO1 counts as 3", "@WHO1:B5@", "  NO "},
      {"DELAY gives nothing but counts as 5", "@DELAY:A7@", "  "},
  });
}

// The width is read by the same conversion as every other number of the
// door: blanks before it and a sign (before "$" too) are taken, anything
// after the digits is not.
TEST_F(ScannerTest, WidthNumbers) {
  // A number below 0 is still a number, so "-$1" is taken as width 0 and removes the value, while
  // text that can't be converted leaves the value whole and shows the code.
  ExpandRows({
      {"a blank before the digits", "@USERNAME:B 10@", "       BOB"},
      {"two blanks before a left width", "@USERNAME:A  7@x", "BOB    x"},
      {"a plus sign", "@USERNAME:B+10@", "       BOB"},
      {"a plus sign before hexadecimal", "@USERNAME:B+$A@", "       BOB"},
      {"a minus sign before hexadecimal is a width below 0", "@USERNAME:B-$1@x", "x"},
      {"lower-case hexadecimal digits", "@USERNAME:B$a@", "       BOB"},
      {"a blank after the digits is not a number", "@USERNAME:B10 @", "BOB:B10 @"},
      {"a blank between the digits is not a number", "@USERNAME:B1 0@", "BOB:B1 0@"},
      {"blanks alone are not a number", "@USERNAME:B  @", "BOB:B  @"},
      {"a sign alone is not a number", "@USERNAME:B-@", "BOB:B-@"},
      {"a $ alone is not a number", "@USERNAME:A$@", "BOB:A$@"},
      {"a sign after the $ is not a number", "@USERNAME:B$-1@", "BOB:B$-1@"},
      {"five blanks fill the five places: no @ within them", "@USERNAME:B     7@", "BOB:B     7@"},
  });
}

TEST_F(ScannerTest, WidthBeyondAChunkMovesTheBlanksOn) {
  Str p1, p2, p3;
  // The width of 999 is held to 255, which leaves 252 blanks after the three letters. Together
  // they would make 255 characters, too many for P1, so the blanks go to P2 as one piece.
  ExpandText(Str("@USERNAME:A999@"), p1, p2, p3, ExpandMode::Capture);
  EXPECT_EQ(p1, "BOB");
  EXPECT_EQ(std::string(p2.View()), std::string(252, ' ')) << "a width above 255 counts as 255";
  EXPECT_TRUE(p3.Empty());
}

TEST_F(ScannerTest, ClosingRule) {
  // What follows a macro depends on its value. After a value only a closing @ is swallowed, so "x"
  // survives; after an empty one the next character goes whatever it is, except a colon, which may
  // begin a width code. "@PHONE x" therefore loses its blank.
  ExpandRows({
      {"a value followed by text keeps the text", "@USERNAMEx", "BOBx"},
      {"a value's closing @ is skipped", "@USERNAME@x", "BOBx"},
      {"an empty value skips the next character, whatever it is", "@PHONE x", "x"},
      {"an empty value skips its closing @", "@PHONE@x", "x"},
      {"an empty value keeps a colon for a width code", "@PHONE:B3@x", "   x"},
  });
}

TEST_F(ScannerTest, PauseByteIsDroppedInCaptureMode) {
  // Split so that "b" is not read as a third digit of the hexadecimal escape.
  ExpandRows({{"control-A", "a\x01" "b", "ab"}});
}

TEST_F(ScannerTest, CaptureModeLeavesActionsAsText) {
  // The live pass has already carried these actions out; acting on them again while filling the
  // capture file would pause or hang up twice. They are therefore copied as written, and GOTOXY is
  // left out.
  ExpandRows({
      {"PAUSE as written", "x@pause@y", "x@pause@y"},
      {"PAUSE at the end without its @", "x@PAUSE", "x@PAUSE"},
      {"HANGUP is not a macro in capture mode", "x@HANGUP@y", "x@HANGUP@y"},
      {"GOTOXY gives nothing", "@GOTOXY:10,5@x", "x"},
  });
}

TEST_F(ScannerTest, ChunkBoundaries) {
  struct ChunkRow {
    const char* title;
    std::string text;
    std::size_t p1, p2, p3;
  };
  const std::string sentBy(99, 's');
  // Plain characters may fill a chunk to 254, but a sequence or value must leave it at 253 or
  // less. "@X07" expands to 10 characters, so after 243 it fits (253) and after 244 it moves on
  // whole. In the last row four values of 99 fill P1 and P2 with 198 each; the rest exceeds P3,
  // which has no chunk after it and is cut at 255.
  const ChunkRow rows[] = {
      {"254 plain characters fill P1", std::string(254, 'a'), 254, 0, 0},
      {"the 255th goes to P2", std::string(255, 'a'), 254, 1, 0},
      {"a colour sequence that would bring P1 to 254 goes to P2 whole", std::string(244, 'a') + "@X07", 244, 10, 0},
      {"one that brings P1 to 253 stays", std::string(243, 'a') + "@X07", 253, 0, 0},
      {"a plain character may still bring P1 to 254", std::string(243, 'a') + "@X07b", 254, 0, 0},
      {"a value never straddles chunks; P3 cuts at 255", std::string("@SENTBY@").append(
                                                             "@SENTBY@@SENTBY@@SENTBY@@SENTBY@@SENTBY@@SENTBY@@SENTBY@"),
       198, 198, 255},
  };
  UserSession.SentBy = std::string_view(sentBy);
  for (const ChunkRow& row : rows) {
    SCOPED_TRACE(row.title);
    Str p1, p2, p3;
    ExpandText(Str(row.text), p1, p2, p3, ExpandMode::Capture);
    EXPECT_EQ(p1.Length(), row.p1);
    EXPECT_EQ(p2.Length(), row.p2);
    EXPECT_EQ(p3.Length(), row.p3);
  }
}

TEST_F(ScannerTest, ChunksAreEmptiedAtTheStart) {
  // The old contents stand for chunks reused from an earlier call; text left in P2 or P3 would be
  // sent again behind the new text.
  Str p1("old"), p2("old"), p3("old");
  ExpandText(Str("new"), p1, p2, p3, ExpandMode::Capture);
  EXPECT_EQ(p1, "new");
  EXPECT_TRUE(p2.Empty());
  EXPECT_TRUE(p3.Empty());
}

}  // namespace
