// A producer thread brings a million bytes in through the UART model's
// interrupt while the door's thread reads the ring and now and then sends:
// every byte arrives, in order, and the shared count never passes 8192.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "kit/comm/uart.h"
#include "pc/machine.h"
#include "pc/uart8250.h"
#include "pc/uart_registers.h"
#include "tests/support/test_line.h"
#include "tests/tsan/serial/producer.h"

namespace {

constexpr std::size_t kBytes = 1'000'000;
constexpr std::size_t kLineQueue = 64;
// The producer holds back while the ring is this full, leaving room for the
// bytes on their way (line queue, holding register, the handler's own).
constexpr uint16_t kHoldBackAt = kUartRingMax - 2 * kLineQueue;

using tsan_serial::ByteAt;

// COM1 open on a fresh machine, its line's queue kLineQueue bytes.
struct OpenPort {
  std::shared_ptr<pc::TestLine> line = std::make_shared<pc::TestLine>(kLineQueue);
  std::unique_ptr<pc::Machine> m;
  OpenPort() {
    UartReset();
    pc::MachineConfig config;
    config.com[0] = line;
    m = std::make_unique<pc::Machine>(std::move(config));
    UartOpen(1, 115200, 0, 0, 0, 8, 'N', 1);
  }
  ~OpenPort() {
    UartClose();
    UartReset();
  }
};

TEST(UartRing, AMillionBytesFromAnotherThreadArriveInOrder) {
  OpenPort port;
  auto& line = port.line;
  ASSERT_TRUE(UartIsOpen);

  std::atomic<uint16_t> maxSeen{0};
  auto note = [&](uint16_t c) {
    uint16_t prev = maxSeen.load();
    while (c > prev && !maxSeen.compare_exchange_weak(prev, c)) {
    }
  };

  std::thread producer([&] { tsan_serial::TypeInOrder(*line, kBytes, kHoldBackAt, note); });

  std::size_t got = 0, wrong = 0;
  while (got < kBytes) {
    if (!UartCharReady()) {
      std::this_thread::yield();
      continue;
    }
    note(UartRxCount.load());
    if (UartReadChar() != ByteAt(got)) ++wrong;
    ++got;
    // Let the ring fill up now and then, and send as the door does, with
    // interrupts off around the transmit register.
    if (got % 200'000 == 0 && kBytes - got > kUartRingMax)
      while (UartRxCount.load() < kHoldBackAt) std::this_thread::yield();
    if (got % 1000 == 0) UartSendByte('.');
  }
  producer.join();

  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(UartRxCount.load(), 0);
  EXPECT_LE(maxSeen.load(), kUartRingMax);
  EXPECT_GE(maxSeen.load(), kHoldBackAt) << "the ring was nearly full at times";
  EXPECT_EQ(line->Sent().size(), kBytes / 1000);
}

// The bursts' handlers read RBR without the UART's lock, holding the CPU;
// a thread that reads the port's registers through the lock with the
// interrupt flag set (the door outside the program's running mode) takes
// the CPU for each access, between two interrupts of a burst.
TEST(UartRing, RegisterReadsOfTheDoorsThreadMeetTheBurstsInTurn) {
  OpenPort port;
  auto& line = port.line;
  ASSERT_TRUE(UartIsOpen);
  constexpr std::size_t kSome = 200'000;
  std::thread producer([&] { tsan_serial::TypeInOrder(*line, kSome, kHoldBackAt, [](uint16_t) {}); });

  std::size_t got = 0, wrong = 0, identified = 0;
  while (got < kSome) {
    // IIR takes the locked path; Peek too.
    if ((pc::IoRead(static_cast<uint16_t>(UartBase + pc::uart::kIir)) & 0x01) == 0) ++identified;
    const auto regs = port.m->uart(1).Peek();
    EXPECT_EQ(regs.ier, pc::uart::kIerRxData);
    while (UartCharReady()) {
      if (UartReadChar() != ByteAt(got)) ++wrong;
      ++got;
    }
  }
  producer.join();
  EXPECT_EQ(wrong, 0u);
  EXPECT_GT(identified, 0u) << "some reads met a byte waiting in RBR";
}

// A caller who never stops sending must not hold the door's thread in
// interrupt handlers: with the ring full every byte is read and dropped, and
// the door's own work (open, carrier tests, sends, reads) still gets done
// while the flood goes on.
TEST(UartRing, TheDoorsThreadIsNotHeldByACallerWhoKeepsSending) {
  UartReset();
  auto line = std::make_shared<pc::TestLine>(kLineQueue);
  pc::MachineConfig config;
  config.com[0] = line;
  pc::Machine m(std::move(config));

  std::atomic<bool> doorDone{false}, floodOver{false};
  std::thread caller([&] {
    const std::vector<uint8_t> chunk(32, 'f');
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!doorDone && std::chrono::steady_clock::now() < giveUp) line->Type(chunk);
    floodOver = true;
  });

  UartOpen(1, 115200, 0, 0, 0, 8, 'N', 1);
  // The flood is under way before the door's work starts; otherwise a quick
  // door could finish before the caller's thread has sent anything.
  const auto floodStarted = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!UartCharReady() && std::chrono::steady_clock::now() < floodStarted) std::this_thread::yield();
  std::size_t read = 0;
  for (int i = 0; i < 2000; ++i) {
    EXPECT_TRUE(UartCarrier());
    UartSendByte('.');
    while (UartCharReady()) {
      (void)UartReadChar();
      ++read;
    }
  }
  UartClose();
  const bool floodStillOn = !floodOver;
  doorDone = true;
  caller.join();
  EXPECT_TRUE(floodStillOn) << "the door's work waited for the flood to end";
  EXPECT_GT(read, 0u);
  EXPECT_EQ(line->Sent().size(), 2000u);
  UartReset();
}

}  // namespace
