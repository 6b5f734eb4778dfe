#include "host/line_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/host_log.h"
#include "pc/uart_registers.h"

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
  PublishModemLines();
  // Until the door first waits it reads no key and looks at nothing the
  // thread would bring, so a door that only shows its screen and ends never
  // pays for a thread.
  if (o_.threadAtFirstIdle)
    threadDeferred_ = true;
  else
    StartThread();
}

void StreamLine::StartThread() {
  threadDeferred_ = false;
  thread_ = std::thread([this] { Run(); });
}

void StreamLine::Stop() {
  // The last flush and the hang-up are the thread's, as for any line.
  if (threadDeferred_) StartThread();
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

namespace {

// A descriptor that stays readable once a signal handler wrote to it, for
// every wait that looks at it; both steps are async-signal-safe.
int StickyEventFd(std::atomic<int>& slot) {
  const int f = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  slot.store(f);
  return f;
}

void Poke(const std::atomic<int>& slot) {
  const int fd = slot.load();
  if (fd < 0) return;
  uint64_t one = 1;
  ssize_t n = write(fd, &one, sizeof one);
  (void)n;
}

}  // namespace

void StreamLine::HangUpAllFromSignal() {
  g_signalHangUp.store(true);
  Poke(g_signalFd);
}

bool StreamLine::HungUpBySignal() { return g_signalHangUp.load(); }

void StreamLine::TerminationFromSignal() { Poke(g_termFd); }

int StreamLine::TerminationFd() {
  static const int fd = StickyEventFd(g_termFd);
  return fd;
}

int StreamLine::SignalFd() {
  static const int fd = StickyEventFd(g_signalFd);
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

void StreamLine::WakeIfAsleep() {
  // After the change that needs the thread: it counts itself asleep before
  // it looks for work, so one of the two sees the other.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (asleep_.load(std::memory_order_relaxed)) Wake();
}

// --- The PC's side ---

// One thread at a time transmits (the one that writes the UART, the door's):
// the ring has one filling side.
void StreamLine::Transmit(uint8_t b) {
  const int lines = PublishedModemLines();
  // A hang-up signal counts at once, before the line thread publishes it.
  if (g_signalHangUp.load(std::memory_order_relaxed)) return;
  if (!(lines & pc::uart::kMsrDcd) && !(o_.sendsWithoutCarrier && connected_.load(std::memory_order_relaxed)))
    return;
  const std::size_t wire = wireBytes_.load(std::memory_order_acquire);
  // Acquire: the line thread has copied out the bytes it counted off.
  const std::size_t inRing = outCount_.load(std::memory_order_acquire);
  if (inRing + spillBytes_.load(std::memory_order_relaxed) + wire >= kHardLimit) return;
  // Once the ring was full, the bytes queue behind it until the line
  // thread has taken both.
  if (spilled_.load(std::memory_order_acquire) || inRing >= kRingBytes) {
    Spill(b);
    return;
  }
  ring_[ringHead_++ % kRingBytes] = static_cast<char>(b);
  const std::size_t before = outCount_.fetch_add(1, std::memory_order_acq_rel);
  // The rest is for a few bytes in a batch, out of line: the path of every
  // other byte makes no call and so keeps no frame.
  if (before == 0 || before + 1 == kFlushBytes || before + 1 + wire >= kHighWater) [[unlikely]]
    CountedAt(before, wire, lines);
}

void StreamLine::CountedAt(std::size_t before, std::size_t wire, int lines) {
  // The first byte sets the line thread's timer; a full batch goes at once.
  if (before == 0) {
    outSince_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    WakeIfAsleep();
  } else if (before + 1 == kFlushBytes) {
    WakeIfAsleep();
  }
  if (before + 1 + wire >= kHighWater && (lines & pc::uart::kMsrCts)) {
    // The line thread may not have seen CTS low: it tells the door of the
    // rise all the same.
    ctsDropped_.store(true);
    PublishModemLines();
  }
}

void StreamLine::Spill(uint8_t b) {
  std::lock_guard lock(outMu_);
  spill_.push_back(static_cast<char>(b));
  spillBytes_.store(spill_.size());
  spilled_.store(true, std::memory_order_release);
}

void StreamLine::SetDtr(bool on) {
  const bool was = Dtr();
  pc::LineEnd::SetDtr(on);
  if (was == on || DtrTakenByModem(on)) return;  // a modem hangs up by itself
  if (!on) {
    hangUp_ = true;
    PublishModemLines();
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

std::size_t StreamLine::OutputWaiting() {
  // The line thread adds to the wire count before it takes from the others,
  // so read in this order the sum never dips while bytes move.
  const std::size_t ring = outCount_.load(), spill = spillBytes_.load();
  return ring + spill + wireBytes_.load();
}

void StreamLine::FlushOutput() {
  flushNow_ = true;
  WakeIfAsleep();
}

void StreamLine::OnIdle() {
  // The deferred thread begins here, after the door wrote what it could.
  // What the caller sent or a hang-up before this first idle is the thread's
  // first work, before any of the door's output goes, as when it ran from
  // the start: the door then leaves the output to it.
  struct StartAfter {
    StreamLine* line;
    ~StartAfter() {
      if (line) line->StartThread();
    }
  } startAfter{threadDeferred_ ? this : nullptr};
  if (startAfter.line) {
    pollfd in{o_.readFd, POLLIN, 0};
    if (o_.readFd >= 0 && poll(&in, 1, 0) != 0) return;
  }
  // Nothing to do unless the door left bytes that wait for their flush.
  if (!OutputHeld()) return;
  // While the line thread waits, the door's thread writes them itself: the
  // door's last bytes need not wait for the line thread to be scheduled.
  std::unique_lock pass(passMu_, std::try_to_lock);
  if (!pass.owns_lock() || !connected_ || !TakeOutput(true)) {
    if (pass.owns_lock()) pass.unlock();
    FlushOutput();
    return;
  }
  if (!wantWrite_) WriteSome();
  // What is left the line thread writes, and tells of when it is gone.
  const bool drained = OutputWaiting() == 0;
  outputWasWaiting_ = !drained;
  pass.unlock();
  // The line thread plans its wait again: its timer for these bytes is moot,
  // and it may have a full socket to watch.
  Wake();
  // A door that waits for its flush hears that it is done.
  if (drained) NotifyOutputDrained();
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
    const std::size_t n = outCount_.load(std::memory_order_acquire);
    const bool spilled = spilled_.load(std::memory_order_relaxed);
    if (n == 0 && !spilled) return false;
    if (!now && !spilled && n < kFlushBytes && Clock::now() - OutSince() < kFlushAge) return false;
    const std::size_t at = ringTail_ % kRingBytes, first = std::min(n, kRingBytes - at);
    take.append(ring_.get() + at, first);
    take.append(ring_.get(), n - first);
    ringTail_ += n;
    // Bytes that came after the ring filled come after it.
    if (spilled) take += spill_;
    spill_.clear();
    charset_.Out(take);
    if (o_.telnet)
      codec_.Encode(reinterpret_cast<const uint8_t*>(take.data()), take.size(), wire_);
    else
      wire_ += take;
    // The wire count first, so the sum never dips in between.
    wireBytes_.store(wire_.size());
    spillBytes_.store(0);
    spilled_.store(false, std::memory_order_release);
    outCount_.fetch_sub(n, std::memory_order_acq_rel);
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
    const std::size_t n = outCount_.load(std::memory_order_acquire);
    ringTail_ += n;
    spill_.clear();
    spillBytes_ = 0;
    spilled_ = false;
    outCount_.fetch_sub(n, std::memory_order_acq_rel);
  }
  PublishModemLines();
}

void StreamLine::HangUpConnection() {
  DropConnection();
  Lost();
}

void StreamLine::StatusMaybeChanged() {
  if (ctsDropped_.exchange(false)) lastCts_ = false;
  const uint8_t lines = PublishModemLines();
  const bool cts = lines & pc::uart::kMsrCts, dcd = lines & pc::uart::kMsrDcd, ri = lines & pc::uart::kMsrRi;
  if (cts == lastCts_ && dcd == lastDcd_ && ri == lastRi_) return;
  lastCts_ = cts;
  lastDcd_ = dcd;
  lastRi_ = ri;
  NotifyStatus();
}

void StreamLine::Run() {
  // A name a sysop sees in top -H and ps -L, and the tests look for.
  const std::string name = ("line " + o_.name).substr(0, 15);
  pthread_setname_np(pthread_self(), name.c_str());
  std::unique_lock pass(passMu_);
  for (;;) {
    const auto now = Clock::now();
    if (g_signalHangUp && !signalSeen_) signalSeen_ = true;
    const bool ending = stopping_ || hangUp_;
    if (ending && lastFlushBy_ == Clock::time_point{}) lastFlushBy_ = now + kLastFlush;
    Step(now, ending);
    if (ending && LastFlushDone(now)) break;
    if (stopping_ && !connected_) break;
    // Asleep from here on, for a door that brings the first byte of a batch
    // or asks for a flush: what came before is in the plan.
    asleep_.store(true, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    PlanWait(now, ending);
    pass.unlock();
    const bool waited = poll_.Wait();
    pass.lock();
    asleep_.store(false, std::memory_order_relaxed);
    if (!waited) break;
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
  if (!drained) drained = !OutputHeld() && wire_.empty();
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
  if (OutputHeld() && connected_) {
    // Until the caller answers (a read wakes this wait), only the deadline counts.
    if (o_.telnet && !codec_.state().binaryAnswered && now < negotiatedBy_)
      poll_.SoonerAt(negotiatedBy_, now);
    else if (!charset_.Holding())
      poll_.SoonerAt(OutSince() + kFlushAge, now);
    // A full batch goes without a wait.
    if (outCount_.load() >= kFlushBytes || spilled_.load()) poll_.Sooner(0);
  }
  // So does a flush the door asked for since the last pass.
  if (connected_ && flushNow_.load()) poll_.Sooner(0);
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
