/*
 * Checks how the emulated text screen becomes terminal output: the look chosen for an attribute
 * byte, cursor visibility, redraw pacing and the text taken from a screen. The first three tests
 * pass plain values to host code and need no machine. The text tests construct a pc::Machine
 * first, because the pc::crt calls that write to its screen name no machine, and then compare the
 * rendered string byte for byte.
 */
#include <gtest/gtest.h>

#include "host/screen_render.h"
#include "pc/console.h"
#include "pc/machine.h"
#include "pc/video.h"

namespace {

using host::CellLook;

TEST(ScreenRender, CellColours) {
  const struct {
    const char* what;
    uint8_t attr;
    bool blinkMode;
    int colours;
    CellLook look;
  } rows[] = {
      {"yellow on blue, 256 colours", 0x1E, true, 256, {227, 19, false, false}},
      {"light grey on black", 0x07, true, 256, {248, 16, false, false}},
      {"brown is not yellow", 0x06, true, 256, {130, 16, false, false}},
      {"bit 7 blinks in blink mode", 0x8F, true, 256, {231, 16, false, true}},
      {"bit 7 brightens the background without blink mode", 0x9F, false, 256, {231, 63, false, false}},
      {"16 colours: bright is 8 more", 0x1E, true, 16, {11, 4, false, false}},
      {"16 colours: red is ANSI 1", 0x04, true, 16, {1, 0, false, false}},
      {"8 colours: a bright foreground is bold", 0x1E, true, 8, {3, 4, true, false}},
      {"8 colours: brown is yellow without bold", 0x06, true, 8, {3, 0, false, false}},
      {"8 colours: a bright background is lost", 0xCF, false, 8, {7, 1, true, false}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // 0x1E is foreground 14 on background 1. With 8 colours, 14 becomes colour 6 plus bold, and 6
    // becomes ANSI 3 because the two palettes swap the red and blue bits; background 1 becomes 4
    // the same way.
    EXPECT_EQ(host::LookOf(r.attr, r.blinkMode, r.colours), r.look);
  }
}

TEST(ScreenRender, CursorVisibility) {
  EXPECT_TRUE(host::CursorVisible(0x0607));
  EXPECT_TRUE(host::CursorVisible(0x0506));
  EXPECT_FALSE(host::CursorVisible(0x2607));
  EXPECT_FALSE(host::CursorVisible(0x2000));
}

TEST(ScreenRender, PacerAllowsOneRedrawPerInterval) {
  using namespace std::chrono_literals;
  host::RedrawPacer pacer(16ms);
  // Later times are computed from this one, so the test never sleeps. The interval's end is
  // inclusive: 15 ms is too early, 16 ms is due.
  auto t = host::RedrawPacer::Clock::now();
  EXPECT_TRUE(pacer.Due(t)) << "the first draw is never held back";
  pacer.Drawn(t);
  EXPECT_FALSE(pacer.Due(t + 5ms));
  EXPECT_FALSE(pacer.Due(t + 15ms));
  EXPECT_TRUE(pacer.Due(t + 16ms));
}

TEST(ScreenRender, FinalTextRunsDownToTheCursorRow) {
  pc::Machine m;
  pc::crt::Write("Runtime error 2\r\n\xC4\xC4 rule   \r\n\xFE gone");
  pc::crt::GotoXY(1, 3);
  pc::crt::Write("\xFE");
  // The cursor stops inside the third row, but that row is still expected whole. GotoXY counts
  // from 1 and PutCell from 0.
  pc::crt::GotoXY(5, 3);
  m.video().PutCell(0, 10, 'X', 0x07);  // below the cursor: not left behind
  EXPECT_EQ(host::FinalScreenText(m), "Runtime error 2\r\n\u2500\u2500 rule\r\n\u25A0 gone\r\n");
}

TEST(ScreenRender, FinalTextOfABlankScreenIsTheCursorRowsAsEmptyLines) {
  pc::Machine m;
  pc::crt::GotoXY(1, 2);
  EXPECT_EQ(host::FinalScreenText(m), "\r\n\r\n");
}

TEST(ScreenRender, TextWithColoursKeepsBlanksOnColourAndDropsThoseOnBlack) {
  pc::Machine m;
  m.video().PutCell(0, 0, 'A', 0x1E);      // yellow on blue
  m.video().PutCell(1, 0, ' ', 0x1E);      // a blank on blue shows
  m.video().PutCell(2, 0, '\xC4', 0x8C);   // blinking bright red on black
  m.video().PutCell(0, 1, 'b', 0x07);
  const host::ScreenImage image = host::CaptureScreen(m);
  EXPECT_EQ(host::ScreenText(image, 3, "\n"), "A \u2500\nb\n\n") << "plain text drops trailing blanks of any colour";
  // Attribute 0x1E gives 93;44 and 0x8C gives 91;40 with 5 for blink. Each line ends in a reset,
  // so no colour runs into the next.
  EXPECT_EQ(host::ScreenText(image, 2, "\n", true),
            "\x1b[0;93;44mA \x1b[0;91;40;5m\u2500\x1b[0m\n\x1b[0;37;40mb\x1b[0m\n");
  // The blink flag is read from the image, so a changed copy renders the same cells anew: 0x8C now
  // has background 8, which is SGR 100.
  host::ScreenImage noBlink = image;
  noBlink.state.blinkMode = false;  // bit 7 is a bright background instead
  EXPECT_EQ(host::ScreenText(noBlink, 1, "\n", true), "\x1b[0;93;44mA \x1b[0;91;100m\u2500\x1b[0m\n");
}

}  // namespace
