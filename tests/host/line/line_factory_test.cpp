#include "host/line_factory.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "host/host_log.h"
#include "host/line_kinds.h"
#include "host/line_stream.h"
#include "kit/comm/fossil.h"
#include "kit/comm/uart.h"
#include "pc/uart8250.h"
#include "pc/clock.h"
#include "tests/host/line/line_support.h"
#include "tests/support/door.h"
#include "tests/support/test_line.h"

namespace linetest {
namespace {

using namespace std::chrono_literals;

TEST(LineFactory, ValuesThatCannotBeUsedGiveNullAndSayWhy) {
  struct Row {
    std::string value, mentions;
  };
  const Row rows[] = {
      {"", "not a line"},
      {"modem", "not a line"},
      {"STDIO", "not a line"},
      {"fd:", "descriptor number"},
      {"fd:x3", "descriptor number"},
      {"fd:987654", "is not open"},
      {"fd:0,nowait", "unknown option \"nowait\""},
      {"tcp:", "ADDR:PORT"},
      {"tcp:127.0.0.1", "ADDR:PORT"},
      {"tcp:127.0.0.1:http", "ADDR:PORT"},
      {"tcp:127.0.0.1:70000", "ADDR:PORT"},
      {"tcp:127.0.0.1:0,fast", "unknown option \"fast\""},
      {"tcp:no.such.host.invalid:2323", "cannot resolve"},
      {"tcp:192.0.2.1:2323,nowait", "cannot listen"},  // an address this host does not have
      {"tty:", "device path"},
      {"tty:/no/such/device", "cannot open"},
      {"tty:/dev/null", "not a serial device"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    std::string error;
    EXPECT_EQ(host::OpenLineEnd(row.value, error), nullptr);
    EXPECT_NE(error.find(row.mentions), std::string::npos) << error;
  }
}

TEST(LineFactory, AnUnconnectedSocketIsRefused) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  std::string error;
  EXPECT_EQ(host::OpenLineEnd("fd:" + std::to_string(fd), error), nullptr);
  EXPECT_NE(error.find("not connected"), std::string::npos) << error;
  close(fd);
}

int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The host log on a pipe: the port a tcp:ADDR:0 line took is read from it
// once the line has told it, with no port probed beforehand.
class LogPipe {
 public:
  LogPipe() {
    std::string error;
    if (pipe2(fds_, O_CLOEXEC) != 0 || !host::HostLogOpen("/dev/fd/" + std::to_string(fds_[1]), true, error))
      ADD_FAILURE() << "no host log on a pipe: " << error;
  }
  ~LogPipe() {
    host::HostLogClose();
    close(fds_[0]);
    close(fds_[1]);
  }
  // 0 when the line did not say it within the time.
  int Port() {
    said_ += ReadUntil(fds_[0], 5000, [this](const std::string& more) {
      return support::PortFromHostLog(said_ + more) > 0;
    });
    return support::PortFromHostLog(said_);
  }

 private:
  int fds_[2] = {-1, -1};
  std::string said_;
};

// The two ways a node gets its listening socket: its own on a free port, or
// an inherited one (inetd "wait", systemd Accept=no).
enum class Listener { kOwnFreePort, kInherited };
void PrintTo(Listener l, std::ostream* os) { *os << (l == Listener::kOwnFreePort ? "OwnFreePort" : "Inherited"); }
std::string ListenerName(const ::testing::TestParamInfo<Listener>& info) {
  std::ostringstream os;
  PrintTo(info.param, &os);
  return os.str();
}

// The setting for the listener with `options` after it. An inherited socket
// is bound here, so its port is known at once; the door's own tells it in
// the host log (port() reads it from there).
struct ListenerSetting {
  ListenerSetting(Listener kind, const std::string& options) {
    if (kind == Listener::kOwnFreePort) {
      value = "tcp:127.0.0.1:0" + options;
      return;
    }
    std::string error;
    int fd = host::ListenTcp("127.0.0.1", "0", knownPort, error);
    EXPECT_GE(fd, 0) << error;
    value = "listen:" + std::to_string(fd) + options;
  }
  int port() { return knownPort > 0 ? knownPort : log.Port(); }

  LogPipe log;
  std::string value;
  int knownPort = 0;
};

class Listening : public LineRig, public ::testing::WithParamInterface<Listener> {};

TEST_P(Listening, WaitsAtStartUpForTheCallerThenServesHim) {
  ListenerSetting setting(GetParam(), "");
  int port = 0, client = -1;
  // The line is opened only once this caller has come: without a port he
  // cannot come, and the test ends by its time limit.
  std::thread caller([&] {
    port = setting.port();
    if (port > 0) client = Connect(port);
  });
  std::string error;
  auto l = host::OpenLineEnd(setting.value, error);
  caller.join();
  ASSERT_TRUE(l) << error;
  ASSERT_GE(client, 0);
  peer = client;
  Boot(l);
  EXPECT_TRUE(UartCarrier());
  EXPECT_EQ(ReadUntil(peer, 5000, [](const std::string& s) { return s.size() >= 15; }).size(), 15u)
      << "telnet offers";
  EXPECT_LT(Connect(port), 0) << "the door serves one caller: the listener is gone";
}

TEST_P(Listening, ACallerKnockingOnANowaitLineIsHeldAndRings) {
  ListenerSetting setting(GetParam(), ",nowait");
  std::string error;
  auto l = host::OpenLineEnd(setting.value, error);
  ASSERT_TRUE(l) << error;
  EXPECT_FALSE(l->Dcd());
  const int port = setting.port();
  ASSERT_GT(port, 0);
  int c = Connect(port);
  ASSERT_GE(c, 0);
  // The knock is taken in an idle wait.
  auto idler = std::make_shared<host::HostIdler>();
  host::AttachLineToIdler(l, idler);
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (!l->Ri() && std::chrono::steady_clock::now() < end) idler->Idle(10);
  EXPECT_TRUE(l->Ri());
  host::AttachLineToIdler(l, nullptr);
  close(c);
}

INSTANTIATE_TEST_SUITE_P(Listeners, Listening, ::testing::Values(Listener::kOwnFreePort, Listener::kInherited),
                         ListenerName);

class Tcp : public LineRig {};

TEST_F(Tcp, ANodeInLocalUseRingsWhenACallerKnocksAndTurnsAwayTheNext) {
  int port = 0;
  std::string error;
  int listener = host::ListenTcp("127.0.0.1", "0", port, error);
  ASSERT_GE(listener, 0) << error;
  auto l = host::ServeTcp(listener, false, true, error);
  ASSERT_TRUE(l) << error;
  Boot(l);
  EXPECT_FALSE(UartCarrier());
  EXPECT_FALSE(UartRinging());
  int first = Connect(port);
  ASSERT_GE(first, 0);
  EXPECT_TRUE(IdleUntil(5000, [] { return UartRinging(); }));
  EXPECT_FALSE(UartCarrier()) << "ringing is no carrier";
  int second = Connect(port);
  ASSERT_GE(second, 0);
  EXPECT_EQ(ReadUntil(second, 5000, [](const std::string&) { return false; }), host::kLocalUseText);
  close(second);
  close(first);
  EXPECT_TRUE(IdleUntil(5000, [] { return !UartRinging(); })) << "the caller gave up";
  UartSendByte('x');  // nothing to send it to; nothing hangs
}

// A knock in local use: RI for the UART driver, and the modem's result code
// for a driver that reads it (the FOSSIL's ring test peeks for its CR).
class LocalUseRing : public LineRig, public ::testing::WithParamInterface<Driver> {};

TEST_P(LocalUseRing, TheModemSaysRingAsTheRingGoesOn) {
  const bool fossil = GetParam() == Driver::kFossil;
  int port = 0;
  std::string error;
  int listener = host::ListenTcp("127.0.0.1", "0", port, error);
  ASSERT_GE(listener, 0) << error;
  auto l = host::ServeTcp(listener, false, true, error);
  ASSERT_TRUE(l) << error;
  Boot(l, GetParam());
  auto waiting = [fossil] { return fossil ? FossilCharReady(1) : UartCharReady(); };
  auto read = [fossil] { return fossil ? FossilReadChar(1) : UartReadChar(); };
  EXPECT_FALSE(IdleUntil(200, waiting)) << "nothing before a knock";
  int knock = Connect(port);
  ASSERT_GE(knock, 0);
  if (fossil) {
    EXPECT_TRUE(IdleUntil(5000, [] { return FossilRinging(1); }));
  } else {
    EXPECT_TRUE(IdleUntil(5000, [] { return UartRinging(); }));
  }
  std::string said;
  while (said.size() < 8 && IdleUntil(5000, waiting)) said += static_cast<char>(read());
  EXPECT_EQ(said, "\r\nRING\r\n");
  EXPECT_FALSE(IdleUntil(200, waiting)) << "once for one ring";
  EXPECT_EQ(ReadFor(knock, 200), "") << "the caller who knocks hears nothing of it";
  close(knock);
}

INSTANTIATE_TEST_SUITE_P(Drivers, LocalUseRing, ::testing::Values(Driver::kUart, Driver::kFossil),
                         [](const auto& info) { return info.param == Driver::kUart ? "Uart" : "Fossil"; });

class Tty : public LineRig {
 protected:
  // A pseudo-terminal's slave side as the door's tty line; the test holds
  // the master in `master`.
  void OpenPty(speed_t speed = B38400) {
    int slave = -1;
    char name[128];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    termios t{};
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    cfsetspeed(&t, speed);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &t), 0);
    close(slave);
    std::string error;
    line = host::OpenLineEnd(std::string("tty:") + name, error);
    ASSERT_TRUE(line) << error;
  }
  int master = -1;
  std::shared_ptr<host::HostLine> line;
};

TEST_F(Tty, ASerialDeviceWithoutModemLinesCarriesBytesRawAndHangsUp) {
  ASSERT_NO_FATAL_FAILURE(OpenPty());
  peer = master;
  Boot(line);
  EXPECT_TRUE(UartCarrier()) << "a device without modem lines has carrier while open";
  SendAll(peer, "\x01\r\n\x7f" "abc");
  std::string got;
  ASSERT_TRUE(IdleUntil(5000, [&] {
    while (UartCharReady()) got += static_cast<char>(UartReadChar());
    return got.size() >= 7;
  }));
  EXPECT_EQ(got, "\x01\r\n\x7f" "abc") << "raw: no line discipline, no CR handling";
  for (char ch : std::string("out\n")) UartSendByte(static_cast<uint8_t>(ch));
  pc::PcIdle();
  EXPECT_EQ(ReadUntil(peer, 5000, [](const std::string& s) { return s.size() >= 4; }), "out\n");
  UartHangUp();
  EXPECT_FALSE(UartCarrier()) << "no DTR to drop on this device: the line is given up";
}

// A modem without carrier still takes commands: the off-hook command of a
// code-99 end, or an event's, reaches the device. The device here is a
// pseudo-terminal whose modem lines, read through the host's seam, say CTS
// and no carrier, as an idle modem's do.
TEST_F(Tty, WithoutCarrierTheModemStillGetsWhatTheKitSends) {
  struct Restore {
    ~Restore() { host::SetModemLinesReader(nullptr); }
  } restore;
  host::SetModemLinesReader([](int, int& bits) {
    bits = TIOCM_CTS | TIOCM_DSR;
    return true;
  });
  ASSERT_NO_FATAL_FAILURE(OpenPty());
  peer = master;
  Boot(line);
  EXPECT_FALSE(UartCarrier()) << "the modem lines say no carrier";
  for (char ch : std::string("ATH1\r")) UartSendByte(static_cast<uint8_t>(ch));
  pc::PcIdle();
  EXPECT_EQ(ReadUntil(peer, 5000, [](const std::string& s) { return s.size() >= 5; }), "ATH1\r");
}

TEST_F(Tty, CarrierDropsWhenTheDeviceGoesAway) {
  ASSERT_NO_FATAL_FAILURE(OpenPty());
  Boot(line);
  EXPECT_TRUE(UartCarrier());
  close(master);
  EXPECT_TRUE(IdleUntil(5000, [] { return !UartCarrier(); }));
}

// A tenth of a second of the line at ten bits a character, and a few bytes
// at the least.
TEST(TtyPace, TheHostHoldsATenthOfASecondOfTheLinesSpeed) {
  struct Row {
    speed_t speed;
    std::size_t held;
  };
  const Row rows[] = {
      {B110, host::StreamLine::kMinHeld}, {B300, host::StreamLine::kMinHeld}, {B1200, 12}, {B2400, 24},
      {B9600, 96}, {B38400, 384}, {B115200, 1152}, {B0, 384},  // B0: taken as a pseudo-terminal's default
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.speed);
    EXPECT_EQ(host::StreamLine::HeldAtMost(host::TtyBitsPerSecond(row.speed)), row.held);
  }
}

// The caller presses Ctrl-S once some text came: what reaches the device
// from then on is about the host's bound; everything the kit sent still
// arrives.
class TtyCtrlS : public Tty, public ::testing::WithParamInterface<speed_t> {};

TEST_P(TtyCtrlS, StopsTheTextWithinTheHostsBound) {
  ASSERT_NO_FATAL_FAILURE(OpenPty(GetParam()));
  ASSERT_EQ(fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK), 0);
  Boot(line);
  const std::size_t bound = host::StreamLine::HeldAtMost(host::TtyBitsPerSecond(GetParam()));
  std::string got;
  auto take = [&] {
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  };
  std::size_t sent = 0, gotAtXoff = 0;
  bool xoff = false;
  // The kit's send: THRE, then the pause, then the byte; the pause ends the loop.
  for (;;) {
    ASSERT_TRUE(IdleUntil(5000, [] {
      return (pc::IoRead(static_cast<uint16_t>(UartBase + pc::uart::kLsr)) & pc::uart::kLsrThrEmpty) || UartTxPaused;
    }));
    if (UartTxPaused) break;
    UartSendByte(static_cast<uint8_t>('a' + sent % 26));
    ++sent;
    ASSERT_LT(sent, 20 * bound) << "the XOFF never stopped the kit";
    if (!xoff) {
      take();
      if (got.size() >= 2 * bound) {
        SendAll(master, "");
        xoff = true;
        gotAtXoff = got.size();
      }
    }
  }
  ASSERT_TRUE(xoff);
  ASSERT_TRUE(IdleUntil(5000, [&] {
    take();
    return got.size() >= sent;
  }));
  EXPECT_EQ(got.size(), sent);
  // Beyond the bound, what the line's pace took while the XOFF was on its
  // way in: little, unless the machine stalls the test for a while.
  EXPECT_LE(got.size() - gotAtXoff, bound + bound / 2) << "bytes past the caller's Ctrl-S";
  UartTxPaused = false;
}

INSTANTIATE_TEST_SUITE_P(Speeds, TtyCtrlS, ::testing::Values(B2400, B38400),
                         [](const auto& info) { return info.param == B2400 ? "At2400" : "At38400"; });

// Standard input and output are the caller: checked in a child of its own.
void StdioChild() {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) _exit(2);
  dup2(in[0], 0);
  dup2(out[1], 1);
  close(in[0]);
  close(out[1]);
  std::string error;
  auto l = host::OpenLineEnd("stdio", error);
  if (!l) _exit(3);
  WithMachine(l, [&] {
    if (write(in[1], "hey", 3) != 3) _exit(4);
    std::string got;
    if (!IdleUntil(5000, [&] {
          while (UartCharReady()) got += static_cast<char>(UartReadChar());
          return got.size() >= 3;
        }) || got != "hey")
      _exit(5);
    UartSendByte('y');
    UartSendByte('o');
    pc::PcIdle();
    if (ReadUntil(out[0], 5000, [](const std::string& s) { return s.size() >= 2; }) != "yo") _exit(6);
    close(in[1]);  // end of input: the caller is gone
    if (!IdleUntil(5000, [] { return !UartCarrier(); })) _exit(7);
  });
  _exit(0);
}

TEST(Stdio, TheCallerOnStandardInputAndOutputUntilEndOfInput) {
  EXPECT_EXIT(StdioChild(), testing::ExitedWithCode(0), "");
}

// The caller was gone before the door first waited: what the door sent
// until then never reaches standard output, as for a caller who leaves
// while the door writes.
void StdioGoneBeforeFirstWaitChild() {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) _exit(2);
  dup2(in[0], 0);
  dup2(out[1], 1);
  close(in[0]);
  close(in[1]);  // end of input from the start
  close(out[1]);
  std::string error;
  auto l = host::OpenLineEnd("stdio", error);
  if (!l) _exit(3);
  WithMachine(l, [&] {
    UartSendByte('h');
    UartSendByte('i');
    if (!IdleUntil(5000, [] { return !UartCarrier(); })) _exit(4);
  });
  l.reset();
  close(1);  // the pipe ends here: the read below sees all there was
  if (!ReadUntil(out[0], 5000, [](const std::string&) { return false; }).empty()) _exit(5);
  _exit(0);
}

TEST(Stdio, ACallerGoneBeforeTheFirstWaitGetsNothing) {
  EXPECT_EXIT(StdioGoneBeforeFirstWaitChild(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace linetest

namespace linetest {
namespace {

TEST(PlaceUarts, MovesAComPortToTheBaseAndIrqItsNodeNames) {
  auto line = std::make_shared<pc::TestLine>();
  pc::MachineConfig c;
  c.com[1] = line;
  c.env["DOOR_COM2_UART"] = "$2A0,5";
  pc::Machine m(std::move(c));
  std::string error;
  ASSERT_TRUE(host::PlaceUarts(m, error)) << error;
  EXPECT_EQ(m.uart(2).Base(), 0x2A0);
  EXPECT_EQ(m.uart(2).Irq(), 5);
  UartReset();
  UartOpen(2, 9600, 0x2A0, 5, 0x0D, 8, 'N', 1);
  line->Type("ok");
  std::string got;
  while (UartCharReady()) got += static_cast<char>(UartReadChar());
  EXPECT_EQ(got, "ok");
  UartClose();
  UartReset();
}

TEST(PlaceUarts, ValuesThatCannotBeUsed) {
  for (const char* value : {"2A0", "2A0,9", "2A0,0", "XYZ,5", ",5", "12345,5", "0,3", "2A0,5,1"}) {
    SCOPED_TRACE(value);
    pc::MachineConfig c;
    c.env["DOOR_COM3_UART"] = value;
    pc::Machine m(std::move(c));
    std::string error;
    EXPECT_FALSE(host::PlaceUarts(m, error));
    EXPECT_NE(error.find("DOOR_COM3_UART"), std::string::npos) << error;
    EXPECT_EQ(m.uart(3).Base(), 0x3E8) << "left where it was";
  }
}

}  // namespace
}  // namespace linetest
