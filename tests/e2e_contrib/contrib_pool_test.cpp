// The examples of contrib/ as shipped, on the guest board morvante-mkbbs
// writes from contrib/board/guest-board.txt: their paths moved into the
// test's directory, each started as its supervisor starts it (inetd's
// nowait and systemd's Accept=yes, through systemd-socket-activate), with
// more callers at once than the pool has nodes.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fixtures/bbs.h"
#include "tests/support/door.h"
#include "tests/support/run.h"

namespace contribe2e {
namespace {

using namespace support;
namespace fs = std::filesystem;

constexpr const char* kActivate = "/usr/bin/systemd-socket-activate";
const std::string kBusy = "All nodes are busy; please call again later.";
const std::string kPrompt = "to continue: ";  // the guest board's last prompt
constexpr int kPoolSize = 4;
constexpr int kCallers = kPoolSize + 1;

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The guest board written by the built board maker, the data directory of
// the node locks and the log directory; the examples' paths point here.
class GuestBoard {
 public:
  GuestBoard() : dir_("morvante-contrib") {
    fs::create_directories(Data());
    fs::create_directories(Logs());
    made_ = RunCapture({BuildPath("mkbbs"), SourcePath("contrib/board/guest-board.txt"), Root()});
  }
  std::string Root() const { return dir_.path().string() + "/guest"; }
  std::string Data() const { return dir_.path().string() + "/data"; }
  std::string Logs() const { return dir_.path().string() + "/log"; }
  std::string Path(const std::string& name) const { return dir_.path().string() + "/" + name; }
  const std::string& made() const { return made_; }
  // A contrib file's text with the package's paths moved onto this board.
  std::string Moved(const std::string& text) const {
    std::string t = Replaced(text, "/var/lib/morvante/guest", Root());
    t = Replaced(t, "/var/log/morvante", Logs());
    return Replaced(t, "/usr/bin/morvante", BuildPath("morvante"));
  }

 private:
  fixtures::TempDir dir_;
  std::string made_;
};

// systemd-socket-activate running a command for each connection, in a
// process group of its own that goes with its doors at the end.
class Activated {
 public:
  Activated(std::vector<std::string> args, const std::string& errPath) {
    args.insert(args.begin(), kActivate);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    char* env[] = {const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
    if (posix_spawn(&pid_, argv[0], &actions, &attr, argv.data(), env) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  ~Activated() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Activated(const Activated&) = delete;
  Activated& operator=(const Activated&) = delete;
  bool Started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// How an example is started: the line of /etc/inetd.conf, or the
// service's settings as systemd gives them.
struct Started {
  std::vector<std::string> activate;  // systemd-socket-activate's arguments after -l and -a
  std::string log;                    // where its host log is
};

// The inetd line: nowait, as the user morvante, the program and its
// arguments with the connection on 0, 1 and 2 (systemd-socket-activate's
// --inetd). DOOR_DATA, the package's directory by default, is the test's.
Started FromInetd(const GuestBoard& board, std::string& error) {
  std::string line;
  std::istringstream in(board.Moved(ReadFile(SourcePath("contrib/inetd/morvante.inetd"))));
  for (std::string l; std::getline(in, l);)
    if (!l.empty() && l[0] != '#') line = l;
  const std::vector<std::string> f = Words(line);
  if (f.size() < 7 || f[1] != "stream" || f[2] != "tcp" || f[3] != "nowait" || f[4] != "morvante") {
    error = "not a nowait line for the user morvante: " + line;
    return {};
  }
  Started s;
  s.activate = {"--inetd", f[5]};
  s.activate.insert(s.activate.end(), f.begin() + 7, f.end());
  const auto env = std::find_if(s.activate.begin(), s.activate.end(), [](const std::string& w) { return w.find('=') != std::string::npos; });
  s.activate.insert(env, "DOOR_DATA=" + board.Data());
  for (const std::string& w : s.activate)
    if (w.rfind("DOOR_LOG=", 0) == 0) s.log = w.substr(9);
  if (s.log.empty()) error = "the line sets no DOOR_LOG: " + line;
  return s;
}

// A service unit started by an Accept=yes socket: its Environment=,
// WorkingDirectory= and ExecStart=, the connection on descriptor 3, the
// journal its standard error.
Started FromService(const GuestBoard& board, const std::string& unit, std::string& error) {
  Started s;
  std::string workDir, exec;
  std::istringstream in(board.Moved(ReadFile(SourcePath(unit))));
  for (std::string l; std::getline(in, l);) {
    if (l.rfind("Environment=", 0) == 0) s.activate.push_back("-E" + Replaced(l.substr(12), "\\\\", "\\"));
    if (l.rfind("WorkingDirectory=", 0) == 0) workDir = l.substr(17);
    if (l.rfind("ExecStart=", 0) == 0) exec = l.substr(10);
    if (l.rfind("StandardInput=", 0) == 0 && l != "StandardInput=null") error = unit + ": " + l;
  }
  if (workDir.empty() || exec.empty()) error = unit + " has no WorkingDirectory= or ExecStart=";
  s.activate.push_back("-EDOOR_DATA=" + board.Data());
  s.activate.insert(s.activate.end(), {"/usr/bin/env", "-C", workDir});
  for (const std::string& w : Words(exec)) s.activate.push_back(w);
  s.log = board.Path("journal.txt");
  return s;
}

// The socket unit lets the pool's callers and one more in at once.
void CheckSocketUnit(const std::string& unit) {
  const std::string text = ReadFile(SourcePath(unit));
  EXPECT_NE(text.find("\nAccept=yes\n"), std::string::npos) << unit;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, std::regex("\nMaxConnections=(\\d+)\n"))) << unit;
  EXPECT_GT(std::stoi(m[1]), kPoolSize) << unit;
}

int Connect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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

// A caller in a browser, as far as the test needs one: the upgrade, the
// door's binary frames decoded, keys as masked frames.
class WebSocketCaller {
 public:
  WebSocketCaller(int port, const std::string& origin) : fd_(Connect(port)) {
    const std::string upgrade = "GET /line HTTP/1.1\r\nHost: bbs\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nOrigin: " +
                                origin + "\r\n\r\n";
    if (fd_ >= 0) (void)!send(fd_, upgrade.data(), upgrade.size(), MSG_NOSIGNAL);
  }
  ~WebSocketCaller() {
    if (fd_ >= 0) close(fd_);
  }
  // Reads until the decoded text holds `text`, the door closes, or the time is up.
  bool ReadUntil(const std::string& text, milliseconds limit) {
    ReadWhile([&] { return Text().find(text) == std::string::npos; }, limit);
    return Text().find(text) != std::string::npos;
  }
  bool WaitClosed(milliseconds limit) {
    ReadWhile([] { return true; }, limit);
    return closed_;
  }
  std::string Text() const { return head_ + text_; }
  const std::string& Head() const { return head_; }
  void Type(const std::string& keys) {
    const unsigned char mask[4] = {0x37, 0xfa, 0x21, 0x3d};
    std::string frame = {'\x82', static_cast<char>(0x80 | keys.size())};
    frame.append(reinterpret_cast<const char*>(mask), 4);
    for (std::size_t i = 0; i < keys.size(); ++i) frame += static_cast<char>(keys[i] ^ mask[i % 4]);
    (void)!send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL);
  }

 private:
  void ReadWhile(const std::function<bool()>& more, milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (more() && !closed_ && Clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[65536];
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) closed_ = true;
      else raw_.append(buf, static_cast<std::size_t>(n));
      Decode();
    }
  }
  // The HTTP answer's head, then the frames' payload (or a refusal's body).
  void Decode() {
    if (!upgraded_) {
      const std::size_t end = raw_.find("\r\n\r\n");
      if (end == std::string::npos) return;
      head_ = raw_.substr(0, end + 4);
      raw_.erase(0, end + 4);
      upgraded_ = head_.rfind("HTTP/1.1 101", 0) == 0;
      if (!upgraded_) {
        text_ = raw_;  // a refusal's body
        raw_.clear();
        return;
      }
    }
    if (!upgraded_) {
      text_ += raw_;
      raw_.clear();
      return;
    }
    while (raw_.size() >= 2) {
      const auto b = [&](std::size_t i) { return static_cast<unsigned char>(raw_[i]); };
      std::size_t len = b(1) & 0x7f, head = 2;
      if (len == 126) {
        if (raw_.size() < 4) return;
        len = (std::size_t{b(2)} << 8) | b(3);
        head = 4;
      } else if (len == 127) {
        if (raw_.size() < 10) return;
        len = 0;
        for (std::size_t i = 2; i < 10; ++i) len = (len << 8) | b(i);
        head = 10;
      }
      if (raw_.size() < head + len) return;
      const int opcode = b(0) & 0x0f;
      if (opcode <= 2) text_ += raw_.substr(head, len);
      if (opcode == 8) closed_ = true;
      raw_.erase(0, head + len);
    }
  }
  int fd_;
  std::string raw_, head_, text_;
  bool upgraded_ = false, closed_ = false;
};

// What the host log says of the pool: the node each door took, with the
// guest it started for, and the refusals.
struct PoolLog {
  std::map<int, std::string> guestOfNode;
  int refused = 0, endedNormally = 0;
  explicit PoolLog(const std::string& log) {
    static const std::regex start(R"(node (\d): start: line COM1=\S+, caller (Guest \d))");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), start); it != std::sregex_iterator(); ++it)
      guestOfNode[std::stoi((*it)[1])] = (*it)[2];
    for (std::size_t at = 0; (at = log.find("refused: every node of 1-4 is taken", at)) != std::string::npos; ++at)
      ++refused;
    for (std::size_t at = 0; (at = log.find("end: exit code 0 (", at)) != std::string::npos; ++at)
      ++endedNormally;
  }
};

class ContribPool : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kActivate, X_OK) != 0) GTEST_SKIP() << "no systemd-socket-activate";
    ASSERT_NE(board.made().find("files written"), std::string::npos) << board.made();
    port = FreePort();
  }
  // Started, listening, and its supervisor's complaints kept.
  std::unique_ptr<Activated> Start(const Started& s) {
    std::vector<std::string> args = {"-l", "127.0.0.1:" + std::to_string(port), "-a"};
    args.insert(args.end(), s.activate.begin(), s.activate.end());
    auto a = std::make_unique<Activated>(args, board.Path("journal.txt"));
    EXPECT_TRUE(a->Started());
    EXPECT_TRUE(Eventually([&] { return Listening(port); }, seconds(30))) << ReadFile(board.Path("journal.txt"));
    return a;
  }
  std::string Diagnosis(const Started& s) const {
    return "\nhost log:\n" + ReadFile(s.log) + "\nsupervisor:\n" + ReadFile(board.Path("journal.txt"));
  }
  // The pool's four guests on four nodes, each guest on its own node.
  void ExpectEachGuestOnItsNode(const PoolLog& pool, const Started& s) const {
    EXPECT_EQ(pool.guestOfNode.size(), static_cast<std::size_t>(kPoolSize)) << Diagnosis(s);
    for (const auto& [node, guest] : pool.guestOfNode) EXPECT_EQ(guest, "Guest " + std::to_string(node)) << Diagnosis(s);
  }

  GuestBoard board;
  int port = 0;
};

// inetd's line and the systemd units, telnet callers: five at once, four
// served on four nodes, the fifth told; the four end as callers end them.
TEST_F(ContribPool, TelnetExamplesServeThePoolAndTellTheNextCaller) {
  CheckSocketUnit("contrib/systemd/morvante.socket");
  for (const std::string example : {"inetd", "systemd"}) {
    SCOPED_TRACE(example);
    std::string error;
    const Started s = example == "inetd" ? FromInetd(board, error)
                                         : FromService(board, "contrib/systemd/morvante@.service", error);
    ASSERT_EQ(error, "");
    fs::remove(s.log);
    auto activated = Start(s);

    std::vector<std::unique_ptr<CallerEnd>> callers;
    for (int i = 0; i < kCallers; ++i) {
      const int fd = Connect(port);
      ASSERT_GE(fd, 0);
      callers.push_back(std::make_unique<CallerEnd>(fd, fd, true));
    }
    std::vector<CallerEnd*> served, told;
    for (auto& c : callers) {
      if (c->ReadUntil(kPrompt, seconds(60))) served.push_back(c.get());
      else if (c->Data().find(kBusy) != std::string::npos && c->WaitClosed(seconds(30))) told.push_back(c.get());
      else ADD_FAILURE() << "neither the list nor the sentence: " << c->Data() << Diagnosis(s);
    }
    ASSERT_EQ(served.size(), static_cast<std::size_t>(kPoolSize)) << Diagnosis(s);
    ASSERT_EQ(told.size(), 1u) << Diagnosis(s);
    EXPECT_EQ(told[0]->Data().find("Baud"), std::string::npos) << told[0]->Data();
    for (CallerEnd* c : served) EXPECT_NE(c->Data().find("Baud N Name"), std::string::npos) << c->Data();

    for (CallerEnd* c : served) {
      ASSERT_TRUE(c->Send("\r"));
      EXPECT_TRUE(c->WaitClosed(seconds(60))) << c->Data() << Diagnosis(s);
    }
    ASSERT_TRUE(Eventually([&] { return PoolLog(ReadFile(s.log)).endedNormally == kPoolSize; }, seconds(30)))
        << Diagnosis(s);
    const PoolLog pool(ReadFile(s.log));
    ExpectEachGuestOnItsNode(pool, s);
    EXPECT_EQ(pool.refused, 1) << Diagnosis(s);
  }
}

// The web unit: four WebSockets at once on four nodes; a fifth, after the
// door's wait, gets 503 with the sentence; a request for the page while the
// pool is full is served as soon as a caller leaves.
TEST_F(ContribPool, TheWebExampleServesThePoolAndAnswersTheNextWith503) {
  CheckSocketUnit("contrib/web/morvante-web.socket");
  std::string error;
  const Started s = FromService(board, "contrib/web/morvante-web@.service", error);
  ASSERT_EQ(error, "");
  std::string origin;
  for (const std::string& a : s.activate)
    if (a.rfind("-EDOOR_WEB_ORIGIN=", 0) == 0) origin = a.substr(18);
  ASSERT_FALSE(origin.empty());
  auto activated = Start(s);

  std::vector<std::unique_ptr<WebSocketCaller>> callers;
  for (int i = 0; i < kCallers; ++i) callers.push_back(std::make_unique<WebSocketCaller>(port, origin));
  std::vector<WebSocketCaller*> served, told;
  for (auto& c : callers) {
    if (c->ReadUntil(kPrompt, seconds(60))) served.push_back(c.get());
    else if (c->ReadUntil(kBusy, seconds(30))) told.push_back(c.get());
    else ADD_FAILURE() << "neither the list nor the answer: " << c->Text() << Diagnosis(s);
  }
  ASSERT_EQ(served.size(), static_cast<std::size_t>(kPoolSize)) << Diagnosis(s);
  ASSERT_EQ(told.size(), 1u) << Diagnosis(s);
  EXPECT_EQ(told[0]->Head().rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << told[0]->Head();
  EXPECT_NE(told[0]->Head().find("\r\nRetry-After: "), std::string::npos) << told[0]->Head();

  // The page asked for with every node taken; one caller leaves, and once
  // that caller's door has hung up the page comes.
  const int page = Connect(port);
  ASSERT_GE(page, 0);
  const std::string get = "GET / HTTP/1.1\r\nHost: bbs\r\n\r\n";
  ASSERT_EQ(send(page, get.data(), get.size(), MSG_NOSIGNAL), static_cast<ssize_t>(get.size()));
  served[0]->Type("\r");
  ASSERT_TRUE(served[0]->WaitClosed(seconds(60))) << served[0]->Text() << Diagnosis(s);
  std::string answer;
  ASSERT_TRUE(Eventually(
      [&] {
        char buf[4096];
        const ssize_t n = recv(page, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) answer.append(buf, static_cast<std::size_t>(n));
        return answer.find("\r\n\r\n") != std::string::npos || n == 0;
      },
      seconds(30)));
  close(page);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer << Diagnosis(s);

  for (std::size_t i = 1; i < served.size(); ++i) served[i]->Type("\r");
  ASSERT_TRUE(Eventually([&] { return PoolLog(ReadFile(s.log)).endedNormally == kPoolSize; }, seconds(60)))
      << Diagnosis(s);
  const std::string log = ReadFile(s.log);
  ExpectEachGuestOnItsNode(PoolLog(log), s);
  EXPECT_NE(log.find("the browser was answered 503, all nodes busy"), std::string::npos) << log;
  EXPECT_NE(log.find("the connection was for the page only"), std::string::npos) << log;
}

// The tmux script's sessions, on a tmux server of the test's own; the
// server goes, and its panes' doors with it, at the end.
class TmuxNodes {
 public:
  explicit TmuxNodes(const GuestBoard& board) : board_(board), dir_(board.Path("tmux")) {
    fs::create_directories(dir_);
    script_ = board.Path("morvante-node.sh");
    std::string text = board.Moved(ReadFile(SourcePath("contrib/tmux/morvante-node.sh")));
    ok_ = text.find(" morvante --nodes ") != std::string::npos;
    std::ofstream(script_) << Replaced(text, " morvante --nodes ", " " + BuildPath("morvante") + " --nodes ");
    fs::permissions(script_, fs::perms::owner_all);
  }
  ~TmuxNodes() { Tmux({"kill-server"}); }
  bool ok() const { return ok_; }
  // The script as the sysop runs it: the pool, the board, the port.
  void Start(int port) {
    RunCapture({"env", "TMUX_TMPDIR=" + dir_, "DOOR_DATA=" + board_.Data(), "TERM=xterm", script_, "1-4", board_.Root(),
                std::to_string(port)});
  }
  std::string Pane(int port) { return Tmux({"capture-pane", "-p", "-t", "morvante-" + std::to_string(port)}); }
  std::string Log(int port) const { return ReadFile(board_.Logs() + "/tmux-" + std::to_string(port) + ".log"); }

 private:
  std::string Tmux(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"env", "TMUX_TMPDIR=" + dir_, "tmux"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCapture(argv);
  }
  const GuestBoard& board_;
  std::string dir_, script_;
  bool ok_ = false;
};

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

// Two panes on two ports share the pool: the second takes node 2 while the
// first waits on node 1. The first serves one caller after another, its
// pane showing the node waiting before each.
TEST_F(ContribPool, TheTmuxExampleServesCallerAfterCallerOnANodeOfThePool) {
  if (access("/usr/bin/tmux", X_OK) != 0) GTEST_SKIP() << "no tmux";
  TmuxNodes panes(board);
  ASSERT_TRUE(panes.ok()) << "the script no longer runs morvante --nodes";
  const int other = FreePort();
  panes.Start(port);
  ASSERT_TRUE(Eventually([&] { return Listening(port); }, seconds(30))) << panes.Log(port) << panes.Pane(port);
  panes.Start(other);
  ASSERT_TRUE(Eventually([&] { return Listening(other); }, seconds(30))) << panes.Log(other) << panes.Pane(other);
  EXPECT_NE(panes.Log(port).find("node 1 taken from the pool 1-4"), std::string::npos) << panes.Log(port);
  EXPECT_NE(panes.Log(other).find("node 2 taken from the pool 1-4"), std::string::npos) << panes.Log(other);

  for (int call = 1; call <= 2; ++call) {
    SCOPED_TRACE("call " + std::to_string(call));
    ASSERT_TRUE(Eventually([&] { return panes.Pane(port).find("waits for a caller") != std::string::npos; }, seconds(30)))
        << panes.Pane(port);
    auto caller = ConnectTelnet(port, seconds(30));
    ASSERT_NE(caller, nullptr);
    ASSERT_TRUE(caller->ReadUntil(kPrompt, seconds(60))) << caller->Data() << panes.Log(port);
    ASSERT_TRUE(Eventually([&] { return panes.Pane(port).find("Guest 1") != std::string::npos; }, seconds(30)))
        << "the sysop's screen during the call\n" << panes.Pane(port);
    ASSERT_TRUE(caller->Send("\r"));
    ASSERT_TRUE(caller->WaitClosed(seconds(60))) << caller->Data();
    ASSERT_TRUE(Eventually([&] { return Count(panes.Log(port), "end: exit code 0 (") == call; }, seconds(30)))
        << panes.Log(port);
  }
  // The next door waits again, on node 1 as before.
  ASSERT_TRUE(Eventually([&] { return Count(panes.Log(port), "node 1 taken from the pool 1-4") == 3; }, seconds(30)))
      << panes.Log(port);
  EXPECT_EQ(Count(panes.Log(port), "caller Guest 1"), 2 + 3) << panes.Log(port);  // two ends, three starts
}

}  // namespace
}  // namespace contribe2e
