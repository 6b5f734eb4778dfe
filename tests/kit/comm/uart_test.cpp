/*
 * Drives the kit's serial driver on an emulated PC and checks the port accesses, interrupt
 * vectors, receive ring and elapsed time that result. Bytes typed on the test line come in through
 * the driver's receive interrupt, land in the ring and are read back from there; sent bytes are
 * looked up on the line. A port spy laid over the UART or the interrupt controller records the
 * order of the accesses and whether interrupts were off. The driver's state is global, so tests
 * that open a port once per table row call UartReset first. Waits run on the test clock, which
 * lets a ten-minute hold be checked to the millisecond.
 */
#include "kit/comm/uart.h"

#include "kit/comm/send_watch.h"

#include <gtest/gtest.h>

#include "pc/interrupts.h"
#include "pc/pic8259.h"
#include "pc/uart8250.h"
#include "tests/kit/comm/comm_support.h"
#include "tests/support/test_line.h"

namespace commtest {
namespace {

using namespace pc::uart;
// COM1's registers at base 3F8h: line control at +3, modem control at +4, line status at +5 and
// modem status at +6.
constexpr uint16_t kLcrPort = 0x3FB, kMcrPort = 0x3FC, kLsrPort = 0x3FD, kMsrPort = 0x3FE;
constexpr uint8_t kXon = 17, kXoff = 19;

// Adds a byte pattern and a drain of the receive ring to the common fixture.
class Uart : public CommTest {
 protected:
  // Gives n bytes of a repeating pattern that starts at position from, so two runs with different
  // starts can be told apart.
  std::vector<uint8_t> Bytes(std::size_t n, std::size_t from = 0) {
    std::vector<uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) {
      // Every value but XON and XOFF, so nothing is taken as flow control.
      uint8_t b = static_cast<uint8_t>((from + i) % 254);
      // Two steps skip the two values: 16 stays 16, 17 becomes 18, and 18 becomes 19 and then 20.
      // The top value 253 becomes 255, so the 254 inputs give 254 different bytes.
      v[i] = b >= kXon ? static_cast<uint8_t>(b + 1) : b;
      if (v[i] >= kXoff) ++v[i];
    }
    return v;
  }
  // Asks UartCharReady before each read, because UartReadChar gives 0 on an empty ring and 0 is
  // also a byte that Bytes produces.
  std::vector<uint8_t> ReadAll() {
    std::vector<uint8_t> v;
    while (UartCharReady()) v.push_back(UartReadChar());
    return v;
  }
};

// The fields are first set away from their start values, so a reset that left one of them alone
// would show.
TEST_F(Uart, ResetGivesTheStartValues) {
  UartIsOpen = true;
  UartRxHead = 5;
  UartRxTail = 3;
  EXPECT_EQ(UartRxCount, 2) << "the count follows from the head and the tail";
  UartTxPaused = true;
  UartCtsWait = false;
  UartReset();
  EXPECT_FALSE(UartIsOpen);
  EXPECT_EQ(UartRxHead, 0);
  EXPECT_EQ(UartRxTail, 0);
  EXPECT_EQ(UartRxCount, 0);
  EXPECT_FALSE(UartTxPaused);
  EXPECT_TRUE(UartCtsWait);
}

// Comparing the whole access lists checks the order and also that nothing else is touched. The
// third argument of R and W says that interrupts were off. The spies must be in place before the
// open, or its accesses would go unrecorded.
TEST_F(Uart, OpenProgramsThePortInItsOrderWithInterruptsOffFromStep7To13) {
  PortSpy uart(*m, 0x3F8, 8, &m->uart(1));
  PortSpy pic(*m, 0x20, 2, &m->pic());
  OpenCom1(2400);
  // The numbers are the steps of the open; the PIC's part is step 10.
  const std::vector<Access> expectedUart = {
      R(kLcrPort, 0x00),       W(kLcrPort, 0x03),                    // 4, 5
      R(kLcrPort, 0x03, true), W(kLcrPort, 0x03, true),              // 8
      R(kLsrPort, 0x60, true), R(0x3F8, 0x00, true),                 // 9
      R(0x3F9, 0x00, true),    W(0x3F9, 0x01, true),                 // 11
      R(kMcrPort, 0x03, true), W(kMcrPort, 0x0B, true),              // 12
      R(kLcrPort, 0x03),       W(kLcrPort, 0x83),                    // 14
      W(0x3F8, 48),            W(0x3F9, 0),                          // 15
      W(kLcrPort, 0x03),                                             // 16
  };
  // 83h is the format 03h with the divisor latch bit set. While that bit is on, 3F8h and 3F9h take
  // the divisor's low and high byte, here 115200 / 2400 = 48 and 0; the last write makes them data
  // and interrupt enable again.
  EXPECT_EQ(uart.accesses, expectedUart);
  // IRQ 4 is bit 4 of the mask, so B8h becomes A8h and the other lines keep their state. Its
  // vector is 8 + 4 = 0Ch.
  EXPECT_EQ(pic.accesses, (std::vector<Access>{R(0x21, 0xB8, true), W(0x21, 0xA8, true)}));
  EXPECT_TRUE(UartIsOpen);
  EXPECT_EQ(pc::GetIntVec(0x0C), &UartReceiveInterrupt);
  EXPECT_EQ(UartSavedLcr, 0x00);
  EXPECT_EQ(UartSavedIer, 0x00);
  EXPECT_EQ(UartSavedPicMask, 0xB8);
}

// The register value is a sum: 2 for 7 data bits or 3 for 8, 4 for the second stop bit, 8 for odd
// and 18h for even parity. So 7O2 is 2 + 4 + 8 = 0Eh and 8E2 is 3 + 4 + 18h = 1Fh.
TEST_F(Uart, CharacterFormatForEachParityStopAndDataSetting) {
  struct Row {
    uint8_t data, parity, stop, lcr;
  };
  const Row rows[] = {
      {8, 'N', 1, 0x03}, {7, 'N', 1, 0x02}, {8, 'E', 1, 0x1B}, {7, 'E', 1, 0x1A}, {8, 'O', 1, 0x0B},
      {7, 'O', 2, 0x0E}, {8, 'N', 2, 0x07}, {8, 'E', 2, 0x1F},
      {8, 'e', 1, 0x03},  // only capitals count: lower-case e is no parity here
      {8, 'o', 1, 0x03}, {8, 'M', 1, 0x03},
      {5, 'N', 1, 0x03}, {6, 'N', 1, 0x03},  // 5 and 6 data bits give 8
      {8, 'N', 0, 0x03}, {8, 'N', 3, 0x03},  // only 2 adds the second stop bit
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << int(row.data) << char(row.parity) << int(row.stop));
    // Clears the global open flag before the new machine is used; an open on a port still marked
    // open would begin by closing it.
    UartReset();
    Rebuild();
    OpenCom1(2400, row.data, row.parity, row.stop);
    EXPECT_EQ(m->uart(1).Peek().lcr, row.lcr);
  }
}

TEST_F(Uart, DivisorIs115200OverTheSpeed) {
  struct Row {
    int32_t speed;
    uint16_t divisor;
  };
  // At 230400 the division gives 0, which is raised to 1. At speed 1 it gives 115200, which does
  // not fit in 16 bits and is held at FFFFh.
  const Row rows[] = {{2400, 48},  {9600, 12}, {19200, 6}, {38400, 3}, {57600, 2}, {115200, 1},
                      {300, 384},  {14400, 8},  // fraction dropped
                      {230400, 1}, {1, 0xFFFF}};  // out of range: clamped, never 0
  for (const Row& row : rows) {
    SCOPED_TRACE(row.speed);
    UartReset();
    Rebuild();
    OpenCom1(row.speed);
    EXPECT_EQ(m->uart(1).Peek().divisor, row.divisor);
    // With the latch bit left on, reads and writes of the data port would reach the divisor
    // instead.
    EXPECT_FALSE(m->uart(1).Peek().lcr & kLcrDlab) << "DLAB cleared again";
  }
}

TEST_F(Uart, StandardTableGivesBaseIrqAndVector) {
  struct Row {
    uint16_t port, base, irq, vector;
  };
  const Row rows[] = {{1, 0x3F8, 4, 0x0C},  {2, 0x2F8, 3, 0x0B},  {3, 0x3E8, 4, 0x0C},
                      {4, 0x2E8, 3, 0x0B},  {5, 0x4220, 3, 0x0B}, {6, 0x4228, 3, 0x0B},
                      {7, 0x5220, 3, 0x0B}, {8, 0x5228, 3, 0x0B}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.port);
    UartReset();
    Rebuild();
    // Base, IRQ and vector arguments are ignored while the IRQ argument is 0.
    UartOpen(row.port, 9600, 0x1234, 0, 0x77, 8, 'N', 1);
    EXPECT_EQ(UartBase, row.base);
    EXPECT_EQ(UartIrq, row.irq);
    EXPECT_EQ(UartVector, row.vector);
    EXPECT_EQ(pc::GetIntVec(static_cast<uint8_t>(row.vector)), &UartReceiveInterrupt);
    // The open clears just the bit of its own line: B8h becomes A8h for IRQ 4 and B0h for IRQ 3.
    EXPECT_EQ(pc::IoRead(0x21), 0xB8 & ~(1 << row.irq));
    EXPECT_EQ(m->uart(row.port).Peek().divisor, 12);
    EXPECT_EQ(m->uart(row.port).Peek().ier, kIerRxData);
  }
}

TEST_F(Uart, ANonStandardPortUsesItsOwnBaseIrqAndTheVectorAsGiven) {
  auto other = std::make_shared<pc::TestLine>();
  pc::Uart8250 card(0x2A0, 5, other);
  m->PlugIn(card);
  // An IRQ other than 0 makes the base, IRQ and vector arguments count, even though port 3 has a
  // row in the standard table.
  UartOpen(3, 19200, 0x2A0, 5, 0x0D, 8, 'N', 1);
  EXPECT_EQ(UartBase, 0x2A0);
  EXPECT_EQ(UartIrq, 5);
  EXPECT_EQ(UartVector, 0x0D);
  EXPECT_EQ(pc::GetIntVec(0x0D), &UartReceiveInterrupt);
  EXPECT_EQ(pc::GetIntVec(0x0C), nullptr) << "COM3's standard vector untouched";
  // Bit 5 is cleared for IRQ 5: B8h becomes 98h.
  EXPECT_EQ(pc::IoRead(0x21), 0x98);
  other->Type("via IRQ 5");
  std::vector<uint8_t> got = ReadAll();
  EXPECT_EQ(std::string(got.begin(), got.end()), "via IRQ 5");
  UartSendByte('!');
  EXPECT_EQ(other->Sent(), "!");
  EXPECT_TRUE(line->Sent().empty());
  // The card is a local of this test and is destroyed before the fixture, so the port is closed
  // while its registers still answer.
  UartClose();
}

TEST_F(Uart, UnsupportedPortsAndLinesLeaveThePortClosedAndTouchNothing) {
  struct Row {
    const char* what;
    uint16_t port, irq, vector;
  };
  // The low byte of 10Ch is 0Ch, COM1's own vector, so a driver that cut the argument down to a
  // byte would take this row for a good one.
  const Row rows[] = {{"port 0", 0, 0, 0}, {"port 9", 9, 0, 0}, {"IRQ 9", 1, 9, 0x71},
                      {"vector above FFh", 1, 4, 0x10C}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    UartReset();
    Rebuild();
    // Covers ports 0 to FFFEh with no device underneath, so an access to any of them is recorded.
    // It goes on after Rebuild because it belongs to that machine.
    PortSpy spy(*m, 0, 0xFFFF, nullptr);
    auto before = Vectors();
    UartOpen(row.port, 2400, 0x3F8, row.irq, row.vector, 8, 'N', 1);
    EXPECT_FALSE(UartIsOpen);
    EXPECT_TRUE(spy.accesses.empty());
    EXPECT_EQ(Vectors(), before);
    UartSendByte('x');
    EXPECT_FALSE(UartCarrier());
    EXPECT_FALSE(UartRinging());
    UartHangUp();
    EXPECT_TRUE(spy.accesses.empty()) << "a port that is not open is not touched";
  }
}

// Without the close in between, the mask would end as A0h with both lines enabled; with it, IRQ 4
// is masked again and the result is B0h.
TEST_F(Uart, OpeningTwiceClosesFirst) {
  OpenCom1();
  UartOpen(2, 2400, 0, 0, 0, 8, 'N', 1);
  EXPECT_EQ(pc::GetIntVec(0x0C), nullptr) << "COM1's vector given back";
  EXPECT_EQ(pc::GetIntVec(0x0B), &UartReceiveInterrupt);
  EXPECT_EQ(pc::IoRead(0x21), 0xB8 & ~0x08) << "COM1's unmask undone, COM2's done";
}

// The values set before the open differ from those the open programs, so a close that wrote fixed
// defaults would fail. The spies come after the open and see the closing's accesses alone.
TEST_F(Uart, CloseRestoresIerLcrMaskAndVectorButNotMcrOrDivisor) {
  auto previous = [] {};
  pc::SetIntVec(0x0C, previous);
  pc::IoWrite(0x3F9, 0x05);
  pc::IoWrite(kLcrPort, 0x1A);
  pc::IoWrite(0x21, 0x90);
  OpenCom1(9600);
  PortSpy uart(*m, 0x3F8, 8, &m->uart(1));
  PortSpy pic(*m, 0x20, 2, &m->pic());
  UartClose();
  EXPECT_EQ(uart.accesses, (std::vector<Access>{W(0x3F9, 0x05, true), W(kLcrPort, 0x1A, true)}));
  EXPECT_EQ(pic.accesses, (std::vector<Access>{W(0x21, 0x90, true)}));
  EXPECT_EQ(pc::GetIntVec(0x0C), static_cast<pc::InterruptHandler>(previous));
  EXPECT_FALSE(UartIsOpen);
  EXPECT_EQ(m->uart(1).Peek().mcr, 0x0B) << "MCR keeps OUT2";
  EXPECT_EQ(m->uart(1).Peek().divisor, 12) << "the divisor stays";
  uart.accesses.clear();
  UartClose();
  EXPECT_TRUE(uart.accesses.empty()) << "closing a closed port does nothing";
}

// The ring has 8193 slots, 0 to 8192, and one stays empty, because equal head and tail mean an
// empty ring.
TEST_F(Uart, TheRingHolds8192BytesDropsTheRestAndGivesThemBackAcrossTheWrap) {
  OpenCom1();
  // Move the ring's ends to slot 8000 first, so the full ring wraps.
  line->Type(Bytes(8000));
  ASSERT_EQ(ReadAll().size(), 8000u);
  EXPECT_EQ(UartRxHead, 8000);
  EXPECT_EQ(UartRxTail, 8000);

  // Fifty bytes more than fit. The pattern starts at 7, so it does not line up with what the first
  // round left in the slots.
  std::vector<uint8_t> in = Bytes(8192 + 50, 7);
  line->Type(in);
  EXPECT_EQ(line->ReceivedWaiting(), 0u) << "the excess is read from the UART, not left on the line";
  EXPECT_TRUE(UartCharReady());
  EXPECT_EQ(UartRxCount, 8192);
  // 8000 + 8192 = 16192 = 2 * 8193 - 194: the head went past slot 8192 to 0.
  EXPECT_EQ(UartRxHead, 7999);
  // The first byte went into slot 8000, so byte 192 fills the last slot, 8192, and byte 193 opens
  // the ring again at slot 0.
  EXPECT_EQ(UartRxBuffer[8192], in[192]);
  EXPECT_EQ(UartRxBuffer[0], in[193]);
  std::vector<uint8_t> out = ReadAll();
  // Cuts off the last 50 bytes: on overflow the newest are lost and those already stored stay as
  // they are.
  in.resize(8192);
  EXPECT_EQ(out, in);
  EXPECT_EQ(UartRxCount, 0);
  EXPECT_EQ(UartRxTail, 7999);
  EXPECT_FALSE(UartCharReady());
}

// The closing XOFF decides the pause. The one after 'a' was already released by 'b', since an
// ordinary byte also ends a pause.
TEST_F(Uart, FlowControlBytesAreNeverStored) {
  OpenCom1();
  line->Type(std::vector<uint8_t>{'a', kXoff, 'b', kXon, 'c', kXoff});
  EXPECT_TRUE(UartTxPaused);
  std::vector<uint8_t> got = ReadAll();
  EXPECT_EQ(std::string(got.begin(), got.end()), "abc");
}

// What one received byte does to the pause, with room in the ring and with
// the ring full: only a byte the handler takes in (below 8192) counts, so on
// a full ring XON, XOFF and any other byte are read and dropped alike.
TEST_F(Uart, AByteActsOnThePauseOnlyBelow8192) {
  struct Row {
    const char* what;
    bool full;
    bool pausedBefore;
    uint8_t byte;
    bool pausedAfter;
    uint16_t countAfter;
  };
  const Row rows[] = {
      {"room: XOFF pauses", false, false, kXoff, true, 0},
      {"room: XON releases", false, true, kXon, false, 0},
      {"room: another byte releases and is stored", false, true, 'k', false, 1},
      {"full: XOFF does not pause", true, false, kXoff, false, 8192},
      {"full: XON does not release", true, true, kXon, true, 8192},
      {"full: another byte does not release", true, true, 'k', true, 8192},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    UartReset();
    OpenCom1();
    if (row.full) line->Type(Bytes(8192));
    ASSERT_EQ(UartRxCount, row.full ? 8192 : 0);
    // Set after the ring is filled, because each ordinary byte taken in on the way would have
    // released the pause again.
    UartTxPaused = row.pausedBefore;
    line->Type(row.byte);
    EXPECT_EQ(line->ReceivedWaiting(), 0u) << "read from the UART either way";
    EXPECT_EQ(UartTxPaused, row.pausedAfter);
    EXPECT_EQ(UartRxCount, row.countAfter);
    std::vector<uint8_t> want = row.full ? Bytes(8192) : std::vector<uint8_t>{};
    // A count of 1 occurs just in the row whose byte is stored; in the full rows the old contents
    // must come back unchanged.
    if (row.countAfter == 1) want.push_back(row.byte);
    EXPECT_EQ(ReadAll(), want);
  }
}

TEST_F(Uart, ReadingAnEmptyRingGivesZeroAndMovesNothing) {
  OpenCom1();
  line->Type("xy");
  (void)ReadAll();
  EXPECT_EQ(UartReadChar(), 0);
  EXPECT_EQ(UartRxCount, 0);
  EXPECT_EQ(UartRxTail, 2);
}

// The purge moves the tail up to the head instead of setting both to 0: with three bytes in and
// one read, the tail goes from 1 to 3.
TEST_F(Uart, PurgeEmptiesTheRingAndLeavesAnEmptyOneAlone) {
  OpenCom1();
  line->Type("abc");
  (void)UartReadChar();
  UartPurgeInput();
  EXPECT_EQ(UartRxCount, 0);
  EXPECT_EQ(UartRxHead, 3);
  EXPECT_EQ(UartRxTail, 3);
  UartPurgeInput();
  EXPECT_EQ(UartRxCount, 0);
  EXPECT_EQ(UartRxHead, 3);
  EXPECT_EQ(UartRxTail, 3);
}

// Modem control is zeroed first, so the 0Bh can come only from the send: DTR 1, RTS 2 and OUT2 8.
// The line is ready at once, which is why one check each of CTS and the transmitter is enough.
TEST_F(Uart, SendRaisesDtrRtsOut2AndWritesThrWithInterruptsOff) {
  OpenCom1();
  pc::IoWrite(kMcrPort, 0x00);
  PortSpy uart(*m, 0x3F8, 8, &m->uart(1));
  UartSendByte('A');
  EXPECT_EQ(line->Sent(), "A");
  ASSERT_FALSE(uart.accesses.empty());
  EXPECT_EQ(uart.accesses.front(), W(kMcrPort, 0x0B));
  EXPECT_EQ(uart.accesses.back(), W(0x3F8, 'A', true));
  EXPECT_EQ(uart.Count(kMsrPort, false), 1) << "one CTS check";
  EXPECT_EQ(uart.Count(kLsrPort, false), 1) << "one transmitter check";
}

// The carrier check returns at the first read that shows carrier and reports a loss only after
// 1000 reads without it. The ring check reads once per call, so two calls make two reads.
TEST_F(Uart, CarrierTakesUpTo1000ReadsAndRingOne) {
  OpenCom1();
  PortSpy uart(*m, 0x3F8, 8, &m->uart(1));
  EXPECT_TRUE(UartCarrier());
  EXPECT_EQ(uart.Count(kMsrPort, false), 1);
  line->SetCarrier(false);
  uart.accesses.clear();
  EXPECT_FALSE(UartCarrier());
  EXPECT_EQ(uart.Count(kMsrPort, false), 1000);
  uart.accesses.clear();
  EXPECT_FALSE(UartRinging());
  line->SetRing(true);
  EXPECT_TRUE(UartRinging());
  EXPECT_EQ(uart.Count(kMsrPort, false), 2);
}

// The transmit waits: what holds the byte, what lets it go, and how long.
// There is no session here, so no limit of a caller's ends them: a held line
// is waited for as long as it is held, never given up after a while.
struct WaitRow {
  const char* what;
  void (*hold)(pc::TestLine&);             // before the send
  void (*release)(pc::TestLine&);          // once releaseAtMs have passed; null: never
  uint64_t releaseAtMs;
  std::string sent;                        // what the line carries afterwards
  uint64_t ms;                             // test clock spent in the send
};

// GoogleTest finds this by its name and shows the row's text in a failure instead of the bytes of
// the struct.
void PrintTo(const WaitRow& row, std::ostream* os) { *os << row.what; }

class SendWait : public Uart, public testing::WithParamInterface<WaitRow> {};

// The idler's hook runs inside the driver's wait, which is how the release can arrive while
// UartSendByte has not yet returned. The time must match exactly, so a wait that ends early or
// late fails.
TEST_P(SendWait, WaitsIdlingAndLetsGo) {
  const WaitRow& row = GetParam();
  OpenCom1();
  row.hold(*line);
  const uint64_t start = clock().ElapsedMs();
  bool released = false;
  idler().hook = [&] {
    // Released once only: the hook runs on every idle pass, and a second XON or 'k' would be typed
    // into the line again.
    if (row.release && !released && clock().ElapsedMs() - start >= row.releaseAtMs) {
      released = true;
      row.release(*line);
    }
  };
  UartSendByte('S');
  EXPECT_EQ(line->Sent(), row.sent);
  EXPECT_EQ(clock().ElapsedMs() - start, row.ms);
}

// Types XOFF as the caller would, so the pause is set by the receive interrupt and not by writing
// the driver's flag.
void Pause(pc::TestLine& l) { l.Type(std::vector<uint8_t>{kXoff}); }
void Resume(pc::TestLine& l) { l.Type(std::vector<uint8_t>{kXon}); }
void CtsLow(pc::TestLine& l) { l.SetCts(false); }
void CtsHigh(pc::TestLine& l) { l.SetCts(true); }
// A lost carrier ends either kind of wait, and the byte is still written to the line.
void Hangs(pc::TestLine& l) { l.SetCarrier(false); }
constexpr uint64_t kTenMinutes = 10 * 60'000;

// The rows are named by index because a test name may hold only letters, digits and underscores,
// while the descriptions have spaces and commas.
INSTANTIATE_TEST_SUITE_P(
    Uart, SendWait,
    testing::Values(WaitRow{"XOFF, then XON", Pause, Resume, 50, "S", 50},
                    WaitRow{"XOFF, then any other byte", Pause, [](pc::TestLine& l) { l.Type("k"); }, 50, "S", 50},
                    WaitRow{"XOFF, then carrier lost", Pause, Hangs, 50, "S", 50},
                    WaitRow{"XOFF for ten minutes: no give-up, XON ends it", Pause, Resume, kTenMinutes, "S",
                            kTenMinutes},
                    WaitRow{"CTS low, then high", CtsLow, CtsHigh, 50, "S", 50},
                    WaitRow{"CTS low, then carrier lost", CtsLow, Hangs, 50, "S", 50},
                    WaitRow{"CTS low for ten minutes: no give-up, CTS ends it", CtsLow, CtsHigh, kTenMinutes, "S",
                            kTenMinutes},
                    WaitRow{"CTS low without carrier: no wait",
                            [](pc::TestLine& l) {
                              // A low CTS holds the byte only while there is carrier, so this send
                              // takes 0 ms and needs no release.
                              l.SetCts(false);
                              l.SetCarrier(false);
                            },
                            nullptr, 0, "S", 0}),
    [](const testing::TestParamInfo<WaitRow>& info) { return "Row" + std::to_string(info.index); });

// Once the door is ending, its last words wait for a held line a grace of
// ten seconds in all, not per byte, and then go out regardless.
TEST_F(Uart, WhileEndingAHeldLineIsWaitedForTenSecondsInAll) {
  OpenCom1();
  line->Type(std::vector<uint8_t>{kXoff});
  PortEnding();
  const uint64_t start = clock().ElapsedMs();
  // All three bytes draw on the same ten seconds; a grace for each byte would add up to 30,000 ms.
  for (uint8_t b : std::string("bye")) UartSendByte(b);
  EXPECT_EQ(line->Sent(), "bye");
  EXPECT_EQ(clock().ElapsedMs() - start, 10'000u);
  UartReset();
  OpenCom1();
  line->ClearSent();
  CtsLow(*line);
  const uint64_t again = clock().ElapsedMs();
  idler().hook = [&] {
    // Twice the grace, so a grace still in force would let the byte go at 10,000 ms and the check
    // below would fail.
    if (clock().ElapsedMs() - again == 20'000) CtsHigh(*line);
  };
  UartSendByte('x');
  EXPECT_EQ(clock().ElapsedMs() - again, 20'000u) << "the reset ends the ending: no grace, the wait is for CTS";
}

// Nothing raises CTS again here, so a send that still looked at it would not come back.
TEST_F(Uart, WithoutCtsWaitTheSendIgnoresCts) {
  OpenCom1();
  UartCtsWait = false;
  line->SetCts(false);
  const uint64_t start = clock().ElapsedMs();
  UartSendByte('n');
  EXPECT_EQ(line->Sent(), "n");
  EXPECT_EQ(clock().ElapsedMs() - start, 0u);
}

TEST_F(Uart, HangUpDropsEverythingForOneSecondThenRaisesDtrAndRts) {
  OpenCom1();
  PortSpy uart(*m, 0x3F8, 8, &m->uart(1));
  const uint64_t start = clock().ElapsedMs();
  UartHangUp();
  // The 0 drops DTR, RTS and OUT2 together; the 3 brings back DTR and RTS but not OUT2, whose bit
  // is 8.
  EXPECT_EQ(uart.Writes(kMcrPort), (std::vector<uint8_t>{0x00, 0x03}));
  EXPECT_EQ(clock().ElapsedMs() - start, 1000u);
  EXPECT_EQ(line->DtrChanges(), (std::vector<bool>{true, false, true}));
  // OUT2 stays off: a byte now waits on the line until the next send.
  line->Type("late");
  EXPECT_FALSE(UartCharReady());
  // The send writes 0Bh to modem control, which turns OUT2 on again and lets the receive interrupt
  // through, so the waiting bytes reach the ring.
  UartSendByte('x');
  std::vector<uint8_t> got = ReadAll();
  EXPECT_EQ(std::string(got.begin(), got.end()), "late");
}

}  // namespace
}  // namespace commtest
