#include "host/line_stream.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "host/line_kinds.h"
#include "kit/comm/uart.h"
#include "tests/host/line/line_support.h"

namespace linetest {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

std::string ReadRing() {
  std::string got;
  while (UartCharReady()) got += static_cast<char>(UartReadChar());
  return got;
}

class StreamLine : public LineRig {};

TEST_F(StreamLine, RawBytesPassBothWays) {
  Open(",raw");
  const std::string all = AllBytes();
  SendAll(peer, all);
  std::string got;
  ASSERT_TRUE(IdleUntil(5000, [&] {
    got += ReadRing();
    return got.size() >= 254;
  }));
  // XON and XOFF are the UART driver's own, never stored.
  std::string expected;
  for (char c : all)
    if (c != 17 && c != 19) expected += c;
  EXPECT_EQ(got, expected);
  for (char c : all) UartSendByte(static_cast<uint8_t>(c));
  pc::PcIdle();
  EXPECT_EQ(ReadUntil(peer, 5000, [](const std::string& s) { return s.size() >= 256; }), all);
}

TEST_F(StreamLine, TelnetOffersFirstThenDoublesIacAndHidesNegotiation) {
  Open();
  EXPECT_EQ(ReadUntil(peer, 5000, [](const std::string& s) { return s.size() >= 15; }), "\xFF\xFB\x01\xFF\xFB\x03\xFF\xFB\x00\xFF\xFD\x00\xFF\xFD\x03"s);
  SendAll(peer, "\xFF\xFD\x00"s  // DO BINARY: the door's CRs go out bare
                    "a\xFF\xFF" "b\r\n" "\xFF\xFA\x1F\x00\x50\x00\x18\xFF\xF0" "c"s);
  std::string got;
  ASSERT_TRUE(IdleUntil(5000, [&] {
    got += ReadRing();
    return got.size() >= 5;
  }));
  EXPECT_EQ(got, "a\xFF" "b\rc");
  for (char c : std::string("x\xFF\r")) UartSendByte(static_cast<uint8_t>(c));
  pc::PcIdle();
  EXPECT_EQ(ReadUntil(peer, 5000, [](const std::string& s) { return s.size() >= 4; }), "x\xFF\xFF\r");
}

TEST_F(StreamLine, OutputGoesOutOnTheLinesOwnTimerAndWhenTheDoorIdles) {
  Open(",raw");
  const std::string text(3000, 'T');
  for (char c : text) UartSendByte(static_cast<uint8_t>(c));
  // Not flushed by idling: the line's own timer sends it.
  std::string got = ReadUntil(peer, 5000, [&](const std::string& s) { return s.size() >= text.size(); });
  EXPECT_EQ(got, text);
  UartSendByte('!');
  pc::PcIdle();
  EXPECT_EQ(ReadUntil(peer, 5000, [](const std::string& s) { return !s.empty(); }), "!");
}

TEST_F(StreamLine, TheIdleWaitEndsWhenACallerByteArrives) {
  Open(",raw");
  std::thread later([&] {
    std::this_thread::sleep_for(100ms);
    SendAll(peer, "k");
  });
  const auto start = Clock::now();
  m->idler().Idle(20'000);
  const auto waited = Clock::now() - start;
  later.join();
  EXPECT_LT(waited, 10s) << "the byte woke the idle wait";
  ASSERT_TRUE(IdleUntil(5000, [] { return UartCharReady(); }));
  EXPECT_EQ(UartReadChar(), 'k');
}

TEST_F(StreamLine, CarrierIsOnWhileConnectedAndDropsWhenTheCallerLeaves) {
  Open();
  EXPECT_TRUE(UartCarrier());
  shutdown(peer, SHUT_RDWR);
  EXPECT_TRUE(IdleUntil(5000, [] { return !UartCarrier(); }));
}

TEST_F(StreamLine, HangUpSendsWhatWaitsThenClosesTheConnection) {
  Open(",raw");
  for (char c : std::string("goodbye")) UartSendByte(static_cast<uint8_t>(c));
  UartHangUp();
  EXPECT_FALSE(UartCarrier());
  std::string got = ReadUntil(peer, 5000, [](const std::string&) { return false; });  // to EOF
  EXPECT_EQ(got, "goodbye");
  char c;
  EXPECT_EQ(read(peer, &c, 1), 0) << "closed";
  UartSendByte('x');  // after the hang-up: nothing more goes out, nothing hangs
  EXPECT_FALSE(UartCarrier());
}

TEST_F(StreamLine, CtsFollowsBackPressure) {
  Open(",raw");
  // A peer that reads nothing: the socket fills, then the line's buffer.
  int big = 4096;
  setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  std::size_t sent = 0;
  while (line->Cts() && sent < 4 * host::StreamLine::kHardLimit) {
    line->Transmit('z');
    ++sent;
    if (sent % 1024 == 0) pc::PcIdle();
  }
  EXPECT_FALSE(line->Cts());
  EXPECT_GE(line->OutputWaiting(), host::StreamLine::kHighWater);
  EXPECT_TRUE(UartCarrier()) << "back-pressure is no lost carrier";
  std::string drained = ReadUntil(peer, 10000, [&](const std::string& s) { return s.size() >= sent; });
  EXPECT_EQ(drained.size(), sent);
  EXPECT_TRUE(IdleUntil(5000, [&] { return line->Cts(); }));
}

// The door sends faster than the line thread writes, so CTS drops again and
// again while the caller reads at his pace; whenever the line thread drains
// what the door saw waiting, the door hears of it and goes on. A door that
// slept on a drop nobody told it of would sit out the send wait's minute.
TEST_F(StreamLine, ADoorHeldByBackPressureGoesOnWhenTheOutputDrains) {
  Open(",raw");
  constexpr std::size_t kBytes = 4 << 20;
  std::string text(kBytes, '\0');
  for (std::size_t i = 0; i < kBytes; ++i) text[i] = static_cast<char>('a' + i % 23);
  std::string got;
  std::thread caller([&] {
    got = ReadUntil(peer, 30000, [](const std::string& s) { return s.size() >= kBytes; });
    // A caller who gave up leaves: the door stops waiting on the lost carrier.
    if (got.size() < kBytes) shutdown(peer, SHUT_RDWR);
  });
  for (char c : text) UartSendByte(static_cast<uint8_t>(c));
  pc::PcIdle();
  caller.join();
  ASSERT_EQ(got.size(), kBytes);
  EXPECT_TRUE(got == text) << "lost, doubled or out of order";
}

TEST_F(StreamLine, BytesWaitOnTheLineWhileThePortIsClosed) {
  Open(",raw");
  UartClose();
  SendAll(peer, "early");
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(UartCharReady());
  UartOpen(1, 38400, 0, 0, 0, 8, 'N', 1);
  std::string got;
  ASSERT_TRUE(IdleUntil(5000, [&] {
    got += ReadRing();
    return got.size() >= 5;
  }));
  EXPECT_EQ(got, "early");
}

// A caller who takes nothing of what waits for it is hung up once the line
// has waited the stall limit for it; one who takes it slowly is not.
class StalledCaller : public StreamLine {
 protected:
  void OpenWithLimit(std::chrono::milliseconds limit) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    const int small = 4096;
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    peer = sv[0];
    Boot(host::ServeConnection(sv[1], "stall", host::ConnectionChain(false, host::CharsetMode::kCp437), "", limit));
  }
  // More than the socket holds, and less than takes CTS down.
  const std::string text = std::string(16 * 1024, 'z');
  void Write() {
    for (char c : text) UartSendByte(static_cast<uint8_t>(c));
    pc::PcIdle();
  }
};

TEST_F(StalledCaller, WhoTakesNothingIsHungUp) {
  OpenWithLimit(300ms);
  Write();
  EXPECT_TRUE(IdleUntil(20'000, [] { return !UartCarrier(); }));
}

TEST_F(StalledCaller, WhoTakesItSlowlyIsNot) {
  OpenWithLimit(5s);
  Write();
  std::string got;
  while (got.size() < text.size()) {
    std::this_thread::sleep_for(20ms);
    char buf[512];
    const ssize_t n = read(peer, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(got.size(), text.size());
  EXPECT_TRUE(UartCarrier());
}

// The flag is for the whole process: checked in a child of its own.
void SigHupChild() {
  int a[2], b[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, a);
  socketpair(AF_UNIX, SOCK_STREAM, 0, b);
  std::string e1, e2;
  auto l1 = host::OpenLineEnd("fd:" + std::to_string(a[1]), e1);
  auto l2 = host::OpenLineEnd("fd:" + std::to_string(b[1]) + ",raw", e2);
  if (!l1 || !l2) _exit(2);
  if (!l1->Dcd() || !l2->Dcd()) _exit(3);
  host::LinesHangUpFromSignal();
  if (l1->Dcd() || l2->Dcd()) _exit(4);
  l1->Transmit('x');
  l1.reset();
  l2.reset();
  _exit(0);
}

TEST(StreamLineSignal, SigHupDropsCarrierOnEveryLine) {
  EXPECT_EXIT(SigHupChild(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace linetest
