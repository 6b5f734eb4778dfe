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
    : HostLine(4096), o_(std::move(options)), connected_(o_.connected), chain_(std::move(o_.chain)) {
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  SignalFd();
  readIsSocket_ = o_.readFd >= 0 && IsSocket(o_.readFd);
  writeIsSocket_ = o_.writeFd >= 0 && IsSocket(o_.writeFd);
  if (o_.readFd >= 0) savedReadFlags_ = SetNonBlocking(o_.readFd);
  if (o_.writeFd >= 0 && o_.writeFd != o_.readFd) savedWriteFlags_ = SetNonBlocking(o_.writeFd);
  if (connected_) chain_.Start(Clock::now(), wire_);
  wireBytes_ = wire_.size();
}

StreamLine::~StreamLine() {
  if (wakeFd_ >= 0) close(wakeFd_);
}

void StreamLine::Start() {
  // The kind is whole now: what came before the line is read as the
  // caller's first bytes, and its modem lines count.
  if (connected_ && !o_.alreadyRead.empty())
    FromWire(reinterpret_cast<const uint8_t*>(o_.alreadyRead.data()), o_.alreadyRead.size());
  std::string().swap(o_.alreadyRead);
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
  // The connection goes with the line: its stages hear that it is gone.
  if (connected_) chain_.Gone();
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
  if (!(lines & pc::uart::kMsrDcd) || g_signalHangUp.load(std::memory_order_relaxed)) return;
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
  if (chain_.HoldsOutput(Clock::now())) return false;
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
    chain_.FromDoor(reinterpret_cast<const uint8_t*>(take.data()), take.size(), wire_);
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
      blockedSince_ = {};
      if (Tracing(TraceCategory::kLine))
        HostTrace(TraceCategory::kLine, o_.name + " sent " + std::to_string(n) + " bytes " +
                                            TraceBytes(reinterpret_cast<const uint8_t*>(wire_.data()),
                                                       static_cast<std::size_t>(n)));
      wire_.erase(0, static_cast<std::size_t>(n));
      wireBytes_ = wire_.size();
      if (wire_.empty()) answered_ = 0;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      wantWrite_ = true;
      if (blockedSince_ == Clock::time_point{}) blockedSince_ = Clock::now();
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
  FromWire(buf, static_cast<std::size_t>(n));
}

void StreamLine::FromWire(const uint8_t* p, std::size_t n) {
  Answering([&](CodecEvents& events) { chain_.FromWire(p, n, incoming_, wire_, events); });
}

template <class Pass>
void StreamLine::Answering(Pass pass) {
  CodecEvents events;
  const std::size_t before = wire_.size();
  pass(events);
  answered_ += wire_.size() - before;
  wireBytes_ = wire_.size();
  OnEvents(events);
}

void StreamLine::OnEvents(const CodecEvents& events) {
  if (!events.terminalType.empty() && Tracing(TraceCategory::kLine))
    HostTrace(TraceCategory::kLine, o_.name + ": the caller's terminal is " + TraceBytes(
        reinterpret_cast<const uint8_t*>(events.terminalType.data()), events.terminalType.size()));
  if (!events.hangUp) return;
  // The caller closed in the protocol: the chain's answer (a close frame)
  // goes if the wire takes it, and the caller is gone. The door did not
  // hang up, so the chain has no last words.
  HostTrace(TraceCategory::kLine, o_.name + ": the caller closed the line");
  if (!wire_.empty() && !wantWrite_) WriteSome();
  chainClosed_ = true;
  HangUpConnection();
}

void StreamLine::Lost() {
  if (!connected_) return;
  HostTrace(TraceCategory::kLine, o_.name + ": carrier lost");
  connected_ = false;
  chain_.Gone();
  incoming_.clear();
  wire_.clear();
  answered_ = 0;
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

void StreamLine::CloseChain() {
  if (chainClosed_ || !connected_) return;
  chainClosed_ = true;
  chain_.Close(wire_);
  wireBytes_ = wire_.size();
  if (!wire_.empty() && !wantWrite_) WriteSome();
}

void StreamLine::HangUpConnection() {
  CloseChain();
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
  if (connected_)
    Answering([&](CodecEvents& events) { chain_.Tick(now, !Dcd(), incoming_, wire_, events); });
  if (connected_ && wantWrite_ && blockedSince_ != Clock::time_point{} && now - blockedSince_ >= o_.stallLimit) {
    HostLog(o_.name + ": the caller took nothing of what waited for it for " +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(o_.stallLimit).count()) +
            " s: hung up");
    HangUpConnection();
  }
  if (connected_) {
    took = TakeOutput(flushNow_.exchange(false) || ending);
    if (!wire_.empty() && !wantWrite_) WriteSome();
  }
  BeforeDelivery(now);
  // A door waiting for its output to be passed on hears that it has.
  const bool outputWaiting = OutputWaiting() > 0;
  if ((outputWasWaiting_ || took) && !outputWaiting) NotifyOutputDrained();
  outputWasWaiting_ = outputWaiting;
  if (!incoming_.empty()) {
    std::size_t n = Deliver(reinterpret_cast<const uint8_t*>(incoming_.data()), incoming_.size());
    incoming_.erase(0, n);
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
  // The door ends without a hang-up: the chain still says its last words.
  if (stopping_ && due) CloseChain();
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
    // With no room for more, or answers the caller does not take, only the
    // caller's leaving is of interest.
    const bool room = incoming_.empty() && answered_ < kAnswerLimit;
    const short events = room ? POLLIN : (readIsSocket_ ? POLLRDHUP : 0);
    poll_.Add(o_.readFd, events, [this](short ev) { OnReadable(ev); });
  }
  if (connected_ && wantWrite_) {
    poll_.Add(o_.writeFd, POLLOUT, [this](short ev) {
      if (ev & (POLLOUT | POLLERR | POLLHUP)) WriteSome();
    });
    if (blockedSince_ != Clock::time_point{}) poll_.SoonerAt(blockedSince_ + o_.stallLimit, now);
  }
  WatchAlso(poll_, now);
  if (OutputHeld() && connected_) {
    // While the chain holds it, the chain's own deadline (below) counts, or
    // a read that wakes this wait.
    if (!chain_.HoldsOutput(now)) poll_.SoonerAt(OutSince() + kFlushAge, now);
    // A full batch goes without a wait.
    if (outCount_.load() >= kFlushBytes || spilled_.load()) poll_.Sooner(0);
  }
  // So does a flush the door asked for since the last pass.
  if (connected_ && flushNow_.load()) poll_.Sooner(0);
  if (connected_) poll_.SoonerAt(chain_.WakeAt(now), now);
  if (ending && connected_) poll_.SoonerAt(lastFlushBy_, now);
}

void StreamLine::OnReadable(short revents) {
  if (revents & POLLIN)
    ReadSome();
  else if (revents & (POLLHUP | POLLERR | POLLRDHUP))
    Lost();
}

}  // namespace host
