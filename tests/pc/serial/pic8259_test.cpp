#include "pc/pic8259.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "tests/pc/serial/serial_support.h"

namespace serial_test {
namespace {

using namespace pc::uart;

class Pic : public SerialMachine {
 protected:
  pc::Pic8259& pic() { return m.pic(); }
};

TEST_F(Pic, StartsWithTheBiosMaskAndTheMaskPortReadsBack) {
  EXPECT_EQ(pc::IoRead(0x21), 0xB8);
  pc::IoWrite(0x21, 0x5A);
  EXPECT_EQ(pc::IoRead(0x21), 0x5A);
}

TEST_F(Pic, ARisingEdgeDispatchesTheVectorOfItsIrq) {
  for (int irq = 0; irq < 8; ++irq) {
    SCOPED_TRACE(irq);
    gLog.Reset();
    pc::SetIntVec(static_cast<uint8_t>(0x08 + irq), CountingHandler);
    pc::IoWrite(0x21, 0x00);
    pic().SetIrqLine(irq, true);
    EXPECT_EQ(gLog.calls, 0) << "latched only; delivery is Service";
    pic().Service();
    EXPECT_EQ(gLog.calls, 1);
    pic().Service();
    EXPECT_EQ(gLog.calls, 1) << "a line held high is one request";
    pic().SetIrqLine(irq, false);
    pc::SetIntVec(static_cast<uint8_t>(0x08 + irq), nullptr);
  }
}

TEST_F(Pic, AMaskedRequestWaitsAndIsDeliveredWhenUnmasked) {
  pc::SetIntVec(0x0B, CountingHandler);
  pic().SetIrqLine(3, true);  // IRQ 3 is masked by the BIOS
  pic().Service();
  EXPECT_EQ(gLog.calls, 0);
  EXPECT_EQ(pic().Requests(), 0x08);
  pc::IoWrite(0x21, 0xB8 & ~0x08);
  EXPECT_EQ(gLog.calls, 1);
  EXPECT_EQ(pic().Requests(), 0);
}

TEST_F(Pic, ARequestWithdrawnBeforeDeliveryIsForgotten) {
  pc::SetIntVec(0x0B, CountingHandler);
  pic().SetIrqLine(3, true);
  pic().SetIrqLine(3, false);
  pc::IoWrite(0x21, 0x00);
  EXPECT_EQ(gLog.calls, 0);
}

TEST_F(Pic, InServiceHoldsBackItsOwnAndLowerLinesUntilEndOfInterrupt) {
  gLog.acknowledge = false;
  pc::SetIntVec(0x0B, CountingHandler);
  pc::SetIntVec(0x0C, CountingHandler);
  pc::SetIntVec(0x09, CountingHandler);
  pc::IoWrite(0x21, 0x00);
  pic().SetIrqLine(3, true);
  pic().Service();
  ASSERT_EQ(gLog.calls, 1);
  EXPECT_EQ(pic().InService(), 0x08);
  pic().SetIrqLine(3, false);
  pic().SetIrqLine(3, true);  // a new edge on the line in service
  pic().SetIrqLine(4, true);  // a lower priority
  pic().Service();
  EXPECT_EQ(gLog.calls, 1) << "IRQ 3 in service holds back 3 and 4";
  pic().SetIrqLine(1, true);  // a higher priority gets through
  pic().Service();
  EXPECT_EQ(gLog.calls, 2);
  EXPECT_EQ(pic().InService(), 0x0A);
  pc::IoWrite(0x20, 0x20);  // non-specific: the highest in service, IRQ 1
  EXPECT_EQ(pic().InService(), 0x08);
  EXPECT_EQ(gLog.calls, 2);
  gLog.acknowledge = true;
  pc::IoWrite(0x20, 0x63);  // specific EOI for IRQ 3: 3, then 4, run and acknowledge
  EXPECT_EQ(gLog.calls, 4);
  EXPECT_EQ(pic().InService(), 0);
}

// A handler's end of interrupt holds from the moment it is written: the
// handler's own later reads see it, and a handler that throws after it
// leaves nothing in service and the CPU free.
std::vector<uint8_t> gIsrAfterEoi;
bool gThrowAfterEoi = false;
void EndingHandler() {
  (void)pc::IoRead(0x3F8);
  // Each read straight after the EOI: the port (ISR selected before), then
  // the register as the board shows it.
  const bool byPort = gLog.calls % 2 == 0;
  if (byPort) pc::IoWrite(0x20, 0x0B);  // OCW3: read ISR
  pc::IoWrite(0x20, 0x20);
  gIsrAfterEoi.push_back(byPort ? pc::IoRead(0x20) : pc::Current().pic().InService());
  if (byPort) pc::IoWrite(0x20, 0x0A);  // back to IRR
  ++gLog.calls;
  if (gThrowAfterEoi) throw std::runtime_error("handler gave up");
}

TEST_F(Pic, AHandlersEndOfInterruptHoldsForItsOwnReadsAndWhenItThrows) {
  gIsrAfterEoi.clear();
  gThrowAfterEoi = false;
  ListenOnCom1(EndingHandler);
  line->Type("ab");
  EXPECT_EQ(gLog.calls, 2);
  EXPECT_EQ(gIsrAfterEoi, std::vector<uint8_t>(2, 0));
  gThrowAfterEoi = true;
  EXPECT_THROW(line->Type("c"), std::runtime_error);
  EXPECT_EQ(gLog.calls, 3);
  EXPECT_EQ(pic().InService(), 0);
  EXPECT_TRUE(m.interrupts().Accepting()) << "the return from the interrupt happened all the same";
}

TEST_F(Pic, Ocw3SelectsWhatTheCommandPortReads) {
  gLog.acknowledge = false;
  pc::SetIntVec(0x0B, CountingHandler);
  pic().SetIrqLine(4, true);  // masked: stays requested
  pc::IoWrite(0x21, 0xB8 & ~0x08);
  pic().SetIrqLine(3, true);
  pic().Service();  // delivered: in service
  EXPECT_EQ(pc::IoRead(0x20), 0x10) << "IRR by default";
  pc::IoWrite(0x20, 0x0B);
  EXPECT_EQ(pc::IoRead(0x20), 0x08) << "ISR";
  pc::IoWrite(0x20, 0x0A);
  EXPECT_EQ(pc::IoRead(0x20), 0x10);
}

TEST_F(Pic, AVectorWithoutHandlerIsAcknowledgedForTheDriver) {
  pc::IoWrite(0x21, 0x00);
  pic().SetIrqLine(5, true);
  pic().Service();
  EXPECT_EQ(pic().InService(), 0) << "otherwise IRQ 5 and below would be stuck";
}

TEST_F(Pic, ARequestRaisedWhileTheFlagIsClearIsDeliveredAtEnable) {
  pc::SetIntVec(0x0B, CountingHandler);
  pc::IoWrite(0x21, 0x00);
  pc::DisableInterrupts();
  pic().SetIrqLine(3, true);
  pic().Service();
  EXPECT_EQ(gLog.calls, 0);
  pc::EnableInterrupts();
  EXPECT_EQ(gLog.calls, 1);
}

TEST_F(Pic, TheUartsLineReachesThePicOnlyThroughOut2AndTheMask) {
  ListenOnCom1();
  line->Type("hi");
  EXPECT_EQ(gLog.calls, 2);
  EXPECT_EQ(std::string(gLog.bytes.begin(), gLog.bytes.end()), "hi");
  for (uint8_t isr : gLog.inServiceSeen) EXPECT_EQ(isr, 0x10) << "IRQ 4 in service during its handler";
  pc::IoWrite(0x3FC, kMcrDtr | kMcrRts);  // OUT2 off
  line->Type("x");
  EXPECT_EQ(gLog.calls, 2);
  pc::IoWrite(0x3FC, kMcrDtr | kMcrRts | kMcrOut2);
  EXPECT_EQ(gLog.calls, 3) << "the byte waited and comes in once OUT2 is on";
  pc::IoWrite(0x21, 0xB8);  // masked again
  line->Type("y");
  EXPECT_EQ(gLog.calls, 3);
  pc::IoWrite(0x21, 0xA8);
  EXPECT_EQ(gLog.calls, 4);
  EXPECT_EQ(gLog.bytes.back(), 'y');
}

TEST_F(Pic, AHandlerThatNeverAcknowledgesStopsFurtherBytes) {
  gLog.acknowledge = false;
  ListenOnCom1();
  line->Type("ab");
  EXPECT_EQ(gLog.calls, 1);
  EXPECT_EQ(line->ReceivedWaiting(), 0u) << "b sits in RBR, pending";
  pc::IoWrite(0x20, 0x20);
  EXPECT_EQ(gLog.calls, 2);
}

}  // namespace
}  // namespace serial_test
