// The door's watch socket in process: a machine, the server, and watchers on
// plain sockets; the test runs the door's idle work by hand.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "host/watch_protocol.h"
#include "host/watch_server.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/video.h"

namespace {

namespace fs = std::filesystem;
namespace watch = host::watch;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// mkdtemp fills in the X's in place, hence the writable array, and makes the directory with mode
// 0700.
fs::path TempDir() {
  char tmpl[] = "/tmp/morvante-watch-XXXXXX";
  return fs::path(mkdtemp(tmpl));
}

// The zeroed struct supplies the byte that ends the path. The copy takes path at its full length,
// so path plus that byte must fit sun_path, 108 bytes on Linux.
sockaddr_un Address(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.data(), path.size());
  return a;
}

// Returns a descriptor the caller must close, or -1 with the reason in errno. connect succeeds as
// soon as the listener has room in its queue, before anyone accepts, so one thread can connect
// first and run the server afterwards.
int ConnectTo(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a = Address(path);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A socket bound at path, listening or not.
int BindAt(const std::string& path, bool listening) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a = Address(path);
  // bind creates the socket file and fails if anything already stands at the path, so tests that
  // bind twice must clear the path in between.
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  if (listening) listen(fd, 4);
  return fd;
}

// Everything but the forked child runs on one thread, so the server accepts, reads and sends only
// while a test calls OnIdle, directly or through IdleUntil. A test calls Open before either of
// these or Connect, since server is null until then.
class WatchServerTest : public ::testing::Test {
 protected:
  WatchServerTest() : dir(TempDir()), path((dir / "node1.watch").string()) {}
  ~WatchServerTest() override {
    // The server goes first, while its directory and the machine it is attached to still exist.
    server.reset();
    fs::remove_all(dir);
  }

  // A failed ASSERT here only returns from Open and leaves server null; the test itself is not
  // stopped by it.
  void Open(host::WatchLimits limits = {}) {
    std::string error;
    server = host::WatchServer::Open(path, error, limits);
    ASSERT_TRUE(server) << error;
    server->Attach(machine);
  }

  // Runs the door's idle work until done() holds (or the time is up).
  bool IdleUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      // Idle work comes before the check, so done() judges the state after at least one pass.
      server->OnIdle();
      if (done()) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

  // A watcher: reads whatever the door sends without waiting, cut into
  // messages; frames are kept in order.
  struct Watcher {
    int fd = -1;
    watch::MessageReader reader{watch::kMaxFramePayload};
    std::vector<host::ScreenImage> frames;
    int hellos = 0;
    std::string refusal;  // the door's reason, when it turned this one away
    bool closed = false;
    // Destroying a Watcher is how a test hangs up; the server finds out in a later OnIdle.
    ~Watcher() {
      if (fd >= 0) close(fd);
    }
    // MSG_NOSIGNAL turns a write to a closed connection into a failed assertion instead of a
    // SIGPIPE that would end the whole test program.
    void Send(const std::string& bytes) { ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size())); }
    // Empties the socket first and cuts messages afterwards, so what the door sent just before
    // closing is still decoded in the call that sets closed. A test that waits for closed can then
    // read refusal.
    void Poll() {
      char buf[65536];
      for (;;) {
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        // 0 is the door's orderly close and an error such as a reset counts as closed too; EAGAIN
        // only means there is nothing to read yet.
        if (n == 0 || (n < 0 && errno != EAGAIN)) closed = true;
        if (n <= 0) break;
        reader.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
      }
      uint8_t type;
      std::string p;
      while (reader.Take(type, p) == watch::MessageReader::Next::kMessage) {
        if (type == watch::kHello) ++hellos;
        if (type == watch::kRefusal) refusal = p;
        host::ScreenImage image;
        // A frame that does not decode is not counted, so a test waiting for it runs into the time
        // limit.
        if (type == watch::kFrame && watch::DecodeFrame(p, image)) frames.push_back(std::move(image));
      }
    }
  };
  // The hello is sent before the server has accepted; the kernel keeps it until idle work reads
  // it.
  std::unique_ptr<Watcher> Connect(uint8_t flags = 0) {
    auto w = std::make_unique<Watcher>();
    w->fd = ConnectTo(path);
    EXPECT_GE(w->fd, 0);
    w->Send(watch::HelloMessage(flags));
    return w;
  }
  // count is the total since the watcher connected, not the number of new frames. Only w is read
  // here; frames for other watchers wait in their own sockets until those are polled.
  bool FrameArrives(Watcher& w, std::size_t count) {
    return IdleUntil([&] {
      w.Poll();
      return w.frames.size() >= count;
    });
  }

  fs::path dir;
  std::string path;
  pc::Machine machine;
  std::unique_ptr<host::WatchServer> server;
};

TEST_F(WatchServerTest, SocketIsTheOwnersAloneAndGoneWithTheServer) {
  Open();
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  server.reset();
  // symlink_status looks at the path itself, so a leftover of any type would be found.
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
}

TEST_F(WatchServerTest, WatcherSeesTheScreenAtOnceThenEachChangeAndPressesKeys) {
  // Drawn before the server exists, so the first frame has to carry the screen as it stands and
  // not only later changes.
  machine.video().PutCell(3, 4, 'Q', 0x1E);
  machine.video().SetCursor(7, 8);
  Open();
  auto w = Connect();
  ASSERT_TRUE(FrameArrives(*w, 1));
  EXPECT_EQ(w->hellos, 1);
  EXPECT_EQ(server->Watchers(), 1u);
  EXPECT_TRUE(host::SameScreen(w->frames[0], host::CaptureScreen(machine)));
  EXPECT_EQ(w->frames[0].Char(3, 4), 'Q');
  EXPECT_EQ(w->frames[0].state.cursorRow, 8);

  machine.video().PutCell(0, 24, 'Z', 0x70);
  ASSERT_TRUE(FrameArrives(*w, 2));
  EXPECT_EQ(w->frames.back().Char(0, 24), 'Z');

  // Both keys go out in one send, so the server has to split them and keep their order.
  w->Send(watch::KeyMessage({0, host::scan::kF1}) + watch::KeyMessage({'y', 21}));
  ASSERT_TRUE(IdleUntil([&] { return machine.keyboard().Count() == 2; }));
  pc::Registers r{};
  r.ax = 0x0000;  // read a key
  machine.keyboard().Int16(r);
  EXPECT_EQ(r.ax, host::scan::kF1 << 8);
  // Clearing r sets AH back to 0, the read function, because the first call left its key in AX.
  // The second key is 21 << 8 | 'y', that is 0x1500 + 0x79 = 0x1579: scan code high, character
  // low.
  machine.keyboard().Int16(r = {});
  EXPECT_EQ(r.ax, 21 << 8 | 'y');
}

TEST_F(WatchServerTest, ChangesInsideTheIntervalAreOneFrameThatTheWaitEndsFor) {
  Open({.interval = 200ms});
  auto w = Connect();
  ASSERT_TRUE(FrameArrives(*w, 1));
  machine.video().PutCell(0, 0, 'a', 7);
  ASSERT_TRUE(FrameArrives(*w, 2));
  // Taken once frame 2 has been read, a little after it was sent, so less than the full 200 ms may
  // be left; the check below therefore asks for 150.
  const auto sent = Clock::now();
  for (char c = 'b'; c <= 'z'; ++c) {
    machine.video().PutCell(0, 0, c, 7);
    server->OnIdle();
  }
  w->Poll();
  EXPECT_EQ(w->frames.size(), 2u) << "changes sooner than the interval wait";
  // The door's wait ends when the held frame is due, with no idle work in
  // between: nothing polls for it.
  pollfd p{server->WaitFd(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  EXPECT_GE(Clock::now() - sent, 150ms);
  server->OnIdle();
  ASSERT_TRUE(FrameArrives(*w, 3));
  // The 25 changes from 'b' to 'z' arrive as one frame that holds the last of them.
  EXPECT_EQ(w->frames.size(), 3u);
  EXPECT_EQ(w->frames.back().Char(0, 0), 'z');
}

TEST_F(WatchServerTest, AnyNumberOfWatchersAndAReadOnlyOneSendsNoKeys) {
  Open();
  std::vector<std::unique_ptr<Watcher>> ws;
  for (int i = 0; i < 6; ++i) ws.push_back(Connect(i == 0 ? watch::kReadOnly : 0));
  for (auto& w : ws) ASSERT_TRUE(FrameArrives(*w, 1));
  EXPECT_EQ(server->Watchers(), 6u);
  machine.video().PutCell(1, 1, '!', 7);
  for (auto& w : ws) {
    ASSERT_TRUE(FrameArrives(*w, 2));
    EXPECT_EQ(w->frames.back().Char(1, 1), '!');
  }
  // The server ends the connection on this key, and the key must not reach the keyboard either.
  ws[0]->Send(watch::KeyMessage({'a', 30}));
  ASSERT_TRUE(IdleUntil([&] { return server->Watchers() == 5; })) << "a key from a read-only watcher ends it";
  EXPECT_EQ(machine.keyboard().Count(), 0u);
}

// Each watcher costs the door a descriptor: the seventeenth is told why
// and closed, and once one goes another is taken.
TEST_F(WatchServerTest, TheSeventeenthWatcherIsRefusedWithAReason) {
  Open();
  std::vector<std::unique_ptr<Watcher>> ws;
  // No idle work runs between these connects, so all sixteen wait in the server's listen queue. On
  // a full queue a blocking connect would wait for an accept that this thread could never make.
  for (int i = 0; i < 16; ++i) ws.push_back(Connect());
  for (auto& w : ws) ASSERT_TRUE(FrameArrives(*w, 1));
  EXPECT_EQ(server->Watchers(), 16u);
  auto extra = Connect();
  ASSERT_TRUE(IdleUntil([&] {
    extra->Poll();
    return extra->closed;
  }));
  EXPECT_EQ(extra->hellos, 0);
  EXPECT_NE(extra->refusal.find("16 watchers"), std::string::npos) << extra->refusal;
  EXPECT_TRUE(extra->frames.empty());
  EXPECT_EQ(server->Watchers(), 16u);

  ws.pop_back();
  ASSERT_TRUE(IdleUntil([&] { return server->Watchers() == 15u; }));
  auto next = Connect();
  ASSERT_TRUE(FrameArrives(*next, 1));
  EXPECT_TRUE(next->refusal.empty());
  EXPECT_EQ(server->Watchers(), 16u);
}

// bytes are sent raw straight after connecting, so a case that needs a valid hello has to include
// it.
struct BadPeer {
  const char* name;
  std::string bytes;
  bool closeAfter;  // then hang up
};
// gtest finds this by argument type and prints the case's name in place of its raw bytes.
void PrintTo(const BadPeer& b, std::ostream* os) { *os << b.name; }

class WatchBadPeerTest : public WatchServerTest, public ::testing::WithParamInterface<BadPeer> {};

TEST_P(WatchBadPeerTest, IsDroppedAndTheOthersGoOn) {
  Open();
  auto good = Connect();
  ASSERT_TRUE(FrameArrives(*good, 1));
  // Built by hand because Connect would send a valid hello. The server counts a peer as a watcher
  // before its hello, so the count reaches 2 below.
  auto bad = std::make_unique<Watcher>();
  bad->fd = ConnectTo(path);
  ASSERT_GE(bad->fd, 0);
  ASSERT_TRUE(IdleUntil([&] { return server->Watchers() == 2; }));
  bad->Send(GetParam().bytes);
  // Only the sending side is shut: the door reads the end of the stream, while this end can still
  // see the door close.
  if (GetParam().closeAfter) shutdown(bad->fd, SHUT_WR);
  ASSERT_TRUE(IdleUntil([&] { return server->Watchers() == 1; }));
  ASSERT_TRUE(IdleUntil([&] {
    bad->Poll();
    return bad->closed;
  })) << "the door closes its end";
  good->Send(watch::KeyMessage({'k', 37}));
  ASSERT_TRUE(IdleUntil([&] { return machine.keyboard().Count() == 1; }));
  machine.video().PutCell(2, 2, '#', 7);
  ASSERT_TRUE(FrameArrives(*good, 2));
}

// A message is a type byte, a two-byte length with the low byte first, and the payload.
// "K\x00\x10" announces 0x1000 = 4096 bytes, and "K\x02\x00" with "a" announces two and delivers
// one. The explicit length 3 keeps the zero byte in the string. The names become part of the test
// names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, WatchBadPeerTest,
    ::testing::Values(BadPeer{"Garbage", "\x16\x03\x01 hello?", false},
                      BadPeer{"FrameTooLong", watch::HelloMessage() + std::string("K\x00\x10", 3), false},
                      BadPeer{"UnknownKeyCode", watch::HelloMessage() + watch::KeyMessage({0, 0xEE}), false},
                      BadPeer{"GoneMidFrame", watch::HelloMessage() + std::string("K\x02\x00", 3) + "a", true},
                      BadPeer{"GoneBeforeHello", "", true}),
    [](const ::testing::TestParamInfo<BadPeer>& info) { return std::string(info.param.name); });

TEST_F(WatchServerTest, WatcherThatStopsReadingIsDroppedAtTheBound) {
  // With no interval, each pass of idle work may send a frame. The bound of 65536 bytes holds 16
  // frames of 4000 (64000) but not 17 (68000), which is where the 16 in the check below comes
  // from.
  Open({.interval = 0ms, .queueBound = 64 * 1024});
  auto stopped = Connect();
  auto reading = Connect();
  ASSERT_TRUE(FrameArrives(*reading, 1));
  ASSERT_EQ(server->Watchers(), 2u);
  // Frames of 4000 bytes: the kernel's buffer and the bound fill within a
  // few hundred of them.
  int changes = 0;
  while (server->Watchers() == 2 && changes < 5000) {
    // Each write must alter the screen. A column comes round again after 80 changes, and 80 % 26
    // is 2, so column 0 gets 'A' at change 0 and 'C' at change 80.
    machine.video().PutCell(changes % 80, 0, static_cast<uint8_t>('A' + changes % 26), 7);
    server->OnIdle();
    // Reading after every pass keeps this watcher's queue short, so only the one that never reads
    // can reach the bound.
    reading->Poll();
    ++changes;
  }
  EXPECT_EQ(server->Watchers(), 1u) << changes << " changes";
  EXPECT_GT(changes, 16) << "a watcher is not dropped before its bound is passed";
  machine.video().PutCell(0, 1, '*', 7);
  const std::size_t had = reading->frames.size();
  ASSERT_TRUE(FrameArrives(*reading, had + 1));
  EXPECT_EQ(reading->frames.back().Char(0, 1), '*');
}

TEST_F(WatchServerTest, StaleSocketIsReplacedLiveOneAndOtherFilesAreLeftAlone) {
  int stale = BindAt(path, false);
  ASSERT_GE(stale, 0);
  close(stale);  // the socket file stays, nobody listens
  Open();
  int fd = ConnectTo(path);
  EXPECT_GE(fd, 0);
  close(fd);
  // Closing the server removes its socket file; otherwise the bind below would fail on the taken
  // path.
  server.reset();

  int live = BindAt(path, true);
  ASSERT_GE(live, 0);
  std::string error;
  EXPECT_FALSE(host::WatchServer::Open(path, error));
  EXPECT_NE(error.find("another door"), std::string::npos) << error;
  int probe = ConnectTo(path);
  EXPECT_GE(probe, 0) << "the other node's socket still answers";
  close(probe);
  close(live);
  // Closing a bound socket leaves its file behind, and a regular file can be created here only
  // once that is gone.
  unlink(path.c_str());

  std::ofstream(path) << "not a socket";
  EXPECT_FALSE(host::WatchServer::Open(path, error));
  EXPECT_NE(error.find("not a socket"), std::string::npos) << error;
  EXPECT_TRUE(fs::is_regular_file(path));
}

TEST_F(WatchServerTest, PathThatCannotTakeASocketSaysWhy) {
  std::ofstream((dir / "file").string()) << "x";
  // The 120-character name is legal for a file but too long for a socket address. The rows call
  // the server's Open directly, since the fixture's asserts success.
  const struct {
    std::string path;
    std::string says;
  } rows[] = {
      {(dir / "missing" / "node1.watch").string(), "No such file or directory"},
      {(dir / "file" / "node1.watch").string(), "Not a directory"},
      {"/proc/morvante.watch", "cannot create the socket"},
      {(dir / std::string(120, 'n')).string(), "too long"},
      {"", "no path"},
  };
  for (const auto& r : rows) {
    std::string error;
    EXPECT_FALSE(host::WatchServer::Open(r.path, error)) << r.path;
    EXPECT_NE(error.find(r.says), std::string::npos) << error;
    EXPECT_NE(error.find("not watching"), std::string::npos) << error;
  }
}

TEST_F(WatchServerTest, SignalSafeRemovalTakesOnlyTheSocketItBound) {
  Open();
  host::RemoveWatchSocket();
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
  // The file is already gone here, so closing the server has to cope with a missing path.
  server.reset();

  Open();
  // Another node's socket came in its place (this one's was removed by hand).
  unlink(path.c_str());
  // The path is the same but the file is another one, so neither the removal nor the server's own
  // end may go by name alone.
  int other = BindAt(path, true);
  ASSERT_GE(other, 0);
  host::RemoveWatchSocket();
  EXPECT_TRUE(fs::exists(fs::symlink_status(path)));
  server.reset();
  EXPECT_TRUE(fs::exists(fs::symlink_status(path)));
  close(other);
}

// What a child under uid 65534 makes of the socket: 'm' refused by the
// socket's mode, 'c' connected and closed by the door before it said
// anything, 's' the door spoke to it.
TEST_F(WatchServerTest, PeerOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to take another uid";
  Open();
  const auto asNobody = [&] {
    int result[2];
    EXPECT_EQ(pipe(result), 0);
    pid_t child = fork();
    if (child == 0) {
      close(result[0]);
      char verdict = 'x';
      // The group is changed first, because after giving up uid 0 the process could no longer
      // change it. If either call fails the verdict stays 'x'.
      if (setresgid(65534, 65534, 65534) == 0 && setresuid(65534, 65534, 65534) == 0) {
        int fd = ConnectTo(path);
        if (fd < 0) {
          verdict = errno == EACCES ? 'm' : 'e';
        } else {
          std::string hello = watch::HelloMessage();
          ssize_t sent = send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
          (void)sent;
          char buf[16];
          // Blocks until the door answers or closes, which happens only in the parent's idle work;
          // the parent must therefore run IdleUntil before it waits for the child.
          verdict = recv(fd, buf, sizeof buf, 0) > 0 ? 's' : 'c';
        }
      }
      ssize_t n = write(result[1], &verdict, 1);
      // _exit skips the fixture's destructor, which in the child would otherwise remove the
      // directory the parent is still using.
      _exit(n == 1 ? 0 : 1);
    }
    // With the parent's copy closed, a child that dies without a verdict leaves an end of file:
    // read returns 0, and the wait fails at its limit.
    close(result[1]);
    char verdict = 0;
    EXPECT_TRUE(IdleUntil([&] {
      pollfd p{result[0], POLLIN, 0};
      return poll(&p, 1, 0) == 1 && read(result[0], &verdict, 1) == 1;
    }));
    close(result[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return verdict;
  };
  EXPECT_EQ(asNobody(), 'm') << "mode 0600 keeps another uid out";
  // Past the mode (a sysop who opened it up): the door's own check.
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  // The temporary directory's mode 0700 would also stop uid 65534, so it has to be opened along
  // with the socket.
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  EXPECT_EQ(asNobody(), 'c');
  EXPECT_EQ(server->Watchers(), 0u);
  auto own = Connect();
  ASSERT_TRUE(FrameArrives(*own, 1)) << "root and the door's own uid are let in";
}

}  // namespace
