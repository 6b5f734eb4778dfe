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
};

}  // namespace pc
