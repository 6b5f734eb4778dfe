#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/line_kinds.h"
#include "host/line_stream.h"
#include "host/tty_raw.h"

namespace host {

namespace {

// A serial device in raw mode. DCD, RI and CTS come from its modem lines
// when it has them (a pseudo-terminal has none), and the door's DTR goes to
// them; its settings as found are given back at the end, without hang-up on
// close: the BBS keeps the call.
class TtyLine final : public StreamLine {
 public:
  static constexpr auto kModemPoll = std::chrono::milliseconds(20);

  TtyLine(int fd, std::string name, const termios& saved, CharsetMode charset)
      : StreamLine({.name = std::move(name), .readFd = fd, .writeFd = fd, .chain = ConnectionChain(false, charset)}),
        fd_(fd), saved_(saved) {
    bool dcd, ri, cts;
    // A pseudo-terminal has no modem: what it answers is not a carrier.
    hasModem_ = !IsPseudoTerminal(fd) && GetModemLines(dcd, ri, cts);
    if (hasModem_) {
      modemDcd_ = dcd;
      modemRi_ = ri;
      modemCts_ = cts;
    }
  }
  ~TtyLine() override {
    saved_.c_cflag &= static_cast<tcflag_t>(~HUPCL);
    tcsetattr(fd_, TCSANOW, &saved_);
    close(fd_);
  }

  bool Dcd() override { return StreamLine::Dcd() && (!hasModem_ || modemDcd_.load()); }
  bool Ri() override { return hasModem_ && modemRi_.load(); }
  bool Cts() override {
    // A modem without carrier still asserts CTS: the door's bytes go (to
    // nowhere) without a wait.
    const bool room = StreamLine::Cts();
    return hasModem_ ? modemCts_.load() && room : room;
  }

 private:
  bool DtrTakenByModem(bool on) override {
    int bit = TIOCM_DTR;
    return hasModem_ && ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) == 0;
  }

  void WatchAlso(PollSet& set, Clock::time_point) override {
    if (hasModem_) set.Sooner(static_cast<int>(kModemPoll.count()));
  }

  void AfterWait() override {
    bool dcd, ri, cts;
    if (!hasModem_ || !GetModemLines(dcd, ri, cts)) return;
    modemDcd_ = dcd;
    modemRi_ = ri;
    modemCts_ = cts;
  }

  // False when the device has none.
  bool GetModemLines(bool& dcd, bool& ri, bool& cts) const {
    int bits = 0;
    if (ioctl(fd_, TIOCMGET, &bits) != 0) return false;
    dcd = bits & TIOCM_CAR;
    ri = bits & TIOCM_RNG;
    cts = bits & TIOCM_CTS;
    return true;
  }

  const int fd_;
  termios saved_;
  bool hasModem_ = false;
  // Read by the door for every byte it sends, written by the line thread.
  alignas(64) std::atomic<bool> modemDcd_{false}, modemRi_{false}, modemCts_{false};
};

}  // namespace

std::shared_ptr<HostLine> OpenTtyLine(const std::string& path, std::string& error, CharsetMode charset) {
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
  return StreamLine::Launch<TtyLine>(fd, what, saved, charset);
}

}  // namespace host
