// The host's clock: local time. The settable clock and the idler that
// tests give a machine are in tests/support/test_clock.h.
#pragma once

#include <cstdint>

#include "pc/machine.h"

namespace pc {

class HostClock : public Clock {
 public:
  DateTime Now() override;
  void Advance(uint32_t ms) override;  // sleeps

 private:
  // The last reading, and the second whose local time it holds.
  int64_t lastSecond_ = -1;
  long lastNs_ = -1;
  DateTime reading_;
};

}  // namespace pc
