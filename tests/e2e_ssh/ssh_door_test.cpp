// SSH callers through the system's sshd with contrib/ssh's block: a sshd of
// the test's own (its config, a host key made here, a loopback port) in a
// mount namespace whose passwd and shadow have the "bbs" account with an
// empty password, and the real ssh client in a tmux pane as the caller.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "tests/fixtures/bbs.h"
#include "tests/support/board.h"
#include "tests/support/door.h"
#include "tests/support/run.h"
#include "tests/support/terminal.h"

namespace support {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSshd = "/usr/sbin/sshd";
constexpr const char* kSsh = "/usr/bin/ssh";
constexpr uid_t kBbsUid = 64321;  // not in the machine's passwd (checked)
constexpr gid_t kBbsGid = 65534;

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

// Why sshd cannot run here for the test, or "".
std::string WhySshdCannotRun() {
  if (geteuid() != 0) return "not root: sshd must switch to the bbs user, and the test mounts its own passwd";
  for (const char* p : {kSshd, kSsh, "/usr/bin/ssh-keygen", "/usr/bin/unshare"})
    if (access(p, X_OK) != 0) return std::string(p) + " is not installed (openssh-server, openssh-client)";
  if (system("unshare -m --propagation private true >/dev/null 2>&1") != 0) return "no mount namespace for the test";
  const std::string passwd = ReadFile("/etc/passwd");
  if (passwd.find(":" + std::to_string(kBbsUid) + ":") != std::string::npos) return "uid 64321 is taken here";
  return "";
}

// A sshd of the test's own, ended (by its pid) when the object goes.
class TestSshd {
 public:
  TestSshd(const std::string& dir, const std::string& matchBlock, const std::string& bbsShell) : dir_(dir) {
    if (system(("ssh-keygen -q -t ed25519 -N '' -f " + Quote(dir + "/host_key")).c_str()) != 0) {
      error_ = "ssh-keygen failed";
      return;
    }
    // The machine's accounts and the caller's, seen by this sshd only.
    std::string passwd = ReadFile("/etc/passwd");
    if (passwd.find("\nsshd:") == std::string::npos) passwd += "sshd:x:64322:65534::/run/sshd:/usr/sbin/nologin\n";
    passwd += "bbs:x:" + std::to_string(kBbsUid) + ":" + std::to_string(kBbsGid) + ":SSH callers:/nonexistent:" + bbsShell + "\n";
    std::ofstream(dir + "/passwd") << passwd;
    // The caller's account alone: no hash of the machine's is copied.
    std::ofstream(dir + "/shadow") << "bbs::19000:0:99999:7:::\n";
    std::ofstream(dir + "/empty");
    // /run is the namespace's own (the privilege separation directory, utmp),
    // and so are the login records.
    std::ofstream(dir + "/ns.sh") << "set -e\n"
                                  << "mount -t tmpfs none /run\n"
                                  << "mkdir -m 755 /run/sshd\n"
                                  << "mount --bind " << Quote(dir + "/passwd") << " /etc/passwd\n"
                                  << "mount --bind " << Quote(dir + "/shadow") << " /etc/shadow\n"
                                  << "for f in /var/log/wtmp /var/log/btmp /var/log/lastlog; do\n"
                                  << "  [ -f $f ] && mount --bind " << Quote(dir + "/empty") << " $f\n"
                                  << "done\n"
                                  << kSshd << " -t -f " << Quote(dir + "/sshd_config") << "\n"
                                  << "exec " << kSshd << " -D -e -f " << Quote(dir + "/sshd_config") << "\n";
    // Tests run side by side: a port another one took makes this sshd end
    // at once, and the next port is tried; its own log says it listens.
    const int first = 21200 + static_cast<int>(getpid() % 100);
    for (int i = 0; i < 100 && error_.empty(); ++i) {
      port_ = 21200 + (first - 21200 + i) % 100;
      if (Listening(port_)) continue;
      std::ofstream(dir + "/sshd_config") << "Port " << port_ << "\n"
                                          << "ListenAddress 127.0.0.1\n"
                                          << "HostKey " << dir << "/host_key\n"
                                          << "PidFile " << dir << "/sshd.pid\n"
                                          << "UsePAM no\n"
                                          << "PasswordAuthentication no\n"
                                          << "KbdInteractiveAuthentication no\n"
                                          << "PubkeyAuthentication no\n"
                                          << "PermitRootLogin no\n"
                                          << "PrintMotd no\n"
                                          << "PrintLastLog no\n"
                                          << "LogLevel VERBOSE\n"
                                          << "Subsystem sftp internal-sftp\n"  // as a system's config has one
                                          << matchBlock;
      if (Start()) return;
    }
    if (error_.empty()) error_ = "no free port in 21200-21299 for sshd";
  }
  ~TestSshd() {
    if (pid_ > 0 && !Exited()) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& error() const { return error_; }
  int port() const { return port_; }
  std::string Log() const { return ReadFile(dir_ + "/sshd.log"); }

 private:
  // True once it listens; false when it ended (the port taken), with
  // error_ set when it did neither.
  bool Start() {
    exited_ = false;
    const std::string log = dir_ + "/sshd.log";
    pid_ = fork();
    if (pid_ == 0) {
      freopen(log.c_str(), "w", stderr);
      freopen("/dev/null", "r", stdin);
      execl("/usr/bin/unshare", "unshare", "-m", "--propagation", "private", "sh", (dir_ + "/ns.sh").c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    const std::string listening = "Server listening on 127.0.0.1 port " + std::to_string(port_) + ".";
    if (Eventually([&] { return ReadFile(log).find(listening) != std::string::npos || Exited(); }, seconds(30)) &&
        !Exited())
      return true;
    const std::string said = ReadFile(log);
    if (!Exited() || said.find("Address already in use") == std::string::npos)
      error_ = "sshd did not start: " + said;
    return false;
  }
  bool Exited() {
    if (exited_) return true;
    exited_ = waitpid(pid_, nullptr, WNOHANG) == pid_;
    return exited_;
  }
  std::string dir_;
  std::string error_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int port_ = 0;
};

// The board (its files the bbs account's), the contrib files as shipped with
// their paths moved onto it, and the sshd.
class SshCaller : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = WhySshdCannotRun();
    if (!why.empty()) GTEST_SKIP() << why;
    shape.calls = 4;
    shape.screenLength = 0;
    board = std::make_unique<Board>(shape);
    board->calls.back().UserName = "J\x84rg Umlaut";  // code page 437 a-umlaut
    board->Write();
    // Node 2 as node 1: the pool the account's script takes a node from.
    board->bbs.WriteConfig(2, board->config);
    board->bbs.WriteDropFile(2, board->caller);
    board->bbs.WriteStrings(board->caller.Language, 2, fixtures::StringTable({{71, "Press Enter"}, {72, "More?"}}));
    root = board->bbs.root().string();
    fs::create_directories(LockDir());
    ASSERT_EQ(system(("chown -R " + std::to_string(kBbsUid) + ":" + std::to_string(kBbsGid) + " " + Quote(root) +
                      " && chmod 755 " + Quote(root))
                         .c_str()),
              0);
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);

    // The account's shell, which is also the forced command, and the block.
    const std::string shell = Dir() + "/morvante-ssh";
    std::string wrapper = ReadFile(SourcePath("contrib/ssh/morvante-ssh"));
    ASSERT_NE(wrapper.find("board=/srv/bbs\n"), std::string::npos);
    wrapper = Replaced(wrapper, "board=/srv/bbs\n", "board=" + Quote(root) + "\n");
    wrapper = Replaced(wrapper, "/var/log/morvante/ssh.log", HostLogPath());
    wrapper = Replaced(wrapper, "/usr/bin/morvante", BuildPath("morvante"));
    ASSERT_NE(wrapper.find("\nnodes=1-4\n"), std::string::npos);
    ASSERT_NE(wrapper.find("\ndata=/var/lib/morvante\n"), std::string::npos);
    wrapper = Replaced(wrapper, "\nnodes=1-4\n", "\nnodes=1-2\n");
    wrapper = Replaced(wrapper, "\ndata=/var/lib/morvante\n", "\ndata=" + Quote(LockDir()) + "\n");
    std::ofstream(shell) << wrapper;
    fs::permissions(shell, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    std::string block = ReadFile(SourcePath("contrib/ssh/morvante-sshd.conf"));
    ASSERT_NE(block.find("Match User bbs"), std::string::npos);
    ASSERT_NE(block.find("/usr/local/bin/morvante-ssh"), std::string::npos);
    block = Replaced(block, "/usr/local/bin/morvante-ssh", shell);

    sshd = std::make_unique<TestSshd>(Dir(), block, shell);
    ASSERT_EQ(sshd->error(), "");
  }

  std::string Dir() const { return dir.path().string(); }
  std::string HostLogPath() const { return root + "/ssh-host.log"; }
  std::string LockDir() const { return root + "/locks"; }
  std::vector<std::string> SshArgs() const {
    return {"-F", "/dev/null", "-p", std::to_string(sshd->port()), "-o", "BatchMode=yes",
            "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR"};
  }
  std::string Diagnosis() const { return "\nsshd:\n" + sshd->Log() + "\nhost log:\n" + ReadFile(HostLogPath()); }

  BoardShape shape;
  std::unique_ptr<Board> board;
  std::string root;
  fixtures::TempDir dir{"morvante-sshd"};
  std::unique_ptr<TestSshd> sshd;
};

TEST_F(SshCaller, GetsTheListThroughSshdAndTheTerminalBack) {
  PaneScript script;
  script.dir = Dir();
  script.workDir = Dir();
  script.env = {{"HOME", Dir()}};
  script.program = kSsh;
  script.args = SshArgs();
  script.args.push_back("bbs@127.0.0.1");
  Tmux tmux(script.Write(), 30);

  // The list, newest first, with the a-umlaut turned into UTF-8 on the way.
  ASSERT_TRUE(tmux.WaitFor("Press Enter", seconds(60)))
      << tmux.Screens({""}) << Diagnosis();
  const std::vector<std::string> screen = tmux.Screen();
  auto rowOf = [&](const std::string& text) {
    for (std::size_t i = 0; i < screen.size(); ++i)
      if (screen[i].find(text) != std::string::npos) return static_cast<int>(i);
    return -1;
  };
  const int header = rowOf("Baud N Name");
  ASSERT_GE(header, 0) << tmux.Screens({""});
  EXPECT_EQ(rowOf("J\xc3\xa4rg Umlaut"), header + 2) << tmux.Screens({""});
  for (int i = 0; i < shape.calls - 1; ++i)
    EXPECT_EQ(rowOf(Board::CallerName(i)), header + 2 + shape.calls - 1 - i) << tmux.Screens({""});
  EXPECT_GE(rowOf("The Actions:"), 0) << tmux.Screens({""});

  // Enter ends the door; ssh ends with its code, and the pane's terminal is
  // as it was before.
  tmux.SendKeys({"Enter"});
  EXPECT_EQ(script.ExitCode(seconds(60)), 0) << tmux.Screens({""}) << Diagnosis();
  EXPECT_EQ(TerminalGivenBack(tmux, script, std::nullopt), "");
  // The host log went to its file, never onto the caller's terminal (the
  // session's standard error is that terminal too).
  for (const std::string& row : tmux.Scrollback()) EXPECT_EQ(row.find("end: exit code"), std::string::npos) << row;
  const std::string log = ReadFile(HostLogPath());
  EXPECT_NE(log.find("exit code 0"), std::string::npos) << log;
}

// A client that asks for a command or the sftp subsystem gets the door all
// the same, with no terminal: the list on its output, no shell ran, and
// Enter ends it.
TEST_F(SshCaller, ACommandOrSubsystemOfTheClientsRunsTheDoorInstead) {
  const std::vector<std::vector<std::string>> asks = {{"bbs@127.0.0.1", "echo SHELL-$((6*7))"},
                                                      {"-s", "bbs@127.0.0.1", "sftp"}};
  for (const auto& ask : asks) {
    SCOPED_TRACE(ask.back());
    Launch l;
    l.program = kSsh;
    l.args = {"-T"};
    for (const auto& a : SshArgs()) l.args.push_back(a);
    for (const auto& a : ask) l.args.push_back(a);
    l.env = {{"HOME", Dir()}, {"PATH", "/usr/bin:/bin"}};
    l.workDir = Dir();
    l.line = LineKind::kStdioPipes;
    Door ssh(l);
    ASSERT_TRUE(ssh.Connect()) << ssh.setupError;
    EXPECT_TRUE(ssh.caller().ReadUntil("Press Enter", seconds(60))) << ssh.caller().Data() << Diagnosis();
    EXPECT_NE(ssh.caller().Data().find("Baud N Name"), std::string::npos) << ssh.caller().Data();
    EXPECT_EQ(ssh.caller().Data().find("SHELL-42"), std::string::npos) << ssh.caller().Data();
    ASSERT_TRUE(ssh.caller().Send("\r"));
    EXPECT_EQ(ssh.Wait(seconds(60)), 0) << ssh.Errors() << Diagnosis();
  }
}

// Two callers at once are on two nodes of the pool, each with its list;
// a third while both are on is told all nodes are busy, and gets no list.
TEST_F(SshCaller, CallersAtOnceTakeNodesOfThePoolAndTheNextIsTold) {
  std::vector<PaneScript> scripts(2);
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    scripts[i].dir = Dir() + "/caller" + std::to_string(i + 1);
    fs::create_directories(scripts[i].dir);
    scripts[i].workDir = Dir();
    scripts[i].env = {{"HOME", Dir()}};
    scripts[i].program = kSsh;
    scripts[i].args = SshArgs();
    scripts[i].args.push_back("bbs@127.0.0.1");
  }
  Tmux tmux(scripts[0].Write(), 30, "first");
  tmux.OpenWindow("second", scripts[1].Write());
  for (const std::string window : {"first", "second"})
    ASSERT_TRUE(tmux.WaitFor("Press Enter", seconds(60), 0, window)) << tmux.Screens({window}) << Diagnosis();

  Launch l;
  l.program = kSsh;
  l.args = {"-T"};
  for (const auto& a : SshArgs()) l.args.push_back(a);
  l.args.push_back("bbs@127.0.0.1");
  l.env = {{"HOME", Dir()}, {"PATH", "/usr/bin:/bin"}};
  l.workDir = Dir();
  l.line = LineKind::kStdioPipes;
  Door third(l);
  ASSERT_TRUE(third.Connect()) << third.setupError;
  EXPECT_TRUE(third.caller().ReadUntil("All nodes are busy; please call again later.", seconds(60)))
      << third.caller().Data() << Diagnosis();
  EXPECT_EQ(third.Wait(seconds(60)), 1) << third.Errors() << Diagnosis();
  EXPECT_EQ(third.caller().Data().find("Baud N Name"), std::string::npos) << third.caller().Data();

  for (const std::string window : {"first", "second"}) tmux.SendKeys({"Enter"}, window);
  for (const PaneScript& script : scripts) EXPECT_EQ(script.ExitCode(seconds(60)), 0) << Diagnosis();
  const std::string log = ReadFile(HostLogPath());
  EXPECT_NE(log.find("node 1 taken from the pool 1-2"), std::string::npos) << log;
  EXPECT_NE(log.find("node 2 taken from the pool 1-2"), std::string::npos) << log;
  EXPECT_NE(log.find("refused: every node of 1-2 is taken"), std::string::npos) << log;
}

}  // namespace
}  // namespace support
