#include "host/host_log.h"
#include "host/sysop_console.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <term.h>
#undef lines
#undef columns

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <map>
#include <vector>

#include "host/cp437.h"
#include "host/screen_render.h"
#include "host/terminal_keys.h"
#include "pc/keyboard.h"
#include "pc/memory.h"
#include "pc/video.h"

namespace host {
namespace {

// What the emergency restore writes back; set while a console holds the tty.
int gEmergencyFd = -1;
struct termios gEmergencyTermios;
volatile sig_atomic_t gEmergencyArmed = 0;

void WriteAll(int fd, const std::string& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    ssize_t n = write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

int TerminalLines(int fd) {
  struct winsize ws {};
  if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0) return ws.ws_row;
  return 0;
}

// ncurses wants a UTF-8 character type to put the glyphs out; a door started
// by a BBS often has no locale set at all.
void UseUtf8CharacterType() {
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  if (codeset && std::strcmp(codeset, "UTF-8") == 0) return;
  if (!std::setlocale(LC_CTYPE, "C.UTF-8")) std::setlocale(LC_CTYPE, "C.utf8");
}

class HeadlessConsole : public SysopConsole {
 public:
  int AdapterRows() const override { return 25; }
  void Attach(pc::Machine&) override {}
  void Restore(pc::Machine&) override {}
  void OnIdle() override {}
  void Refresh(pc::Machine&) override {}
};

class TtyConsole : public SysopConsole {
 public:
  TtyConsole(int fd, std::string term, const struct termios& saved, int adapterRows)
      : fd_(fd), term_(std::move(term)), saved_(saved), adapterRows_(adapterRows) {}
  ~TtyConsole() override {
    if (screen_ && !restored_) EndCurses();
    if (fd_ >= 0) close(fd_);
  }

  int AdapterRows() const override { return adapterRows_; }
  // A terminal that has gone away is not waited on: it would be readable,
  // at its end, forever.
  int WaitFd() override { return attached_ && !gone_ ? fd_ : -1; }

  void Attach(pc::Machine& m) override {
    if (attached_ || restored_) return;
    machine_ = &m;
    UseUtf8CharacterType();
    out_ = fdopen(dup(fd_), "w");
    in_ = fdopen(dup(fd_), "r");
    if (!out_ || !in_) return;

    // ncurses takes over the signals it finds at their defaults; the
    // program's own handling of them stays as it is.
    const int kSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGTSTP, SIGWINCH, SIGCONT, SIGTTIN, SIGTTOU};
    struct sigaction keep[std::size(kSignals)];
    for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], nullptr, &keep[i]);
    screen_ = newterm(term_.c_str(), out_, in_);
    for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &keep[i], nullptr);
    if (!screen_) return;
    set_term(screen_);

    gEmergencyFd = fd_;
    gEmergencyTermios = saved_;
    gEmergencyArmed = 1;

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
    attached_ = true;
    lastSize_ = RedrawPacer::Clock::now();
    Draw(true);
  }

  void Restore(pc::Machine& m) override {
    if (restored_) return;
    restored_ = true;
    if (!attached_) {
      if (screen_) EndCurses();
      return;
    }
    EndCurses();
    tcsetattr(fd_, TCSADRAIN, &saved_);
    WriteAll(fd_, "\x1b[0m");
    WriteAll(fd_, FinalScreenText(m));
  }

  void OnIdle() override {
    if (!attached_ || restored_ || gone_) return;
    ReadKeys();
    auto now = RedrawPacer::Clock::now();
    if (now - lastSize_ >= std::chrono::milliseconds(250)) {
      lastSize_ = now;
      CheckSize();
    }
    Draw(false);
  }

  void Refresh(pc::Machine&) override {
    if (attached_ && !restored_ && !gone_) Draw(false);
  }

 private:
  void EndCurses() {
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
    attached_ = false;
    gEmergencyArmed = 0;
  }

  void ReadKeys() {
    std::vector<PcKey> keys;
    for (;;) {
      struct pollfd p {fd_, POLLIN, 0};
      if (poll(&p, 1, 0) <= 0) break;
      if (!(p.revents & POLLIN)) {
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) gone_ = true;
        break;
      }
      char buf[256];
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) break;
      if (n <= 0) {
        gone_ = true;  // the terminal hung up (end of file or EIO)
        break;
      }
      decoder_.Feed(std::string_view(buf, static_cast<std::size_t>(n)), keys);
      lastByte_ = RedrawPacer::Clock::now();
    }
    if (decoder_.Waiting() &&
        RedrawPacer::Clock::now() - lastByte_ >= std::chrono::milliseconds(kEscTimeoutMs)) {
      decoder_.Flush(keys);
    }
    for (const PcKey& k : keys) {
      if (Tracing(TraceCategory::kKeys))
        HostTrace(TraceCategory::kKeys, "sysop key: character " + std::to_string(k.ch) + ", scan code " +
                                            std::to_string(k.scan));
      machine_->keyboard().Push(k.ch, k.scan);
    }
  }

  void CheckSize() {
    struct winsize ws {};
    if (ioctl(fd_, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return;
    if (ws.ws_row != LINES || ws.ws_col != COLS) {
      resizeterm(ws.ws_row, ws.ws_col);
      clearok(curscr, TRUE);
      Draw(true);
    }
  }

  short Pair(int fg, int bg) {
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

  void Draw(bool force) {
    const pc::VideoState v = machine_->video().State();
    const int rows = std::min(v.rows, pc::kMaxRows);
    const uint8_t* cells = machine_->memory().Ptr(v.segment, 0);
    const std::size_t bytes = static_cast<std::size_t>(rows) * pc::kColumns * 2;
    const bool same = !force && shown_.size() == bytes && std::memcmp(shown_.data(), cells, bytes) == 0 &&
                      v.refreshOn == shownState_.refreshOn && v.blinkMode == shownState_.blinkMode &&
                      v.cursorShape == shownState_.cursorShape && v.cursorCol == shownState_.cursorCol &&
                      v.cursorRow == shownState_.cursorRow && v.rows == shownState_.rows;
    if (same) return;
    const auto now = RedrawPacer::Clock::now();
    if (!force && !pacer_.Due(now)) return;
    pacer_.Drawn(now);
    shown_.assign(cells, cells + bytes);
    shownState_ = v;

    if (!v.refreshOn) {
      // The blanker: video memory keeps its text, the screen shows none.
      erase();
      curs_set(0);
      wnoutrefresh(stdscr);
      doupdate();
      return;
    }
    const int showRows = std::min(rows, LINES);
    const int showCols = std::min(pc::kColumns, COLS);
    for (int row = 0; row < showRows; ++row) {
      for (int col = 0; col < showCols; ++col) {
        const uint8_t ch = cells[(row * pc::kColumns + col) * 2];
        const uint8_t attr = cells[(row * pc::kColumns + col) * 2 + 1];
        wchar_t glyph[2] = {static_cast<wchar_t>(Cp437ToUnicode(ch)), 0};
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
    const bool cursorShown = CursorVisible(v.cursorShape) && v.cursorRow < showRows && v.cursorCol < showCols;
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

  int fd_;
  std::string term_;
  struct termios saved_;
  int adapterRows_;
  pc::Machine* machine_ = nullptr;
  FILE* out_ = nullptr;
  FILE* in_ = nullptr;
  SCREEN* screen_ = nullptr;
  bool attached_ = false;
  bool restored_ = false;
  bool gone_ = false;
  int colours_ = 0;
  std::map<int, short> pairs_;
  int nextPair_ = 1;
  std::vector<uint8_t> shown_;
  pc::VideoState shownState_;
  RedrawPacer pacer_;
  TerminalKeyDecoder decoder_;
  RedrawPacer::Clock::time_point lastByte_{};
  RedrawPacer::Clock::time_point lastSize_{};
};

// The controlling terminal, checked as far as it can be before it is taken.
std::unique_ptr<SysopConsole> OpenTty(std::string& error) {
  const char* term = std::getenv("TERM");
  if (!term || !*term) {
    error = "TERM is not set";
    return nullptr;
  }
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = std::string("cannot open /dev/tty: ") + std::strerror(errno);
    return nullptr;
  }
  struct termios saved;
  if (tcgetattr(fd, &saved) != 0) {
    error = std::string("/dev/tty is no terminal: ") + std::strerror(errno);
    close(fd);
    return nullptr;
  }
  // Only the terminfo entry is looked up here; the terminal is not touched.
  TERMINAL* keep = cur_term;
  int status = 0;
  if (setupterm(term, fd, &status) != OK) {
    error = std::string("no terminfo entry for TERM=") + term;
    set_curterm(keep);
    close(fd);
    return nullptr;
  }
  del_curterm(cur_term);
  set_curterm(keep);
  const int rows = TerminalLines(fd) >= 50 ? 50 : 25;
  return std::make_unique<TtyConsole>(fd, term, saved, rows);
}

}  // namespace

void EmergencyRestoreTerminal() {
  if (!gEmergencyArmed) return;
  tcsetattr(gEmergencyFd, TCSANOW, &gEmergencyTermios);
  static const char kReset[] = "\x1b[?1049l\x1b[0m\x1b[?25h";
  ssize_t n = write(gEmergencyFd, kReset, sizeof kReset - 1);
  (void)n;
}

std::unique_ptr<SysopConsole> MakeSysopConsole(const std::string& setting, bool stdioCarriesCaller,
                                               std::string& error) {
  if (setting == "none") return std::make_unique<HeadlessConsole>();
  if (setting == "tty") return OpenTty(error);
  if (!setting.empty()) {
    error = "\"" + setting + "\" is neither tty nor none";
    return nullptr;
  }
  if (stdioCarriesCaller || !isatty(STDOUT_FILENO)) return std::make_unique<HeadlessConsole>();
  std::string ignored;
  auto tty = OpenTty(ignored);
  if (tty) return tty;
  return std::make_unique<HeadlessConsole>();
}

}  // namespace host
