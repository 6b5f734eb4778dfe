/*
 * Calls interrupt 14h through pc::Intr and checks the returned registers against what the test
 * line on COM2 saw, with the FOSSIL driver loaded and without it. The fixture's machine has the
 * driver. A test that needs another setup builds a second machine beside it, and its calls are
 * then expected to be answered by that newer one. Calls that wait run on the test's own thread, so
 * the idler's hook is where a test changes the line in the middle of a call.
 */
#include "pc/serial_bios.h"

#include <gtest/gtest.h>

#include "tests/pc/serial/serial_support.h"
#include "tests/support/interrupt_observer.h"
#include "tests/support/test_clock.h"
#include "tests/support/test_line.h"

namespace serial_test {
namespace {

// A line whose output drains only when the test says so.
class SlowLine : public pc::TestLine {
 public:
  std::size_t OutputWaiting() override { return waiting; }
  // Only counts: the output stays waiting until Pass takes it, so a flush request alone cannot end
  // a wait.
  void FlushOutput() override { ++flushes; }
  // Some of the output goes; the door hears when the last of it has.
  void Pass(std::size_t n) {
    // The count is unsigned, so passing more than waits must stop at 0 instead of wrapping round.
    waiting = waiting > n ? waiting - n : 0;
    if (waiting == 0) WakeIdler();
  }
  std::size_t waiting = 0;
  int flushes = 0;
};

class Int14 : public ::testing::Test {
 protected:
  // Index 1 is COM2, the port that DX = 1 names; com[0] stays empty, so DX = 0 reaches a port with
  // no line.
  static pc::MachineConfig Config(bool fossil, std::shared_ptr<pc::LineEnd> com2) {
    pc::MachineConfig c;
    c.fossilLoaded = fossil;
    c.com[1] = std::move(com2);
    return c;
  }
  Int14() : line(std::make_shared<SlowLine>()), m(Config(true, line)) {}

  pc::Registers Call(uint8_t ah, uint8_t al = 0, uint16_t dx = 1) {
    pc::Registers r;
    r.set_ah(ah);
    r.set_al(al);
    r.dx = dx;
    pc::Intr(0x14, r);
    return r;
  }
  pc::TestClock& clock() { return static_cast<pc::TestClock&>(m.clock()); }

  // Must stay declared before m: members are built in this order, and m's initialiser reads line.
  std::shared_ptr<SlowLine> line;
  pc::Machine m;
};

TEST_F(Int14, InitialiseAnswersTheSignatureOnlyWhenTheDriverIsLoaded) {
  pc::Registers r = Call(0x04);
  EXPECT_EQ(r.ax, 0x1954);
  EXPECT_EQ(r.bl(), 0x1B);
  EXPECT_TRUE(line->Dtr());

  // Shares the line with the fixture's machine, so the driver flag is the only setting that
  // differs.
  pc::Machine plain(Config(false, line));
  EXPECT_NE(Call(0x04).ax, 0x1954);
  EXPECT_NE(Call(0x04, 0, 0).ax, 0x1954) << "COM1 has no line: still no signature";
}

TEST_F(Int14, StatusShowsCarrierRingDataAndRoom) {
  struct Row {
    const char* what;
    bool carrier, ring, cts;
    const char* typed;
    uint16_t ax;
    bool busy = false;
  };
  // The idle row adds up to 0x60B8. A waiting byte adds 0x0100, giving 0x61B8; dropping CTS takes
  // away 0x2000 and 0x10, giving 0x40A8; a busy line clears both 0x4000 and 0x2000, giving 0x00B8.
  const Row rows[] = {
      {"idle line with carrier", true, false, true, "", 0x6000 | 0x80 | 0x08 | 0x20 | 0x10},
      {"no carrier", false, false, true, "", 0x6000 | 0x08 | 0x20 | 0x10},
      {"ringing", false, true, true, "", 0x6000 | 0x40 | 0x08 | 0x20 | 0x10},
      {"a byte waits", true, false, true, "k", 0x6100 | 0x80 | 0x08 | 0x20 | 0x10},
      {"no room for output", true, false, false, "", 0x4000 | 0x80 | 0x08 | 0x20},
      {"the line still sends what it holds", true, false, true, "", 0x0000 | 0x80 | 0x08 | 0x20 | 0x10, true},
  };
  // Nothing attached: only the mark bit.
  EXPECT_EQ(Call(0x03, 0, 0).ax & 0xF0FF, 0x0008);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto l = std::make_shared<SlowLine>();
    // A new line and machine for each row keep a typed byte or a dropped signal from showing in
    // the next one.
    pc::Machine fresh(Config(true, l));
    l->SetCarrier(row.carrier);
    l->SetRing(row.ring);
    l->SetCts(row.cts);
    l->Type(row.typed);
    l->SetBusy(row.busy);
    EXPECT_EQ(Call(0x03).ax, row.ax);
  }
}

TEST_F(Int14, PeekLeavesTheByteAndReceiveTakesIt) {
  EXPECT_EQ(Call(0x0C).ax, 0xFFFF);
  line->Type("\rZ");
  EXPECT_EQ(Call(0x0C).ax, 0x000D);
  EXPECT_EQ(Call(0x0C).ax, 0x000D);
  EXPECT_EQ(Call(0x02).ax, 0x000D);
  EXPECT_EQ(Call(0x02).ax, 'Z');
  EXPECT_EQ(Call(0x0C).ax, 0xFFFF);
}

TEST_F(Int14, ReceiveWaitsForAByteWhileCarrierIsThereAndGivesUpWithoutIt) {
  auto& idler = static_cast<pc::TestIdler&>(m.idler());
  int passes = 0;
  // The byte arrives during the fifth idle pass; a count of exactly 5 shows that the call returned
  // without idling again.
  idler.hook = [&] {
    if (++passes == 5) line->Type("!");
  };
  EXPECT_EQ(Call(0x02).ax, '!');
  EXPECT_EQ(passes, 5);
  idler.hook = [&] { line->SetCarrier(false); };
  EXPECT_EQ(Call(0x02).ah(), 0x80);
}

TEST_F(Int14, TransmitAndDtrReachTheLineOfDx) {
  Call(0x01, 'a');
  Call(0x01, 'b', 0);  // COM1: nothing attached
  Call(0x01, 0xFF);
  EXPECT_EQ(line->SentBytes(), (std::vector<uint8_t>{'a', 0xFF}));
  Call(0x06, 0);
  EXPECT_FALSE(line->Dtr());
  Call(0x06, 1);
  EXPECT_TRUE(line->Dtr());
}

TEST_F(Int14, TransmitWaitsForRoomButNotForALostLine) {
  line->SetCts(false);
  auto& idler = static_cast<pc::TestIdler&>(m.idler());
  idler.hook = [&] {
    if (idler.calls == 3) line->SetCts(true);
  };
  Call(0x01, 'x');
  EXPECT_EQ(idler.calls, 3u);
  EXPECT_EQ(line->Sent(), "x");

  // A transmitter the line holds busy is no room either.
  line->SetBusy(true);
  // idler.calls keeps counting from the first send, which used 3, so 5 here means two more waits.
  idler.hook = [&] {
    if (idler.calls == 5) line->SetBusy(false);
  };
  Call(0x01, 'w');
  EXPECT_EQ(idler.calls, 5u);
  EXPECT_EQ(line->Sent(), "xw");
  line->SetBusy(true);
  EXPECT_EQ(Call(0x0B, 'v').ax, 0) << "the no-wait send takes nothing";
  line->SetBusy(false);
  EXPECT_EQ(Call(0x0B, 'v').ax, 1);
  EXPECT_EQ(line->Sent(), "xwv");

  line->SetCts(false);
  // With no hook nothing raises CTS again, so only the time limit can end this send.
  idler.hook = nullptr;
  const uint64_t before = clock().ElapsedMs();
  Call(0x01, 'y');
  EXPECT_EQ(clock().ElapsedMs() - before, 60'000u) << "a line that never drains is given up after a minute";
  // CTS is still off, so the missing carrier alone accounts for the send not waiting.
  line->SetCarrier(false);
  const uint64_t calls = idler.calls;
  Call(0x01, 'z');
  EXPECT_EQ(idler.calls, calls) << "no carrier: no wait";
}

TEST_F(Int14, FlushOutputWaitsUntilTheLineHasPassedEverythingOn) {
  line->waiting = 300;
  auto& idler = static_cast<pc::TestIdler&>(m.idler());
  // Each idle pass takes 100 of the 300 bytes, so the third empties the line and the call must
  // return after exactly three.
  idler.hook = [&] { line->Pass(100); };
  Call(0x08);
  EXPECT_EQ(line->waiting, 0u);
  EXPECT_EQ(line->flushes, 1);
  EXPECT_EQ(idler.calls, 3u);
}

TEST_F(Int14, ObserverSeesEveryRequestAndAnswer) {
  std::vector<std::pair<uint16_t, uint16_t>> seen;
  support::ObserveInterrupt(m, 0x14, [&](const pc::Registers& in, const pc::Registers& out) {
    seen.emplace_back(in.ax, out.ax);
  });
  Call(0x04);
  Call(0x00, 0xA3);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_pair(uint16_t{0x0400}, uint16_t{0x1954}));
  EXPECT_EQ(seen[1].first, 0x00A3);
}

TEST_F(Int14, ThePlainBiosTimesOutInsteadOfWaiting) {
  // Without the driver, receive and transmit report failure in bit 7 of AH; the mask leaves the
  // other status bits unchecked.
  pc::Machine plain(Config(false, line));
  EXPECT_EQ(Call(0x02).ah() & 0x80, 0x80);
  line->Type("r");
  EXPECT_EQ(Call(0x02).ax, 'r');
  line->SetCts(false);
  EXPECT_EQ(Call(0x01, 'n').ah() & 0x80, 0x80);
  EXPECT_TRUE(line->Sent().empty());
  EXPECT_EQ(Call(0x0C).ax, 0x0C00) << "no peek function: AX as it was";
}

TEST_F(Int14, PortsBeyondCom8AreLeftAlone) {
  // DX counts from 0, so COM8 is 7 and 8 is the first port beyond it. AH 0x04 and AL 0x33 come
  // back as 0x0433, not as the signature.
  pc::Registers r = Call(0x04, 0x33, 8);
  EXPECT_EQ(r.ax, 0x0433);
}

}  // namespace
}  // namespace serial_test
