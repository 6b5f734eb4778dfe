#include "pc/line.h"

#include <algorithm>

#include "pc/interrupts.h"
#include "pc/machine.h"
#include "pc/uart_registers.h"

namespace pc {

LineEnd::LineEnd(std::size_t receiveCapacity) : capacity_(receiveCapacity ? receiveCapacity : 1) {}

LineEnd::~LineEnd() = default;

void LineEnd::SetDtr(bool on) {
  std::lock_guard lock(queueMu_);
  dtr_ = on;
}

void LineEnd::SetRts(bool on) {
  std::lock_guard lock(queueMu_);
  rts_ = on;
}

bool LineEnd::Dtr() const {
  std::lock_guard lock(queueMu_);
  return dtr_;
}

bool LineEnd::Rts() const {
  std::lock_guard lock(queueMu_);
  return rts_;
}

bool LineEnd::TakeReceived(uint8_t& b) { return TakeReceived(&b, 1) == 1; }

std::size_t LineEnd::TakeReceived(uint8_t* out, std::size_t most) {
  if (most == 0 || waiting_.load(std::memory_order_acquire) == 0) return 0;
  std::size_t n;
  bool room = false;
  {
    std::lock_guard lock(queueMu_);
    n = std::min(most, queue_.size());
    std::copy_n(queue_.begin(), n, out);
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
    waiting_.store(queue_.size(), std::memory_order_release);
    if (wasFull_ && n > 0) {
      wasFull_ = false;
      room = true;
    }
  }
  if (room) OnReceiveRoom();
  return n;
}

void LineEnd::GiveBackReceived(const uint8_t* data, std::size_t n) {
  if (n == 0) return;
  std::lock_guard lock(queueMu_);
  // May go past the capacity for a while: Deliver takes none until it has room.
  queue_.insert(queue_.begin(), data, data + n);
  waiting_.store(queue_.size(), std::memory_order_release);
  if (queue_.size() >= capacity_) wasFull_ = true;
}

bool LineEnd::PeekReceived(uint8_t& b) {
  std::lock_guard lock(queueMu_);
  if (queue_.empty()) return false;
  b = queue_.front();
  return true;
}

std::size_t LineEnd::ReceivedWaiting() { return waiting_.load(std::memory_order_acquire); }

void LineEnd::DiscardReceived() {
  bool room = false;
  {
    std::lock_guard lock(queueMu_);
    queue_.clear();
    waiting_.store(0, std::memory_order_release);
    room = wasFull_;
    wasFull_ = false;
  }
  if (room) OnReceiveRoom();
}

void LineEnd::Attach(LineSink* sink, Idler* idler) {
  {
    std::lock_guard lock(sinkMu_);
    sink_ = sink;
    idler_ = idler;
  }
  // Bytes that came before the port existed are offered at once.
  SinkReady();
}

void LineEnd::Detach(LineSink* sink) {
  std::lock_guard lock(sinkMu_);
  if (sink_ == sink) {
    sink_ = nullptr;
    idler_ = nullptr;
  }
}

std::size_t LineEnd::Deliver(const uint8_t* data, std::size_t n) {
  std::size_t taken = 0;
  {
    std::lock_guard lock(queueMu_);
    taken = queue_.size() < capacity_ ? std::min(n, capacity_ - queue_.size()) : 0;
    queue_.insert(queue_.end(), data, data + taken);
    waiting_.store(queue_.size(), std::memory_order_release);
    if (queue_.size() >= capacity_) wasFull_ = true;
  }
  // Even with no room for more, what waits is offered again: the thread
  // that delivers is the one that hands the bytes in.
  const bool handed = Pump();
  // After the sink: by the time the door wakes, the byte is in its ring.
  // (Pump woke it for what it handed in; bytes that only wait here, for
  // the FOSSIL driver or a port with no room, wake it too.)
  if (taken > 0 && !handed) WakeIdler();
  return taken;
}

void LineEnd::SinkReady() {
  if (ReceivedWaiting() == 0) return;
  pumpWanted_ = true;
  if (!pumping_.load()) OnSinkReady();
}

void LineEnd::OnSinkReady() {
  if (!InInterruptHandler()) Pump(kPumpOnRequest);
}

bool LineEnd::Pump(std::size_t most) {
  if (pumping_.exchange(true)) return false;  // the thread that pumps sees pumpWanted_
  // As many as waited at the start at most, so bytes that keep coming
  // cannot hold this thread here.
  std::size_t left = std::min(most, ReceivedWaiting());
  // Whatever went in wakes a door that sleeps, whoever called: a byte that
  // was queued while the port had no room comes in later, on this thread.
  bool handed = false;
  struct WakeAfter {
    LineEnd& line;
    bool& handed;
    ~WakeAfter() {
      if (handed) line.WakeIdler();
    }
  } wakeAfter{*this, handed};
  for (;;) {
    pumpWanted_ = false;
    // The sink takes the burst back to back, each byte's interrupt on this
    // thread, until it has no room.
    while (left > 0 && ReceivedWaiting() > 0) {
      const std::size_t took = TellSink(true, left);
      if (took == 0) break;
      left -= std::min(took, left);
      handed = true;
    }
    pumping_ = false;
    // A request that came while this thread was leaving is not lost.
    if (left == 0 || !pumpWanted_.load() || ReceivedWaiting() == 0 || pumping_.exchange(true)) return handed;
  }
}

uint8_t LineEnd::PublishModemLines() {
  using namespace uart;
  // Two threads may publish at once, each after a change of its own; the
  // fences make the one that stores last see the other's change when it
  // looks again, so the word ends as the lines are.
  for (;;) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    const auto now = static_cast<uint8_t>((Cts() ? kMsrCts : 0) | (Dsr() ? kMsrDsr : 0) | (Ri() ? kMsrRi : 0) |
                                          (Dcd() ? kMsrDcd : 0));
    if (modemLines_.load(std::memory_order_relaxed) == now) return now;
    modemLines_.store(now, std::memory_order_release);
  }
}

void LineEnd::NotifyStatus() {
  TellSink(false);
  // A door waiting on carrier, ring or CTS looks again.
  WakeIdler();
}

void LineEnd::NotifyOutputDrained() { WakeIdler(); }

void LineEnd::WakeIdler() {
  std::lock_guard lock(sinkMu_);
  if (idler_) idler_->Wake();
}

std::size_t LineEnd::TellSink(bool received, std::size_t most) {
  std::lock_guard lock(sinkMu_);
  if (!sink_) return 0;
  if (received) return sink_->LineReceiveReady(most);
  sink_->LineStatusChanged();
  return 0;
}

}  // namespace pc
