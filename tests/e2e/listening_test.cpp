// A telnet caller reaching the door the ways a Linux host hands callers
// over: a port the door picks itself, and systemd's socket activation with
// the connection (Accept=yes, fd:3) or the listening socket (listen:3).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/door.h"

namespace e2e {
namespace {

using namespace support;

const char kActivate[] = "/usr/bin/systemd-socket-activate";

// A socket listening on 127.0.0.1 at a port the kernel picked. The test holds
// it from before the activator starts, so the port cannot go to anyone else.
struct Listener {
  Listener() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 8) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
  }
  ~Listener() { close(fd); }
  int fd = -1;
  int port = 0;  // 0 when the socket could not be made
};

// systemd-socket-activate given the test's listening socket the way systemd
// passes one (descriptor 3, LISTEN_FDS, LISTEN_PID), which it hands on to the
// door: in a process group of its own, its standard error into a file,
// killed with its children at the end.
class Activator {
 public:
  Activator(const Listener& listener, const std::vector<std::string>& args, const std::string& errPath) {
    // Prepared before the fork: the child makes only async-signal-safe calls.
    // LISTEN_PID must be the activator's own pid, which the shell's exec keeps.
    std::vector<std::string> argvStrings = {"/bin/sh", "-c", "LISTEN_PID=$$ exec \"$0\" \"$@\"", kActivate};
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    std::vector<std::string> envStrings = {"LISTEN_FDS=1", "PATH=/usr/bin:/bin"};
    std::vector<char*> argv, envp;
    for (auto& a : argvStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    // Above 3, so that placing one cannot close another.
    const int sock = fcntl(listener.fd, F_DUPFD_CLOEXEC, 10);
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      if (dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(err, 2) < 0 || dup2(sock, 3) < 0) _exit(125);
      close_range(4, ~0u, 0);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      execve(argv[0], argv.data(), envp.data());
      _exit(126);
    }
    close(sock);
    close(null);
    close(err);
  }
  ~Activator() {
    // Once reaped, its pid may already belong to someone else.
    if (pid_ <= 0 || status_ >= 0) return;
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  // Its exit code once it has ended (without -a it is the door, exec'd in
  // its place), -1 while it still runs after the time.
  int Wait(milliseconds limit) {
    Eventually([&] {
      int status;
      if (status_ < 0 && waitpid(pid_, &status, WNOHANG) == pid_)
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_ >= 0;
    }, limit);
    return status_;
  }
  Activator(const Activator&) = delete;
  Activator& operator=(const Activator&) = delete;

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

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
  // The activator's arguments: the door's settings as -E (it hands its
  // child no other environment), then the door's command line.
  std::vector<std::string> ActivatorArgs(const std::string& com1, bool accept) const {
    std::vector<std::string> args;
    if (accept) args.push_back("-a");
    for (const auto& [k, v] : board.Env({{"DOOR_COM1", com1}, {"DOOR_LOG", LogPath()}})) args.push_back("-E" + k + "=" + v);
    for (const std::string& a : {BuildPath("morvante"), std::string("1"), std::string("10"), std::string("N")})
      args.push_back(a);
    return args;
  }
  std::string ActivatorErrors() const { return ReadFile(board.Path("activator.err")); }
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
  Listener listener;
  ASSERT_GT(listener.port, 0);
  Activator activator(listener, ActivatorArgs("fd:3", true), board.Path("activator.err"));
  CallerGetsTheList(listener.port);
  ASSERT_TRUE(Eventually([&] { return Log().find("end: exit code 0") != std::string::npos; }, seconds(20)))
      << Log() << ActivatorErrors();
  EXPECT_NE(Log().find("start: line COM1=fd:3, caller Test Caller"), std::string::npos) << Log();
}

// Accept=no (inetd "wait"): the door gets the listening socket and takes
// the one caller from it.
TEST_F(ListeningTest, SocketActivationHandsTheListeningSocket) {
  ASSERT_EQ(access(kActivate, X_OK), 0) << kActivate << " is missing (Debian package systemd)";
  Listener listener;
  ASSERT_GT(listener.port, 0);
  Activator activator(listener, ActivatorArgs("listen:3", false), board.Path("activator.err"));
  CallerGetsTheList(listener.port);
  EXPECT_EQ(activator.Wait(seconds(20)), 0) << Log() << ActivatorErrors();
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
