#include "pc/uart8250.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "tests/pc/serial/serial_support.h"
#include "tests/support/test_line.h"

namespace serial_test {
namespace {

using namespace pc::uart;
constexpr uint16_t kCom1 = 0x3F8;

uint8_t Rd(uint16_t off) { return pc::IoRead(static_cast<uint16_t>(kCom1 + off)); }
void Wr(uint16_t off, uint8_t v) { pc::IoWrite(static_cast<uint16_t>(kCom1 + off), v); }

using Uart = SerialMachine;

TEST_F(Uart, StandardPortsSitAtTheirBasesAndIrqs) {
  const uint16_t bases[8] = {0x3F8, 0x2F8, 0x3E8, 0x2E8, 0x4220, 0x4228, 0x5220, 0x5228};
  const int irqs[8] = {4, 3, 4, 3, 3, 3, 3, 3};
  for (int n = 1; n <= 8; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(m.uart(n).Base(), bases[n - 1]);
    EXPECT_EQ(m.uart(n).Irq(), irqs[n - 1]);
    // The scratch register answers at the base, so something is mapped there.
    pc::IoWrite(static_cast<uint16_t>(bases[n - 1] + kScr), static_cast<uint8_t>(0x40 + n));
    EXPECT_EQ(pc::IoRead(static_cast<uint16_t>(bases[n - 1] + kScr)), 0x40 + n);
  }
}

TEST_F(Uart, DlabSwitchesTheFirstTwoRegistersToTheDivisorLatch) {
  Wr(kIer, kIerRxData);
  Wr(kLcr, kLcrDlab | 0x03);
  Wr(kDll, 0x30);
  Wr(kDlm, 0x01);
  EXPECT_EQ(Rd(kDll), 0x30);
  EXPECT_EQ(Rd(kDlm), 0x01);
  EXPECT_TRUE(line->Sent().empty()) << "a divisor write is not a transmitted byte";
  Wr(kLcr, 0x03);
  EXPECT_EQ(Rd(kIer), kIerRxData) << "IER kept its value behind the latch";
  EXPECT_EQ(m.uart(1).Peek().divisor, 0x0130);
  Wr(kThr, 'A');
  EXPECT_EQ(line->Sent(), "A");
}

TEST_F(Uart, TransmittedBytesReachTheLineAndThrStaysEmpty) {
  for (int b = 0; b < 256; ++b) Wr(kThr, static_cast<uint8_t>(b));
  auto sent = line->SentBytes();
  ASSERT_EQ(sent.size(), 256u);
  for (int b = 0; b < 256; ++b) EXPECT_EQ(sent[static_cast<std::size_t>(b)], b);
  EXPECT_EQ(Rd(kLsr) & (kLsrThrEmpty | kLsrTxEmpty), kLsrThrEmpty | kLsrTxEmpty);
}

// A line slower than the door holds THRE and TEMT clear; the THR-empty
// interrupt comes when it lets go, not at the write that made it busy.
TEST_F(Uart, ALineThatHoldsTheTransmitterBusyClearsThreAndTemtUntilItLetsGo) {
  constexpr uint8_t kEmpty = kLsrThrEmpty | kLsrTxEmpty;
  Wr(kIer, kIerThrEmpty);
  (void)Rd(kIir);
  Wr(kThr, 'a');
  line->SetBusy(true);
  EXPECT_EQ(Rd(kLsr) & kEmpty, 0);
  EXPECT_EQ(Rd(kIir), kIirNonePending) << "no THR-empty interrupt while the line holds the byte";
  line->SetBusy(false);
  EXPECT_EQ(Rd(kLsr) & kEmpty, kEmpty);
  EXPECT_EQ(Rd(kIir), kIirThrEmpty);
  Wr(kIer, 0);
  line->SetBusy(true);
  line->SetBusy(false);
  EXPECT_EQ(Rd(kIir), kIirNonePending) << "with the interrupt off, letting go raises none";
  EXPECT_EQ(line->Sent(), "a");
}

TEST_F(Uart, ReadingLsrClearsItsErrorBitsAndReadingRbrClearsDataReady) {
  m.uart(1).ReceiveByte('x');
  m.uart(1).ReceiveByte('y');  // overruns 'x'
  uint8_t lsr = Rd(kLsr);
  EXPECT_TRUE(lsr & kLsrDataReady);
  EXPECT_TRUE(lsr & kLsrOverrun);
  lsr = Rd(kLsr);
  EXPECT_FALSE(lsr & kLsrOverrun) << "the first read cleared the error";
  EXPECT_TRUE(lsr & kLsrDataReady) << "only reading RBR clears data ready";
  EXPECT_EQ(Rd(kRbr), 'y');
  EXPECT_FALSE(Rd(kLsr) & kLsrDataReady);
}

TEST_F(Uart, ModemStatusShowsTheLinesAndDeltasUntilRead) {
  struct Row {
    const char* what;
    void (*change)(pc::TestLine&);
    uint8_t lines;   // status bits after the change
    uint8_t deltas;  // delta bits seen by the first read
  };
  // The test line starts with carrier, CTS and DSR on and RI off.
  const Row rows[] = {
      {"carrier drops", [](pc::TestLine& l) { l.SetCarrier(false); }, kMsrCts | kMsrDsr, kMsrDeltaDcd},
      {"CTS drops", [](pc::TestLine& l) { l.SetCts(false); }, kMsrDcd | kMsrDsr, kMsrDeltaCts},
      {"DSR drops", [](pc::TestLine& l) { l.SetDsr(false); }, kMsrDcd | kMsrCts, kMsrDeltaDsr},
      {"ring starts: no delta, only its trailing edge counts", [](pc::TestLine& l) { l.SetRing(true); },
       kMsrDcd | kMsrCts | kMsrDsr | kMsrRi, 0},
      {"ring ends", [](pc::TestLine& l) { l.SetRing(true); l.SetRing(false); },
       kMsrDcd | kMsrCts | kMsrDsr, kMsrTrailingRi},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto l = std::make_shared<pc::TestLine>();
    pc::Machine fresh(Config(l));
    EXPECT_EQ(Rd(kMsr), kMsrDcd | kMsrCts | kMsrDsr) << "lines as found are no change";
    row.change(*l);
    EXPECT_EQ(Rd(kMsr), row.lines | row.deltas);
    EXPECT_EQ(Rd(kMsr), row.lines) << "reading cleared the deltas";
  }
}

TEST_F(Uart, NothingAttachedMeansNoCarrierAndNothingSent) {
  // COM2 has no line.
  EXPECT_EQ(pc::IoRead(0x2F8 + kMsr), 0);
  pc::IoWrite(0x2F8 + kThr, 'Z');
  EXPECT_TRUE(line->Sent().empty());
}

TEST_F(Uart, InterruptIdentificationByPriority) {
  struct Row {
    const char* what;
    uint8_t ier;
    bool byte, overrun, thrRefill, modemChange;
    uint8_t iir;
  };
  const Row rows[] = {
      {"nothing enabled", 0, true, true, true, true, kIirNonePending},
      {"received data", kIerRxData, true, false, false, false, kIirRxData},
      {"line status beats received data", kIerRxData | kIerLineStatus, true, true, false, false,
       kIirLineStatus},
      {"received data beats THR empty", kIerRxData | kIerThrEmpty, true, false, true, false, kIirRxData},
      {"THR empty beats modem status", kIerThrEmpty | kIerModemStatus, false, false, true, true,
       kIirThrEmpty},
      {"modem status alone", kIerModemStatus, false, false, false, true, kIirModemStatus},
      {"enabled but nothing happened", kIerMask, false, false, false, false, kIirNonePending},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto l = std::make_shared<pc::TestLine>();
    pc::Machine fresh(Config(l));
    if (row.byte) fresh.uart(1).ReceiveByte('a');
    if (row.overrun) fresh.uart(1).ReceiveByte('b');
    Wr(kIer, row.ier);
    if (!row.thrRefill && (row.ier & kIerThrEmpty)) (void)Rd(kIir);  // identified once: cleared
    if (row.thrRefill) Wr(kThr, '!');
    if (row.modemChange) l->SetCarrier(false);
    EXPECT_EQ(Rd(kIir), row.iir);
  }
}

TEST_F(Uart, ReadingIirClearsTheThrEmptyInterruptAndWritingThrRaisesItAgain) {
  Wr(kIer, kIerThrEmpty);
  EXPECT_EQ(Rd(kIir), kIirThrEmpty) << "enabling it with THR empty raises it";
  EXPECT_EQ(Rd(kIir), kIirNonePending);
  Wr(kThr, 'q');
  EXPECT_EQ(Rd(kIir), kIirThrEmpty);
}

TEST_F(Uart, Out2GatesTheInterruptOutput) {
  Wr(kIer, kIerRxData);
  m.uart(1).ReceiveByte('a');
  EXPECT_FALSE(m.uart(1).Peek().interruptOutput) << "OUT2 off: nothing reaches the PIC";
  Wr(kMcr, kMcrOut2);
  EXPECT_TRUE(m.uart(1).Peek().interruptOutput);
  (void)Rd(kRbr);
  EXPECT_FALSE(m.uart(1).Peek().interruptOutput) << "the pending cause is gone";
}

TEST_F(Uart, ReceivedBytesWaitOnTheLineUntilTheReceiveInterruptIsOn) {
  line->Type("abc");
  EXPECT_FALSE(Rd(kLsr) & kLsrDataReady) << "a closed port takes nothing";
  EXPECT_EQ(line->ReceivedWaiting(), 3u);
  Wr(kIer, kIerRxData);
  EXPECT_FALSE(Rd(kLsr) & kLsrDataReady) << "OUT2 still off";
  Wr(kMcr, kMcrDtr | kMcrRts | kMcrOut2);  // IRQ 4 is masked at the PIC: the driver polls here
  std::string got;
  for (int i = 0; i < 3; ++i) {
    uint8_t lsr = Rd(kLsr);
    ASSERT_TRUE(lsr & kLsrDataReady);
    EXPECT_FALSE(lsr & kLsrOverrun) << "the next byte waits until RBR is read";
    got += static_cast<char>(Rd(kRbr));
  }
  EXPECT_EQ(got, "abc");
  EXPECT_FALSE(Rd(kLsr) & kLsrDataReady);
}

std::vector<uint8_t> Pattern(std::size_t n) {
  std::vector<uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i % 251);
  return v;
}

// A read hands the whole burst in on the thread that delivers it, one byte
// and one interrupt at a time: every byte reaches the handler once and in
// order, and none is left behind in the queue or the holding register.
TEST_F(Uart, ABurstRunsItsInterruptsBackToBackOnTheDeliveringThread) {
  ListenOnCom1();
  const std::vector<uint8_t> sent = Pattern(3000);
  EXPECT_EQ(line->Type(sent), sent.size());
  EXPECT_EQ(gLog.bytes, sent);
  EXPECT_EQ(gLog.calls.load(), 3000);
  EXPECT_TRUE(std::all_of(gLog.threads.begin(), gLog.threads.end(),
                          [](std::thread::id t) { return t == std::this_thread::get_id(); }));
  EXPECT_EQ(line->ReceivedWaiting(), 0u);
  EXPECT_FALSE(Rd(kLsr) & kLsrDataReady);
  EXPECT_EQ(m.pic().InService(), 0) << "every interrupt was ended";
}

// A handler that leaves RBR unread holds the burst there. The program's own
// read of RBR brings the next byte in, a new request: with the flag set it
// is taken at the end of that read, and the rest follow back to back; with
// the flag clear they wait for the sti.
bool gLeaveRbr = false;
void SometimesReadingHandler() {
  if (gLeaveRbr) {
    ++gLog.calls;
    pc::IoWrite(0x20, 0x20);
    return;
  }
  ReadingHandler();
}

TEST_F(Uart, AReadOutsideAHandlerBringsTheRestInAtOnceOrAtTheSti) {
  for (const bool flagClear : {false, true}) {
    SCOPED_TRACE(flagClear ? "flag clear" : "flag set");
    gLog.Reset();
    ListenOnCom1(SometimesReadingHandler);
    gLeaveRbr = true;
    const std::vector<uint8_t> sent = Pattern(300);
    line->Type(sent);
    gLeaveRbr = false;
    EXPECT_EQ(gLog.calls.load(), 1) << "the first byte waits in RBR";
    EXPECT_EQ(line->ReceivedWaiting(), 299u);
    if (flagClear) pc::DisableInterrupts();
    EXPECT_EQ(Rd(kRbr), sent[0]);
    if (flagClear) {
      EXPECT_EQ(gLog.calls.load(), 1) << "nothing comes in with the flag clear";
      EXPECT_EQ(m.pic().Requests(), 0x10) << "the next byte's request waits";
      pc::EnableInterrupts();
    }
    EXPECT_EQ(gLog.bytes, std::vector<uint8_t>(sent.begin() + 1, sent.end()));
    EXPECT_EQ(line->ReceivedWaiting(), 0u);
    EXPECT_EQ(m.pic().InService(), 0);
  }
}

// A burst's byte brings a new edge only while the received byte is the
// output's one cause: once the handler turns on an interrupt whose cause is
// there (THR empty, a modem line that moved), the output stays high through
// the RBR read, the byte it brings in raises no request, and the burst stops
// there with that byte in RBR, as an edge-triggered PIC leaves it.
struct OtherCause {
  const char* name;
  uint8_t ier;         // what the handler turns on at kTurnOnAt
  bool ctsMovesFirst;  // a CTS change, not yet read in MSR, before the burst
};
void PrintTo(const OtherCause& c, std::ostream* os) { *os << c.name; }

constexpr int kTurnOnAt = 100;
uint8_t gTurnOn = 0;
void TurningOnHandler() {
  if (gLog.calls.load() == kTurnOnAt) pc::IoWrite(0x3F9, static_cast<uint8_t>(kIerRxData | gTurnOn));
  ReadingHandler();
}

class UartOtherCause : public SerialMachine, public ::testing::WithParamInterface<OtherCause> {};

TEST_P(UartOtherCause, StopsTheBurstAtTheByteThatRaisedNoEdge) {
  if (GetParam().ctsMovesFirst) line->SetCts(false);
  gTurnOn = GetParam().ier;
  ListenOnCom1(TurningOnHandler);
  const std::vector<uint8_t> sent = Pattern(300);
  line->Type(sent);
  EXPECT_EQ(gLog.calls.load(), kTurnOnAt + 1);
  EXPECT_EQ(gLog.bytes, std::vector<uint8_t>(sent.begin(), sent.begin() + kTurnOnAt + 1));
  EXPECT_TRUE(Rd(kLsr) & kLsrDataReady);
  EXPECT_EQ(m.pic().InService(), 0);
  EXPECT_EQ(m.pic().Requests(), 0) << "no edge came for the byte in RBR";
  EXPECT_EQ(Rd(kRbr), sent[kTurnOnAt + 1]);
}

INSTANTIATE_TEST_SUITE_P(Causes, UartOtherCause,
                         ::testing::Values(OtherCause{"ThrEmpty", kIerThrEmpty, false},
                                           OtherCause{"ModemStatus", kIerModemStatus, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Uart, ModemControlOutputsReachTheLineAndLoopbackHoldsThemOff) {
  // Built with DTR and RTS on, as the BBS hands the port over.
  EXPECT_EQ(line->DtrChanges(), std::vector<bool>{true});
  EXPECT_TRUE(line->Rts());
  Wr(kMcr, 0);
  EXPECT_FALSE(line->Dtr());
  EXPECT_FALSE(line->Rts());
  Wr(kMcr, kMcrDtr);
  EXPECT_TRUE(line->Dtr());
  Wr(kMcr, kMcrDtr | kMcrLoop);
  EXPECT_FALSE(line->Dtr()) << "loopback holds the outputs inactive";
  EXPECT_EQ(line->DtrChanges(), (std::vector<bool>{true, false, true, false}));
}

TEST_F(Uart, LoopbackReturnsTransmittedBytesAndOutputsAsInputs) {
  Wr(kMcr, kMcrLoop | kMcrRts | kMcrOut1);
  (void)Rd(kMsr);
  Wr(kThr, 0x5A);
  EXPECT_TRUE(line->Sent().empty());
  EXPECT_TRUE(Rd(kLsr) & kLsrDataReady);
  EXPECT_EQ(Rd(kRbr), 0x5A);
  EXPECT_EQ(Rd(kMsr) & ~kMsrDeltas, kMsrCts | kMsrRi) << "RTS comes back as CTS, OUT1 as RI";
}

TEST_F(Uart, AUartCanBeMappedAtAnyBaseAndIrq) {
  auto other = std::make_shared<pc::TestLine>();
  pc::Uart8250 card(0x2A0, 5, other);
  m.PlugIn(card);
  pc::IoWrite(0x2A0 + kThr, 'k');
  EXPECT_EQ(other->Sent(), "k");
  EXPECT_TRUE(line->Sent().empty());
  card.MapAt(0x1A0, 7);
  pc::IoWrite(0x1A0 + kThr, 'm');
  EXPECT_EQ(other->Sent(), "km");
  EXPECT_EQ(pc::IoRead(0x2A0 + kScr), 0xFF) << "the old base is empty again";
  EXPECT_EQ(card.Irq(), 7);
}

// The bus remembers the devices a thread used last: accesses that go from
// one device to another and back (a receive handler between the UART and
// the PIC), and a move in between, must each still reach the device mapped
// at that port now.
TEST_F(Uart, AccessesInTurnToSeveralDevicesEachReachTheDeviceMappedThere) {
  auto other = std::make_shared<pc::TestLine>();
  pc::Uart8250 card(0x2A0, 5, other);
  m.PlugIn(card);
  const uint16_t kCardScr = 0x2A0 + kScr;
  for (uint8_t v = 1; v <= 3; ++v) {
    SCOPED_TRACE(v);
    Wr(kScr, v);
    pc::IoWrite(kCardScr, static_cast<uint8_t>(v + 10));
    pc::IoWrite(0x21, static_cast<uint8_t>(0xF0 | v));
    EXPECT_EQ(Rd(kScr), v);
    EXPECT_EQ(pc::IoRead(kCardScr), v + 10);
    EXPECT_EQ(pc::IoRead(0x21), 0xF0 | v);
  }
  card.MapAt(0x1A0, 5);
  EXPECT_EQ(pc::IoRead(kCardScr), 0xFF) << "the old base is empty again";
  EXPECT_EQ(pc::IoRead(0x1A0 + kScr), 13) << "the card's scratch register at its new base";
  EXPECT_EQ(Rd(kScr), 3);
  EXPECT_EQ(pc::IoRead(0x21), 0xF3);
}

}  // namespace
}  // namespace serial_test
