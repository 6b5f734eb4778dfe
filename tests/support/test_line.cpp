/*
 * What the PC sends and each DTR change are appended to vectors for the test to read back, while
 * typed bytes go in through the base class's Deliver.
 */
#include "tests/support/test_line.h"

namespace pc {

void TestLine::Transmit(uint8_t b) {
  sent_.push_back(b);
}

void TestLine::SetDtr(bool on) {
  // Read before the base class takes the new level, so a repeated level records nothing: from
  // dropped, raise, raise, drop gives true, false.
  bool was = Dtr();
  LineEnd::SetDtr(on);
  if (was != on) dtrChanges_.push_back(on);
  if (!on && was && dtrDropHangsUp) dcd_ = false;
}

bool TestLine::Dcd() {
  return dcd_;
}

bool TestLine::Ri() {
  return ri_;
}

bool TestLine::Cts() {
  return cts_;
}

bool TestLine::Dsr() {
  return dsr_;
}

std::size_t TestLine::Type(const std::string& bytes) {
  return Deliver(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::size_t TestLine::Type(const std::vector<uint8_t>& bytes) { return Deliver(bytes.data(), bytes.size()); }

void TestLine::SetCarrier(bool on) {
  // Stored before the notice, so that a reader of Dcd answering it finds the new level.
  dcd_ = on;
  NotifyStatus();
}

void TestLine::SetRing(bool on) {
  ri_ = on;
  NotifyStatus();
}

void TestLine::SetCts(bool on) {
  cts_ = on;
  NotifyStatus();
}

void TestLine::SetDsr(bool on) {
  dsr_ = on;
  NotifyStatus();
}

std::string TestLine::Sent() const {
  return std::string(sent_.begin(), sent_.end());
}

std::vector<uint8_t> TestLine::SentBytes() const {
  return sent_;
}

void TestLine::ClearSent() {
  sent_.clear();
}

std::vector<bool> TestLine::DtrChanges() const {
  return dtrChanges_;
}

}  // namespace pc
