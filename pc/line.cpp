#include "pc/line.h"

#include <algorithm>

#include "pc/machine.h"
#include "pc/uart_registers.h"

namespace pc {

LineEnd::LineEnd(std::size_t receiveCapacity) : capacity_(receiveCapacity ? receiveCapacity : 1) {}

LineEnd::~LineEnd() = default;

bool LineEnd::PeekReceived(uint8_t& b) const {
  if (head_ == queue_.size()) return false;
  b = queue_[head_];
  return true;
}

void LineEnd::DiscardReceived() {
  queue_.clear();
  head_ = 0;
}

void LineEnd::Attach(LineSink* sink, Idler* idler) {
  sink_ = sink;
  idler_ = idler;
  // Bytes that came before the port existed are offered at once.
  if (sink_ && ReceivedWaiting() > 0) sink_->LineReceiveReady();
}

void LineEnd::Detach(LineSink* sink) {
  if (sink_ != sink) return;
  sink_ = nullptr;
  idler_ = nullptr;
}

std::size_t LineEnd::Deliver(const uint8_t* data, std::size_t n) {
  // What was taken is dropped from the front before more comes behind it.
  if (head_ == queue_.size()) {
    queue_.clear();
    head_ = 0;
  } else if (head_ > 0) {
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
  const std::size_t taken = std::min(n, ReceiveRoom());
  queue_.insert(queue_.end(), data, data + taken);
  if (taken == 0) return 0;
  if (sink_) sink_->LineReceiveReady();
  // A caller's byte ends the wait it came in, in the ring or waiting here
  // (for the FOSSIL driver, or a port with no room).
  WakeIdler();
  return taken;
}

uint8_t LineEnd::PublishModemLines() {
  using namespace uart;
  const auto now = static_cast<uint8_t>((Cts() ? kMsrCts : 0) | (Dsr() ? kMsrDsr : 0) | (Ri() ? kMsrRi : 0) |
                                        (Dcd() ? kMsrDcd : 0));
  modemLines_ = now;
  return now;
}

void LineEnd::SetTransmitterBusy(bool busy) {
  if (busy == transmitterBusy_) return;
  transmitterBusy_ = busy;
  if (sink_) sink_->LineTransmitterChanged();
  if (!busy) WakeIdler();
}

void LineEnd::NotifyStatus() {
  if (sink_) sink_->LineStatusChanged();
  // A door waiting on carrier, ring or CTS looks again.
  WakeIdler();
}

void LineEnd::WakeIdler() {
  if (idler_) idler_->Wake();
}

}  // namespace pc
