// The built door started as boards of today start it: with a drop file's
// path, the caller's socket inherited, the board description and the data
// directory from the settings; nodes taken one door at a time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/fixtures/bbs.h"
#include "tests/support/board.h"
#include "tests/support/door.h"
#include "tests/support/run.h"

namespace e2e {
namespace {

using namespace support;
namespace fs = std::filesystem;

const char* const kBoard = R"([layout]
home = C:\TAVROX
dataDir = C:\TAVROX\DATA
logDir = C:\TAVROX\LOGS
[config 1]
BoardName = The Quiet Harbour
SysopName = Ada Sysop
ComDriver = 2
ComPort = 1
[strings 0 1]
71 = Press Enter
72 = More?
)";

const std::string kBusy = "All nodes are busy; please call again later.";
const std::string kBridge = "needs its socket bridge";

// A board of today's side of things: its description, the door's data
// directory with one earlier call in the list, and drop files.
class BoardOfToday {
 public:
  BoardOfToday() : dir_("morvante-today") {
    fs::create_directories(Data());
    Write(root() + "/board.txt", kBoard);
    Write(Data() + "/LASTCALL.DAT", fixtures::Bytes(fixtures::Call("Carol Deck", "Lighthouse", "09:12:40", "14400", 2)));
  }
  std::string root() const { return dir_.path().string(); }
  std::string Data() const { return root() + "/data"; }
  static void Write(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  // Lines with CR LF, as boards write them.
  std::string DropFile(const std::string& name, const std::vector<std::string>& lines) const {
    std::string bytes;
    for (const std::string& l : lines) bytes += l + "\r\n";
    Write(root() + "/" + name, bytes);
    return root() + "/" + name;
  }
  std::map<std::string, std::string> Env() const {
    return {{"DOOR_BOARD", root() + "/board.txt"}, {"DOOR_DATA", Data()}, {"DOOR_CONSOLE", "none"},
            {"TMPDIR", root()}, {"PATH", "/usr/bin:/bin"}};
  }
  // The run directories left under TMPDIR.
  std::vector<std::string> RunDirs() const {
    std::vector<std::string> dirs;
    for (const auto& e : fs::directory_iterator(root()))
      if (e.path().filename().string().rfind("morvante-node", 0) == 0) dirs.push_back(e.path().string());
    return dirs;
  }
  std::size_t Calls() const { return fs::file_size(Data() + "/LASTCALL.DAT") / sizeof(LastCallRecord); }

 private:
  fixtures::TempDir dir_;
};

std::vector<std::string> Door32(const std::string& comm, const std::string& handle, const std::string& name,
                                const std::string& emulation = "1", const std::string& node = "1") {
  return {comm, handle, "38400", "Harbour BBS 1.0", "7", "Robert " + name, name, "20", "45", emulation, node};
}

// The door as a board starts it: fork, the caller's socket left at its
// number, exec. `gate`: the child waits for the pipe's end of file before
// exec, so that doors released together start at the same instant.
struct Started {
  pid_t pid = -1;
  int err = -1;  // the door's standard error: its host log
  std::string log;
  int code = -1;

  // Reads the log so far without waiting.
  void Drain() {
    char buf[4096];
    ssize_t n;
    while ((n = read(err, buf, sizeof buf)) > 0) log.append(buf, static_cast<std::size_t>(n));
  }
  int Wait(milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (code < 0) {
      int status = 0;
      const pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      else if (Clock::now() > end) return -1;
      else usleep(10000);
    }
    Drain();
    return code;
  }
  ~Started() {
    if (code < 0 && pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (err >= 0) close(err);
  }
};

std::unique_ptr<Started> StartDoor(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                                   const std::string& workDir, std::map<int, int> fds, int gate = -1,
                                   int gateWriter = -1) {
  auto s = std::make_unique<Started>();
  int errPipe[2];
  if (pipe2(errPipe, O_CLOEXEC) != 0) return s;
  std::vector<std::string> argvS = {BuildPath("morvante")};
  argvS.insert(argvS.end(), args.begin(), args.end());
  std::vector<std::string> envS;
  for (const auto& [k, v] : env) envS.push_back(k + "=" + v);
  std::vector<char*> argv, envp;
  for (auto& a : argvS) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envS) envp.push_back(e.data());
  envp.push_back(nullptr);
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (!fds.count(0)) fds[0] = null;
  if (!fds.count(1)) fds[1] = null;
  fds[2] = errPipe[1];
  s->pid = fork();
  if (s->pid == 0) {
    setsid();
    if (gateWriter >= 0) close(gateWriter);  // the gate opens once every writer has closed
    // Out of the way first, then each to its number, inherited.
    std::map<int, int> moved;
    for (const auto& [to, from] : fds) moved[to] = fcntl(from, F_DUPFD_CLOEXEC, 100);
    if (gate >= 0) gate = fcntl(gate, F_DUPFD_CLOEXEC, 100);
    for (const auto& [to, from] : moved) dup2(from, to);
    if (gate >= 0) {
      char c;
      while (read(gate, &c, 1) < 0 && errno == EINTR) {
      }
    }
    for (int s = 1; s < 32; ++s) signal(s, SIG_DFL);
    if (chdir(workDir.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(errPipe[1]);
  close(null);
  s->err = errPipe[0];
  fcntl(s->err, F_SETFL, O_NONBLOCK);
  return s;
}

// A telnet caller's connection as a board holds it: the board's end and
// the caller's end of one loopback TCP connection.
struct TcpCall {
  int board = -1, caller = -1;
  TcpCall() {
    const int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(l, 1) != 0 ||
        getsockname(l, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(caller, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    board = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
    close(l);
  }
  ~TcpCall() {
    if (board >= 0) close(board);
  }
};

// The list's first caller line: the name after "Baud N Name" and the rule.
std::string FirstListed(const std::string& data) {
  static const std::regex row(R"(\d\d\.\d [ \d]{1,3} (\S[^\r\n]*?)\s{2,})");
  std::string text = std::regex_replace(data, std::regex("\x1b\\[[0-9;]*[A-Za-z]"), "");
  const std::size_t head = text.find("Group / Location");
  std::smatch m;
  if (head == std::string::npos) return {};
  const std::string after = text.substr(head);
  return std::regex_search(after, m, row) ? m[1].str() : std::string();
}

std::string LastLogLine(const std::string& log, const std::string& containing) {
  std::string found;
  std::size_t at = 0;
  while (at < log.size()) {
    std::size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(at, end - at);
    if (line.find(containing) != std::string::npos) found = line;
    at = end + 1;
  }
  // Without the time stamp and process number: "node 1: ..." on.
  const std::size_t colon = found.find("]");
  return colon == std::string::npos ? found : found.substr(colon + 2);
}

// Each kind of drop file, and each way one can be wrong: what the caller
// gets and what the host log says. Printed as a table at the end.
TEST(DropFileE2e, EachCaseGivesTheCallerAndTheLogWhatItShould) {
  enum Line { kNoLine, kTelnet, kRaw, kStdio };
  struct Case {
    std::string what, file;
    std::vector<std::string> lines;  // "{fd}" stands for the caller's socket's number
    Line line;
    int code;
    std::string callerGets;  // "" : nothing at all
    std::string logSays;
    bool ansi = true;
  } cases[] = {
      {"DOOR32.SYS comm type 2, telnet", "DOOR32.SYS", Door32("2", "{fd}", "Bob"), kTelnet, 0, "Bob",
       "(DOOR32.SYS): node 1, the caller's socket"},
      {"DOOR32.SYS comm type 2, DOOR_DROPFILE_LINE=raw", "DOOR32.SYS", Door32("2", "{fd}", "Bob"), kRaw, 0, "Bob",
       "(DOOR32.SYS): node 1, the caller's socket"},
      {"DOOR32.SYS emulation 0", "DOOR32.SYS", Door32("2", "{fd}", "Bob", "0"), kTelnet, 0, "Bob",
       "end: exit code 0 (normal end), caller Bob", false},
      {"DOOR32.SYS comm type 0", "DOOR32.SYS", Door32("0", "0", "Bob"), kTelnet, 0, "", "(DOOR32.SYS): node 1, local"},
      {"DOOR.SYS remote (stdio)", "DOOR.SYS",
       {"COM1:", "38400", "8", "1", "Y", "Y", "N", "N", "N", "Bob Harbour", "Harbour Town", "555", "555", "SECRET",
        "20", "3", "01/01/27", "2700", "45", "GR", "24", "N"},
       kStdio, 0, "Bob Harbour", "(DOOR.SYS): node 1, stdio"},
      {"DOOR.SYS local", "DOOR.SYS", {"COM0:", "0", "8", "1", "Y", "Y", "N", "N", "N", "Bob Harbour", "Harbour Town"},
       kStdio, 0, "", "(DOOR.SYS): node 1, local"},
      {"missing drop file", "", {}, kTelnet, 1, "", "cannot be read: No such file or directory"},
      {"empty drop file", "DOOR32.SYS", {}, kTelnet, 1, "", "the drop file is empty"},
      {"short: comm type 2 alone", "DOOR32.SYS", {"2"}, kTelnet, 1, "", "line 2 (the socket) is missing"},
      {"garbage", "DOOR32.SYS", {"\x7f" "ELF", "\x01\x02"}, kTelnet, 1, "", "line 1 (comm type) is"},
      {"handle -1 (a board that needs a bridge)", "DOOR32.SYS", Door32("2", "-1", "Bob"), kTelnet, 1, "", kBridge},
      {"handle not open", "DOOR32.SYS", Door32("2", "57", "Bob"), kTelnet, 1, "", "descriptor 57, which is not open"},
      {"handle not a socket", "DOOR32.SYS", Door32("2", "0", "Bob"), kTelnet, 1, "", "descriptor 0, which is not a socket"},
      {"node out of range", "DOOR32.SYS", Door32("2", "{fd}", "Bob", "1", "300"), kTelnet, 1, "",
       "line 11 (node number) is \"300\""},
  };
  std::string table = "| case | command | the caller got | the host log |\n|---|---|---|---|\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BoardOfToday board;
    TcpCall call;
    ASSERT_GE(call.board, 0);
    int pair[2] = {-1, -1};
    std::map<int, int> fds;
    int callerFd = call.caller, handle = 5;
    if (c.line == kStdio) {
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
      fds[0] = fds[1] = pair[1];
      callerFd = pair[0];
    } else {
      fds[handle] = call.board;
    }
    std::vector<std::string> lines = c.lines;
    for (std::string& l : lines)
      if (l == "{fd}") l = std::to_string(handle);
    const std::string path = c.file.empty() ? board.root() + "/DOOR32.SYS" : board.DropFile(c.file, lines);
    auto env = board.Env();
    if (c.line == kRaw) env["DOOR_DROPFILE_LINE"] = "raw";
    const std::vector<std::string> args = {"--dropfile", path, "10", "N"};
    auto door = StartDoor(args, env, board.root(), fds);
    if (pair[1] >= 0) close(pair[1]);
    CallerEnd caller(callerFd, callerFd, c.line == kTelnet);
    const int code = door->Wait(seconds(60));
    caller.ReadSome(1 << 20, milliseconds(c.callerGets.empty() ? 300 : 2000));
    if (!c.callerGets.empty()) caller.ReadUntil("Lost Carrier", seconds(20));
    EXPECT_EQ(code, c.code) << door->log;
    const std::string& got = caller.Data();
    if (c.callerGets.empty()) {
      EXPECT_EQ(got, "");
    } else {
      EXPECT_EQ(FirstListed(got), c.callerGets) << got;
      EXPECT_EQ(got.find("\x1b[") != std::string::npos, c.ansi) << "ANSI codes as the emulation line says";
      if (c.line == kRaw) {
        EXPECT_EQ(got.find('\xff'), std::string::npos) << "telnet on a raw line";
      }
    }
    EXPECT_NE(door->log.find(c.logSays), std::string::npos) << door->log;
    EXPECT_EQ(door->log.find("SECRET"), std::string::npos);
    // A served call is in the list, a refused one is not; no run is left.
    EXPECT_EQ(board.Calls(), c.code == 0 ? 2u : 1u);
    EXPECT_TRUE(board.RunDirs().empty());
    const std::string shown = c.callerGets.empty() ? (got.empty() ? "nothing" : got.substr(0, 40))
                                                   : "the list, " + c.callerGets + " on top";
    table += "| " + c.what + " | `morvante --dropfile " + fs::path(path).filename().string() + " 10 N` | " + shown +
             " | `" + LastLogLine(door->log, c.code == 0 ? "drop file" : "refused") + "` |\n";
    if (pair[0] >= 0) close(pair[0]);
  }
  std::printf("%s", table.c_str());
}

// A board of today launching the door: it accepts a telnet caller, writes
// DOOR32.SYS with the socket's number, starts the door with the file's
// path and waits. The caller sees the list with the call on top; after
// the door the board's socket still carries the caller, both ways, with
// its flags as they were.
TEST(DropFileE2e, ABoardOfTodayKeepsItsCallerAfterTheDoor) {
  BoardOfToday board;
  TcpCall call;
  ASSERT_GE(call.board, 0);
  const int flags = fcntl(call.board, F_GETFL);
  const std::string path =
      board.DropFile("node1/door32.sys", Door32("2", std::to_string(call.board), "Bob"));
  auto door = StartDoor({"--dropfile", path}, board.Env(), board.root(), {{call.board, call.board}});
  CallerEnd caller(call.caller, call.caller, true);
  ASSERT_TRUE(caller.ReadUntil(kEnterPrompt, seconds(30))) << caller.Data();
  EXPECT_EQ(FirstListed(caller.Data()), "Bob");
  EXPECT_NE(caller.Data().find("Carol Deck"), std::string::npos);
  ASSERT_TRUE(caller.Send("\r"));
  ASSERT_EQ(door->Wait(seconds(30)), 0) << door->log;

  EXPECT_EQ(fcntl(call.board, F_GETFL), flags);
  const std::string back = "Back at the board.\r\n";
  ASSERT_EQ(write(call.board, back.data(), back.size()), static_cast<ssize_t>(back.size()));
  const std::size_t mark = caller.Mark();
  ASSERT_TRUE(caller.ReadUntilAfter(mark, back, seconds(10)));
  ASSERT_TRUE(caller.Send("m"));
  pollfd p{call.board, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10000), 1);
  char c = 0;
  ASSERT_EQ(read(call.board, &c, 1), 1);
  EXPECT_EQ(c, 'm');
  EXPECT_TRUE(board.RunDirs().empty());
}

// Doors on a unix socket pair each, the door's end at descriptor 3 and
// named so by the drop file; released together through a gate.
struct Caller {
  int pair[2] = {-1, -1};
  std::unique_ptr<Started> door;
  std::unique_ptr<CallerEnd> end;
};

void StartTogether(std::vector<Caller>& callers, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env, const std::string& workDir) {
  int gate[2];
  ASSERT_EQ(pipe2(gate, O_CLOEXEC), 0);
  for (Caller& c : callers) {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, c.pair), 0);
    c.door = StartDoor(args, env, workDir, {{3, c.pair[1]}}, gate[0], gate[1]);
    close(c.pair[1]);
    c.end = std::make_unique<CallerEnd>(c.pair[0], c.pair[0], true);
  }
  close(gate[0]);
  close(gate[1]);
}

// Reads on every caller until each has the prompt or the busy sentence.
bool EachServedOrTold(std::vector<Caller>& callers, milliseconds limit) {
  return Eventually(
      [&] {
        bool all = true;
        for (Caller& c : callers) {
          c.end->ReadSome(1 << 16, milliseconds(5));
          const std::string& d = c.end->Data();
          all &= d.find(kBusy) != std::string::npos || d.find(kEnterPrompt) != std::string::npos;
        }
        return all;
      },
      limit);
}

TEST(NodeLockE2e, TheSameNodeTwiceAtOnceRunsOneAndTellsTheOther) {
  BoardOfToday board;
  const std::string path = board.DropFile("DOOR32.SYS", Door32("2", "3", "Bob"));
  const int rounds = static_cast<int>(EnvNumber("MORVANTE_NODE_ROUNDS", Scaled(100, 20)));
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<Caller> callers(2);
    StartTogether(callers, {"--dropfile", path}, board.Env(), board.root());
    ASSERT_TRUE(EachServedOrTold(callers, seconds(60)));
    int served = 0, told = 0;
    for (Caller& c : callers) {
      const bool busy = c.end->Data().find(kBusy) != std::string::npos;
      if (busy) {
        ++told;
        EXPECT_EQ(c.end->Data(), kBusy + "\r\n");
        EXPECT_EQ(c.door->Wait(seconds(30)), 1);
        EXPECT_NE(c.door->log.find("refused: node 1 is taken by process "), std::string::npos) << c.door->log;
      } else {
        ++served;
        ASSERT_TRUE(c.end->Send("\r"));
        EXPECT_EQ(c.door->Wait(seconds(30)), 0) << c.door->log;
      }
    }
    ASSERT_EQ(served, 1);
    ASSERT_EQ(told, 1);
    // The holder the refused door names is the one that ran.
    for (Caller& c : callers) {
      if (c.door->code != 1) continue;
      for (Caller& o : callers) {
        if (o.door->code == 0) {
          EXPECT_NE(c.door->log.find("process " + std::to_string(o.door->pid)), std::string::npos);
        }
      }
    }
  }
  EXPECT_EQ(board.Calls(), 1u + static_cast<std::size_t>(rounds));
}

// Two doors on nodes 1 and 2 of one data directory, started at the same
// instant, round after round: the callers list holds every call once and
// whole, the rounds in order, and each node's statistics count its calls.
TEST(NodeLockE2e, TwoNodesAtTheSameInstantBothLandInTheListAndTheCounts) {
  BoardOfToday board;
  const int rounds = static_cast<int>(EnvNumber("MORVANTE_NODE_ROUNDS", Scaled(100, 20)));
  auto name = [](int round, int node) { return "Round " + std::to_string(round) + " Node " + std::to_string(node); };
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<Caller> callers(2);
    int gate[2];
    ASSERT_EQ(pipe2(gate, O_CLOEXEC), 0);
    for (int node = 1; node <= 2; ++node) {
      Caller& c = callers[static_cast<std::size_t>(node - 1)];
      const std::string path = board.DropFile("node" + std::to_string(node) + "/DOOR32.SYS",
                                              Door32("2", "3", name(round, node), "1", std::to_string(node)));
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, c.pair), 0);
      c.door = StartDoor({"--dropfile", path}, board.Env(), board.root(), {{3, c.pair[1]}}, gate[0], gate[1]);
      close(c.pair[1]);
      c.end = std::make_unique<CallerEnd>(c.pair[0], c.pair[0], true);
    }
    close(gate[0]);
    close(gate[1]);
    ASSERT_TRUE(EachServedOrTold(callers, seconds(60)));
    for (Caller& c : callers) {
      ASSERT_EQ(c.end->Data().find(kBusy), std::string::npos) << c.end->Data();
      ASSERT_TRUE(c.end->Send("\r"));
      ASSERT_EQ(c.door->Wait(seconds(30)), 0) << c.door->log;
    }
  }

  const std::string bytes = ReadFile(board.Data() + "/LASTCALL.DAT");
  ASSERT_EQ(bytes.size(), (1u + 2u * static_cast<std::size_t>(rounds)) * sizeof(LastCallRecord));
  std::vector<std::string> names;
  for (std::size_t at = 0; at < bytes.size(); at += sizeof(LastCallRecord)) {
    LastCallRecord r;
    std::memcpy(&r, bytes.data() + at, sizeof r);
    names.emplace_back(r.UserName.View());
  }
  EXPECT_EQ(names[0], "Carol Deck");
  for (int round = 0; round < rounds; ++round) {
    const std::set<std::string> both = {names[static_cast<std::size_t>(1 + 2 * round)],
                                        names[static_cast<std::size_t>(2 + 2 * round)]};
    EXPECT_EQ(both, (std::set<std::string>{name(round, 1), name(round, 2)})) << "round " << round;
  }
  for (int node = 1; node <= 2; ++node) {
    const std::string stats = ReadFile(board.Data() + "/BBS" + std::to_string(node) + ".DAT");
    ASSERT_EQ(stats.size(), sizeof(BoardStats)) << node;
    BoardStats st;
    std::memcpy(&st, stats.data(), sizeof st);
    EXPECT_EQ(st.CallsToday, rounds) << "node " << node;
  }
}

TEST(NodeLockE2e, APoolOfFourServesFourOfSixAndTellsTwo) {
  BoardOfToday board;
  for (int n = 1; n <= 4; ++n)
    board.DropFile("guest" + std::to_string(n) + "/DOOR32.SYS",
                   Door32("2", "3", "Guest " + std::to_string(n), "1", std::to_string(n)));
  std::vector<Caller> callers(6);
  StartTogether(callers, {"--nodes", "1-4", "--dropfile", board.root() + "/guest{node}/DOOR32.SYS"}, board.Env(),
                board.root());
  ASSERT_TRUE(EachServedOrTold(callers, seconds(60)));
  std::set<std::string> served, runDirs;
  int told = 0;
  for (Caller& c : callers) {
    if (c.end->Data().find(kBusy) != std::string::npos) {
      ++told;
      EXPECT_EQ(c.door->Wait(seconds(30)), 1);
      EXPECT_NE(c.door->log.find("refused: every node of 1-4 is taken: node 1 (process "), std::string::npos)
          << c.door->log;
      continue;
    }
    // Each served caller is its node's guest, from its node's drop file,
    // in a run directory of its own. (Which calls top each list depends
    // on which node wrote last: the four start at once.)
    c.door->Drain();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(c.door->log, m, std::regex("node (\\d) of the pool 1-4, .*, caller ([^,]+), "
                                                              ".*run directory (\\S+)")))
        << c.door->log;
    EXPECT_EQ(m[2].str(), "Guest " + m[1].str());
    EXPECT_NE(c.end->Data().find(m[2].str()), std::string::npos);
    served.insert(m[2].str());
    runDirs.insert(m[3].str());
  }
  EXPECT_EQ(told, 2);
  EXPECT_EQ(served, (std::set<std::string>{"Guest 1", "Guest 2", "Guest 3", "Guest 4"}));
  EXPECT_EQ(runDirs.size(), 4u);
  EXPECT_EQ(board.RunDirs().size(), 4u);
  for (Caller& c : callers) {
    if (c.door->code >= 0) continue;
    ASSERT_TRUE(c.end->Send("\r"));
    EXPECT_EQ(c.door->Wait(seconds(30)), 0) << c.door->log;
  }
  EXPECT_TRUE(board.RunDirs().empty());
  EXPECT_EQ(board.Calls(), 5u);
}

// The node-number form takes its node's lock too, in DOOR_DATA.
TEST(NodeLockE2e, TheNodeNumberFormRefusesATakenNode) {
  BoardOfToday board;
  Board dos(BoardShape{.calls = 3, .screenLength = 24});
  dos.Write();
  auto env = dos.Env({{"DOOR_DATA", board.Data()}, {"DOOR_COM1", "fd:3"}});
  std::vector<Caller> callers(2);
  StartTogether(callers, {"1"}, env, dos.WorkDir());
  ASSERT_TRUE(EachServedOrTold(callers, seconds(60)));
  int told = 0;
  for (Caller& c : callers) {
    if (c.end->Data().find(kBusy) != std::string::npos) {
      ++told;
      EXPECT_EQ(c.door->Wait(seconds(30)), 1);
      EXPECT_NE(c.door->log.find("refused: node 1 is taken by process "), std::string::npos) << c.door->log;
    } else {
      ASSERT_TRUE(c.end->Send("\r"));
      EXPECT_EQ(c.door->Wait(seconds(30)), 0) << c.door->log;
    }
  }
  EXPECT_EQ(told, 1);
}

}  // namespace
}  // namespace e2e
