#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/line_kinds.h"

namespace host {

namespace {

// The device's modem lines, and its settings as found, given back at the end
// (without hang-up on close: the BBS keeps the call).
class TtyModem : public ModemLines {
 public:
  TtyModem(int fd, const termios& saved) : fd_(fd), saved_(saved) {}
  ~TtyModem() override {
    saved_.c_cflag &= static_cast<tcflag_t>(~HUPCL);
    tcsetattr(fd_, TCSANOW, &saved_);
    close(fd_);
  }
  bool Get(bool& dcd, bool& ri, bool& cts) override {
    int bits = 0;
    if (ioctl(fd_, TIOCMGET, &bits) != 0) return false;
    dcd = bits & TIOCM_CAR;
    ri = bits & TIOCM_RNG;
    cts = bits & TIOCM_CTS;
    return true;
  }
  bool SetDtr(bool on) override {
    int bit = TIOCM_DTR;
    return ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) == 0;
  }

 private:
  int fd_;
  termios saved_;
};

}  // namespace

std::shared_ptr<StreamLine> OpenTtyLine(const std::string& path, std::string& error, CharsetMode charset) {
  const std::string what = "tty:" + path;
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  termios saved{};
  if (!isatty(fd) || tcgetattr(fd, &saved) != 0) {
    close(fd);
    error = path + " is not a serial device";
    return nullptr;
  }
  termios raw = saved;
  cfmakeraw(&raw);
  // Carrier is read from the modem lines, so reads go on without it; and
  // closing must not drop DTR.
  raw.c_cflag |= CLOCAL | CREAD;
  raw.c_cflag &= static_cast<tcflag_t>(~HUPCL);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &raw) != 0) {
    error = "cannot set " + path + " to raw mode: " + std::strerror(errno);
    close(fd);
    return nullptr;
  }
  StreamOptions o;
  o.name = what;
  o.readFd = o.writeFd = fd;
  o.ownFds = false;  // the modem closes it, after giving the settings back
  o.hangUp = HangUpBy::kDtr;
  o.charset = charset;
  o.modem = std::make_unique<TtyModem>(fd, saved);
  return std::make_shared<StreamLine>(std::move(o));
}

}  // namespace host
