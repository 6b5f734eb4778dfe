/*
 * Turns the PC's text screen into text for a host terminal. A capture copies the video state and
 * the cells out of PC memory, so comparing and rendering work on that copy and not on the machine.
 * Rendering walks the copy row by row, maps each attribute through the colour tables and writes
 * the characters as UTF-8.
 */
#include "host/screen_render.h"

#include <algorithm>

#include "host/cp437.h"
#include "pc/memory.h"
#include "pc/video.h"

namespace host {
namespace {

// PC colour order (black, blue, green, cyan, red, magenta, brown, grey) in
// the terminal's ANSI order (black, red, green, yellow, blue, magenta, cyan, white).
constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
// The VGA text palette in the xterm 256-colour cube and grey ramp.
constexpr int kXterm256OfPc[16] = {16, 19, 34, 37, 124, 127, 130, 248, 240, 63, 83, 87, 203, 207, 227, 231};

}  // namespace

// Light red (12) gives 203 with 256 colours, 9 with 16 and 1 with 8, where the bright bit is lost
// and LookOf sets bold instead.
int TerminalColour(int pcColour, int terminalColours) {
  pcColour &= 15;
  if (terminalColours >= 256) return kXterm256OfPc[pcColour];
  if (terminalColours >= 16) return kAnsiOfPc[pcColour & 7] + (pcColour & 8);
  return kAnsiOfPc[pcColour & 7];
}

CellLook LookOf(uint8_t attr, bool blinkMode, int terminalColours) {
  CellLook look;
  const int fg = attr & 15;
  // Attribute bit 7 is either blink or the bright background bit: 0x9F is a blinking background 1
  // in blink mode, otherwise background 9.
  const int bg = blinkMode ? (attr >> 4) & 7 : (attr >> 4) & 15;
  look.blink = blinkMode && (attr & 0x80);
  look.fg = TerminalColour(fg, terminalColours);
  look.bg = TerminalColour(bg, terminalColours);
  look.bold = terminalColours < 16 && (fg & 8);
  return look;
}

bool CursorVisible(uint16_t shape) { return (shape & pc::kCursorInvisible) == 0; }

ScreenImage CaptureScreen(pc::Machine& m) {
  ScreenImage image;
  CaptureScreen(m, image);
  return image;
}

void CaptureScreen(pc::Machine& m, ScreenImage& image) {
  image.state = m.video().State();
  const int rows = std::clamp(image.state.rows, 1, pc::kMaxRows);
  // The clamped count is stored back so that it matches the cells copied below; ScreenText limits
  // its rows by it.
  image.state.rows = rows;
  const uint8_t* cells = m.memory().Ptr(image.state.segment, 0);
  image.cells.assign(cells, cells + static_cast<std::size_t>(rows) * pc::kColumns * 2);
}

// The video segment is not compared: equal cells shown from another place count as the same
// screen.
bool SameScreen(const ScreenImage& a, const ScreenImage& b) {
  const pc::VideoState &x = a.state, &y = b.state;
  return a.cells == b.cells && x.rows == y.rows && x.refreshOn == y.refreshOn && x.blinkMode == y.blinkMode &&
         x.cursorShape == y.cursorShape && x.cursorCol == y.cursorCol && x.cursorRow == y.cursorRow;
}

namespace {

// Byte 0 and 255 show as blanks too.
bool Blank(uint8_t ch) { return ch == ' ' || ch == 0 || ch == 0xFF; }

std::string Sgr(uint8_t attr, bool blinkMode) {
  const CellLook look = LookOf(attr, blinkMode, 16);
  // Bright colours 8 to 15 land on codes 90 to 97 and 100 to 107. Attribute 0x1E gives 93 on 44;
  // the leading 0 clears an earlier blink.
  std::string s = "\x1b[0;" + std::to_string(look.fg < 8 ? 30 + look.fg : 82 + look.fg) + ";" +
                  std::to_string(look.bg < 8 ? 40 + look.bg : 92 + look.bg);
  if (look.blink) s += ";5";
  return s + "m";
}

}  // namespace

std::string ScreenText(const ScreenImage& image, int rows, const std::string& eol, bool ansi) {
  std::string out;
  rows = std::min(rows, image.state.rows);
  for (int row = 0; row < rows; ++row) {
    int end = pc::kColumns;
    // A blank on a coloured background still shows in colour.
    while (end > 0 && Blank(image.Char(end - 1, row)) &&
           (!ansi || LookOf(image.Attr(end - 1, row), image.state.blinkMode, 16).bg == 0))
      --end;
    // Matches no attribute, so a row's first cell sends its colours again after the reset that
    // ended the row before.
    int shown = -1;
    for (int col = 0; col < end; ++col) {
      if (ansi && image.Attr(col, row) != shown) {
        shown = image.Attr(col, row);
        out += Sgr(static_cast<uint8_t>(shown), image.state.blinkMode);
      }
      AppendUtf8(out, Cp437ToUnicode(image.Char(col, row)));
    }
    if (ansi && shown >= 0) out += "\x1b[0m";
    out += eol;
  }
  return out;
}

std::string FinalScreenText(pc::Machine& m) {
  const ScreenImage image = CaptureScreen(m);
  // The cursor row counts from 0: a cursor on row 4 gives five rows.
  return ScreenText(image, std::min(image.state.cursorRow, image.state.rows - 1) + 1, "\r\n");
}

}  // namespace host
