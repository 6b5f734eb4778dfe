// A node whose tcp: line waits for its caller is there for the sysop from
// the start: its watchers and its terminal show the wait, then the call on
// a screen as fresh as without a wait; stopped before a caller it has not
// failed, and its terminal is given back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include "tests/support/door.h"
#include "tests/support/terminal.h"

namespace e2e {
namespace {

using namespace support;

// Follows symbolic links and is false when nothing exists at the path, so one check covers both
// the wait for the watch socket to appear and the proof that it is gone.
bool IsSocket(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

TEST(WaitingNode, WatchersSeeTheWaitThenTheCall) {
  Board board(BoardShape{.calls = 3, .screenLength = 0});
  board.Write();
  const std::string watch = board.Path("node.watch");
  Launch l = LaunchOn(board, LineKind::kTcp, {"1"});
  l.env["DOOR_WATCH"] = watch;
  Door door(l);
  const int port = door.TcpPort(seconds(20));
  ASSERT_GT(port, 0) << door.Errors();
  // A known port does not prove the watch socket exists yet. The dump below runs once without a
  // retry, so the test polls for the socket first.
  ASSERT_TRUE(Eventually([&] { return IsSocket(watch); }, seconds(20))) << door.Errors();
  const std::string waiting = RunCapture({BuildPath("morvante-watch"), "--dump", watch});
  EXPECT_NE(waiting.find("Node 1 waits for a caller since "), std::string::npos) << waiting;
  EXPECT_NE(waiting.find("COM1: 127.0.0.1 port " + std::to_string(port)), std::string::npos) << waiting;

  ASSERT_TRUE(door.Connect());
  // The caller must have the prompt before the second dump, which is also taken only once.
  ASSERT_TRUE(door.caller().ReadUntil(kEnterPrompt, seconds(20))) << door.Errors();
  // The same socket, now on the door's screen.
  const std::string calling = RunCapture({BuildPath("morvante-watch"), "--dump", watch});
  EXPECT_NE(calling.find("Baud N Name"), std::string::npos) << calling;
  door.caller().Send("\r");
  ASSERT_EQ(door.Wait(seconds(20)), 0) << door.Errors();
  const auto dump = ScreenDump::Read(board.DumpPath());
  ASSERT_TRUE(dump);
  // Find gives 0 for text that is not on the screen, so nonzero here means found and the 0 below
  // means the wait text is gone.
  EXPECT_NE(dump->Find("Baud N Name"), 0);
  EXPECT_EQ(dump->Find("waits for a caller"), 0) << "the door starts on a screen of its own";
  EXPECT_FALSE(IsSocket(watch));
}

class WaitingNodeTerminal : public ::testing::Test {
 protected:
  WaitingNodeTerminal() : board(BoardShape{.calls = 3, .screenLength = 0}) { board.Write(); }
  PaneScript Script() {
    // Port 0 lets the system pick a free port, so a test has to read the real one from host.log
    // before it can connect.
    return PaneScriptOn(board, {{"DOOR_COM1", "tcp:127.0.0.1:0"}, {"DOOR_LOG", board.Path("host.log")}});
  }
  Board board;
};

TEST_F(WaitingNodeTerminal, TheSysopsPaneShowsTheWaitThenTheCall) {
  PaneScript script = Script();
  Tmux tmux(script.Write());
  ASSERT_TRUE(tmux.WaitFor("waits for a caller", seconds(20))) << tmux.Screens({""});
  const int port = LoggedPort(board.Path("host.log"), seconds(20));
  ASSERT_GT(port, 0);
  auto caller = ConnectTelnet(port, seconds(20));
  ASSERT_TRUE(caller);
  ASSERT_TRUE(caller->ReadUntil(kEnterPrompt, seconds(20)));
  ASSERT_TRUE(tmux.WaitFor("Baud N Name", seconds(20))) << tmux.Screens({""});
  caller->Send("\r");
  EXPECT_EQ(script.ExitCode(seconds(20)), 0);
  // The dump is read only after the exit code is in; an empty string means no complaint about the
  // terminal.
  EXPECT_EQ(TerminalGivenBack(tmux, script, ScreenDump::Read(board.DumpPath())), "");
}

TEST_F(WaitingNodeTerminal, StoppedBeforeACallerItEndsWithZeroAndGivesTheTerminalBack) {
  PaneScript script = Script();
  Tmux tmux(script.Write());
  ASSERT_TRUE(tmux.WaitFor("waits for a caller", seconds(20))) << tmux.Screens({""});
  const pid_t pid = script.DoorPid(seconds(20));
  // This guard must stop the test before kill: a pid of 0 would signal the test's own process
  // group, and -1 every process it may signal.
  ASSERT_GT(pid, 0);
  kill(pid, SIGTERM);
  EXPECT_EQ(script.ExitCode(seconds(20)), 0);
  const auto dump = ScreenDump::Read(board.DumpPath());
  ASSERT_TRUE(dump);
  // With no call to replace it, the wait is still on the last screen, unlike in the first test.
  EXPECT_NE(dump->Find("waits for a caller"), 0);
  EXPECT_EQ(TerminalGivenBack(tmux, script, dump), "");
  // A served call also exits with 0, so only the logged reason shows that the signal ended the
  // wait.
  EXPECT_NE(ReadFile(board.Path("host.log")).find("end: exit code 0 (stopped before a caller: termination request)"),
            std::string::npos)
      << ReadFile(board.Path("host.log"));
}

}  // namespace
}  // namespace e2e
