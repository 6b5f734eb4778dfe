// A telnet caller reaching the door the ways a Linux host hands callers
// over: a port the door picks itself, and systemd's socket activation with
// the connection (Accept=yes, fd:3) or the listening socket (listen:3).
#include <gtest/gtest.h>

#include <unistd.h>

#include "tests/support/door.h"

namespace e2e {
namespace {

using namespace support;

const char kActivate[] = "/usr/bin/systemd-socket-activate";

class ListeningTest : public ::testing::Test {
 protected:
  ListeningTest() {
    board.UseUart();
    board.config.Lines25 = 1;
    board.calls = {fixtures::Call("Ann Example")};
    board.Write();
  }
  std::string LogPath() const { return board.Path("host.log"); }
  std::string Log() const { return ReadFile(LogPath()); }
  // The door's settings as -E arguments of systemd-socket-activate, which
  // hands its child no other environment.
  Launch Activate(const std::string& com1, int port, bool accept) const {
    Launch l = LaunchOn(board, LineKind::kPipes);
    l.program = kActivate;
    l.args = {"-l", "127.0.0.1:" + std::to_string(port)};
    if (accept) l.args.push_back("-a");
    for (const auto& [k, v] : board.Env({{"DOOR_COM1", com1}, {"DOOR_LOG", LogPath()}})) l.args.push_back("-E" + k + "=" + v);
    for (const std::string& a : {BuildPath("morvante"), std::string("1"), std::string("10"), std::string("N")})
      l.args.push_back(a);
    l.env = {};
    return l;
  }
  // The caller gets the list and the door closes the connection.
  static void CallerGetsTheList(int port) {
    auto caller = ConnectTelnet(port, seconds(20));
    ASSERT_TRUE(caller);
    caller->ReadUntil("", seconds(20));
    EXPECT_NE(caller->Data().find("Ann Example"), std::string::npos) << caller->Data();
    EXPECT_TRUE(caller->Closed());
  }

  Board board;
};

// With the telnet trace on, the caller's answers to the door's offers are
// in the log.
TEST_F(ListeningTest, PortZeroPicksAFreePortAndLogsIt) {
  Launch l = LaunchOn(board, LineKind::kPipes, {"1", "10", "N"});
  l.env = board.Env({{"DOOR_COM1", "tcp:127.0.0.1:0"}, {"DOOR_LOG", LogPath()}, {"DOOR_TRACE", "telnet"}});
  Door door(l);
  const int port = LoggedPort(LogPath(), seconds(20));
  ASSERT_GT(port, 0) << Log();
  EXPECT_EQ(PortFromHostLog(door.Errors()), port) << "standard error has it too";
  CallerGetsTheList(port);
  EXPECT_EQ(door.Wait(seconds(20)), 0) << door.Errors();
  EXPECT_NE(Log().find("caller connected from 127.0.0.1 port "), std::string::npos) << Log();
  EXPECT_NE(Log().find("trace telnet: peer says DO 1\n"), std::string::npos) << Log();  // ECHO
  EXPECT_EQ(Log().find("trace files:"), std::string::npos);
}

// Accept=yes, as a systemd socket unit or inetd "nowait" runs it: one door
// per connection, the caller on descriptor 3.
TEST_F(ListeningTest, SocketActivationHandsTheConnectionOnDescriptor3) {
  ASSERT_EQ(access(kActivate, X_OK), 0) << kActivate << " is missing (Debian package systemd)";
  const int port = FreePort();
  Door activator(Activate("fd:3", port, true));
  CallerGetsTheList(port);
  ASSERT_TRUE(Eventually([&] { return Log().find("end: exit code 0") != std::string::npos; }, seconds(20))) << Log();
  EXPECT_NE(Log().find("start: line COM1=fd:3, caller Test Caller"), std::string::npos) << Log();
}

// Accept=no (inetd "wait"): the door gets the listening socket and takes
// the one caller from it.
TEST_F(ListeningTest, SocketActivationHandsTheListeningSocket) {
  ASSERT_EQ(access(kActivate, X_OK), 0) << kActivate << " is missing (Debian package systemd)";
  const int port = FreePort();
  Door door(Activate("listen:3", port, false));
  CallerGetsTheList(port);
  EXPECT_EQ(door.Wait(seconds(20)), 0) << door.Errors();
  EXPECT_NE(Log().find("waiting for a caller on the inherited listening socket 3"), std::string::npos) << Log();
}

// A descriptor that is not a listening socket is a start-up failure, not a
// wait for a caller who cannot come.
TEST_F(ListeningTest, ListenOnADescriptorThatDoesNotListenFails) {
  Launch l = LaunchOn(board, LineKind::kPipes, {"1", "10", "N"});
  l.env = board.Env({{"DOOR_COM1", "listen:0"}});
  Door door(l);
  EXPECT_EQ(door.Wait(seconds(20)), 1);
  EXPECT_NE(door.Errors().find("DOOR_COM1=listen:0: descriptor 0 is not a listening socket"), std::string::npos)
      << door.Errors();
}

}  // namespace
}  // namespace e2e
