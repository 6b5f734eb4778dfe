#include "host/curses_screen.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <term.h>
#undef lines
#undef columns

#include <langinfo.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <iterator>

#include "host/cp437.h"
#include "pc/video.h"

namespace host {
namespace {

// ncurses wants a UTF-8 character type to put the glyphs out; a door started
// by a BBS often has no locale set at all.
void UseUtf8CharacterType() {
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  if (codeset && std::strcmp(codeset, "UTF-8") == 0) return;
  if (!std::setlocale(LC_CTYPE, "C.UTF-8")) std::setlocale(LC_CTYPE, "C.utf8");
}

}  // namespace

CursesScreen::~CursesScreen() { End(); }

bool CursesScreen::Start(int fd, const std::string& term) {
  if (screen_) return true;
  fd_ = fd;
  UseUtf8CharacterType();
  out_ = fdopen(dup(fd), "w");
  in_ = fdopen(dup(fd), "r");
  if (!out_ || !in_) {
    End();
    return false;
  }
  // ncurses takes over the signals it finds at their defaults; the
  // program's own handling of them stays as it is.
  const int kSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGTSTP, SIGWINCH, SIGCONT, SIGTTIN, SIGTTOU};
  struct sigaction keep[std::size(kSignals)];
  for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], nullptr, &keep[i]);
  screen_ = newterm(term.c_str(), out_, in_);
  for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &keep[i], nullptr);
  if (!screen_) {
    End();
    return false;
  }
  set_term(screen_);
  // Every key reaches the door, Ctrl-C and Ctrl-Z included, as under DOS.
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, FALSE);
  meta(stdscr, TRUE);
  typeahead(-1);  // a key in the input must not cut a redraw short
  leaveok(stdscr, FALSE);
  scrollok(stdscr, FALSE);
  if (has_colors()) {
    start_color();
    colours_ = COLORS >= 256 ? 256 : COLORS >= 16 ? 16 : 8;
  } else {
    colours_ = 0;
  }
  return true;
}

void CursesScreen::End() {
  if (screen_) {
    set_term(screen_);
    // endwin leaves the cursor as the door last set it.
    curs_set(1);
    attrset(A_NORMAL);
    endwin();
    delscreen(screen_);
    screen_ = nullptr;
  }
  if (out_) fclose(out_);
  if (in_) fclose(in_);
  out_ = in_ = nullptr;
  pairs_.clear();
  nextPair_ = 1;
}

int CursesScreen::Lines() const { return screen_ ? LINES : 0; }

bool CursesScreen::FollowSize() {
  if (!screen_) return false;
  struct winsize ws {};
  if (ioctl(fd_, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return false;
  if (ws.ws_row == LINES && ws.ws_col == COLS) return false;
  resizeterm(ws.ws_row, ws.ws_col);
  clearok(curscr, TRUE);
  return true;
}

short CursesScreen::Pair(int fg, int bg) {
  const int key = fg * 256 + bg;
  auto it = pairs_.find(key);
  if (it != pairs_.end()) return it->second;
  short pair = 0;
  if (nextPair_ < COLOR_PAIRS && nextPair_ < 32767) {
    pair = static_cast<short>(nextPair_++);
    init_pair(pair, static_cast<short>(fg), static_cast<short>(bg));
  }
  pairs_.emplace(key, pair);
  return pair;
}

void CursesScreen::Draw(const ScreenImage& image, const std::string& note) {
  if (!screen_) return;
  set_term(screen_);
  const pc::VideoState& v = image.state;
  const int rows = std::min(v.rows, pc::kMaxRows);
  const int noteRow = note.empty() ? -1 : LINES > rows ? LINES - 1 : std::min(rows, LINES) - 1;
  if (!v.refreshOn) {
    // The blanker: video memory keeps its text, the screen shows none.
    erase();
  } else {
    const int showRows = std::min(rows, LINES);
    const int showCols = std::min(pc::kColumns, COLS);
    for (int row = 0; row < showRows; ++row) {
      for (int col = 0; col < showCols; ++col) {
        const uint8_t attr = image.Attr(col, row);
        wchar_t glyph[2] = {static_cast<wchar_t>(Cp437ToUnicode(image.Char(col, row))), 0};
        attr_t a = A_NORMAL;
        short pair = 0;
        if (colours_ > 0) {
          CellLook look = LookOf(attr, v.blinkMode, colours_);
          pair = Pair(look.fg, look.bg);
          if (look.bold) a |= A_BOLD;
          if (look.blink) a |= A_BLINK;
        } else {
          if (attr & 8) a |= A_BOLD;
          if ((attr & 0x70) && !(attr & 0x07)) a |= A_REVERSE;
          if (v.blinkMode && (attr & 0x80)) a |= A_BLINK;
        }
        cchar_t cc;
        setcchar(&cc, glyph, a, pair, nullptr);
        mvadd_wch(row, col, &cc);
      }
    }
    // Rows below the PC's screen stay empty.
    for (int row = showRows; row < LINES; ++row) {
      move(row, 0);
      clrtoeol();
    }
  }
  if (noteRow >= 0) {
    attrset(A_REVERSE);
    mvaddnstr(noteRow, 0, note.c_str(), COLS);
    attrset(A_NORMAL);
  }
  const bool cursorShown = v.refreshOn && CursorVisible(v.cursorShape) && v.cursorRow < std::min(rows, LINES) &&
                           v.cursorCol < std::min(pc::kColumns, COLS) && v.cursorRow != noteRow;
  if (cursorShown) {
    // A shape from the top line down is the block cursor.
    const int start = (v.cursorShape >> 8) & 0x1F;
    curs_set(start <= 2 ? 2 : 1);
    move(v.cursorRow, v.cursorCol);
  } else {
    curs_set(0);
  }
  wnoutrefresh(stdscr);
  doupdate();
}

}  // namespace host
