#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "host/line_kinds.h"
#include "host/line_stream.h"

namespace host {

namespace {

// A node in local use on a listening socket: no caller, no carrier. A caller
// who knocks makes the line ring for a while and is then turned away; one
// who knocks while another does is turned away at once.
class LocalUseLine final : public StreamLine {
 public:
  static constexpr auto kKnockHold = std::chrono::seconds(30);
  static constexpr auto kRingOn = std::chrono::seconds(2);
  static constexpr auto kRingCycle = std::chrono::seconds(6);
  // The modem's result code for a ring.
  static constexpr char kRingText[] = "\r\nRING\r\n";

  LocalUseLine(int listenFd, bool telnet, CharsetMode charset)
      : StreamLine({.name = "tcp", .chain = ConnectionChain(telnet, charset), .connected = false}),
        listenFd_(listenFd) {
    SetNonBlocking(listenFd_);
  }
  ~LocalUseLine() override {
    if (knockFd_ >= 0) close(knockFd_);
    close(listenFd_);
  }
  bool Ri() override { return ringing_; }

 private:
  void KindStep(Clock::time_point now) override {
    // The modem also says what a modem says at each ring, so a driver that
    // reads result codes sees the call as well as one that reads RI; no
    // caller's session takes it as input.
    const bool ring = RingLevel(now);
    if (ring && !ringSaid_) QueueForDoor(kRingText, sizeof kRingText - 1);
    ringSaid_ = ring;
    if (knockFd_ >= 0 && now - knockSince_ >= kKnockHold) EndKnock(true);
    ringing_ = RingLevel(now);
  }

  void KindWaits(std::vector<pollfd>& fds) override {
    fds.push_back({listenFd_, POLLIN, 0});
    if (knockFd_ >= 0) fds.push_back({knockFd_, POLLIN, 0});
  }

  void KindReady(const pollfd* fds, std::size_t n) override {
    // The knock first: a knock accepted now is read from the next wait on.
    if (n > 1 && fds[1].fd == knockFd_ && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) ReadKnock();
    if (n > 0 && (fds[0].revents & POLLIN)) AcceptKnock();
  }

  uint32_t KindDueInMs(Clock::time_point now) override {
    if (knockFd_ < 0) return pc::kIdleForever;
    // The ring's next edge, or the end of the hold.
    const auto into = (now - knockSince_) % kRingCycle;
    const auto edge = now + (into < kRingOn ? kRingOn - into : kRingCycle - into);
    const auto at = std::min(edge, knockSince_ + kKnockHold);
    return static_cast<uint32_t>(std::chrono::ceil<std::chrono::milliseconds>(std::max(at - now, Clock::duration{})).count());
  }

  static void Tell(int fd) {
    ssize_t n = send(fd, kLocalUseText, std::char_traits<char>::length(kLocalUseText), MSG_NOSIGNAL);
    (void)n;
  }

  void AcceptKnock() {
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    if (knockFd_ >= 0) {
      // One caller rings at a time; the next is told at once.
      Tell(fd);
      close(fd);
      return;
    }
    knockFd_ = fd;
    knockSince_ = Clock::now();
  }

  void ReadKnock() {
    uint8_t buf[256];
    ssize_t n = read(knockFd_, buf, sizeof buf);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) EndKnock(false);
  }

  void EndKnock(bool tell) {
    if (knockFd_ < 0) return;
    if (tell) Tell(knockFd_);
    close(knockFd_);
    knockFd_ = -1;
  }

  bool RingLevel(Clock::time_point now) const {
    if (knockFd_ < 0) return false;
    return (now - knockSince_) % kRingCycle < kRingOn;
  }

  const int listenFd_;
  int knockFd_ = -1;
  Clock::time_point knockSince_;
  bool ringSaid_ = false;  // RING went out for the ring now on
  bool ringing_ = false;
};

}  // namespace

std::shared_ptr<HostLine> ServeLocalUse(int listenFd, bool telnet, CharsetMode charset) {
  return StreamLine::Make<LocalUseLine>(listenFd, telnet, charset);
}

}  // namespace host
