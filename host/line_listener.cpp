#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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
  bool Ri() override { return ringing_.load(); }

 private:
  void BeforeDelivery(Clock::time_point now) override {
    // The modem also says what a modem says at each ring, so a driver that
    // reads result codes sees the call as well as one that reads RI; no
    // caller's session takes it as input.
    const bool ring = RingLevel(now);
    if (ring && !ringSaid_) QueueForDoor(kRingText, sizeof kRingText - 1);
    ringSaid_ = ring;
  }

  void AfterDelivery(Clock::time_point now) override {
    if (knockFd_ >= 0 && now - knockSince_ >= kKnockHold) EndKnock(true);
    ringing_ = RingLevel(now);
  }

  void WatchAlso(PollSet& set, Clock::time_point now) override {
    set.Add(listenFd_, POLLIN, [this](short ev) {
      if (ev & POLLIN) AcceptKnock();
    });
    if (knockFd_ < 0) return;
    set.Add(knockFd_, POLLIN, [this](short ev) {
      if (ev & (POLLIN | POLLHUP | POLLERR)) ReadKnock();
    });
    // The ring's next edge, and the end of the hold.
    const auto into = (now - knockSince_) % kRingCycle;
    set.SoonerAt(now + (into < kRingOn ? kRingOn - into : kRingCycle - into), now);
    set.SoonerAt(knockSince_ + kKnockHold, now);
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
  alignas(64) std::atomic<bool> ringing_{false};
};

}  // namespace

std::shared_ptr<HostLine> ServeLocalUse(int listenFd, bool telnet, CharsetMode charset) {
  return StreamLine::Launch<LocalUseLine>(listenFd, telnet, charset);
}

}  // namespace host
