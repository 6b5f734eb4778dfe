#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <memory>

#include "host/line_kinds.h"
#include "host/line_modem.h"
#include "host/line_stream.h"
#include "host/tty_raw.h"

namespace host {

namespace {

bool DeviceModemLines(int fd, int& bits) {
  // A pseudo-terminal has no modem: what it answers is not a carrier.
  return !IsPseudoTerminal(fd) && ioctl(fd, TIOCMGET, &bits) == 0;
}

// Set before a line opens (a test's fake modem), read on the door's thread
// and by the modem watch, which takes its own copy.
ModemLinesReader gModemLines = &DeviceModemLines;

// A serial device in raw mode. DCD, RI and CTS come from its modem lines
// when it has them (a pseudo-terminal has none), and the door's DTR goes to
// them; its settings as found are given back at the end, without hang-up on
// close: the BBS keeps the call.
class TtyLine final : public StreamLine {
 public:
  static constexpr auto kModemPoll = std::chrono::milliseconds(20);

  TtyLine(int fd, std::string name, const termios& saved, CharsetMode charset, bool hasModem, unsigned bitsPerSecond)
      : StreamLine({.name = std::move(name),
                    .readFd = fd,
                    .writeFd = fd,
                    .chain = ConnectionChain(false, charset),
                    .sendsWithoutCarrier = hasModem,
                    .bitsPerSecond = bitsPerSecond}),
        fd_(fd), saved_(saved), hasModem_(hasModem) {
    bool dcd, ri, cts;
    if (hasModem_ && GetModemLines(dcd, ri, cts)) {
      modemDcd_ = dcd;
      modemRi_ = ri;
      modemCts_ = cts;
      watch_ = std::make_unique<ModemWatch>(
          [fd, read = gModemLines] {
            int bits = 0;
            return read(fd, bits) ? bits & (TIOCM_CAR | TIOCM_RNG | TIOCM_CTS) : -1;
          },
          kModemPoll);
    }
  }
  ~TtyLine() override {
    watch_.reset();
    saved_.c_cflag &= static_cast<tcflag_t>(~HUPCL);
    tcsetattr(fd_, TCSANOW, &saved_);
    close(fd_);
  }

  bool Dcd() override { return StreamLine::Dcd() && (!hasModem_ || modemDcd_); }
  bool Ri() override { return hasModem_ && modemRi_; }
  bool Cts() override {
    // A modem without carrier still asserts CTS: the door's bytes (its
    // commands) go to it without a wait.
    const bool room = StreamLine::Cts();
    return hasModem_ ? modemCts_ && room : room;
  }

 private:
  bool DtrTakenByModem(bool on) override {
    int bit = TIOCM_DTR;
    return hasModem_ && ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) == 0;
  }

  void KindWaits(std::vector<pollfd>& fds) override {
    if (watch_) fds.push_back({watch_->EventFd(), POLLIN, 0});
  }

  std::size_t KindUnsent() override {
    int n = 0;
    return ioctl(fd_, TIOCOUTQ, &n) == 0 && n > 0 ? static_cast<std::size_t>(n) : 0;
  }

  void KindReady(const pollfd* fds, std::size_t n) override {
    if (!watch_ || n == 0 || !(fds[0].revents & POLLIN)) return;
    watch_->Take();
    bool dcd, ri, cts;
    if (!hasModem_ || !GetModemLines(dcd, ri, cts)) return;
    modemDcd_ = dcd;
    modemRi_ = ri;
    modemCts_ = cts;
    StatusMaybeChanged();
  }

  // False when the device has none.
  bool GetModemLines(bool& dcd, bool& ri, bool& cts) const {
    int bits = 0;
    if (!gModemLines(fd_, bits)) return false;
    dcd = bits & TIOCM_CAR;
    ri = bits & TIOCM_RNG;
    cts = bits & TIOCM_CTS;
    return true;
  }

  const int fd_;
  termios saved_;
  const bool hasModem_;
  bool modemDcd_ = false, modemRi_ = false, modemCts_ = false;
  std::unique_ptr<ModemWatch> watch_;
};

}  // namespace

unsigned TtyBitsPerSecond(speed_t speed) {
  struct Rate {
    speed_t code;
    unsigned bits;
  };
  static constexpr Rate kRates[] = {
      {B50, 50},         {B75, 75},         {B110, 110},       {B134, 134},       {B150, 150},
      {B200, 200},       {B300, 300},       {B600, 600},       {B1200, 1200},     {B1800, 1800},
      {B2400, 2400},     {B4800, 4800},     {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
      {B57600, 57600},   {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600},
  };
  for (const Rate& r : kRates)
    if (r.code == speed) return r.bits;
  // B0 (a line set to hang up) and any other: a pseudo-terminal's default.
  return 38400;
}

void SetModemLinesReader(ModemLinesReader reader) { gModemLines = reader ? reader : &DeviceModemLines; }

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
  int bits = 0;
  const bool hasModem = gModemLines(fd, bits);
  return StreamLine::Make<TtyLine>(fd, what, saved, charset, hasModem, TtyBitsPerSecond(cfgetospeed(&raw)));
}

}  // namespace host
