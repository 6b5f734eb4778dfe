// The PC's text screen on a terminal through curses: CP437 glyphs, as many of
// the 16 colours as the terminal has, blink, the cursor and its shape, a dark
// screen while the adapter's refresh is off. The sysop console and the
// watcher draw through it.
#pragma once

#include <cstdio>
#include <map>
#include <string>

#include "host/screen_render.h"

struct screen;

namespace host {

class CursesScreen {
 public:
  CursesScreen() = default;
  ~CursesScreen();
  CursesScreen(const CursesScreen&) = delete;
  CursesScreen& operator=(const CursesScreen&) = delete;

  // Takes the terminal on fd (raw keys, no echo, every key to the program;
  // the process's signal handling left as it is). False when curses cannot.
  bool Start(int fd, const std::string& term);
  bool Started() const { return screen_ != nullptr; }
  // Draws the image; rows past the terminal's are cut off, the rest stay
  // empty. `note` is shown on the terminal's last row when that row is below
  // the PC's screen, over the PC's last row otherwise (empty: none).
  void Draw(const ScreenImage& image, const std::string& note = "");
  // Follows a change of the terminal's size; true when it changed (the
  // next Draw then paints everything).
  bool FollowSize();
  int Lines() const;
  // Gives the terminal back (leaves the alternate screen, shows the cursor).
  // Safe to call twice.
  void End();

 private:
  short Pair(int fg, int bg);

  int fd_ = -1;
  FILE* out_ = nullptr;
  FILE* in_ = nullptr;
  struct screen* screen_ = nullptr;
  int colours_ = 0;
  std::map<int, short> pairs_;
  int nextPair_ = 1;
};

}  // namespace host
