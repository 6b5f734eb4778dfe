/*
 * Type and SetCts change state under mu_, then post eventFd_ to wake the door's idle wait. There
 * TakeIn hands the inbox to the line's queue and announces a changed CTS. What finds no room stays
 * in the inbox for a later pass.
 */
#include "tests/support/wire_line.h"

#include <unistd.h>

#include <algorithm>

#include "host/idler.h"

namespace support {

WireLine::WireLine(std::size_t capacity) : HostLine(capacity), capacity_(capacity) {}

WireLine::~WireLine() {
  if (idler_) idler_->Remove(this);
  close(eventFd_);
}

std::size_t WireLine::Type(const std::string& bytes) {
  std::size_t n;
  {
    std::lock_guard lock(mu_);
    // The inner min keeps the subtraction from wrapping; with a capacity of 4096 and 4000 bytes
    // waiting, 96 more are taken.
    n = std::min(bytes.size(), capacity_ - std::min(capacity_, inbox_.size()));
    inbox_.append(bytes, 0, n);
  }
  host::PostEvent(eventFd_);
  return n;
}

void WireLine::SetCts(bool on) {
  {
    std::lock_guard lock(mu_);
    cts_ = on;
  }
  host::PostEvent(eventFd_);
}

std::string WireLine::Sent() const {
  std::lock_guard lock(mu_);
  return sent_;
}

std::size_t WireLine::Waiting() const {
  std::lock_guard lock(mu_);
  return inbox_.size() + queued_.load();
}

void WireLine::Transmit(uint8_t b) {
  std::lock_guard lock(mu_);
  sent_.push_back(static_cast<char>(b));
}

bool WireLine::Cts() {
  std::lock_guard lock(mu_);
  return cts_;
}

void WireLine::AttachIdler(std::shared_ptr<host::HostIdler> idler) {
  if (idler_) idler_->Remove(this);
  idler_ = std::move(idler);
  if (idler_) idler_->Add(this);
}

void WireLine::OnReady(const pollfd* fds, std::size_t n) {
  if (n == 0 || !(fds[0].revents & POLLIN)) return;
  uint64_t v;
  // Reading resets the event's counter; otherwise the descriptor would stay readable and the next
  // wait return at once.
  ssize_t r = read(eventFd_, &v, sizeof v);
  (void)r;
  TakeIn();
}

void WireLine::TakeIn() {
  std::string in;
  bool cts;
  {
    std::lock_guard lock(mu_);
    in = inbox_.substr(0, ReceiveRoom());
    cts = cts_;
  }
  // Handed in outside the lock: the handlers that take it send, too.
  const std::size_t took = Deliver(reinterpret_cast<const uint8_t*>(in.data()), in.size());
  {
    std::lock_guard lock(mu_);
    // Bytes typed during Deliver were appended behind, so the first took bytes are still those
    // handed in.
    inbox_.erase(0, took);
    queued_ = ReceivedWaiting();
  }
  if (cts != lastCts_) {
    lastCts_ = cts;
    NotifyStatus();
  }
}

}  // namespace support
