// A door whose descriptors run out under its watchers (a low RLIMIT_NOFILE):
// it turns the rest away and sleeps, never spins on a connection it cannot
// take, and still writes NODE.1 at the end with the descriptor it keeps.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "host/watch_protocol.h"
#include "tests/support/door.h"

namespace faults {
namespace {

using namespace support;
namespace watch = host::watch;

// Ticks of CPU the process has used, user and system.
long CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), {});
  std::istringstream rest(all.substr(all.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

// A watcher's connection and what the door answered first: 'H' taken in,
// 'R' turned away, 0 closed without a word or nothing within the bound.
struct Watcher {
  int fd = -1;
  uint8_t answer = 0;
  std::string why;
  ~Watcher() {
    if (fd >= 0) close(fd);
  }
};

std::unique_ptr<Watcher> Watch(const std::string& path) {
  auto w = std::make_unique<Watcher>();
  w->fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.data(), path.size());
  if (connect(w->fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return w;
  const std::string hello = watch::HelloMessage(watch::kReadOnly);
  // A door that turns the watcher away may have closed before the hello
  // goes: the refusal still waits to be read, so a failed send is no answer.
  ssize_t sent = send(w->fd, hello.data(), hello.size(), MSG_NOSIGNAL);
  (void)sent;
  watch::MessageReader reader(watch::kMaxFramePayload);
  const auto end = Clock::now() + seconds(20);
  for (;;) {
    pollfd p{w->fd, POLLIN, 0};
    if (poll(&p, 1, RemainingMs(end)) <= 0) return w;
    char buf[8192];
    const ssize_t n = recv(w->fd, buf, sizeof buf, 0);
    if (n <= 0) return w;
    reader.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
    uint8_t type;
    std::string payload;
    if (reader.Take(type, payload) == watch::MessageReader::Next::kMessage) {
      w->answer = type;
      w->why = payload;
      return w;
    }
  }
}

TEST(Descriptors, WatchersBeyondTheDescriptorsAreTurnedAwayAndTheEndStillWritesTheNodeStatus) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers probe memory through a pipe of their own: with every
  // descriptor taken they report a virtual call on good memory as one on a
  // bad object and end the door. The plain build runs this.
  GTEST_SKIP() << "the sanitizers need descriptors of their own";
#endif
  Board board(BoardShape{.calls = 3, .screenLength = 0});
  board.Write();
  const std::string path = board.Path("node1.watch");
  Launch launch = LaunchOn(board, LineKind::kStdioSocket);
  launch.env["DOOR_WATCH"] = path;
  // Room for the door and a few watchers, well short of sixteen.
  launch.openFilesLimit = 24;
  Door door(launch);
  ASSERT_TRUE(door.Connect()) << door.setupError;
  ASSERT_TRUE(door.caller().ReadUntil(kEnterPrompt, seconds(20))) << door.Errors();

  std::vector<std::unique_ptr<Watcher>> watchers;
  int taken = 0, refused = 0;
  std::string reason;
  for (int i = 0; i < 40; ++i) {
    watchers.push_back(Watch(path));
    if (watchers.back()->answer == watch::kHello) ++taken;
    if (watchers.back()->answer == watch::kRefusal) {
      ++refused;
      reason = watchers.back()->why;
    }
  }
  EXPECT_GT(taken, 0);
  EXPECT_LT(taken, 16) << "the descriptors, not the watcher limit, ran out";
  EXPECT_EQ(taken + refused, 40) << "every watcher got an answer";
  EXPECT_NE(reason.find("out of descriptors"), std::string::npos) << reason;

  // One more knocks and is left waiting: a door that cannot take it must
  // still sleep. A spin would use the whole second; half is the bound.
  const long before = CpuTicks(door.pid());
  auto knocking = Watch(path);
  std::this_thread::sleep_for(seconds(1));
  const long used = CpuTicks(door.pid()) - before;
  EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 2) << "ticks of CPU in a second of idle wait";

  // The caller hangs up: the shutdown writes NODE.1, with every
  // descriptor but the spare in the watchers' hands.
  door.caller().StopSending();
  EXPECT_EQ(door.Wait(seconds(20)), 0) << door.Errors();
  EXPECT_NE(door.Errors().find("Lost carrier"), std::string::npos) << door.Errors();
  const NodeStatusCheck status = ShutdownNodeStatus(board.NodeStatus(), "Test Caller");
  EXPECT_TRUE(status.ok) << status.why;
}

}  // namespace
}  // namespace faults
