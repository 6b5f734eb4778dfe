// The board's software-interrupt services: int 10h, 14h and 16h answer, any
// other number does nothing until hooked, and a hook may chain to the one it
// replaced, as a resident program does.
#include <gtest/gtest.h>

#include <vector>

#include "pc/bios_functions.h"
#include "pc/machine.h"
#include "pc/registers.h"

namespace {

TEST(MachineServices, OnlyTheBiosNumbersAnswerUntilHooked) {
  pc::Machine machine;
  for (int n = 0; n < 256; ++n) {
    const bool bios = n == pc::bios::kVideoInt || n == pc::bios::kSerialInt || n == pc::bios::kKeyboardInt;
    EXPECT_EQ(static_cast<bool>(machine.GetService(static_cast<uint8_t>(n))), bios) << n;
  }
  pc::Registers r{};
  r.ax = 0x1234;
  machine.Intr(0x21, r);  // nothing there: the registers stay
  EXPECT_EQ(r.ax, 0x1234);
}

TEST(MachineServices, AHookReplacesAndMayCallTheOneBefore) {
  pc::Machine machine;
  std::vector<int> calls;
  machine.SetService(0x60, [&](pc::Registers&) { calls.push_back(1); });
  pc::Machine::Service before = machine.GetService(0x60);
  machine.SetService(0x60, [&calls, before](pc::Registers& r) {
    calls.push_back(2);
    before(r);
  });
  pc::Registers r{};
  machine.Intr(0x60, r);
  EXPECT_EQ(calls, (std::vector<int>{2, 1}));
  // Taking a hook off leaves the number empty again.
  machine.SetService(0x60, nullptr);
  machine.Intr(0x60, r);
  EXPECT_EQ(calls.size(), 2u);
  EXPECT_FALSE(machine.GetService(0x60));
}

// A service that hooks every other number while it runs goes on with its
// own state intact: hooking moves no service already there. (The running
// service's state is small enough to live inside its std::function, so a
// move of it would leave the service reading freed memory.)
TEST(MachineServices, AServiceMayHookOthersWhileItRuns) {
  pc::Machine machine;
  std::vector<int> seen;
  machine.SetService(0x61, [&machine, &seen](pc::Registers& r) {
    for (int n = 0; n < 256; ++n)
      if (n != 0x61) machine.SetService(static_cast<uint8_t>(n), [&seen, n](pc::Registers&) { seen.push_back(n); });
    seen.push_back(0x61);
    r.ax = 1;
  });
  pc::Registers r{};
  machine.Intr(0x61, r);
  EXPECT_EQ(r.ax, 1);
  machine.Intr(0x10, r);
  machine.Intr(0xFF, r);
  EXPECT_EQ(seen, (std::vector<int>{0x61, 0x10, 0xFF}));
}

}  // namespace
