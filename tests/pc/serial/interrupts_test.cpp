/*
 * Checks the simulated CPU's vector table and interrupt flag, mostly by having one thread raise or
 * block an interrupt while another holds the flag or runs a handler. Typing on the test line
 * raises the interrupt on the typing thread, and the handlers leave their traces in gLog or in the
 * two atomics here. Threads are joined before plain shared data is read.
 */
#include "pc/interrupts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/pc/serial/serial_support.h"

namespace serial_test {
namespace {

using namespace std::chrono_literals;
using Cpu = SerialMachine;

void Nothing() {}

TEST_F(Cpu, VectorsStartEmptyAndKeepWhatIsSet) {
  EXPECT_EQ(pc::GetIntVec(0x0C), nullptr);
  pc::SetIntVec(0x0C, Nothing);
  EXPECT_EQ(pc::GetIntVec(0x0C), &Nothing);
  EXPECT_EQ(pc::GetIntVec(0x0B), nullptr);
}

TEST_F(Cpu, TheFlagIsPerThreadAndClearingItTwiceNeedsOneEnable) {
  EXPECT_TRUE(m.interrupts().Enabled());
  pc::DisableInterrupts();
  pc::DisableInterrupts();
  EXPECT_FALSE(m.interrupts().Enabled());
  bool otherSees = false;
  std::thread([&] { otherSees = m.interrupts().Enabled(); }).join();
  EXPECT_TRUE(otherSees);
  pc::EnableInterrupts();
  EXPECT_TRUE(m.interrupts().Enabled());
}

TEST_F(Cpu, AHandlerRaisedOnAnotherThreadWaitsForTheFlagAndRunsOnThatThread) {
  ListenOnCom1();
  // Cleared before the thread starts, otherwise the byte could be delivered at once.
  pc::DisableInterrupts();
  std::atomic<bool> delivered{false};
  std::thread::id producer;
  std::thread t([&] {
    producer = std::this_thread::get_id();
    line->Type("z");
    delivered = true;
  });
  // Gives the other thread time to reach its wait inside Type.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(gLog.calls, 0) << "no handler while the flag is clear";
  EXPECT_FALSE(delivered);
  pc::EnableInterrupts();
  t.join();
  ASSERT_EQ(gLog.calls, 1);
  EXPECT_EQ(gLog.bytes[0], 'z');
  EXPECT_EQ(gLog.threads[0], producer);
}

std::atomic<bool> gInHandler{false};
std::atomic<bool> gReleaseHandler{false};
void SlowHandler() {
  pc::EnableInterrupts();  // as a driver's handler does: it still holds the CPU
  gInHandler = true;
  while (!gReleaseHandler) std::this_thread::sleep_for(1ms);
  (void)pc::IoRead(0x3F8);
  pc::DisableInterrupts();
  pc::IoWrite(0x20, 0x20);
  // Set back while the handler still holds the CPU, so whoever gets through DisableInterrupts next
  // must already see false.
  gInHandler = false;
}

TEST_F(Cpu, ARunningHandlerKeepsOtherThreadsOutOfDisable) {
  ListenOnCom1(SlowHandler);
  gReleaseHandler = false;
  std::thread t([&] { line->Type("q"); });
  while (!gInHandler) std::this_thread::sleep_for(1ms);
  std::atomic<bool> disabled{false};
  std::thread main2([&] {
    pc::DisableInterrupts();
    disabled = true;
    EXPECT_FALSE(gInHandler) << "cli got through while the handler ran";
    pc::EnableInterrupts();
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(disabled);
  // Must come before the joins, since both threads wait on the handler's end.
  gReleaseHandler = true;
  main2.join();
  t.join();
  EXPECT_TRUE(disabled);
}

TEST_F(Cpu, DispatchRunsAHandlerAndRefusesOnTheThreadThatHoldsTheFlag) {
  pc::SetIntVec(0x60, CountingHandler);
  gLog.acknowledge = false;
  EXPECT_TRUE(m.interrupts().Dispatch(0x60));
  EXPECT_EQ(gLog.calls, 1);
  pc::DisableInterrupts();
  // It refuses rather than waits, and the call is not kept for later: the count is still 1 after
  // the enable.
  EXPECT_FALSE(m.interrupts().Dispatch(0x60));
  pc::EnableInterrupts();
  EXPECT_EQ(gLog.calls, 1);
}

}  // namespace
}  // namespace serial_test
