/*
 * Checks the FOSSIL driver calls through the int 14h requests they make and the bytes that reach
 * the test line. An observer on the interrupt records function, data, port and time of every
 * request, and the tests compare that list with what the call should ask for. The observer belongs
 * to one machine, so Watch has to follow each Rebuild. The last two tests go through PortOpen,
 * where a failed driver check ends the program.
 */
#include "kit/comm/fossil.h"

#include <gtest/gtest.h>

#include "kit/comm/port.h"
#include "kit/util/banner.h"
#include "pc/dos.h"
#include "pc/serial_bios.h"
#include "pc/video.h"
#include "tests/kit/comm/comm_support.h"
#include "tests/support/interrupt_observer.h"

namespace commtest {
namespace {

// The registers at entry to int 14h, with the test clock's time, from which the hang-up test takes
// the pause between two requests.
struct Request {
  uint8_t ah, al;
  uint16_t dx;
  uint64_t atMs;
};

class Fossil : public CommTest {
 protected:
  // The base class has already built the machine here, so it can be observed at once.
  Fossil() { Watch(); }
  void Watch() {
    support::ObserveInterrupt(*m, 0x14, [this](const pc::Registers& in, const pc::Registers&) {
      requests.push_back({in.ah(), in.al(), in.dx, clock().ElapsedMs()});
      // Every other register of the block was zeroed.
      EXPECT_EQ(in.bx | in.cx | in.bp | in.si | in.di | in.ds | in.es | in.flags, 0);
    });
  }
  // Only the function numbers, in the order of the calls.
  std::vector<uint8_t> Functions() const {
    std::vector<uint8_t> v;
    for (const Request& r : requests) v.push_back(r.ah);
    return v;
  }
  std::string ScreenRow(int row) {
    std::string s;
    for (int col = 1; col <= 80; ++col) s += static_cast<char>(pc::ScreenChar(col, row));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  std::vector<Request> requests;
};

// The byte is the speed code in the top three bits, then parity, stop bit and data bits. 2400 8N1
// is A0h + 3 = A3h; 9600 7E1 is E0h + 18h + 2 = FAh; 4800 with two stop bits is C0h + 4 + 3 = C7h.
// Speeds without a code fall back to 0, and a stop value of 3 counts as one stop bit.
TEST_F(Fossil, LineCodeFromSpeedDataParityAndStop) {
  struct Row {
    int32_t speed;
    uint8_t data, parity, stop, al;
  };
  const Row rows[] = {
      {2400, 8, 'N', 1, 0xA3}, {9600, 7, 'E', 1, 0xFA},  // the two worked examples
      {150, 5, 'N', 1, 0x20},  {300, 6, 'N', 1, 0x41},  {600, 7, 'N', 1, 0x62},  {1200, 8, 'N', 1, 0x83},
      {4800, 8, 'N', 2, 0xC7}, {19200, 8, 'N', 1, 0x03}, {38400, 8, 'N', 1, 0x03},  // fast: speed code 0
      {57600, 8, 'N', 1, 0x03}, {110, 8, 'N', 1, 0x03},
      {2400, 8, 'e', 1, 0xBB},  // lower case counts here
      {2400, 8, 'o', 1, 0xAB}, {2400, 8, 'O', 1, 0xAB}, {2400, 8, 'n', 1, 0xA3}, {2400, 8, 'X', 1, 0xA3},
      {2400, 9, 'N', 1, 0xA0}, {2400, 4, 'N', 1, 0xA0},  // no such data bits: 00h
      {2400, 8, 'N', 3, 0xA3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.speed << " " << int(row.data) << char(row.parity) << int(row.stop));
    requests.clear();
    FossilSetLine(1, row.speed, row.data, row.parity, row.stop);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].ah, 0x00);
    EXPECT_EQ(requests[0].al, row.al);
  }
}

TEST_F(Fossil, EveryRequestCarriesThePortLessOne) {
  for (uint8_t port : {uint8_t{1}, uint8_t{2}, uint8_t{8}}) {
    SCOPED_TRACE(int(port));
    requests.clear();
    line->Type("r");  // for the receive on COM1, which waits for a byte
    FossilCheckDriver(port);
    FossilSetLine(port, 2400, 8, 'N', 1);
    FossilSendByte(port, 'a');
    (void)FossilCharReady(port);
    (void)FossilReadChar(port);  // COM2 to COM8 have no line: no wait either
    (void)FossilCarrier(port);
    FossilSetDtr(port, true);
    FossilFlushOutput(port);
    (void)FossilRinging(port);
    FossilSendText(port, "bc");
    FossilSendLine(port, "");
    // 0Ch appears twice because both the ready check and the ring check peek. The four 01h at the
    // end are "b", "c", and the carriage return and line feed of the empty line.
    EXPECT_EQ(Functions(), (std::vector<uint8_t>{0x04, 0x00, 0x01, 0x0C, 0x02, 0x03, 0x06, 0x08, 0x0C, 0x01,
                                                 0x01, 0x01, 0x01}));
    for (const Request& r : requests) EXPECT_EQ(r.dx, port - 1);
  }
}

TEST_F(Fossil, TextAndLinesGoOutByteByByte) {
  FossilSendText(1, "");
  EXPECT_TRUE(requests.empty()) << "nothing for an empty text";
  FossilSendText(1, "AT");
  FossilSendLine(1, "Z");
  EXPECT_EQ(line->Sent(), "ATZ\r\n");
  // A, T, Z, carriage return and line feed: one request for each byte.
  EXPECT_EQ(requests.size(), 5u);
}

TEST_F(Fossil, CarrierAndReadChar) {
  EXPECT_TRUE(FossilCarrier(1));
  line->SetCarrier(false);
  EXPECT_FALSE(FossilCarrier(1));
  line->Type("K");
  EXPECT_EQ(FossilReadChar(1), 'K');
}

TEST_F(Fossil, RingPeekLooksForACarriageReturnAndLeavesIt) {
  EXPECT_FALSE(FossilRinging(1)) << "nothing waiting";
  EXPECT_FALSE(FossilCharReady(1));
  line->Type("\n");
  EXPECT_FALSE(FossilRinging(1)) << "a line feed is no ring";
  EXPECT_TRUE(FossilCharReady(1));
  (void)FossilReadChar(1);
  line->Type("\r");
  EXPECT_TRUE(FossilRinging(1));
  EXPECT_TRUE(FossilRinging(1)) << "the byte stays";
  EXPECT_EQ(FossilReadChar(1), '\r');
  EXPECT_FALSE(FossilCharReady(1));
}

// DTR is low for 600 ms, then each of the three attempts takes 6000 ms: 600 + 3 * 6000 = 18600.
// The idle time is counted on the test clock, and false is returned because carrier never dropped.
TEST_F(Fossil, HangUpWithCarrierThroughoutMakesThreeAttemptsInAbout18Point6Seconds) {
  const uint64_t start = clock().ElapsedMs();
  EXPECT_FALSE(FossilHangUp(1));
  EXPECT_EQ(clock().ElapsedMs() - start, 18'600u);
  EXPECT_EQ(line->Sent(), "+++ATH0\r\n+++ATH0\r\n+++ATH0\r\n");
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0].ah, 0x06);
  EXPECT_EQ(requests[0].al, 0);
  EXPECT_EQ(requests[1].ah, 0x06);
  EXPECT_EQ(requests[1].al, 1);
  EXPECT_EQ(requests[1].atMs - requests[0].atMs, 600u);
  EXPECT_EQ(line->DtrChanges(), (std::vector<bool>{true, false, true}));
}

TEST_F(Fossil, HangUpStopsOnceCarrierDrops) {
  struct Row {
    const char* what;
    // The count in the observer below starts at 1, so 0 never matches there and the drop is left
    // to dtrDropHangsUp.
    int dropAfterAth0;  // carrier drops after this many "ATH0"s; 0: with DTR
    std::string sent;
    uint64_t ms;
  };
  const Row rows[] = {
      {"modem hangs up on DTR: no command", 0, "", 600},
      {"after the first ATH0", 1, "+++ATH0\r\n", 6600},
      {"after the second ATH0", 2, "+++ATH0\r\n+++ATH0\r\n", 12'600},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    UartReset();
    Rebuild();
    Watch();
    line->ClearSent();
    // The line outlives the machine, so carrier and sent bytes from the pass before must be put
    // back by hand.
    line->SetCarrier(true);
    line->dtrDropHangsUp = row.dropAfterAth0 == 0;
    int ath0 = 0;
    // The line feed is the last byte of each ATH0 line, so carrier falls just after the whole
    // command is out. The wait that follows still runs its full 6000 ms: 600 + 6000 = 6600 after
    // the first.
    support::ObserveInterrupt(*m, 0x14, [&](const pc::Registers& in, const pc::Registers&) {
      if (in.ah() == 0x01 && in.al() == '\n' && ++ath0 == row.dropAfterAth0) line->SetCarrier(false);
    });
    const uint64_t start = clock().ElapsedMs();
    EXPECT_TRUE(FossilHangUp(1));
    EXPECT_EQ(line->Sent(), row.sent);
    EXPECT_EQ(clock().ElapsedMs() - start, row.ms);
    line->dtrDropHangsUp = false;
  }
}

TEST_F(Fossil, AMissingDriverShowsFourLinesAndEndsWithCode1BeforeAnythingIsSent) {
  // The machine takes this flag when it is built, so it has to be set ahead of Rebuild.
  fossilLoaded = false;
  Rebuild();
  Watch();
  FossilNode(2400);
  int code = -1;
  // The end of the program arrives as an exception carrying the exit code. If PortOpen returned
  // normally, code would stay -1 and the check below would fail.
  try {
    PortOpen();
  } catch (const pc::ProgramEnd& end) {
    code = end.code;
  }
  EXPECT_EQ(code, 1);
  EXPECT_EQ(Functions(), std::vector<uint8_t>{0x04}) << "no line set-up after the failed check";
  EXPECT_TRUE(line->Sent().empty());
  EXPECT_EQ(pc::CurrentVideoState().mode, 3);
  std::string banner(kDriverBanner);
  while (banner.back() == ' ') banner.pop_back();  // the row is read without its trailing blanks
  EXPECT_EQ(ScreenRow(1), banner);
  EXPECT_EQ(ScreenRow(2), std::string(76, '\xC4'));
  EXPECT_EQ(ScreenRow(3), "\xFE BBS closed with errors.");
  EXPECT_EQ(ScreenRow(4), "\xFE Fossil driver is not loaded.");
  EXPECT_EQ(ScreenRow(5), "");
}

TEST_F(Fossil, APresentDriverLetsTheOpenGoOnToTheLineSetUp) {
  FossilNode(9600);
  NodeConfig.ComDataBits = 7;
  NodeConfig.ComParity = 'E';
  PortOpen();
  EXPECT_EQ(Functions(), (std::vector<uint8_t>{0x04, 0x00}));
  // The same worked value as in the line code table, here taken from the node's settings.
  EXPECT_EQ(requests[1].al, 0xFA);
}

}  // namespace
}  // namespace commtest
