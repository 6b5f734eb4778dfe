// The door's output through a host line: the door's thread fills the line's
// ring while the line thread empties it onto a socket, and a caller on the
// other end reads. Every byte arrives once and in order, whether the door
// waits for CTS (through the UART model and the kit's driver) or sends past
// it while the caller does not read.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "host/idler.h"
#include "host/line_factory.h"
#include "host/line_kinds.h"
#include "kit/comm/uart.h"
#include "pc/clock.h"
#include "pc/machine.h"

namespace {

uint8_t ByteAt(std::size_t i) { return static_cast<uint8_t>(i * 7 % 251); }

// The caller's end: reads until it has `want` bytes (or nothing comes for
// 20 s), once `go` is set or `late` has passed.
struct Caller {
  int fd;
  std::size_t want;
  std::chrono::milliseconds late;
  std::atomic<bool> go{false};
  std::vector<uint8_t> got;
  std::thread thread{[this] {
    const auto start = std::chrono::steady_clock::now() + late;
    while (!go && std::chrono::steady_clock::now() < start) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    uint8_t buf[8192];
    pollfd p{fd, POLLIN, 0};
    while (got.size() < want && poll(&p, 1, 20000) > 0) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      got.insert(got.end(), buf, buf + n);
    }
  }};
  Caller(int f, std::size_t w, std::chrono::milliseconds l) : fd(f), want(w), late(l) {}
  ~Caller() {
    go = true;
    if (thread.joinable()) thread.join();
  }
  std::size_t Wrong() {
    thread.join();
    std::size_t wrong = got.size() == want ? 0 : 1;
    for (std::size_t i = 0; i < got.size() && i < want; ++i) wrong += got[i] != ByteAt(i);
    return wrong;
  }
};

// A socket pair whose buffer is small, so that what the caller does not
// read waits in the line.
struct Pair {
  int door = -1, caller = -1;
  Pair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
      door = fds[0];
      caller = fds[1];
      const int small = 4096;
      setsockopt(door, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    }
  }
  ~Pair() {
    if (caller >= 0) close(caller);
  }
};

// A caller who starts reading late holds CTS down for a while; the kit's
// driver waits for it on the door's idle wait and goes on when it rises.
TEST(StreamLineOutput, BytesSentThroughTheUartAtCtsPaceArriveInOrder) {
  constexpr std::size_t kBytes = 300'000;
  Pair pair;
  ASSERT_GE(pair.door, 0);
  auto line = host::ServeConnection(pair.door, "tsan", false, host::CharsetMode::kCp437);
  auto idler = std::make_shared<host::HostIdler>();
  pc::MachineConfig c;
  c.com[0] = line;
  c.idler = idler;
  c.clock = std::make_shared<pc::HostClock>();
  Caller caller(pair.caller, kBytes, std::chrono::milliseconds(200));
  {
    pc::Machine m(std::move(c));
    host::AttachLineToIdler(line, idler);
    UartReset();
    UartOpen(1, 115200, 0, 0, 0, 8, 'N', 1);
    for (std::size_t i = 0; i < kBytes; ++i) UartSendByte(ByteAt(i));
    pc::PcIdle();  // the door goes idle: what waits is flushed
    EXPECT_EQ(caller.Wrong(), 0u) << "got " << caller.got.size() << " of " << kBytes;
    UartClose();
    UartReset();
  }
  host::AttachLineToIdler(line, nullptr);
}

// Past CTS, what the line thread has not taken yet waits behind the ring
// once it is full; none is lost or overtakes.
TEST(StreamLineOutput, BytesSentPastCtsWaitBehindTheFullRingAndArriveInOrder) {
  constexpr std::size_t kBytes = 150'000;
  Pair pair;
  ASSERT_GE(pair.door, 0);
  auto line = host::ServeConnection(pair.door, "tsan", false, host::CharsetMode::kCp437);
  Caller caller(pair.caller, kBytes, std::chrono::hours(1));
  for (std::size_t i = 0; i < kBytes; ++i) {
    line->Transmit(ByteAt(i));
    if (i == 120'000) {
      EXPECT_FALSE(line->Cts());
      caller.go = true;
    }
  }
  line->FlushOutput();
  EXPECT_EQ(caller.Wrong(), 0u) << "got " << caller.got.size() << " of " << kBytes;
}

}  // namespace
