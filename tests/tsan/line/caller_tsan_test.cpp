// The door's thread and a caller on the other end of a socket: the caller's
// thread shares nothing with the door but the socket, and every byte goes
// through once and in order, both ways. The one other thread the host makes
// (a serial device's modem watch) only posts an event.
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
#include "host/line_modem.h"
#include "kit/comm/uart.h"
#include "pc/clock.h"
#include "pc/machine.h"
#include "tests/support/line_machine.h"

namespace {

using namespace std::chrono_literals;

// Never XON or XOFF, which the ring does not store.
uint8_t ByteAt(std::size_t i) {
  const auto b = static_cast<uint8_t>(i * 7 % 251);
  return b == 17 || b == 19 ? static_cast<uint8_t>(b + 100) : b;
}

// A socket pair whose door end is small, so that what the caller does not
// read waits in the line.
struct Pair {
  int door = -1, caller = -1;
  Pair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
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

// The caller reads until it has `want` bytes or nothing came for 20 s.
std::vector<uint8_t> ReadAll(int fd, std::size_t want) {
  std::vector<uint8_t> got;
  uint8_t buf[8192];
  pollfd p{fd, POLLIN, 0};
  while (got.size() < want && poll(&p, 1, 20000) > 0) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.insert(got.end(), buf, buf + n);
  }
  return got;
}

std::size_t Wrong(const std::vector<uint8_t>& got, std::size_t want) {
  std::size_t wrong = got.size() == want ? 0 : 1;
  for (std::size_t i = 0; i < got.size() && i < want; ++i) wrong += got[i] != ByteAt(i);
  return wrong;
}

// The machine of a program at the fastest standard speed.
struct Door : support::LineMachine {
  explicit Door(const std::shared_ptr<host::HostLine>& line) { Open(line, 115200); }
};

// A caller who sends 300,000 bytes as fast as the socket takes them: the
// door reads its ring empty before each idle wait, and every byte reaches
// it once and in order, none lost while the ring, the line's queue and the
// socket fill and empty.
TEST(CallerLine, EveryByteOfTheCallerArrivesOnceAndInOrder) {
  constexpr std::size_t kBytes = 300'000;
  Pair pair;
  ASSERT_GE(pair.door, 0);
  auto line = host::ServeConnection(pair.door, "tsan", false, host::CharsetMode::kCp437);
  std::size_t dots = 0;
  std::thread caller([&] {
    std::vector<uint8_t> all(kBytes);
    for (std::size_t i = 0; i < kBytes; ++i) all[i] = ByteAt(i);
    for (std::size_t at = 0; at < kBytes;) {
      const ssize_t n = write(pair.caller, all.data() + at, std::min<std::size_t>(kBytes - at, 1 + at % 5000));
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    // Then what the door sent back.
    dots = ReadAll(pair.caller, kBytes / 500).size();
  });
  std::size_t got = 0, wrong = 0;
  {
    Door door(line);
    const auto giveUp = std::chrono::steady_clock::now() + 120s;
    while (got < kBytes && std::chrono::steady_clock::now() < giveUp) {
      if (!UartCharReady()) {
        pc::PcIdle(1000);
        continue;
      }
      if (UartReadChar() != ByteAt(got)) ++wrong;
      ++got;
      if (got % 500 == 0) UartSendByte('.');  // cli, THR, sti: an sti with bytes maybe waiting
    }
    while (line->OutputWaiting() > 0 && UartCarrier() && std::chrono::steady_clock::now() < giveUp) pc::PcIdle(1000);
  }
  caller.join();
  EXPECT_EQ(got, kBytes);
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(dots, kBytes / 500) << "the door's own bytes went back meanwhile";
  host::AttachLineToIdler(line, nullptr);
}

// A caller who starts reading late holds CTS down for a while; the kit's
// driver waits for it in the door's idle wait and goes on when it rises.
TEST(CallerLine, BytesSentThroughTheUartAtCtsPaceArriveInOrder) {
  constexpr std::size_t kBytes = 300'000;
  Pair pair;
  ASSERT_GE(pair.door, 0);
  auto line = host::ServeConnection(pair.door, "tsan", false, host::CharsetMode::kCp437);
  std::vector<uint8_t> got;
  std::thread caller([&] {
    std::this_thread::sleep_for(200ms);
    got = ReadAll(pair.caller, kBytes);
  });
  {
    Door door(line);
    for (std::size_t i = 0; i < kBytes; ++i) UartSendByte(ByteAt(i));
    // The door waits until its output has gone, as at its end.
    while (line->OutputWaiting() > 0 && UartCarrier()) pc::PcIdle(1000);
  }
  caller.join();
  EXPECT_EQ(Wrong(got, kBytes), 0u) << "got " << got.size() << " of " << kBytes;
  host::AttachLineToIdler(line, nullptr);
}

// The watch's thread reads the lines and posts when they change; the door's
// thread sees the event and nothing else of it.
TEST(ModemWatch, AChangeOfTheLinesPostsAnEventUntilTaken) {
  std::atomic<int> lines{0};
  host::ModemWatch watch([&] { return lines.load(); }, 1ms);
  pollfd p{watch.EventFd(), POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 50), 0) << "no change, no event";
  lines = 5;
  ASSERT_EQ(poll(&p, 1, 20000), 1);
  watch.Take();
  EXPECT_EQ(poll(&p, 1, 0), 0) << "taken";
  lines = 4;
  EXPECT_EQ(poll(&p, 1, 20000), 1);
}

}  // namespace
