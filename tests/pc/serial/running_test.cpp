// The program's thread holds the CPU while it runs: another thread's
// interrupt comes in only at the program's sti and at its idle waits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "pc/interrupts.h"
#include "pc/machine.h"
#include "tests/pc/serial/serial_support.h"

namespace serial_test {
namespace {

using namespace std::chrono_literals;

class Running : public SerialMachine {
 protected:
  ~Running() override { m.interrupts().EndRunning(); }

  // Repeats step until the handler has run `calls` times in all; false
  // when it has not within the bound (a hang, not a measurement).
  template <class Step>
  bool StepUntilCalls(int calls, Step step) {
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (gLog.calls < calls) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      step();
    }
    return true;
  }
};

TEST_F(Running, AnotherThreadsByteWaitsForTheProgramsStiAndRunsOnThatThread) {
  ListenOnCom1();
  m.interrupts().BeginRunning();
  std::thread::id producer;
  std::thread t([&] {
    producer = std::this_thread::get_id();
    line->Type("a");
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(gLog.calls, 0) << "a handler ran beside the running program";
  // A byte sent: cli, THR, sti. The sti returns after the handler.
  EXPECT_TRUE(StepUntilCalls(1, [] {
    pc::DisableInterrupts();
    pc::EnableInterrupts();
  }));
  t.join();
  ASSERT_EQ(gLog.calls, 1);
  EXPECT_EQ(gLog.bytes[0], 'a');
  EXPECT_EQ(gLog.threads[0], producer);
  EXPECT_TRUE(m.interrupts().Enabled());
}

TEST_F(Running, AnIdleWaitLetsItInOnlyWithTheFlagSetAndTheProgramHoldsTheCpuAgainAfter) {
  ListenOnCom1();
  m.interrupts().BeginRunning();
  pc::DisableInterrupts();
  std::thread first([&] { line->Type("b"); });
  const auto until = std::chrono::steady_clock::now() + 50ms;
  while (std::chrono::steady_clock::now() < until) pc::PcIdle(1);
  EXPECT_EQ(gLog.calls, 0) << "an idle wait with the flag clear let an interrupt in";
  pc::EnableInterrupts();
  first.join();
  EXPECT_EQ(gLog.calls, 1);

  std::thread second([&] { line->Type("c"); });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(gLog.calls, 1) << "the program did not hold the CPU after its sti";
  EXPECT_TRUE(StepUntilCalls(2, [] { pc::PcIdle(1); }));
  second.join();
  ASSERT_EQ(gLog.bytes.size(), 2u);
  EXPECT_EQ(gLog.bytes[1], 'c');

  std::thread third([&] { line->Type("d"); });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(gLog.calls, 2) << "the program did not take the CPU back after its idle wait";
  m.interrupts().EndRunning();
  third.join();
  EXPECT_EQ(gLog.calls, 3);
}

TEST_F(Running, ARequestTheProgramRaisesItselfRunsAtItsStiOnItsOwnThread) {
  m.interrupts().BeginRunning();
  line->Type("e");  // waits in the line: the UART does not listen yet
  EXPECT_EQ(gLog.calls, 0);
  ListenOnCom1();  // the UART takes the byte and raises its request here
  EXPECT_EQ(gLog.calls, 0) << "a handler ran while the program held the CPU";
  pc::DisableInterrupts();
  pc::EnableInterrupts();
  ASSERT_EQ(gLog.calls, 1);
  EXPECT_EQ(gLog.bytes[0], 'e');
  EXPECT_EQ(gLog.threads[0], std::this_thread::get_id());
}

}  // namespace
}  // namespace serial_test
