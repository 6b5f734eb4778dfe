// A headless door with a telnet caller, watched from tmux panes through its
// watch socket: what the watcher shows, the keys it presses, detaching, and
// the socket at every end.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/e2e/e2e_support.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

std::string Quote(const std::string& s) { return "'" + s + "'"; }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> rows;
  std::istringstream in(text);
  for (std::string row; std::getline(in, row);) rows.push_back(row);
  return rows;
}

std::string TrimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The pid of whoever listens at a Unix socket (the door), or -1.
pid_t ListenerPid(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.data(), path.size());
  pid_t pid = -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) pid = cred.pid;
  }
  close(fd);
  return pid;
}

const std::string kEnter("\r\0", 2);  // as a telnet client sends it

// Sockets the process holds open.
int SocketsOf(pid_t pid) {
  int n = 0;
  const fs::path dir = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    std::error_code lec;
    if (fs::read_symlink(e.path(), lec).string().rfind("socket:", 0) == 0) ++n;
  }
  return n;
}

// A watcher that is only a socket: says hello and presses keys.
void PressKeys(const std::string& path, const std::vector<std::pair<uint8_t, uint8_t>>& keys) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.data(), path.size());
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  std::string bytes("H\x02\x00\x01\x00", 5);
  for (auto [ch, scan] : keys) bytes += std::string("K\x02\x00", 3) + static_cast<char>(ch) + static_cast<char>(scan);
  ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  // Closed once the door has taken them: it answers with its screen first.
  char buf[256];
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 20000), 1);
  ASSERT_GT(recv(fd, buf, sizeof buf, 0), 0);
  close(fd);
}

bool Gone(const std::string& path) { return !fs::exists(fs::symlink_status(path)); }

class WatchProcessTest : public ::testing::Test {
 protected:
  WatchProcessTest() {
    board.config.ComDriver = 2;
    board.config.ComPort = 1;
    board.config.ComSpeed = 38400;
    board.config.ComParity = 'N';
    board.config.ComDataBits = 8;
    board.config.ComStopBits = 1;
    board.config.Lines25 = 1;
    board.config.StatusFore = 15;
    board.config.StatusBack = 1;
    board.caller.StatusLineOn = 1;
    board.caller.ScreenLength = 8;
    board.calls = {fixtures::Call("Ada Lovelace", "Analytical Engines", "07:58:12", "28800", 1),
                   fixtures::Call("Bob Harbour", "Harbour Town", "08:03:45", "14400", 2)};
    for (int i = 0; i < 12; ++i) board.calls.push_back(fixtures::Call("Caller " + std::to_string(i)));
    board.Write();
    board.bbs.WriteDisplay(board.bbs.LanguageDir(1) + "\\CHATSTAR.PCB", "Chat begins\r\n");
    board.bbs.WriteDisplay(board.bbs.LanguageDir(1) + "\\CHATEND.PCB", "Chat ends\r\n");
    watchPath = (board.bbs.root() / "node1.watch").string();
  }

  // Starts the door on a telnet line, watched at watchPath, and connects
  // the caller; false when either did not come up.
  std::unique_ptr<Process> StartDoor(TelnetClient& caller, const std::string& watch = "") {
    const int port = FreePort();
    auto door = std::make_unique<Process>(
        std::vector<std::string>{BuildPath("morvante"), "1", "14"},
        board.Env({{"DOOR_COM1", "tcp:127.0.0.1:" + std::to_string(port)},
                   {"DOOR_CONSOLE", "none"},
                   {"DOOR_WATCH", watch.empty() ? watchPath : watch}}),
        board.WorkDir());
    EXPECT_TRUE(caller.Connect(port, seconds(20)));
    return door;
  }
  std::string WatchCommand(const std::string& options = "") const {
    return Quote(BuildPath("morvante-watch")) + " " + options + " " + Quote(watchPath) + "; sleep 600";
  }
  // morvante-watch --dump, run to its end: its exit code and output.
  int Dump(std::string& out, const std::string& prefix = "", const std::string& options = "") {
    Process p({"/bin/sh", "-c", prefix + " " + Quote(BuildPath("morvante-watch")) + " --dump " + options + " " +
                                    Quote(watchPath)},
              {{"PATH", "/usr/bin:/bin"}}, "/");
    p.ReadUntil("", seconds(20));
    out = p.Output();
    const int code = p.Wait(seconds(20));
    out += p.Errors();
    return code;
  }
  // Waits until the caller's data holds text past `from`.
  static bool CallerGets(TelnetClient& c, const std::string& text, std::size_t from) {
    return Eventually(
        [&] {
          c.ReadUntil(text, milliseconds(100));
          return c.Data().find(text, from) != std::string::npos;
        },
        seconds(20));
  }

  // Answers the caller's page pauses until `text` comes.
  static bool AnswerPausesUntil(TelnetClient& c, const std::string& text) {
    for (int pauses = 0; pauses < 20; ++pauses) {
      const std::size_t from = c.Data().size();
      c.Send(kEnter);
      if (!Eventually(
              [&] {
                c.ReadUntil(text, milliseconds(100));
                return c.Data().find(text, from) != std::string::npos || c.Data().find("More? ", from) != std::string::npos;
              },
              seconds(20)))
        return false;
      if (c.Data().find(text, from) != std::string::npos) return true;
    }
    return false;
  }
  // Through the list to the final prompt, and past it: the normal end.
  static bool RunToTheEnd(TelnetClient& c) {
    if (!AnswerPausesUntil(c, "Press Enter")) return false;
    c.Send(kEnter);
    return true;
  }

  Board board;
  std::string watchPath;
};

TEST_F(WatchProcessTest, WatcherShowsTheListStartsAChatDetachesAndHangsUp) {
  TelnetClient caller;
  auto door = StartDoor(caller);
  ASSERT_TRUE(caller.ReadUntil("More? ", seconds(20)).find("More? ") != std::string::npos);
  ASSERT_TRUE(Eventually([&] { return !Gone(watchPath); }, seconds(10)));
  struct stat st;
  ASSERT_EQ(lstat(watchPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  Tmux pane(WatchCommand());
  ASSERT_TRUE(pane.WaitFor("Test Caller", seconds(20))) << ::testing::PrintToString(pane.Screen());
  EXPECT_TRUE(pane.WaitFor(" User:Test Caller", seconds(5), 1)) << "the status line";
  // The note over the last row is gone after three seconds: then the pane
  // and the dump agree row for row.
  ASSERT_TRUE(pane.WaitGone("Ctrl-] detaches", seconds(10), 25));
  std::string dump;
  ASSERT_EQ(Dump(dump), 0) << dump;
  std::vector<std::string> dumped = Lines(dump), shown = pane.Screen();
  ASSERT_EQ(dumped.size(), 25u) << dump;
  ASSERT_GE(shown.size(), 25u);
  for (int row = 0; row < 25; ++row) EXPECT_EQ(TrimRight(shown[row]), dumped[row]) << "row " << row + 1;
  bool listed = false;
  for (const std::string& row : dumped)
    if (row.rfind("28.8 1 Caller 11        Testville              12:00:00 [------]", 0) == 0) listed = true;
  EXPECT_TRUE(listed) << dump;

  // F1 at the page pause: a line chat the caller sees, with the sysop's text.
  std::size_t from = caller.Data().size();
  pane.SendKeys({"F1"});
  ASSERT_TRUE(CallerGets(caller, "Chat begins", from));
  from = caller.Data().size();
  pane.SendKeys({"-l", "hello from the watcher"});
  EXPECT_TRUE(CallerGets(caller, "hello from the watcher", from));
  pane.SendKeys({"Escape"});
  ASSERT_TRUE(CallerGets(caller, "Chat ends", from));

  // Detached: the door and the caller's session go on.
  pane.SendKeys({"C-]"});
  ASSERT_TRUE(pane.WaitFor("morvante-watch: detached; the door runs on", seconds(10)));
  EXPECT_EQ(door->Wait(milliseconds(200)), -1) << "the door still runs";
  ASSERT_TRUE(AnswerPausesUntil(caller, "Press Enter")) << "the caller's session goes on";

  // Alt-H from a second watcher hangs the caller up, node status written.
  Tmux second(WatchCommand());
  ASSERT_TRUE(second.WaitFor("Caller", seconds(20)));
  second.SendKeys({"M-h"});
  EXPECT_EQ(door->Wait(seconds(20)), 0);
  caller.ReadUntil("", seconds(20));
  EXPECT_TRUE(caller.Closed()) << "hung up";
  const std::string status = board.bbs.ReadFile(board.bbs.layout.dataDir + "\\NODE.1");
  ASSERT_EQ(status.size(), 106u);
  EXPECT_EQ(status.substr(0, 12), std::string("\x0BTest Caller"));
  EXPECT_EQ(status[71], 0) << "the shutdown wrote it";
  EXPECT_TRUE(second.WaitFor("morvante-watch: the door closed the connection", seconds(10)));
  EXPECT_TRUE(Gone(watchPath)) << "removed at the end";
}

TEST_F(WatchProcessTest, SocketIsRemovedAtEveryEnd) {
  enum End { kNormal, kLostCarrier, kTerm, kHangUpSignal };
  for (End end : {kNormal, kLostCarrier, kTerm, kHangUpSignal}) {
    SCOPED_TRACE(end == kNormal ? "normal end" : end == kLostCarrier ? "lost carrier" : end == kTerm ? "SIGTERM" : "SIGHUP");
    auto caller = std::make_unique<TelnetClient>();
    auto door = StartDoor(*caller);
    ASSERT_TRUE(caller->ReadUntil("More? ", seconds(20)).find("More? ") != std::string::npos);
    ASSERT_TRUE(Eventually([&] { return ListenerPid(watchPath) > 0; }, seconds(10)));
    const pid_t pid = ListenerPid(watchPath);
    switch (end) {
      case kNormal: ASSERT_TRUE(RunToTheEnd(*caller)); break;
      case kLostCarrier: caller.reset(); break;
      case kTerm: kill(pid, SIGTERM); break;
      case kHangUpSignal: kill(pid, SIGHUP); break;
    }
    EXPECT_EQ(door->Wait(seconds(20)), 0) << door->Errors();
    EXPECT_TRUE(Gone(watchPath));
  }
}

TEST_F(WatchProcessTest, AnotherUserAndAnotherNodeAreKeptOut) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a watcher as another user";
  TelnetClient caller;
  auto door = StartDoor(caller);
  ASSERT_TRUE(caller.ReadUntil("More? ", seconds(20)).find("More? ") != std::string::npos);
  ASSERT_TRUE(Eventually([&] { return ListenerPid(watchPath) > 0; }, seconds(10)));
  const std::string nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups";
  std::string out;
  fs::permissions(board.bbs.root(), fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
  EXPECT_EQ(Dump(out, nobody), 1);
  EXPECT_NE(out.find("Permission denied"), std::string::npos) << out;
  // With the mode opened up by hand, the door's own check still refuses.
  ASSERT_EQ(chmod(watchPath.c_str(), 0666), 0);
  EXPECT_EQ(Dump(out, nobody), 1);
  EXPECT_NE(out.find("the door closed the connection before its screen came"), std::string::npos) << out;
  ASSERT_EQ(chmod(watchPath.c_str(), 0600), 0);

  // A second node told the same path runs on unwatched, and the first
  // node's socket stays its own.
  TelnetClient other;
  auto second = StartDoor(other);
  ASSERT_TRUE(other.ReadUntil("More? ", seconds(20)).find("More? ") != std::string::npos);
  const pid_t first = ListenerPid(watchPath);
  ASSERT_TRUE(RunToTheEnd(other));
  EXPECT_EQ(second->Wait(seconds(20)), 0);
  EXPECT_NE(second->Errors().find("DOOR_WATCH: " + watchPath + ": another door is watched there; not watching"),
            std::string::npos)
      << second->Errors();
  EXPECT_FALSE(Gone(watchPath)) << "the second node's end leaves the first node's socket";
  EXPECT_EQ(ListenerPid(watchPath), first);
  ASSERT_EQ(Dump(out), 0) << out;
  EXPECT_NE(out.find("Caller 11"), std::string::npos) << out;
}

TEST_F(WatchProcessTest, UnusablePathIsSaidAndTheDoorRunsOn) {
  TelnetClient caller;
  auto door = StartDoor(caller, (board.bbs.root() / "no-such-dir" / "node1.watch").string());
  ASSERT_TRUE(caller.ReadUntil("More? ", seconds(20)).find("More? ") != std::string::npos);
  ASSERT_TRUE(RunToTheEnd(caller));
  EXPECT_EQ(door->Wait(seconds(20)), 0);
  EXPECT_NE(door->Errors().find("no-such-dir/node1.watch: cannot create the socket: No such file or directory; not watching"),
            std::string::npos)
      << door->Errors();
}

TEST_F(WatchProcessTest, StoppedWatcherIsDroppedWhileTheCallerGoesOn) {
  TelnetClient caller;
  auto door = StartDoor(caller);
  ASSERT_TRUE(caller.ReadUntil("More? ", seconds(20)).find("More? ") != std::string::npos);
  ASSERT_TRUE(Eventually([&] { return ListenerPid(watchPath) > 0; }, seconds(10)));
  const pid_t doorPid = ListenerPid(watchPath);
  std::size_t from = caller.Data().size();
  PressKeys(watchPath, {{0, 59}});  // F1: a chat, where every byte typed is echoed on the local screen
  ASSERT_TRUE(CallerGets(caller, "Chat begins", from));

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
  const int withoutWatcher = SocketsOf(doorPid);
  ASSERT_TRUE(Eventually(
      [&] {
        drain();
        return SocketsOf(doorPid) > withoutWatcher;
      },
      seconds(20)));
  const int withWatcher = SocketsOf(doorPid);

  kill(watcher, SIGSTOP);
  // The caller types on; each echo is a new screen for a watcher that does
  // not read. Its socket and then its queue fill, and the door drops it.
  int typed = 0;
  bool dropped = false;
  // The bound on the words only ends a door that never drops it.
  const auto giveUp = std::chrono::steady_clock::now() + seconds(120);
  for (; !dropped && std::chrono::steady_clock::now() < giveUp; ++typed) {
    // Unique words, a line end before the chat would wrap.
    const std::string word = "k" + std::to_string(typed) + ";";
    caller.Send(typed % 8 == 7 ? word + "\r" : word);
    ASSERT_NE(caller.ReadUntil(word, seconds(20)).find(word), std::string::npos)
        << "the caller's echo stopped after " << typed << " words";
    if (typed % 50 == 0) dropped = SocketsOf(doorPid) < withWatcher;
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
  EXPECT_EQ(door->Wait(milliseconds(100)), -1) << "the door runs on";
}

}  // namespace
}  // namespace e2e
