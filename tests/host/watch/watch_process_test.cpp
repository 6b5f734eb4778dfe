// A headless door with a telnet caller, watched from tmux panes through its
// watch socket: what the watcher shows, the keys it presses, detaching, a
// watcher that stops reading, and the socket at every end.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <sstream>

#include "tests/support/board.h"
#include "tests/support/door.h"
#include "tests/support/run.h"
#include "tests/support/terminal.h"

namespace support {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> rows;
  std::istringstream in(text);
  for (std::string row; std::getline(in, row);) rows.push_back(row);
  return rows;
}

int ConnectTo(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.data(), path.size());
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The pid of whoever listens at a Unix socket, or -1.
pid_t ListenerPid(const std::string& path) {
  int fd = ConnectTo(path);
  if (fd < 0) return -1;
  ucred cred{};
  socklen_t len = sizeof cred;
  pid_t pid = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 ? cred.pid : -1;
  close(fd);
  return pid;
}

// Sockets the process holds open.
int SocketsOf(pid_t pid) {
  int n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code lec;
    if (fs::read_symlink(e.path(), lec).string().rfind("socket:", 0) == 0) ++n;
  }
  return n;
}

// A watcher that is only a socket: says hello, presses keys, and hangs up
// once the door has answered (so it has read them).
void PressKeys(const std::string& path, const std::vector<std::pair<uint8_t, uint8_t>>& keys) {
  int fd = ConnectTo(path);
  ASSERT_GE(fd, 0);
  std::string bytes("H\x02\x00\x01\x00", 5);
  for (auto [ch, scan] : keys) bytes += std::string("K\x02\x00", 3) + static_cast<char>(ch) + static_cast<char>(scan);
  ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  char buf[256];
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 20000), 1);
  ASSERT_GT(recv(fd, buf, sizeof buf, 0), 0);
  close(fd);
}

bool Gone(const std::string& path) { return !fs::exists(fs::symlink_status(path)); }

constexpr int kCalls = 14;

class WatchProcessTest : public ::testing::Test {
 protected:
  WatchProcessTest() : board(BoardShape{.calls = kCalls, .screenLength = 8, .statusLine = true}) {
    board.Write();
    board.bbs.WriteDisplay(board.bbs.LanguageDir(1) + "\\CHATSTAR.PCB", "Chat begins\r\n");
    board.bbs.WriteDisplay(board.bbs.LanguageDir(1) + "\\CHATEND.PCB", "Chat ends\r\n");
    watchPath = board.Path("node1.watch");
  }

  // The door on a telnet line, watched at `watch`, its caller connected and
  // at the first page pause.
  std::unique_ptr<Door> StartDoor(const std::string& watch = "") {
    Launch launch = LaunchOn(board, LineKind::kTcp, {"1", std::to_string(kCalls)});
    launch.env["DOOR_WATCH"] = watch.empty() ? watchPath : watch;
    auto door = std::make_unique<Door>(launch);
    EXPECT_TRUE(door->Connect()) << door->setupError;
    EXPECT_TRUE(door->caller().ReadUntil(kMorePrompt, seconds(20)));
    return door;
  }
  // Through the list to the final prompt, and Enter on it: the normal end.
  static bool RunToTheEnd(CallerEnd& c) {
    if (!ReadAnsweringPauses(c, std::string::npos, seconds(20))) return false;
    return c.Send("\r");
  }
  std::string WatchCommand(const std::string& options = "") const {
    return Quote(BuildPath("morvante-watch")) + " " + options + " " + Quote(watchPath) + "; sleep 600";
  }
  // morvante-watch --dump (after `prefix`), run to its end: its exit code;
  // what it wrote on standard output and error in out.
  int Dump(std::string& out, const std::string& prefix = "") const {
    out = RunCapture({"/bin/sh", "-c",
                      prefix + " " + Quote(BuildPath("morvante-watch")) + " --dump " + Quote(watchPath) +
                          " 2>&1; echo \"exit $?\""});
    const std::size_t at = out.rfind("exit ");
    if (at == std::string::npos) return -1;
    const int code = std::atoi(out.c_str() + at + 5);
    out.erase(at);
    return code;
  }

  Board board;
  std::string watchPath;
};

TEST_F(WatchProcessTest, WatcherShowsTheListStartsAChatDetachesAndHangsUp) {
  auto door = StartDoor();
  CallerEnd& caller = door->caller();
  ASSERT_TRUE(Eventually([&] { return !Gone(watchPath); }, seconds(10)));
  struct stat st;
  ASSERT_EQ(lstat(watchPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  Tmux pane(WatchCommand());
  ASSERT_TRUE(pane.WaitFor(Board::CallerName(kCalls - 1), seconds(20))) << ::testing::PrintToString(pane.Screen());
  EXPECT_TRUE(pane.WaitFor(" User:Test Caller", seconds(5), 1)) << "the status line";
  // The note over the last row is gone after three seconds: then the pane
  // and the dump agree row for row.
  ASSERT_TRUE(pane.WaitGone("Ctrl-] detaches", seconds(10), 25));
  std::string dump;
  ASSERT_EQ(Dump(dump), 0) << dump;
  const std::vector<std::string> dumped = Lines(dump), shown = pane.Screen();
  ASSERT_EQ(dumped.size(), 25u) << dump;
  ASSERT_EQ(shown.size(), 25u);
  for (int row = 0; row < 25; ++row) EXPECT_EQ(TrimRight(shown[row]), dumped[row]) << "row " << row + 1;
  const std::string newest = "14.4 2 " + Board::CallerName(kCalls - 1) + "      Fault Town             12:34:56 [------]";
  EXPECT_NE(dump.find("\n" + newest), std::string::npos) << dump;

  // F1 at the page pause: a line chat the caller sees, with the sysop's text.
  auto m = caller.Mark();
  pane.SendKeys({"F1"});
  ASSERT_TRUE(caller.ReadUntilAfter(m, "Chat begins", seconds(20)));
  m = caller.Mark();
  pane.SendKeys({"-l", "hello from the watcher"});
  EXPECT_TRUE(caller.ReadUntilAfter(m, "hello from the watcher", seconds(20)));
  pane.SendKeys({"Escape"});
  ASSERT_TRUE(caller.ReadUntilAfter(m, "Chat ends", seconds(20)));

  // Detached: the door and the caller's session go on.
  pane.SendKeys({"C-]"});
  ASSERT_TRUE(pane.WaitFor("morvante-watch: detached; the door runs on", seconds(10)));
  EXPECT_TRUE(door->Running());
  // The pauses since the chat's end are the caller's to answer.
  const std::size_t chatEnd = caller.Data().find("Chat ends", m);
  ASSERT_TRUE(ReadAnsweringPauses(caller, std::string::npos, seconds(20), chatEnd)) << "the caller's list goes on";
  ASSERT_NE(caller.Data().find(kEnterPrompt, chatEnd), std::string::npos);

  // Alt-H from a second watcher hangs the caller up, node status written.
  Tmux second(WatchCommand());
  ASSERT_TRUE(second.WaitFor("Press Enter", seconds(20)));
  second.SendKeys({"M-h"});
  EXPECT_EQ(door->Wait(seconds(20)), 0);
  EXPECT_TRUE(caller.WaitClosed(seconds(20))) << "hung up";
  const NodeStatusCheck ns = ShutdownNodeStatus(board.NodeStatus(), "Test Caller");
  EXPECT_TRUE(ns.ok) << ns.why;
  EXPECT_TRUE(second.WaitFor("morvante-watch: the door closed the connection", seconds(10)));
  EXPECT_TRUE(Gone(watchPath)) << "removed at the end";
}

TEST_F(WatchProcessTest, SocketIsRemovedAtEveryEnd) {
  enum End { kNormal, kLostCarrier, kTerm, kHangUpSignal };
  for (End end : {kNormal, kLostCarrier, kTerm, kHangUpSignal}) {
    SCOPED_TRACE(end == kNormal ? "normal end" : end == kLostCarrier ? "lost carrier" : end == kTerm ? "SIGTERM" : "SIGHUP");
    auto door = StartDoor();
    ASSERT_TRUE(Eventually([&] { return ListenerPid(watchPath) == door->pid(); }, seconds(10)));
    switch (end) {
      case kNormal: ASSERT_TRUE(RunToTheEnd(door->caller())); break;
      case kLostCarrier: door->caller().Drop(); break;
      case kTerm: door->Signal(SIGTERM); break;
      case kHangUpSignal: door->Signal(SIGHUP); break;
    }
    EXPECT_EQ(door->Wait(seconds(20)), 0) << door->Errors();
    EXPECT_TRUE(Gone(watchPath));
  }
}

TEST_F(WatchProcessTest, SocketIsRemovedByACrash) {
  // A door that overflows its stack once started: the crash hook removes
  // the socket before the process dies of its signal.
  Launch launch = LaunchOn(board, LineKind::kTcp);
  launch.program = "crashdoor";
  launch.env["DOOR_WATCH"] = watchPath;
  launch.env["CRASH_DOOR_AFTER_KEY"] = "1";
  Door door(launch);
  ASSERT_TRUE(door.Connect()) << door.setupError;
  // The line goes out before the crash only if the door waits for it.
  ASSERT_TRUE(door.caller().ReadUntil("About to overflow the stack", seconds(20)));
  ASSERT_TRUE(door.caller().Send("x"));
  EXPECT_EQ(door.Wait(seconds(20)), 128 + SIGSEGV);
  EXPECT_NE(door.Errors().find("DOOR_WATCH: watchers at " + watchPath), std::string::npos)
      << "the socket was made: " << door.Errors();
  EXPECT_TRUE(Gone(watchPath));
}

TEST_F(WatchProcessTest, AnotherUserAndAnotherNodeAreKeptOut) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a watcher as another user";
  auto door = StartDoor();
  ASSERT_TRUE(Eventually([&] { return ListenerPid(watchPath) == door->pid(); }, seconds(10)));
  const std::string nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups";
  fs::permissions(board.bbs.root(), fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
  std::string out;
  EXPECT_EQ(Dump(out, nobody), 1);
  EXPECT_NE(out.find("Permission denied"), std::string::npos) << out;
  // With the mode opened up by hand, the door's own check still refuses.
  ASSERT_EQ(chmod(watchPath.c_str(), 0666), 0);
  EXPECT_EQ(Dump(out, nobody), 1);
  EXPECT_NE(out.find("the door closed the connection before its screen came"), std::string::npos) << out;
  ASSERT_EQ(chmod(watchPath.c_str(), 0600), 0);

  // A second node told the same path runs on unwatched, and the first
  // node's socket stays its own.
  auto second = StartDoor();
  ASSERT_TRUE(RunToTheEnd(second->caller()));
  EXPECT_EQ(second->Wait(seconds(20)), 0);
  EXPECT_NE(second->Errors().find("DOOR_WATCH: " + watchPath + ": another door is watched there; not watching"),
            std::string::npos)
      << second->Errors();
  EXPECT_EQ(ListenerPid(watchPath), door->pid()) << "the second node's end leaves the first node's socket";
  ASSERT_EQ(Dump(out), 0) << out;
  EXPECT_NE(out.find(Board::CallerName(kCalls - 1)), std::string::npos) << out;
}

TEST_F(WatchProcessTest, UnusablePathIsSaidAndTheDoorRunsOn) {
  auto door = StartDoor(board.Path("no-such-dir/node1.watch"));
  ASSERT_TRUE(RunToTheEnd(door->caller()));
  EXPECT_EQ(door->Wait(seconds(20)), 0);
  EXPECT_NE(door->Errors().find("no-such-dir/node1.watch: cannot create the socket: No such file or directory; not watching"),
            std::string::npos)
      << door->Errors();
}

TEST_F(WatchProcessTest, StoppedWatcherIsDroppedWhileTheCallerGoesOn) {
  auto door = StartDoor();
  CallerEnd& caller = door->caller();
  ASSERT_TRUE(Eventually([&] { return ListenerPid(watchPath) == door->pid(); }, seconds(10)));
  auto m = caller.Mark();
  PressKeys(watchPath, {{0, 59}});  // F1: a chat, where every byte typed is echoed on the local screen
  ASSERT_TRUE(caller.ReadUntilAfter(m, "Chat begins", seconds(20)));
  const int withoutWatcher = SocketsOf(door->pid());

  // morvante-watch on a pty of its own.
  int master = -1;
  const pid_t watcher = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(watcher, 0);
  if (watcher == 0) {
    setenv("TERM", "xterm", 1);
    const std::string program = BuildPath("morvante-watch");
    execl(program.c_str(), program.c_str(), "--read-only", watchPath.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string shown;
  const auto drain = [&] {
    char buf[65536];
    for (pollfd p{master, POLLIN, 0}; poll(&p, 1, 0) == 1;) {
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      shown.append(buf, static_cast<std::size_t>(n));
    }
  };
  ASSERT_TRUE(Eventually(
      [&] {
        drain();
        return SocketsOf(door->pid()) > withoutWatcher;
      },
      seconds(20)));
  const int withWatcher = SocketsOf(door->pid());

  kill(watcher, SIGSTOP);
  // The caller types on; each echo is a new screen for a watcher that does
  // not read. Its socket and then its queue fill, and the door drops it.
  // The time bound only ends a door that never does.
  int typed = 0;
  bool dropped = false;
  const auto giveUp = Clock::now() + seconds(120);
  for (; !dropped && Clock::now() < giveUp; ++typed) {
    // Unique words, a line end before the chat would wrap.
    const std::string word = "k" + std::to_string(typed) + ";";
    m = caller.Mark();
    ASSERT_TRUE(caller.Send(typed % 8 == 7 ? word + "\r" : word));
    ASSERT_TRUE(caller.ReadUntilAfter(m, word, seconds(20))) << "the caller's echo stopped after " << typed << " words";
    if (typed % 50 == 0) dropped = SocketsOf(door->pid()) < withWatcher;
  }
  EXPECT_TRUE(dropped) << typed << " words typed";

  kill(watcher, SIGCONT);
  int status = -1;
  ASSERT_TRUE(Eventually(
      [&] {
        drain();
        return waitpid(watcher, &status, WNOHANG) == watcher;
      },
      seconds(20)));
  drain();
  close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(shown.find("morvante-watch: the door closed the connection"), std::string::npos);
  EXPECT_TRUE(door->Running()) << "the door runs on";
}

}  // namespace
}  // namespace support
