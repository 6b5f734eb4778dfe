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

// SIGHUP: a flag, and an eventfd every line thread watches.
std::atomic<bool> g_signalHangUp{false};
std::atomic<int> g_signalFd{-1};
std::atomic<int> g_termFd{-1};

bool IsSocket(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

StreamLine::StreamLine(StreamOptions options)
    : HostLine(4096), o_(std::move(options)), connected_(o_.connected),
      codec_(o_.telnet && o_.charset == LineCharset::Mode::kAuto), charset_(o_.charset) {
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  SignalFd();
  readIsSocket_ = o_.readFd >= 0 && IsSocket(o_.readFd);
  writeIsSocket_ = o_.writeFd >= 0 && IsSocket(o_.writeFd);
  if (o_.readFd >= 0) savedReadFlags_ = SetNonBlocking(o_.readFd);
  if (o_.writeFd >= 0 && o_.writeFd != o_.readFd) savedWriteFlags_ = SetNonBlocking(o_.writeFd);
  if (o_.telnet && connected_) codec_.Start(wire_);
  negotiatedBy_ = Clock::now() + kNegotiationWait;
  wireBytes_ = wire_.size();
}

StreamLine::~StreamLine() {
  if (wakeFd_ >= 0) close(wakeFd_);
}

void StreamLine::Start() {
  // The kind is whole now: its modem lines count.
  lastCts_ = Cts();
  lastDcd_ = Dcd();
  lastRi_ = Ri();
  thread_ = std::thread([this] { Run(); });
}

void StreamLine::Stop() {
  if (idler_) idler_->Remove(this);
  idler_.reset();
  stopping_ = true;
  Wake();
  if (thread_.joinable()) thread_.join();
  if (o_.readFd >= 0 && savedReadFlags_ >= 0) fcntl(o_.readFd, F_SETFL, savedReadFlags_);
  if (o_.writeFd >= 0 && o_.writeFd != o_.readFd && savedWriteFlags_ >= 0)
    fcntl(o_.writeFd, F_SETFL, savedWriteFlags_);
}

int StreamLine::SetNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0 && !(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  return flags;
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

void StreamLine::TerminationFromSignal() {
  int fd = g_termFd.load();
  if (fd >= 0) {
    uint64_t one = 1;
    ssize_t n = write(fd, &one, sizeof one);
    (void)n;
  }
}

int StreamLine::TerminationFd() {
  static const int fd = [] {
    int f = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    g_termFd.store(f);
    return f;
  }();
  return fd;
}

int StreamLine::SignalFd() {
  static const int fd = [] {
    int f = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    g_signalFd.store(f);
    return f;
  }();
  return fd;
}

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
  if (was == on || DtrTakenByModem(on)) return;  // a modem hangs up by itself
  if (!on) {
    hangUp_ = true;
    Wake();
  }
}

bool StreamLine::Dcd() {
  if (g_signalHangUp.load() || hangUp_.load()) return false;
  return connected_.load();
}

bool StreamLine::Cts() {
  // Without a caller there is no back-pressure: the door's bytes go (to
  // nowhere) without a wait.
  return !Dcd() || OutputWaiting() < kHighWater;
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
    ssize_t n = writeIsSocket_ ? send(o_.writeFd, wire_.data(), wire_.size(), MSG_NOSIGNAL)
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

void StreamLine::HangUpConnection() {
  DropConnection();
  Lost();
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
  for (;;) {
    const auto now = Clock::now();
    if (g_signalHangUp && !signalSeen_) signalSeen_ = true;
    const bool ending = stopping_ || hangUp_;
    if (ending && lastFlushBy_ == Clock::time_point{}) lastFlushBy_ = now + kLastFlush;
    Step(now, ending);
    if (ending && LastFlushDone(now)) break;
    if (stopping_ && !connected_) break;
    PlanWait(now, ending);
    if (!poll_.Wait()) break;
    poll_.Dispatch();
    AfterWait();
  }
}

void StreamLine::Step(Clock::time_point now, bool ending) {
  // Output taken and written in this pass waited too: a door that saw it
  // (CTS low, a flush) and went to sleep before this pass hears of it.
  bool took = false;
  if (connected_) {
    StepCharset(now);
    took = TakeOutput(flushNow_.exchange(false) || ending);
    if (!wire_.empty() && !wantWrite_) WriteSome();
  }
  BeforeDelivery(now);
  // A door waiting for its output to be passed on hears that it has.
  const bool outputWaiting = OutputWaiting() > 0;
  if ((outputWasWaiting_ || took) && !outputWaiting) NotifyOutputDrained();
  outputWasWaiting_ = outputWaiting;
  if (!incoming_.empty()) {
    std::size_t n = Deliver(incoming_.data(), incoming_.size());
    incoming_.erase(incoming_.begin(), incoming_.begin() + static_cast<std::ptrdiff_t>(n));
  }
  Pump();  // the UART may have asked for the next byte
  AfterDelivery(now);
  StatusMaybeChanged();
}

bool StreamLine::LastFlushDone(Clock::time_point now) {
  bool drained = !connected_;
  if (!drained) {
    std::lock_guard lock(outMu_);
    drained = out_.empty() && wire_.empty();
  }
  const bool due = drained || now >= lastFlushBy_;
  // A hang-up closes the connection even when the caller already left,
  // so a half-closed one does not linger.
  if (hangUp_ && !closing_ && due) {
    closing_ = true;
    HangUpConnection();
    StatusMaybeChanged();
  }
  return stopping_ && due;
}

void StreamLine::PlanWait(Clock::time_point now, bool ending) {
  poll_.Clear();
  poll_.Add(wakeFd_, POLLIN, [this](short ev) {
    if (!(ev & POLLIN)) return;
    uint64_t v;
    ssize_t n = read(wakeFd_, &v, sizeof v);
    (void)n;
  });
  if (!signalSeen_ && SignalFd() >= 0)
    poll_.Add(SignalFd(), POLLIN, [this](short ev) {
      if (ev & POLLIN) signalSeen_ = true;
    });
  if (connected_ && o_.readFd >= 0) {
    // With no room for more, only the caller's leaving is of interest.
    const short events = incoming_.empty() ? POLLIN : (readIsSocket_ ? POLLRDHUP : 0);
    poll_.Add(o_.readFd, events, [this](short ev) { OnReadable(ev); });
  }
  if (connected_ && wantWrite_)
    poll_.Add(o_.writeFd, POLLOUT, [this](short ev) {
      if (ev & (POLLOUT | POLLERR | POLLHUP)) WriteSome();
    });
  WatchAlso(poll_, now);
  {
    std::lock_guard lock(outMu_);
    if (!out_.empty() && connected_) {
      // Until the caller answers (a read wakes this wait), only the deadline counts.
      if (o_.telnet && !codec_.state().binaryAnswered && now < negotiatedBy_)
        poll_.SoonerAt(negotiatedBy_, now);
      else if (!charset_.Holding())
        poll_.SoonerAt(outSince_ + kFlushAge, now);
    }
  }
  if (connected_ && Dcd()) poll_.Sooner(CharsetTimeout(now));
  if (ending && connected_) poll_.SoonerAt(lastFlushBy_, now);
}

void StreamLine::OnReadable(short revents) {
  if (revents & POLLIN)
    ReadSome();
  else if (revents & (POLLHUP | POLLERR | POLLRDHUP))
    Lost();
}

}  // namespace host
