#include "host/screen_render.h"

#include "host/cp437.h"
#include "pc/video.h"

namespace host {
namespace {

// PC colour order (black, blue, green, cyan, red, magenta, brown, grey) in
// the terminal's ANSI order (black, red, green, yellow, blue, magenta, cyan, white).
constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
// The VGA text palette in the xterm 256-colour cube and grey ramp.
constexpr int kXterm256OfPc[16] = {16, 19, 34, 37, 124, 127, 130, 248, 240, 63, 83, 87, 203, 207, 227, 231};

}  // namespace

int TerminalColour(int pcColour, int terminalColours) {
  pcColour &= 15;
  if (terminalColours >= 256) return kXterm256OfPc[pcColour];
  if (terminalColours >= 16) return kAnsiOfPc[pcColour & 7] + (pcColour & 8);
  return kAnsiOfPc[pcColour & 7];
}

CellLook LookOf(uint8_t attr, bool blinkMode, int terminalColours) {
  CellLook look;
  const int fg = attr & 15;
  const int bg = blinkMode ? (attr >> 4) & 7 : (attr >> 4) & 15;
  look.blink = blinkMode && (attr & 0x80);
  look.fg = TerminalColour(fg, terminalColours);
  look.bg = TerminalColour(bg, terminalColours);
  look.bold = terminalColours < 16 && (fg & 8);
  return look;
}

bool CursorVisible(uint16_t shape) { return (shape & pc::kCursorInvisible) == 0; }

std::string FinalScreenText(pc::Machine& m) {
  const pc::VideoState v = m.video().State();
  std::string out;
  const int last = std::min(v.cursorRow, v.rows - 1);
  for (int row = 0; row <= last; ++row) {
    std::string bytes;
    for (int col = 0; col < pc::kColumns; ++col) bytes += static_cast<char>(m.video().CellChar(col, row));
    // Byte 0 and 255 show as blanks too.
    while (!bytes.empty() && (bytes.back() == ' ' || bytes.back() == '\0' || bytes.back() == '\xFF')) bytes.pop_back();
    out += Cp437ToUtf8(bytes);
    out += "\r\n";
  }
  return out;
}

}  // namespace host
