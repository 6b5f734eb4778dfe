#include "host/host_log.h"
#include "host/sysop_console.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <term.h>
#undef lines
#undef columns

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "host/curses_screen.h"
#include "host/screen_render.h"
#include "host/terminal_keys.h"
#include "pc/keyboard.h"
#include "pc/video.h"

namespace host {
namespace {

// What the emergency restore writes back; set while a console holds the tty.
int gEmergencyFd = -1;
struct termios gEmergencyTermios;
volatile sig_atomic_t gEmergencyArmed = 0;

// Carries on after a short write or an interrupted call; on any other error the rest of the text
// is dropped.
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
      : fd_(fd), term_(std::move(term)), saved_(saved), adapterRows_(adapterRows), keys_(fd) {}
  ~TtyConsole() override {
    if (!restored_) EndCurses();
    if (fd_ >= 0) close(fd_);
  }

  int AdapterRows() const override { return adapterRows_; }
  // A terminal that has gone away is not waited on: it would be readable,
  // at its end, forever.
  int WaitFd() override { return attached_ && !gone_ ? fd_ : -1; }

  void Attach(pc::Machine& m) override {
    if (restored_) return;
    // The machine that showed the wait for a caller gives way to the door's.
    if (attached_) {
      machine_ = &m;
      Draw(true);
      return;
    }
    machine_ = &m;
    if (!screen_.Start(fd_, term_)) return;
    gEmergencyFd = fd_;
    gEmergencyTermios = saved_;
    gEmergencyArmed = 1;
    attached_ = true;
    Draw(true);
  }

  void Restore(pc::Machine& m) override {
    if (restored_) return;
    restored_ = true;
    // EndCurses clears attached_, so its value is saved first; a terminal that was never taken
    // gets no text.
    const bool attached = attached_;
    EndCurses();
    if (!attached) return;
    tcsetattr(fd_, TCSADRAIN, &saved_);
    WriteAll(fd_, "\x1b[0m");
    WriteAll(fd_, FinalScreenText(m));
  }

  void OnIdle() override {
    if (!attached_ || restored_ || gone_) return;
    std::vector<PcKey> keys;
    // Keys that arrived before the terminal went away are still pressed below.
    if (!keys_.Read(keys)) gone_ = true;
    PressSysopKeys(*machine_, keys, "sysop key");
    if (gone_) return;
    // SIGWINCH wakes the idler; one ioctl per wake-up is cheaper than a timer.
    if (screen_.FollowSize()) Draw(true);
    Draw(false);
  }

  uint32_t DueInMs() override {
    if (!attached_ || restored_ || gone_) return pc::kIdleForever;
    // A lone ESC becomes the Esc key once no byte follows in time; a change
    // the pacing held back is drawn when the pacing lets it.
    uint32_t due = keys_.DueInMs();
    if (heldBack_) {
      const auto left = pacer_.Left(RedrawPacer::Clock::now());
      // Rounded up so the wake-up does not come just before the redraw is due: 3.2 ms left gives
      // 4.
      due = std::min(due, static_cast<uint32_t>(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
    }
    return due;
  }

  void Refresh(pc::Machine&) override {
    if (attached_ && !restored_ && !gone_) Draw(false);
  }

 private:
  void EndCurses() {
    screen_.End();
    attached_ = false;
    gEmergencyArmed = 0;
  }

  void Draw(bool force) {
    ScreenImage image = CaptureScreen(*machine_);
    // Cleared before the comparison: a screen that has changed back to what is shown needs no
    // later wake-up.
    heldBack_ = false;
    if (!force && SameScreen(image, shown_)) return;
    const auto now = RedrawPacer::Clock::now();
    if (!force && !pacer_.Due(now)) {
      heldBack_ = true;
      return;
    }
    pacer_.Drawn(now);
    // Updated only when really drawn, so a change held back still differs from shown_ at the next
    // call.
    shown_ = std::move(image);
    screen_.Draw(shown_);
  }

  int fd_;
  std::string term_;
  struct termios saved_;
  int adapterRows_;
  pc::Machine* machine_ = nullptr;
  CursesScreen screen_;
  bool attached_ = false;
  bool restored_ = false;
  bool gone_ = false;
  ScreenImage shown_;
  RedrawPacer pacer_;
  TerminalKeyReader keys_;
  bool heldBack_ = false;  // the screen changed, the pacing held the redraw back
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
  // setupterm made its own entry the current one; it is freed and the earlier one put back,
  // leaving curses to start afresh in Attach.
  del_curterm(cur_term);
  set_curterm(keep);
  // A terminal of 60 lines gives 50 rows and one of 49 gives 25, as does an unknown size, reported
  // as 0.
  const int rows = TerminalLines(fd) >= 50 ? 50 : 25;
  // The console now owns the descriptor and closes it in its destructor.
  return std::make_unique<TtyConsole>(fd, term, saved, rows);
}

}  // namespace

void PressSysopKeys(pc::Machine& m, const std::vector<PcKey>& keys, const char* from) {
  for (const PcKey& k : keys) {
    if (Tracing(TraceCategory::kKeys))
      HostTrace(TraceCategory::kKeys,
                std::string(from) + ": character " + std::to_string(k.ch) + ", scan code " + std::to_string(k.scan));
    m.keyboard().Push(k.ch, k.scan);
  }
}

// Uses only tcsetattr and write, which POSIX permits in a signal handler. The sequence leaves the
// alternate screen, resets the colours and shows the cursor.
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
  // Without an explicit setting a terminal that cannot be opened is no failure, so the reason is
  // dropped and the console runs headless.
  std::string ignored;
  auto tty = OpenTty(ignored);
  if (tty) return tty;
  return std::make_unique<HeadlessConsole>();
}

}  // namespace host
