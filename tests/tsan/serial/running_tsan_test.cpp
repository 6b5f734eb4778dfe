// The door's thread holding the CPU while it runs, as the program does: a
// producer's bytes come in only at the door's sti and idle waits, and the
// CPU changes hands between the two threads for every burst. Every byte
// arrives, in order, and nothing the two share races.
#include <gtest/gtest.h>

#include <thread>

#include "kit/comm/uart.h"
#include "pc/interrupts.h"
#include "pc/machine.h"
#include "tests/support/test_line.h"
#include "tests/tsan/serial/producer.h"

namespace {

constexpr std::size_t kBytes = 300'000;

using tsan_serial::ByteAt;

TEST(RunningDoor, BytesFromAnotherThreadComeInAtItsWindowsInOrder) {
  UartReset();
  auto line = std::make_shared<pc::TestLine>(64);
  pc::MachineConfig config;
  config.com[0] = line;
  pc::Machine m(std::move(config));
  UartOpen(1, 115200, 0, 0, 0, 8, 'N', 1);
  ASSERT_TRUE(UartIsOpen);
  m.interrupts().BeginRunning();

  std::thread producer([&] { tsan_serial::TypeInOrder(*line, kBytes, kUartRingMax / 2, [](uint16_t) {}); });

  std::size_t got = 0, wrong = 0;
  while (got < kBytes) {
    if (!UartCharReady()) {
      pc::PcIdle(1);  // the window the producer's interrupts come in at
      continue;
    }
    if (UartReadChar() != ByteAt(got)) ++wrong;
    ++got;
    if (got % 500 == 0) UartSendByte('.');  // cli, THR, sti: a window too
  }
  producer.join();
  m.interrupts().EndRunning();

  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(UartRxCount.load(), 0);
  EXPECT_EQ(line->Sent().size(), kBytes / 500);
  UartClose();
  UartReset();
}

}  // namespace
