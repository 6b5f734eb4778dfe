// The caller's line a pseudo-terminal, as a board that bridges a stdio door
// gives it: the door's standard input and output the slave, in the modes a
// fresh terminal has (line editing, echo, CR to LF). The door takes it raw
// for the run and gives it back as it found it, whatever ends the run.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "tests/support/board.h"
#include "tests/support/door.h"
#include "tests/support/run.h"
#include "tests/support/watch_keys.h"

namespace e2e {
namespace {

using namespace support;

// `stty -g` of the terminal.
std::string Modes(const std::string& tty) {
  return TrimRight(RunCapture({"stty", "-g", "-F", tty}));
}

// The door on the slave of a pty of its own; the test holds the master.
class PtyDoor {
 public:
  PtyDoor(const Board& board, const std::map<std::string, std::string>& extra, std::vector<std::string> args,
          const std::string& name = "morvante") {
    int slave = -1;
    if (openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) return;
    tty_ = ttyname(slave);
    before_ = Modes(tty_);
    const std::map<std::string, std::string> env = board.Env(extra);
    const std::string program = BuildPath(name), dir = board.WorkDir(), errors = board.Path("door.err");
    args.insert(args.begin(), program);
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      dup2(slave, 0);
      dup2(slave, 1);
      const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, 2);
      if (chdir(dir.c_str()) != 0) _exit(126);
      std::vector<std::string> envText;
      for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
      std::vector<char*> argv, envp;
      for (auto& a : args) argv.push_back(a.data());
      for (auto& e : envText) envp.push_back(e.data());
      argv.push_back(nullptr);
      envp.push_back(nullptr);
      execve(program.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    close(slave);
    errorsPath_ = errors;
  }
  ~PtyDoor() {
    if (pid_ > 0 && Wait(milliseconds(0)) < 0) {
      kill(pid_, SIGKILL);
      Wait(seconds(20));
    }
    if (master_ >= 0) close(master_);
  }

  // Reads until `text` stands in what came after `from`.
  bool ReadUntil(const std::string& text, std::size_t from, milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (data_.find(text, from) == std::string::npos) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, RemainingMs(end)) <= 0) return false;
      char buf[4096];
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) return false;
      data_.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }
  void Type(const std::string& keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }
  std::size_t Mark() const { return data_.size(); }
  const std::string& Data() const { return data_; }
  int Wait(milliseconds limit) {
    if (exited_) return code_;
    const auto end = Clock::now() + limit;
    for (;;) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return code_;
      }
      if (Clock::now() >= end) return -1;
      // Read on, so that the door is never held writing.
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) {
        char buf[4096];
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n > 0) data_.append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  void Signal(int sig) const { kill(pid_, sig); }
  bool Started() const { return pid_ > 0; }
  std::string ModesBefore() const { return before_; }
  std::string ModesNow() const { return Modes(tty_); }
  std::string Errors() const { return ReadFile(errorsPath_); }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  std::string tty_, before_, data_, errorsPath_;
  bool exited_ = false;
  int code_ = -1;
};

std::size_t Count(const std::string& data, const std::string& text, std::size_t from) {
  std::size_t n = 0;
  for (std::size_t at = data.find(text, from); at != std::string::npos; at = data.find(text, at + text.size())) ++n;
  return n;
}

// Two page pauses in the list of ten, and a chat's start screen.
void Prepare(Board& board) {
  board.caller.Language = 1;
  board.bbs.WriteDisplay(board.bbs.LanguageDir(1) + "\\CHATSTAR.ANS", "The sysop is here.\r\n");
  board.Write();
}
const BoardShape kShape{.calls = 40, .screenLength = 8};

// A whole call: both page pauses answered (Enter, then n and Enter as line
// input), the final prompt, a line chat the sysop opens and the caller
// answers, and the terminal's modes afterwards as before.
TEST(PtyLine, ACallerOnAPseudoTerminalIsServedAndItsModesComeBack) {
  Board board(kShape);
  Prepare(board);
  const std::string watch = board.Path("node.watch");
  PtyDoor door(board, {{"DOOR_COM1", "stdio"}, {"DOOR_WATCH", watch}}, {"1"});
  ASSERT_TRUE(door.Started());
  ASSERT_TRUE(door.ReadUntil(kMorePrompt, 0, seconds(20))) << door.Data() << door.Errors();
  std::size_t mark = door.Mark();
  door.Type("\r");
  ASSERT_TRUE(door.ReadUntil(kMorePrompt, mark, seconds(20))) << "Enter at More? did not arrive\n" << door.Errors();
  mark = door.Mark();
  door.Type("n\r");
  ASSERT_TRUE(door.ReadUntil(kEnterPrompt, mark, seconds(20))) << "n and Enter at More? did not arrive";
  ASSERT_TRUE(PressWatchKeys(watch, {{0, 0x3B}}));  // F1: the sysop opens a line chat
  mark = door.Mark();
  ASSERT_TRUE(door.ReadUntil("The sysop is here.", mark, seconds(20))) << door.Data().substr(mark);
  mark = door.Mark();
  door.Type("hello sysop\r");
  ASSERT_TRUE(door.ReadUntil("hello sysop", mark, seconds(20))) << door.Data().substr(mark);
  // The line end the door answers Enter with: by then a terminal that
  // echoed by itself would have shown the keys a second time.
  ASSERT_TRUE(door.ReadUntil("\n", door.Data().find("hello sysop", mark), seconds(20)));
  EXPECT_EQ(Count(door.Data(), "hello sysop", mark), 1u) << door.Data().substr(mark);
  ASSERT_TRUE(PressWatchKeys(watch, {{27, 1}}));  // Esc ends the chat, and with it the prompt
  ASSERT_EQ(door.Wait(seconds(20)), 0) << door.Errors();
  EXPECT_EQ(door.ModesNow(), door.ModesBefore());
  const auto dump = ScreenDump::Read(board.DumpPath());
  ASSERT_TRUE(dump);
  EXPECT_NE(dump->Find("hello sysop"), 0) << "the caller's chat line on the local screen";
}

// A hang-up signal, a termination request and the sysop's hang-up (Alt-H,
// which lets the descriptors go) at a page pause: the door ends in order
// and the terminal is as it was; an inherited descriptor on a terminal is
// taken as standard input and output are.
TEST(PtyLine, ModesComeBackAfterAHangUpAndATerminationRequest) {
  const struct {
    const char* what;
    int sig;  // 0: Alt-H through the watch socket
    const char* reason;
  } ends[] = {{"SIGHUP", SIGHUP, "(Lost carrier)"}, {"SIGTERM", SIGTERM, "(Host shutdown.)"},
              {"Alt-H", 0, "(Sysop hangup.)"}};
  for (const char* line : {"stdio", "fd:0,raw"}) {
    for (const auto& end : ends) {
      SCOPED_TRACE(std::string(line) + " " + end.what);
      Board board(kShape);
      Prepare(board);
      const std::string watch = board.Path("node.watch");
      PtyDoor door(board, {{"DOOR_COM1", line}, {"DOOR_WATCH", watch}}, {"1"});
      ASSERT_TRUE(door.ReadUntil(kMorePrompt, 0, seconds(20))) << door.Errors();
      EXPECT_NE(door.ModesNow(), door.ModesBefore()) << "raw while the door runs";
      if (end.sig)
        door.Signal(end.sig);
      else
        ASSERT_TRUE(PressWatchKeys(watch, {{0, 0x23}}));
      ASSERT_EQ(door.Wait(seconds(20)), 0) << door.Errors();
      EXPECT_NE(door.Errors().find(end.reason), std::string::npos) << door.Errors();
      EXPECT_EQ(door.ModesNow(), door.ModesBefore());
    }
  }
}

// A crash: the fatal signal's handler gives the terminal back before the
// door dies of it.
TEST(PtyLine, ModesComeBackAfterACrash) {
  Board board(kShape);
  Prepare(board);
  PtyDoor door(board, {{"DOOR_COM1", "stdio"}, {"CRASH_DOOR_AFTER_KEY", "1"}}, {"1"}, "crashdoor");
  ASSERT_TRUE(door.ReadUntil("About to overflow the stack", 0, seconds(20))) << door.Errors();
  EXPECT_NE(door.ModesNow(), door.ModesBefore()) << "raw while the door runs";
  door.Type("x");
  EXPECT_EQ(door.Wait(seconds(20)), 128 + SIGSEGV) << door.Errors();
  EXPECT_EQ(door.ModesNow(), door.ModesBefore());
}

}  // namespace
}  // namespace e2e
