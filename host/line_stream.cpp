#include "host/line_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/host_log.h"

namespace host {

namespace {

using Clock = std::chrono::steady_clock;

// SIGHUP: a flag, and an eventfd every line thread watches.
std::atomic<bool> g_signalHangUp{false};
std::atomic<int> g_signalFd{-1};

int SignalFd() {
  static const int fd = [] {
    int f = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    g_signalFd.store(f);
    return f;
  }();
  return fd;
}

bool IsSocket(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

int SetNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0 && !(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  return flags;
}

int MsUntil(Clock::time_point t, Clock::time_point now) {
  if (t <= now) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(t - now).count());
}

}  // namespace

StreamLine::StreamLine(StreamOptions options)
    : pc::LineEnd(4096), o_(std::move(options)), connected_(o_.connected),
      codec_(o_.telnet && o_.charset == LineCharset::Mode::kAuto), charset_(o_.charset) {
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  SignalFd();
  if (o_.readFd >= 0) savedReadFlags_ = SetNonBlocking(o_.readFd);
  if (o_.writeFd >= 0 && o_.writeFd != o_.readFd) savedWriteFlags_ = SetNonBlocking(o_.writeFd);
  if (o_.listenFd >= 0) SetNonBlocking(o_.listenFd);
  if (o_.modem) {
    bool dcd, ri, cts;
    hasModem_ = o_.modem->Get(dcd, ri, cts);
    if (hasModem_) {
      modemDcd_ = dcd;
      modemRi_ = ri;
      modemCts_ = cts;
    }
  }
  if (o_.telnet && connected_) codec_.Start(wire_);
  negotiatedBy_ = Clock::now() + kNegotiationWait;
  wireBytes_ = wire_.size();
  lastCts_ = Cts();
  lastDcd_ = Dcd();
  lastRi_ = Ri();
  thread_ = std::thread([this] { Run(); });
}

StreamLine::~StreamLine() {
  if (idler_) idler_->Remove(this);
  stopping_ = true;
  Wake();
  if (thread_.joinable()) thread_.join();
  if (knockFd_ >= 0) close(knockFd_);
  if (o_.listenFd >= 0) close(o_.listenFd);
  if (o_.readFd >= 0 && savedReadFlags_ >= 0) fcntl(o_.readFd, F_SETFL, savedReadFlags_);
  if (o_.writeFd >= 0 && o_.writeFd != o_.readFd && savedWriteFlags_ >= 0)
    fcntl(o_.writeFd, F_SETFL, savedWriteFlags_);
  if (o_.ownFds) {
    if (o_.readFd >= 0) close(o_.readFd);
    if (o_.writeFd >= 0 && o_.writeFd != o_.readFd) close(o_.writeFd);
  }
  if (wakeFd_ >= 0) close(wakeFd_);
}

void StreamLine::HangUpAllFromSignal() {
  g_signalHangUp.store(true);
  int fd = g_signalFd.load();
  if (fd >= 0) {
    uint64_t one = 1;
    ssize_t n = write(fd, &one, sizeof one);
    (void)n;
  }
}

bool StreamLine::HungUpBySignal() { return g_signalHangUp.load(); }

void StreamLine::AttachIdler(std::shared_ptr<HostIdler> idler) {
  if (idler_) idler_->Remove(this);
  idler_ = std::move(idler);
  if (idler_) idler_->Add(this);
}

void StreamLine::Wake() {
  uint64_t one = 1;
  ssize_t n = write(wakeFd_, &one, sizeof one);
  (void)n;
}

// --- The PC's side ---

void StreamLine::Transmit(uint8_t b) {
  if (!Dcd()) return;
  bool kick = false;
  {
    std::lock_guard lock(outMu_);
    if (OutputWaiting() >= kHardLimit) return;
    // The first byte sets the line thread's timer; a full buffer goes at once.
    if (out_.empty()) {
      outSince_ = Clock::now();
      kick = true;
    }
    out_.push_back(static_cast<char>(b));
    outBytes_ = out_.size();
    if (out_.size() >= kFlushBytes && !kicked_) kick = kicked_ = true;
  }
  if (kick) Wake();
}

void StreamLine::SetDtr(bool on) {
  const bool was = Dtr();
  pc::LineEnd::SetDtr(on);
  if (was == on) return;
  if (o_.hangUp == HangUpBy::kDtr && o_.modem && o_.modem->SetDtr(on)) return;  // the modem hangs up
  if (!on) {
    hangUp_ = true;
    Wake();
  }
}

bool StreamLine::Dcd() {
  if (g_signalHangUp.load() || hangUp_.load()) return false;
  if (hasModem_) return modemDcd_.load() && connected_.load();
  return connected_.load();
}

bool StreamLine::Ri() { return hasModem_ ? modemRi_.load() : ringing_.load(); }

bool StreamLine::Cts() {
  // Without a caller there is no back-pressure: as a modem without carrier
  // still asserts CTS, the door's bytes go (to nowhere) without a wait.
  if (!Dcd()) return hasModem_ ? modemCts_.load() : true;
  if (OutputWaiting() >= kHighWater) return false;
  return hasModem_ ? modemCts_.load() : true;
}

std::size_t StreamLine::OutputWaiting() { return outBytes_.load() + wireBytes_.load(); }

void StreamLine::FlushOutput() {
  flushNow_ = true;
  Wake();
}

void StreamLine::OnIdle() {
  // Nothing to do unless the door left bytes that wait for their flush.
  bool waiting;
  {
    std::lock_guard lock(outMu_);
    waiting = !out_.empty();
  }
  if (waiting) FlushOutput();
}

// --- The line thread ---

bool StreamLine::TakeOutput(bool now) {
  if (o_.telnet && !codec_.state().binaryAnswered && Clock::now() < negotiatedBy_) return false;
  if (charset_.Holding()) return false;
  // The door's next bytes go into the buffer this batch came in, already
  // grown: a screen is not appended a byte at a time into a fresh string.
  std::string& take = taken_;
  take.clear();
  {
    std::lock_guard lock(outMu_);
    if (out_.empty()) return false;
    if (!now && out_.size() < kFlushBytes && Clock::now() - outSince_ < kFlushAge) return false;
    take.swap(out_);
    kicked_ = false;
    charset_.Out(take);
    if (o_.telnet)
      codec_.Encode(reinterpret_cast<const uint8_t*>(take.data()), take.size(), wire_);
    else
      wire_ += take;
    // Both counts change under the lock, so the sum never dips in between.
    wireBytes_ = wire_.size();
    outBytes_ = 0;
  }
  // A batch that grew while the caller did not read is not kept for ever.
  if (take.capacity() > 4 * kFlushBytes) std::string().swap(take);
  return true;
}

void StreamLine::WriteSome() {
  wantWrite_ = false;
  while (!wire_.empty()) {
    ssize_t n = IsSocket(o_.writeFd) ? send(o_.writeFd, wire_.data(), wire_.size(), MSG_NOSIGNAL)
                                     : write(o_.writeFd, wire_.data(), wire_.size());
    if (n > 0) {
      if (Tracing(TraceCategory::kLine))
        HostTrace(TraceCategory::kLine, o_.name + " sent " + std::to_string(n) + " bytes " +
                                            TraceBytes(reinterpret_cast<const uint8_t*>(wire_.data()),
                                                       static_cast<std::size_t>(n)));
      wire_.erase(0, static_cast<std::size_t>(n));
      wireBytes_ = wire_.size();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      wantWrite_ = true;
      return;
    }
    HostTrace(TraceCategory::kLine, o_.name + ": write failed: " + std::string(std::strerror(errno)));
    Lost();
    return;
  }
}

void StreamLine::ReadSome() {
  uint8_t buf[4096];
  ssize_t n = read(o_.readFd, buf, sizeof buf);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (n <= 0) {
    HostTrace(TraceCategory::kLine, o_.name + (n == 0 ? std::string(": end of input") : ": read failed: " +
                                                           std::string(std::strerror(errno))));
    Lost();
    return;
  }
  if (Tracing(TraceCategory::kLine))
    HostTrace(TraceCategory::kLine, o_.name + " received " + std::to_string(n) + " bytes " +
                                        TraceBytes(buf, static_cast<std::size_t>(n)));
  if (hangUp_ || g_signalHangUp) return;  // carrier is gone: the bytes are not for the door
  if (o_.telnet) {
    decoded_.clear();
    codec_.Decode(buf, static_cast<std::size_t>(n), decoded_, wire_);
    ForDoor(decoded_.data(), decoded_.size());
  } else {
    ForDoor(buf, static_cast<std::size_t>(n));
  }
  wireBytes_ = wire_.size();  // answers to negotiation
}

void StreamLine::Lost() {
  if (!connected_) return;
  HostTrace(TraceCategory::kLine, o_.name + ": carrier lost");
  connected_ = false;
  charset_.HangUp();
  incoming_.clear();
  wire_.clear();
  wireBytes_ = 0;
  {
    std::lock_guard lock(outMu_);
    out_.clear();
    outBytes_ = 0;
  }
}

void StreamLine::CloseConnection() {
  switch (o_.hangUp) {
    case HangUpBy::kClosing:
      if (IsSocket(o_.readFd)) shutdown(o_.readFd, SHUT_RDWR);
      break;
    case HangUpBy::kStdio: {
      for (int fd : {o_.readFd, o_.writeFd})
        if (fd >= 0 && IsSocket(fd)) shutdown(fd, SHUT_RDWR);
      // A pipe or terminal is let go by putting /dev/null in its place.
      int null = open("/dev/null", O_RDWR | O_CLOEXEC);
      if (null >= 0) {
        if (o_.readFd >= 0) dup2(null, o_.readFd);
        if (o_.writeFd >= 0) dup2(null, o_.writeFd);
        close(null);
      }
      savedReadFlags_ = savedWriteFlags_ = -1;
      break;
    }
    case HangUpBy::kDtr:
      break;  // a device without modem lines: nothing more to drop
  }
  Lost();
}

void StreamLine::AcceptKnock() {
  int fd = accept4(o_.listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return;
  if (knockFd_ >= 0) {
    // One caller rings at a time; the next is told at once.
    ssize_t n = send(fd, kLocalUseText, std::char_traits<char>::length(kLocalUseText), MSG_NOSIGNAL);
    (void)n;
    close(fd);
    return;
  }
  knockFd_ = fd;
  knockSince_ = Clock::now();
}

void StreamLine::EndKnock(bool tell) {
  if (knockFd_ < 0) return;
  if (tell) {
    ssize_t n = send(knockFd_, kLocalUseText, std::char_traits<char>::length(kLocalUseText), MSG_NOSIGNAL);
    (void)n;
  }
  close(knockFd_);
  knockFd_ = -1;
}

bool StreamLine::RingLevel(Clock::time_point now) const {
  if (knockFd_ < 0) return false;
  return (now - knockSince_) % kRingCycle < kRingOn;
}

void StreamLine::PollModem() {
  bool dcd, ri, cts;
  if (!o_.modem || !o_.modem->Get(dcd, ri, cts)) return;
  modemDcd_ = dcd;
  modemRi_ = ri;
  modemCts_ = cts;
}

void StreamLine::StatusMaybeChanged() {
  const bool cts = Cts(), dcd = Dcd(), ri = Ri();
  if (cts == lastCts_ && dcd == lastDcd_ && ri == lastRi_) return;
  lastCts_ = cts;
  lastDcd_ = dcd;
  lastRi_ = ri;
  NotifyStatus();
}

void StreamLine::Run() {
  const int signalFd = SignalFd();
  Clock::time_point deadline{};  // for the last flush, at hang-up or at the end
  bool closing = false;
  for (;;) {
    const auto now = Clock::now();
    if (g_signalHangUp && !signalSeen_) signalSeen_ = true;
    const bool ending = stopping_ || hangUp_;
    if (ending && deadline == Clock::time_point{}) deadline = now + kLastFlush;

    // Output taken and written in this pass waited too: a door that saw it
    // (CTS low, a flush) and went to sleep before this pass hears of it.
    bool took = false;
    if (connected_) {
      StepCharset(now);
      took = TakeOutput(flushNow_.exchange(false) || ending);
      if (!wire_.empty() && !wantWrite_) WriteSome();
    }
    // In local use the modem also says what a modem says at each ring, so a
    // driver that reads result codes sees the call as well as one that reads
    // RI; no caller's session takes it as input.
    const bool ring = RingLevel(now);
    if (ring && !ringSaid_ && !connected_) incoming_.insert(incoming_.end(), kRingText, kRingText + kRingTextLength);
    ringSaid_ = ring;
    // A door waiting for its output to be passed on hears that it has.
    const bool outputWaiting = OutputWaiting() > 0;
    if ((outputWasWaiting_ || took) && !outputWaiting) NotifyOutputDrained();
    outputWasWaiting_ = outputWaiting;
    if (!incoming_.empty()) {
      std::size_t n = Deliver(incoming_.data(), incoming_.size());
      incoming_.erase(incoming_.begin(), incoming_.begin() + static_cast<std::ptrdiff_t>(n));
    }
    Pump();  // the UART may have asked for the next byte
    if (knockFd_ >= 0 && now - knockSince_ >= kKnockHold) EndKnock(true);
    ringing_ = RingLevel(now);
    StatusMaybeChanged();

    if (ending) {
      bool drained = !connected_;
      if (!drained) {
        std::lock_guard lock(outMu_);
        drained = out_.empty() && wire_.empty();
      }
      // A hang-up closes the connection even when the caller already left,
      // so a half-closed one does not linger.
      if (hangUp_ && !closing && (drained || now >= deadline)) {
        closing = true;
        CloseConnection();
        StatusMaybeChanged();
      }
      if (stopping_ && (drained || now >= deadline)) break;
    }
    if (stopping_ && !connected_) break;

    // What to wait for.
    pollfd fds[6];
    nfds_t nfds = 0;
    fds[nfds++] = {wakeFd_, POLLIN, 0};
    const nfds_t signalAt = signalSeen_ ? 99 : nfds;
    if (!signalSeen_ && signalFd >= 0) fds[nfds++] = {signalFd, POLLIN, 0};
    nfds_t readAt = 99, writeAt = 99, listenAt = 99, knockAt = 99;
    if (connected_ && o_.readFd >= 0) {
      readAt = nfds;
      const bool room = incoming_.empty();
      fds[nfds++] = {o_.readFd, static_cast<short>(room ? POLLIN : (IsSocket(o_.readFd) ? POLLRDHUP : 0)), 0};
    }
    if (connected_ && wantWrite_) {
      writeAt = nfds;
      fds[nfds++] = {o_.writeFd, POLLOUT, 0};
    }
    if (o_.listenFd >= 0 && !connected_) {
      listenAt = nfds;
      fds[nfds++] = {o_.listenFd, POLLIN, 0};
    }
    if (knockFd_ >= 0) {
      knockAt = nfds;
      fds[nfds++] = {knockFd_, POLLIN, 0};
    }
    int timeout = -1;
    auto sooner = [&](int ms) {
      if (ms >= 0 && (timeout < 0 || ms < timeout)) timeout = ms;
    };
    {
      std::lock_guard lock(outMu_);
      if (!out_.empty() && connected_) {
        // Until the caller answers (a read wakes this wait), only the deadline counts.
        if (o_.telnet && !codec_.state().binaryAnswered && now < negotiatedBy_)
          sooner(MsUntil(negotiatedBy_, now));
        else if (!charset_.Holding())
          sooner(MsUntil(outSince_ + kFlushAge, now));
      }
    }
    if (connected_ && Dcd()) sooner(CharsetTimeout(now));
    if (o_.modem && hasModem_) sooner(static_cast<int>(kModemPoll.count()));
    if (knockFd_ >= 0) {
      const auto into = (now - knockSince_) % kRingCycle;
      sooner(MsUntil(now + (into < kRingOn ? kRingOn - into : kRingCycle - into), now));
      sooner(MsUntil(knockSince_ + kKnockHold, now));
    }
    if (ending && connected_) sooner(MsUntil(deadline, now));

    int r = poll(fds, nfds, timeout);
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) {
      PollModem();
      continue;
    }
    if (fds[0].revents & POLLIN) {
      uint64_t v;
      ssize_t n = read(wakeFd_, &v, sizeof v);
      (void)n;
    }
    if (signalAt != 99 && (fds[signalAt].revents & POLLIN)) signalSeen_ = true;
    if (readAt != 99) {
      const short ev = fds[readAt].revents;
      if (ev & POLLIN)
        ReadSome();
      else if (ev & (POLLHUP | POLLERR | POLLRDHUP))
        Lost();
    }
    if (writeAt != 99 && (fds[writeAt].revents & (POLLOUT | POLLERR | POLLHUP))) WriteSome();
    if (listenAt != 99 && (fds[listenAt].revents & POLLIN)) AcceptKnock();
    if (knockAt != 99 && (fds[knockAt].revents & (POLLIN | POLLHUP | POLLERR))) {
      uint8_t buf[256];
      ssize_t n = read(knockFd_, buf, sizeof buf);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) EndKnock(false);
    }
    PollModem();
  }
}

}  // namespace host
