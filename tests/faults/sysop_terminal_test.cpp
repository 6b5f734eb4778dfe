// The sysop's terminal (a pane of a private tmux server, DOOR_CONSOLE=tty)
// when the door ends in each of the fault's ways: lost carrier, SIGHUP and
// SIGTERM at a prompt and during a chat, a run-time error from a full disk,
// and a node whose status and log cannot be written. However it ends, the
// terminal is given back as it was: the same stty settings, cursor shown,
// main screen, default colours, and the final local screen's text left on it.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/door.h"
#include "tests/support/terminal.h"

namespace faults {
namespace {

using namespace support;

namespace fs = std::filesystem;

enum class Fault {
  kNormalEnd,
  kDropAtFinalPrompt,
  kHupAtPause,
  kTermAtPause,
  kHupInChat,
  kTermInChat,
  kDropInChat,
  kDiskFull,
  kUnwritableWithChat,  // NODE.1 a directory, the log directory missing
  kWritableWithChat,    // the same run where both can be written
};

struct EndCase {
  const char* what;
  Fault fault;
  int code;
  const char* lastLine;  // the final screen's last text, or empty for none
};

const EndCase kCases[] = {
    {"Enter at the final prompt (no fault)", Fault::kNormalEnd, 0, ""},
    {"the caller hangs up at the final prompt", Fault::kDropAtFinalPrompt, 0, "\xFE Lost carrier"},
    {"SIGHUP at a page pause", Fault::kHupAtPause, 0, "\xFE Lost carrier"},
    {"SIGTERM at a page pause", Fault::kTermAtPause, 0, "\xFE Host shutdown."},
    {"SIGHUP during a line chat", Fault::kHupInChat, 0, "\xFE Lost carrier"},
    {"SIGTERM during a line chat", Fault::kTermInChat, 0, "\xFE Host shutdown."},
    {"the caller hangs up during a line chat", Fault::kDropInChat, 0, "\xFE Lost carrier"},
    {"the capture file's disk fills up", Fault::kDiskFull, 101, "Runtime error 101"},
    {"node status and log unwritable, a chat, then the end", Fault::kUnwritableWithChat, 0, ""},
    {"the same with both writable", Fault::kWritableWithChat, 0, ""},
};

bool HasChat(Fault f) {
  return f == Fault::kHupInChat || f == Fault::kTermInChat || f == Fault::kDropInChat ||
         f == Fault::kUnwritableWithChat || f == Fault::kWritableWithChat;
}

struct EndResult {
  std::string problems;
  std::string data;      // what the caller got
  std::string nodeFile;  // NODE.1 afterwards ("<dir>" for a directory)
  std::string log;       // LOG1.TXT afterwards
};

EndResult RunEnd(const EndCase& ec) {
  EndResult r;
  auto note = [&](const std::string& s) { r.problems += (r.problems.empty() ? "" : "; ") + s; };
  BoardShape shape;
  shape.calls = 20;
  shape.screenLength = 8;
  shape.statusLine = true;
  if (ec.fault == Fault::kDiskFull) {
    shape.calls = 600;
    shape.screenLength = 0;
    shape.capture = true;
  }
  Board board(shape);
  if (ec.fault == Fault::kUnwritableWithChat) board.config.LogDir = "C:\\TAVROX\\NOLOGS";
  board.Write();
  board.bbs.WriteDisplay(board.bbs.LanguageDir(1) + "\\CHATSTAR.PCB", "Chat begins\r\n");
  board.bbs.WriteDisplay(board.bbs.LanguageDir(1) + "\\CHATEND.PCB", "Chat ends\r\n");
  const std::string node = board.DataDir() + "/NODE.1";
  if (ec.fault == Fault::kUnwritableWithChat) fs::create_directory(node);

  PaneScript script = PaneScriptOn(board, {{"DOOR_COM1", "tcp:127.0.0.1:0"}, {"DOOR_LOG", board.Path("host.log")}});
  script.args = ec.fault == Fault::kDiskFull ? std::vector<std::string>{"1", "600"} : std::vector<std::string>{"1", "10"};
  if (ec.fault == Fault::kDiskFull) script.prefix = "prlimit --fsize=16384:16384 --";
  Tmux tmux(script.Write());
  const std::string title = tmux.Format("#{pane_title}");
  const pid_t pid = script.DoorPid(seconds(20));
  const int port = pid > 0 ? LoggedPort(board.Path("host.log"), seconds(30)) : 0;
  auto caller = port > 0 ? ConnectTelnet(port, seconds(30)) : nullptr;
  if (pid <= 0 || !caller) {
    note("the door did not start in the pane");
    return r;
  }
  CallerEnd& c = *caller;
  if (!tmux.WaitFor("User:", seconds(20))) note("no status line on the sysop's screen");

  if (HasChat(ec.fault)) {
    // F1 at the first page pause; the chat's opening screen tells the
    // caller it began; the sysop types.
    if (!c.ReadUntil(kMorePrompt, seconds(30))) note("no page pause");
    tmux.SendKeys({"F1"});
    if (!c.ReadUntil("Chat begins", seconds(20))) note("the chat did not begin");
    const std::size_t from = c.Data().size();
    tmux.SendKeys({"h", "i"});
    if (!c.ReadUntil("i", seconds(20), from)) note("the sysop's typing did not reach the caller");
  }
  switch (ec.fault) {
    case Fault::kNormalEnd:
    case Fault::kUnwritableWithChat:
    case Fault::kWritableWithChat: {
      std::size_t answered = 0;
      if (HasChat(ec.fault)) {
        tmux.SendKeys({"Escape"});
        if (!c.ReadUntil("Chat ends", seconds(20))) note("the chat did not end");
        // The prompt F1 was pressed at is answered; what came after is not.
        answered = c.Data().find("Chat ends");
      }
      if (!ReadAnsweringPauses(c, std::string::npos, seconds(30), answered))
        note("no final prompt; the caller got last " +
             ::testing::PrintToString(c.Data().substr(c.Data().size() > 300 ? c.Data().size() - 300 : 0)));
      c.Send("\r");
      break;
    }
    case Fault::kDropAtFinalPrompt:
      if (!ReadAnsweringPauses(c, std::string::npos, seconds(30))) note("no final prompt");
      c.StopSending();
      break;
    case Fault::kHupAtPause:
    case Fault::kTermAtPause:
      if (!c.ReadUntil(kMorePrompt, seconds(30))) note("no page pause");
      kill(pid, ec.fault == Fault::kHupAtPause ? SIGHUP : SIGTERM);
      break;
    case Fault::kHupInChat:
    case Fault::kTermInChat:
      kill(pid, ec.fault == Fault::kHupInChat ? SIGHUP : SIGTERM);
      break;
    case Fault::kDropInChat:
      c.StopSending();
      break;
    case Fault::kDiskFull:
      break;
  }
  if (!c.WaitClosed(seconds(60))) note("the door did not close the line");
  const int code = script.ExitCode(seconds(60));
  if (code != ec.code) note("exit code " + std::to_string(code) + ", not " + std::to_string(ec.code));
  if (kill(pid, 0) == 0) note("the door's process is still there");

  auto dump = ScreenDump::Read(board.DumpPath());
  if (!dump) {
    note("no screen dump");
  } else if (*ec.lastLine) {
    std::string last;
    for (const auto& row : dump->rows)
      if (row.find_first_not_of(std::string(" \0", 2)) != std::string::npos) last = row;
    if (last.rfind(ec.lastLine, 0) != 0) note("the final screen ends with \"" + last + "\"");
  }
  std::string given = TerminalGivenBack(tmux, script, dump);
  if (!given.empty()) note(given);
  if (tmux.Format("#{pane_title}") != title) note("the pane's title changed");

  r.data = c.Data();
  r.nodeFile = fs::is_directory(node) ? "<dir>" : ReadFile(node);
  r.log = board.ActivityLog();
  if (ec.fault == Fault::kUnwritableWithChat && fs::exists(board.HostPath("C:\\TAVROX\\NOLOGS")))
    note("the missing log directory was made");
  return r;
}

TEST(SysopTerminal, EveryEndGivesTheTerminalBack) {
  const uint64_t seed = Seed();
  const std::size_t n = std::size(kCases);
  // MORVANTE_FAULT_CASE runs only the cases whose text contains it.
  const char* only = std::getenv("MORVANTE_FAULT_CASE");
  auto wanted = [&](std::size_t i) { return !only || std::string(kCases[i].what).find(only) != std::string::npos; };
  std::vector<EndResult> results(n);
  RunParallel(n, Scaled<std::size_t>(5, 3), [&](std::size_t i) {
    if (wanted(i)) results[i] = RunEnd(kCases[i]);
  });
  int clean = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (results[i].problems.empty()) {
      ++clean;
    } else {
      ADD_FAILURE() << kCases[i].what << ": " << results[i].problems << " (seed " << seed << ")";
    }
  }
  std::printf("[ faults ] %zu ends in the sysop's terminal, %d clean\n", n, clean);
  if (only) return;

  // Node status and log line lost, nothing else: the caller got the same
  // bytes as where both could be written.
  const EndResult& lost = results[n - 2];
  const EndResult& kept = results[n - 1];
  EXPECT_EQ(lost.data, kept.data);
  EXPECT_EQ(lost.nodeFile, "<dir>");
  EXPECT_EQ(lost.log, "");
  ASSERT_EQ(kept.nodeFile.size(), 106u);
  EXPECT_EQ(kept.nodeFile[71], 17) << "the chat's status, which the normal end leaves";
  EXPECT_NE(kept.log.find("  Sysop started linechat.\r\n"), std::string::npos);
  EXPECT_NE(kept.log.find("  Sysop ended linechat.\r\n"), std::string::npos);
  // The chats that ended with the shutdown left status 0.
  for (std::size_t i = 0; i < n; ++i) {
    Fault f = kCases[i].fault;
    if (f == Fault::kHupInChat || f == Fault::kTermInChat || f == Fault::kDropInChat) {
      ASSERT_EQ(results[i].nodeFile.size(), 106u) << kCases[i].what;
      EXPECT_EQ(results[i].nodeFile[71], 0) << kCases[i].what;
    }
  }
}

// A door that overflows its stack: the crash handler runs on a stack of its
// own, gives the terminal back, removes what the door made, and the door
// dies of SIGSEGV (the shell's 139), not with an exit code of its own.
TEST(SysopTerminal, AStackOverflowStillGivesTheTerminalBack) {
  BoardShape shape;
  shape.remote = false;
  shape.statusLine = true;
  Board board(shape);
  board.Write();
  PaneScript script = PaneScriptOn(board);
  script.program = "crashdoor";
  const std::string leftover = script.File("door.leftover");
  std::ofstream(leftover) << "left by the door";
  ASSERT_TRUE(fs::exists(leftover));
  script.env["CRASH_DOOR_LEFTOVER"] = leftover;
  script.prefix = "prlimit --core=0:0 --";  // no core file in the tree
  Tmux tmux(script.Write());
  EXPECT_GT(script.DoorPid(seconds(20)), 0) << "the door did not start in the pane";
  EXPECT_EQ(script.ExitCode(seconds(60)), 128 + SIGSEGV);
  EXPECT_FALSE(fs::exists(leftover)) << "the crash hook did not remove what the door made";
  EXPECT_EQ(TerminalGivenBack(tmux, script, std::nullopt), "");
}

}  // namespace
}  // namespace faults
