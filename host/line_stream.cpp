#include "host/line_stream.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/host_log.h"

namespace host {

namespace {

bool IsSocket(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// The batch's age is looked at every few dozen bytes: the kernel's coarse
// clock, a read of memory.
StreamLine::Clock::time_point CoarseNow() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return StreamLine::Clock::time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

uint32_t MsUntil(StreamLine::Clock::time_point t, StreamLine::Clock::time_point now) {
  if (t <= now) return 0;
  if (t == StreamLine::Clock::time_point::max()) return pc::kIdleForever;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(t - now).count();
  return ms >= pc::kIdleForever ? pc::kIdleForever - 1 : static_cast<uint32_t>(ms);
}

}  // namespace

StreamLine::StreamLine(StreamOptions options)
    : HostLine(4096), o_(std::move(options)), connected_(o_.connected), chain_(std::move(o_.chain)) {
  MakeSignalFds();  // the hang-up a handler posts must find its descriptor
  readIsSocket_ = o_.readFd >= 0 && IsSocket(o_.readFd);
  writeIsSocket_ = o_.writeFd >= 0 && IsSocket(o_.writeFd);
  if (o_.readFd >= 0) savedReadFlags_ = SetNonBlocking(o_.readFd);
  if (o_.writeFd >= 0 && o_.writeFd != o_.readFd) savedWriteFlags_ = SetNonBlocking(o_.writeFd);
  if (connected_) chain_.Start(Clock::now(), wire_);
  out_.reserve(kFlushBytes);
  if (o_.bitsPerSecond > 0) {
    heldAtMost_ = HeldAtMost(o_.bitsPerSecond);
    byteTime_ = std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(10'000'000'000LL) /
                                                             o_.bitsPerSecond);
  }
}

StreamLine::~StreamLine() = default;

void StreamLine::Start() {
  // The kind is whole now: what came before the line is read as the
  // caller's first bytes, and its modem lines count.
  if (connected_ && !o_.alreadyRead.empty()) {
    FromWire(reinterpret_cast<const uint8_t*>(o_.alreadyRead.data()), o_.alreadyRead.size());
    DeliverIncoming();
  }
  std::string().swap(o_.alreadyRead);
  lastCts_ = Cts();
  lastDcd_ = Dcd();
  lastRi_ = Ri();
  PublishModemLines();
  // The offers go at once, so the answer is there by the door's first wait.
  if (!wire_.empty()) WriteSome();
}

void StreamLine::Stop() {
  AttachIdler(nullptr);
  // The last flush: what waits goes out, for a while at most. The caller's
  // answers are still read meanwhile and the chain's waits run their course
  // (binary mode's answer), so the last screen is encoded as the caller
  // asked; at the limit nothing more is held.
  const auto start = Clock::now();
  const auto by = hangUp_ ? std::max(lastFlushBy_, start) : start + kLastFlush;
  for (auto now = start; connected_; now = Clock::now()) {
    TickChain(now, now >= by);
    Flush(now);
    if (!connected_ || OutputWaiting() == 0 || now >= by) break;
    pollfd p[2];
    nfds_t n = 0;
    const bool read = o_.readFd >= 0 && incoming_.empty() && ReceiveRoom() > 0 && answered_ < kAnswerLimit;
    if (read) p[n++] = {o_.readFd, POLLIN, 0};
    if (wantWrite_) {
      if (read && o_.writeFd == o_.readFd)
        p[0].events |= POLLOUT;
      else
        p[n++] = {o_.writeFd, POLLOUT, 0};
    }
    const uint32_t ms = std::min(MsUntil(by, now), MsUntil(chain_.WakeAt(now), now));
    if (poll(p, n, static_cast<int>(std::max<uint32_t>(ms, 1))) < 0 && errno != EINTR) break;
    for (nfds_t i = 0; i < n; ++i) {
      if ((p[i].revents & (POLLOUT | POLLERR | POLLHUP)) && p[i].fd == o_.writeFd && wantWrite_) {
        wantWrite_ = false;
        WriteSome();
      }
      if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) && p[i].fd == o_.readFd && read) ReadSome();
    }
  }
  incoming_.clear();
  if (hangUp_ && !closing_) {
    closing_ = true;
    HangUpConnection();
  }
  // The door ends without a hang-up: the chain still says its last words,
  // and then hears that the connection goes with the line.
  CloseChain();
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

bool StreamLine::HungUpBySignal() {
  TakeSignals();
  return host::HungUpBySignal();
}

void StreamLine::AttachIdler(std::shared_ptr<HostIdler> idler) {
  if (idler_) {
    if (looking_) idler_->WantLooks(false);
    idler_->Remove(this);
  }
  idler_ = std::move(idler);
  looking_ = false;
  if (idler_) idler_->Add(this);
  AfterOutput();
}

// --- The PC's side ---

void StreamLine::Sent() {
  const auto now = CoarseNow();
  if (out_.size() == 1) outSince_ = now;
  if (OutputWaiting() > kHardLimit) {
    out_.pop_back();  // the caller has not read for far too long
  } else if (out_.size() >= kFlushBytes || now - outSince_ >= kFlushAge) {
    Flush(now);
    // What the caller sent meanwhile comes in at the door's next sti.
    ReadSome();
  } else if (Held(now)) {
    // The answer the output waits for is read as the door goes on.
    ReadSome();
  }
  AfterOutput();
}

void StreamLine::Flush(Clock::time_point now) {
  if (!connected_) return;
  if (!out_.empty() && !Held(now)) {
    chain_.FromDoor(reinterpret_cast<const uint8_t*>(out_.data()), out_.size(), wire_);
    out_.clear();
  }
  if (!wire_.empty() && !wantWrite_) WriteSome();
}

void StreamLine::NextLook() {
  // The first byte of a batch, a full batch, CTS's drop, and in between a
  // look at the age every few dozen bytes.
  const std::size_t n = out_.size();
  if (n == 0) {
    lookAt_ = 1;
    return;
  }
  std::size_t next = n + kLookEvery;
  if (n < kFlushBytes) next = std::min(next, kFlushBytes);
  if (wire_.size() < kHighWater) next = std::min(next, kHighWater - wire_.size());
  // A paced line looks again as it reaches its bound.
  if (heldAtMost_) next = std::min(next, n + heldAtMost_ - std::min(heldAtMost_, n + wire_.size() + unsent_));
  lookAt_ = std::max(next, n + 1);
}

void StreamLine::AfterOutput() {
  Pace();
  NextLook();
  // The door's DOS calls look at the batch's age only while there is one.
  if (const bool batch = !out_.empty(); batch != looking_ && idler_) {
    looking_ = batch;
    idler_->WantLooks(batch);
  }
  StatusMaybeChanged();
  // A door waiting for its output to be passed on hears that it has.
  const bool waiting = OutputWaiting() > 0;
  if (outputWasWaiting_ && !waiting) WakeIdler();
  outputWasWaiting_ = waiting;
}

void StreamLine::SetDtr(bool on) {
  const bool was = Dtr();
  pc::LineEnd::SetDtr(on);
  if (was == on || DtrTakenByModem(on)) return;  // a modem hangs up by itself
  if (!on && !hangUp_) {
    hangUp_ = true;
    lastFlushBy_ = Clock::now() + kLastFlush;
    StatusMaybeChanged();
  }
}

bool StreamLine::Dcd() { return connected_ && !hangUp_ && !host::HungUpBySignal(); }

bool StreamLine::Cts() {
  // Without a caller there is no back-pressure: the door's bytes go (to
  // nowhere) without a wait.
  return !Dcd() || OutputWaiting() < kHighWater;
}

void StreamLine::FlushOutput() {
  Flush(Clock::now());
  AfterOutput();
}

// --- In the idle wait ---

void StreamLine::AddWaits(std::vector<pollfd>& fds) {
  const std::size_t first = fds.size();
  if (connected_ && o_.readFd >= 0) {
    // With no room for more, or answers the caller does not take, only the
    // caller's leaving is of interest.
    const bool room = incoming_.empty() && ReceiveRoom() > 0 && answered_ < kAnswerLimit;
    fds.push_back({o_.readFd, static_cast<short>(room ? POLLIN : (readIsSocket_ ? POLLRDHUP : 0)), 0});
  }
  if (connected_ && wantWrite_) {
    if (o_.writeFd == o_.readFd)
      fds[first].events |= POLLOUT;
    else
      fds.push_back({o_.writeFd, POLLOUT, 0});
  }
  ownWaits_ = fds.size() - first;
  KindWaits(fds);
}

void StreamLine::OnReady(const pollfd* fds, std::size_t n) {
  for (std::size_t i = 0; i < ownWaits_ && i < n; ++i) {
    const short ev = fds[i].revents;
    if (!ev) continue;
    if (fds[i].fd == o_.writeFd && (ev & (POLLOUT | POLLERR | POLLHUP)) && wantWrite_) {
      wantWrite_ = false;
      WriteSome();
    }
    if (fds[i].fd != o_.readFd || !connected_) continue;
    if (ev & POLLIN)
      ReadSome();
    else if (ev & (POLLHUP | POLLERR | POLLRDHUP))
      Lost();
  }
  if (n > ownWaits_) KindReady(fds + ownWaits_, n - ownWaits_);
  AfterOutput();
}

uint32_t StreamLine::DueInMs() {
  const auto now = Clock::now();
  uint32_t due = KindDueInMs(now);
  // What the chain waits for (the caller's answers, the probe's), or a read
  // that ends the wait.
  if (connected_) due = std::min(due, MsUntil(chain_.WakeAt(now), now));
  if (connected_ && wantWrite_ && blockedSince_ != Clock::time_point{})
    due = std::min(due, MsUntil(blockedSince_ + o_.stallLimit, now));
  if (hangUp_ && !closing_) due = std::min(due, MsUntil(lastFlushBy_, now));
  return std::min(due, PaceDueInMs());
}

std::size_t StreamLine::Unsent(Clock::time_point now) {
  std::size_t paced = 0;
  if (lineFreeAt_ > now)
    paced = static_cast<std::size_t>((lineFreeAt_ - now + byteTime_ - Clock::duration(1)) / byteTime_);
  return std::max(paced, KindUnsent());
}

void StreamLine::Pace() {
  if (!heldAtMost_) return;
  unsent_ = connected_ ? Unsent(Clock::now()) : 0;
  const std::size_t held = out_.size() + wire_.size() + unsent_;
  // Free again a quarter below the bound, so the door's bytes come in a
  // few runs a tenth of a second and not one wake-up each.
  SetTransmitterBusy(connected_ && (TransmitterBusy() ? held > heldAtMost_ * 3 / 4 : held >= heldAtMost_));
}

uint32_t StreamLine::PaceDueInMs() const {
  // While busy, the wait ends when the line's pace has taken enough; what
  // the descriptor did not take yet is its POLLOUT's to wake for.
  if (!TransmitterBusy() || unsent_ == 0) return pc::kIdleForever;
  const std::size_t held = out_.size() + wire_.size() + unsent_;
  const std::size_t toGo = std::min(unsent_, held - std::min(held, heldAtMost_ * 3 / 4));
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(byteTime_ * std::max<std::size_t>(toGo, 1));
  return static_cast<uint32_t>(std::max<int64_t>(wait.count(), 1));
}

void StreamLine::OnIdle() {
  const auto now = Clock::now();
  // What the caller sent or a hang-up before the door's first wait comes
  // first, before any of the door's output goes.
  bool flush = true;
  if (firstIdle_) {
    firstIdle_ = false;
    pollfd in{o_.readFd, POLLIN, 0};
    flush = !(connected_ && o_.readFd >= 0 && poll(&in, 1, 0) != 0);
  }
  if (connected_) TickChain(now, !Dcd());
  if (connected_ && wantWrite_ && blockedSince_ != Clock::time_point{} && now - blockedSince_ >= o_.stallLimit) {
    HostLog(o_.name + ": the caller took nothing of what waited for it for " +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(o_.stallLimit).count()) +
            " s: hung up");
    HangUpConnection();
  }
  if (connected_ && flush) Flush(now);
  KindStep(now);
  DeliverIncoming();
  const bool drained = !connected_ || OutputWaiting() == 0;
  // A hang-up closes the connection even when the caller already left, so
  // a half-closed one does not linger.
  if (hangUp_ && !closing_ && (drained || now >= lastFlushBy_)) {
    closing_ = true;
    HangUpConnection();
  }
  AfterOutput();
}

void StreamLine::OnLook() {
  if (out_.empty()) return;
  const auto now = CoarseNow();
  if (now - outSince_ < kFlushAge) return;
  Flush(now);
  ReadSome();
  AfterOutput();
}

void StreamLine::WriteSome() {
  while (!wire_.empty() && connected_) {
    ssize_t n = writeIsSocket_ ? send(o_.writeFd, wire_.data(), wire_.size(), MSG_NOSIGNAL)
                               : write(o_.writeFd, wire_.data(), wire_.size());
    if (n > 0) {
      blockedSince_ = {};
      if (heldAtMost_) lineFreeAt_ = std::max(lineFreeAt_, Clock::now()) + byteTime_ * n;
      if (Tracing(TraceCategory::kLine))
        HostTrace(TraceCategory::kLine, o_.name + " sent " + std::to_string(n) + " bytes " +
                                            TraceBytes(reinterpret_cast<const uint8_t*>(wire_.data()),
                                                       static_cast<std::size_t>(n)));
      wire_.erase(0, static_cast<std::size_t>(n));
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
  // A string that grew while the caller did not read is not kept for ever.
  if (wire_.empty() && wire_.capacity() > 4 * kFlushBytes) std::string().swap(wire_);
}

void StreamLine::ReadSome() {
  // Only what the queue has room for: a wait brings in one burst. Nor while
  // the caller leaves the chain's answers unread.
  if (!connected_ || o_.readFd < 0 || !incoming_.empty() || answered_ >= kAnswerLimit) return;
  uint8_t buf[4096];
  const std::size_t room = std::min(sizeof buf, ReceiveRoom());
  if (room == 0) return;
  ssize_t n = read(o_.readFd, buf, room);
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
  if (!Dcd()) return;  // carrier is gone: the bytes are not for the door
  FromWire(buf, static_cast<std::size_t>(n));
  // Answers to negotiation go at once.
  if (connected_ && !wire_.empty() && !wantWrite_) WriteSome();
  DeliverIncoming();
}

void StreamLine::FromWire(const uint8_t* p, std::size_t n) {
  Answering([&](CodecEvents& events) { chain_.FromWire(p, n, incoming_, wire_, events); });
}

void StreamLine::TickChain(Clock::time_point now, bool ending) {
  Answering([&](CodecEvents& events) { chain_.Tick(now, ending, incoming_, wire_, events); });
  if (connected_ && !wire_.empty() && !wantWrite_) WriteSome();
}

template <class Pass>
void StreamLine::Answering(Pass pass) {
  CodecEvents events;
  const std::size_t before = wire_.size();
  pass(events);
  answered_ += wire_.size() - before;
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

void StreamLine::DeliverIncoming() {
  if (incoming_.empty()) return;
  const std::size_t n = Deliver(reinterpret_cast<const uint8_t*>(incoming_.data()), incoming_.size());
  incoming_.erase(0, n);
}

void StreamLine::Lost() {
  if (!connected_) return;
  HostTrace(TraceCategory::kLine, o_.name + ": carrier lost");
  connected_ = false;
  chain_.Gone();
  incoming_.clear();
  wire_.clear();
  answered_ = 0;
  out_.clear();
  SetTransmitterBusy(false);
  StatusMaybeChanged();
}

void StreamLine::CloseChain() {
  if (chainClosed_ || !connected_) return;
  chainClosed_ = true;
  chain_.Close(wire_);
  if (!wire_.empty() && !wantWrite_) WriteSome();
}

void StreamLine::HangUpConnection() {
  CloseChain();
  DropConnection();
  Lost();
}

void StreamLine::StatusMaybeChanged() {
  const uint8_t lines = PublishModemLines();
  const bool cts = lines & pc::uart::kMsrCts, dcd = lines & pc::uart::kMsrDcd, ri = lines & pc::uart::kMsrRi;
  if (cts == lastCts_ && dcd == lastDcd_ && ri == lastRi_) return;
  lastCts_ = cts;
  lastDcd_ = dcd;
  lastRi_ = ri;
  NotifyStatus();
}

}  // namespace host
