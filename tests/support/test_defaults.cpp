// A machine a test builds without a clock or an idler gets the test clock,
// set to 1996-01-01 00:00:00, and an idler that jumps it to each deadline.
// This file is linked into every test program as an object, not taken from
// an archive, so it is there also where nothing else of it is named.
#include "tests/support/test_clock.h"

namespace support {

void InstallTestDefaults() {
  pc::SetMachineDefaults([](pc::MachineConfig& config) {
    if (!config.clock) config.clock = std::make_shared<pc::TestClock>();
    if (!config.idler) config.idler = std::make_shared<pc::TestIdler>(config.clock);
  });
}

namespace {
const bool g_installed = (InstallTestDefaults(), true);
}  // namespace

}  // namespace support
