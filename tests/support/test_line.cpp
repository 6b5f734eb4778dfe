/*
 * Plays the far end of a serial line: what the PC transmits is stored for the test to read, and
 * what the test types goes to the PC through Deliver. The modem lines are plain flags under one
 * mutex, and the setters call NotifyStatus after a change.
 */
#include "tests/support/test_line.h"

namespace pc {

void TestLine::Transmit(uint8_t b) {
  std::lock_guard lock(mu_);
  sent_.push_back(b);
}

void TestLine::SetDtr(bool on) {
  // The old level is read before the base class changes it, so a repeated SetDtr(false) is neither
  // recorded nor hangs up.
  bool was = Dtr();
  LineEnd::SetDtr(on);
  std::lock_guard lock(mu_);
  if (was != on) dtrChanges_.push_back(on);
  if (!on && was && dtrDropHangsUp) dcd_ = false;
}

bool TestLine::Dcd() {
  std::lock_guard lock(mu_);
  return dcd_;
}

bool TestLine::Ri() {
  std::lock_guard lock(mu_);
  return ri_;
}

bool TestLine::Cts() {
  std::lock_guard lock(mu_);
  return cts_;
}

bool TestLine::Dsr() {
  std::lock_guard lock(mu_);
  return dsr_;
}

std::size_t TestLine::Type(const std::string& bytes) {
  return Deliver(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::size_t TestLine::Type(const std::vector<uint8_t>& bytes) { return Deliver(bytes.data(), bytes.size()); }

void TestLine::SetCarrier(bool on) {
  {
    // The lock ends before NotifyStatus, since a listener that reads Dcd() would otherwise
    // deadlock on it.
    std::lock_guard lock(mu_);
    dcd_ = on;
  }
  NotifyStatus();
}

void TestLine::SetRing(bool on) {
  {
    std::lock_guard lock(mu_);
    ri_ = on;
  }
  NotifyStatus();
}

void TestLine::SetCts(bool on) {
  {
    std::lock_guard lock(mu_);
    cts_ = on;
  }
  NotifyStatus();
}

void TestLine::SetDsr(bool on) {
  {
    std::lock_guard lock(mu_);
    dsr_ = on;
  }
  NotifyStatus();
}

std::string TestLine::Sent() const {
  std::lock_guard lock(mu_);
  return std::string(sent_.begin(), sent_.end());
}

std::vector<uint8_t> TestLine::SentBytes() const {
  std::lock_guard lock(mu_);
  return sent_;
}

void TestLine::ClearSent() {
  std::lock_guard lock(mu_);
  sent_.clear();
}

std::vector<bool> TestLine::DtrChanges() const {
  std::lock_guard lock(mu_);
  return dtrChanges_;
}

}  // namespace pc
