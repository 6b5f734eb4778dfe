// How the sysop console shows the PC's text screen: the colour of a cell on
// the terminal, the cursor, the pace of redraws, and the text left behind.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "pc/video.h"

namespace host {

// A cell's attribute as terminal colours. With 256 colours the VGA palette is
// matched; with 16 the bright colours are 8-15; with 8 a bright foreground
// is bold and a bright background is lost.
struct CellLook {
  int fg = 7, bg = 0;  // terminal colour numbers
  bool bold = false;
  bool blink = false;
  friend bool operator==(const CellLook&, const CellLook&) = default;
};
CellLook LookOf(uint8_t attr, bool blinkMode, int terminalColours);
int TerminalColour(int pcColour, int terminalColours);

// The BIOS cursor shape (start line high, end line low) shows no cursor when
// the start line has its invisible bit.
bool CursorVisible(uint16_t shape);

// At most one redraw per interval; a change seen sooner waits for the next
// idle after the interval.
class RedrawPacer {
 public:
  using Clock = std::chrono::steady_clock;
  explicit RedrawPacer(Clock::duration interval = std::chrono::milliseconds(16)) : interval_(interval) {}
  bool Due(Clock::time_point now) const { return !drawn_ || now - last_ >= interval_; }
  // How long until Due, from now.
  Clock::duration Left(Clock::time_point now) const {
    return Due(now) ? Clock::duration::zero() : interval_ - (now - last_);
  }
  void Drawn(Clock::time_point now) {
    last_ = now;
    drawn_ = true;
  }

 private:
  Clock::duration interval_;
  Clock::time_point last_{};
  bool drawn_ = false;
};

// What a renderer draws: the adapter's state and its cells (character,
// attribute), rows x 80, copied off the machine or received from a door.
struct ScreenImage {
  pc::VideoState state;
  std::vector<uint8_t> cells;
  uint8_t Char(int col, int row) const { return cells[static_cast<std::size_t>(row * pc::kColumns + col) * 2]; }
  uint8_t Attr(int col, int row) const { return cells[static_cast<std::size_t>(row * pc::kColumns + col) * 2 + 1]; }
};
ScreenImage CaptureScreen(pc::Machine& m);
void CaptureScreen(pc::Machine& m, ScreenImage& into);  // reuses its storage
// True when a redraw would show the same (the bell count does not matter).
bool SameScreen(const ScreenImage& a, const ScreenImage& b);

// Rows 1 to `rows` in UTF-8, each without its trailing blanks and ended by
// eol. With ansi, each row's colours as SGR sequences of 16 colours (and
// blink), trailing blanks on black dropped, the colours reset at its end.
std::string ScreenText(const ScreenImage& image, int rows, const std::string& eol, bool ansi = false);

// The screen's text from row 1 down to the cursor's row, in UTF-8, each row
// without its trailing blanks and ended by CR LF.
std::string FinalScreenText(pc::Machine& m);

}  // namespace host
