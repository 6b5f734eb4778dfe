/*
 * Prepares the test PC's screen and reads it back for the local-screen tests. SetUp resets the
 * kit's globals, fills in the session and node settings and clears the screen; TearDown undoes
 * this. Text goes in through the ANSI output, and cells are read by screen position, while the
 * cursor is given relative to the window.
 */
#include "local_screen.h"

#include <ostream>

#include "kit/console/ansi.h"
#include "kit/session/startup.h"
#include "pc/console.h"
#include "pc/video.h"

namespace screentest {

LocalScreen::LocalScreen(pc::MachineConfig config) : machine_(std::move(config)) {}

void LocalScreen::SetUp() {
  KitResetGlobals();
  session_ = {};
  session_.LocalLines = 25;
  session_.StatusPage = 1;
  // The global points into the fixture, so TearDown must null it before session_ is destroyed.
  SessionState = &session_;
  NodeConfig.Lines25 = 1;
  NodeConfig.StatusFore = 14;
  NodeConfig.StatusBack = 1;
  NodeConfig.StatusHighlight = 15;
  UserSession.ScreenLength = 24;
  UserSession.StatusLineOn = 0;
  ClearLocalScreen();
}

void LocalScreen::TearDown() {
  SessionState = nullptr;
  KitResetGlobals();
}

void LocalScreen::ShowStatusLine(bool shown) {
  // Set before the clear, which lays out the screen by it: when shown, the window starts at screen
  // row 3.
  UserSession.StatusLineOn = shown ? 1 : 0;
  ClearLocalScreen();
}

void LocalScreen::Feed(std::string_view bytes) {
  for (char c : bytes) AnsiPutByte(static_cast<uint8_t>(c));
}

void LocalScreen::FeedRuns(std::string_view bytes) { AnsiPutBytes(bytes); }

std::string Row(int row, int from, int to) {
  std::string s;
  for (int c = from; c <= to; ++c) s += static_cast<char>(pc::ScreenChar(c, row));
  return s;
}

uint8_t Attr(int col, int row) { return pc::ScreenAttr(col, row); }

std::string Snapshot() {
  // Two bytes a cell: 25 rows give 25 * 80 * 2 = 4000 bytes.
  std::string s;
  const int rows = pc::CurrentVideoState().rows;
  for (int r = 1; r <= rows; ++r)
    for (int c = 1; c <= 80; ++c) {
      s += static_cast<char>(pc::ScreenChar(c, r));
      s += static_cast<char>(pc::ScreenAttr(c, r));
    }
  return s;
}

Pos Cursor() { return {pc::crt::WhereX(), pc::crt::WhereY()}; }

std::ostream& operator<<(std::ostream& os, const Pos& p) { return os << "(" << p.x << "," << p.y << ")"; }

}  // namespace screentest
