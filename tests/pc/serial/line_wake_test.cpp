// A byte that waited in the line while the port had no room, and goes in
// later, wakes the door's idler: a door asleep in its idle wait would
// otherwise sleep on with a byte in its ring until its next deadline.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "pc/io_bus.h"
#include "pc/machine.h"
#include "pc/uart_registers.h"
#include "tests/pc/serial/serial_support.h"
#include "tests/support/test_line.h"

namespace serial_test {
namespace {

class CountingIdler : public pc::Idler {
 public:
  void Idle(uint32_t) override {}
  void Wake() override { ++wakes; }
  std::atomic<int> wakes{0};
};

TEST(LineWake, BytesHandedInAfterTheyWaitedWakeTheIdler) {
  gLog.Reset();
  auto line = std::make_shared<pc::TestLine>();
  auto idler = std::make_shared<CountingIdler>();
  pc::MachineConfig config;
  config.com[0] = line;
  config.idler = idler;
  pc::Machine m(std::move(config));
  // Everything of a driver's open but the receive interrupt.
  pc::SetIntVec(0x0C, ReadingHandler);
  pc::IoWrite(0x21, pc::IoRead(0x21) & ~0x10);
  pc::IoWrite(0x3FC, pc::uart::kMcrDtr | pc::uart::kMcrRts | pc::uart::kMcrOut2);

  line->Type("w");
  ASSERT_EQ(gLog.calls, 0) << "the port took a byte with its receive interrupt off";
  const int before = idler->wakes;
  // The port has room now: the waiting byte goes in, its handler runs.
  pc::IoWrite(0x3F9, pc::uart::kIerRxData);
  ASSERT_EQ(gLog.calls, 1);
  EXPECT_EQ(gLog.bytes[0], 'w');
  EXPECT_GT(idler->wakes, before) << "the byte went in and nobody woke the idler";
}

}  // namespace
}  // namespace serial_test
