#include "pc/interrupts.h"

#include <gtest/gtest.h>

#include "tests/pc/serial/serial_support.h"

namespace serial_test {
namespace {

using Cpu = SerialMachine;

void Nothing() {}

TEST_F(Cpu, VectorsStartEmptyAndKeepWhatIsSet) {
  EXPECT_EQ(pc::GetIntVec(0x0C), nullptr);
  pc::SetIntVec(0x0C, Nothing);
  EXPECT_EQ(pc::GetIntVec(0x0C), &Nothing);
  EXPECT_EQ(pc::GetIntVec(0x0B), nullptr);
}

TEST_F(Cpu, ClearingTheFlagTwiceNeedsOneEnable) {
  EXPECT_TRUE(m.interrupts().Enabled());
  pc::DisableInterrupts();
  pc::DisableInterrupts();
  EXPECT_FALSE(m.interrupts().Enabled());
  pc::EnableInterrupts();
  EXPECT_TRUE(m.interrupts().Enabled());
}

// A handler that sets the flag (as the kit's does first) still holds off
// the next interrupt until it returns: the next byte's request waits, and
// its handler runs after this one, not inside it.
int gDepth = 0, gDeepest = 0;
void NestingHandler() {
  pc::EnableInterrupts();
  ++gDepth;
  gDeepest = std::max(gDeepest, gDepth);
  ReadingHandler();
  pc::EnableInterrupts();
  --gDepth;
}

TEST_F(Cpu, AHandlerThatSetsTheFlagIsNotEnteredAgainBeforeItReturns) {
  gDepth = gDeepest = 0;
  ListenOnCom1(NestingHandler);
  line->Type("abc");
  EXPECT_EQ(std::string(gLog.bytes.begin(), gLog.bytes.end()), "abc");
  EXPECT_EQ(gDeepest, 1);
  EXPECT_TRUE(m.interrupts().Enabled()) << "the return sets the flag again";
}

TEST_F(Cpu, DispatchRunsAHandlerAndRefusesWithTheFlagClear) {
  pc::SetIntVec(0x60, CountingHandler);
  gLog.acknowledge = false;
  EXPECT_TRUE(m.interrupts().Dispatch(0x60));
  EXPECT_EQ(gLog.calls, 1);
  pc::DisableInterrupts();
  EXPECT_FALSE(m.interrupts().Dispatch(0x60));
  pc::EnableInterrupts();
  EXPECT_EQ(gLog.calls, 1);
}

}  // namespace
}  // namespace serial_test
