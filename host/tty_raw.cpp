#include "host/tty_raw.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "host/program.h"

namespace host {

namespace {

// stdio takes standard input and output, fd: one more: a few are plenty.
constexpr int kMaxTerminals = 4;

struct Taken {
  int fd = -1;  // our own descriptor of the terminal
  dev_t device = 0;
  termios modes{};
  std::atomic<bool> held{false};
};
Taken gTaken[kMaxTerminals];
std::atomic<int> gCount{0};

bool HeldAlready(dev_t device) {
  for (int i = 0; i < gCount.load(); ++i)
    if (gTaken[i].held.load() && gTaken[i].device == device) return true;
  return false;
}

}  // namespace

bool TakeTerminalRaw(int fd, std::string& error) {
  termios found{};
  struct stat st {};
  if (!isatty(fd) || fstat(fd, &st) != 0 || tcgetattr(fd, &found) != 0) return true;
  // Standard input and output on one terminal: its modes are kept once,
  // before either is changed.
  if (HeldAlready(st.st_rdev)) return true;
  const int slot = gCount.load();
  if (slot >= kMaxTerminals) {
    error = "too many terminals";
    return false;
  }
  const int own = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (own < 0) {
    error = std::string("cannot keep the terminal: ") + std::strerror(errno);
    return false;
  }
  termios raw = found;
  cfmakeraw(&raw);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  Taken& t = gTaken[slot];
  t.fd = own;
  t.device = st.st_rdev;
  t.modes = found;
  // Held before the change, so a crash in between gives back what was found.
  t.held.store(true);
  gCount.store(slot + 1);
  static const bool hooked = AtCrash(GiveTerminalsBack);
  (void)hooked;
  if (tcsetattr(own, TCSANOW, &raw) != 0) {
    error = std::string("cannot set the terminal to raw mode: ") + std::strerror(errno);
    if (t.held.exchange(false)) close(own);
    return false;
  }
  return true;
}

void GiveTerminalsBack() {
  for (int i = std::min(gCount.load(), kMaxTerminals) - 1; i >= 0; --i) {
    Taken& t = gTaken[i];
    if (!t.held.exchange(false)) continue;
    // At once: a caller who stopped reading must not hold the end.
    tcsetattr(t.fd, TCSANOW, &t.modes);
    close(t.fd);
  }
}

bool IsPseudoTerminal(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  // Linux: 136-143 the slaves of /dev/pts, 128-135 their masters, 2 and 3
  // the old BSD pairs.
  const unsigned m = major(st.st_rdev);
  return (m >= 128 && m <= 143) || m == 2 || m == 3;
}

}  // namespace host
