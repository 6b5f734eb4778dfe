/*
 * Helpers for driving a line from both ends on a single thread. The far end is a plain descriptor,
 * read and written directly, while the near end is served inside pc::PcIdle, so the waiting
 * helpers alternate idling with a look at their condition. WithMachine keeps its machine on the
 * stack around a callback; LineRig keeps one in members until the fixture is destroyed.
 */
#include "tests/host/line/line_support.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "kit/comm/fossil.h"
#include "kit/comm/uart.h"
#include "pc/clock.h"

namespace linetest {

using Clock = std::chrono::steady_clock;

std::string ReadUntil(int fd, int ms, const std::function<bool(const std::string&)>& enough, bool idle) {
  std::string got;
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  // The predicate is asked before the first read, so one that accepts an empty string returns at
  // once and leaves the bytes on fd.
  while (!enough(got)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) break;
    // The door's side is served in its idle wait, as a door waiting for a
    // key is; without a machine, the peer just waits.
    const bool door = idle && pc::HasCurrent();
    if (door) pc::PcIdle(1);
    pollfd p{fd, POLLIN, 0};
    // With a machine, PcIdle has already done the waiting, so poll only looks; otherwise it sleeps
    // for the time left. A timeout or interrupted poll goes back to the deadline check.
    if (poll(&p, 1, door ? 0 : static_cast<int>(left)) <= 0) continue;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    // End of file or a read error ends the wait early, with what came so far.
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

std::string ReadWithoutIdling(int fd, int ms) {
  std::string got;
  pollfd p{fd, POLLIN, 0};
  char buf[4096];
  // The limit starts again after each chunk: with 200 ms, bytes arriving every 150 ms keep the
  // loop going.
  while (poll(&p, 1, ms) > 0) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

std::string ReadFor(int fd, int ms) {
  return ReadUntil(fd, ms, [](const std::string&) { return false; });
}

void SendAll(int fd, const std::string& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

bool IdleUntil(int ms, const std::function<bool()>& cond) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (!cond()) {
    // The condition is tested before the clock, so it gets a last look after the final idle, and
    // one look even with ms at 0.
    if (Clock::now() >= end) return false;
    pc::PcIdle();
  }
  return true;
}

std::string AllBytes() {
  std::string s;
  for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  return s;
}

std::string WithoutOffers(const std::string& got) {
  // IAC WILL ECHO, IAC WILL SGA, IAC WILL BINARY, IAC DO BINARY, IAC DO SGA
  const std::string offers("\xFF\xFB\x01\xFF\xFB\x03\xFF\xFB\x00\xFF\xFD\x00\xFF\xFD\x03", 15);
  // The length 15 above is needed because the offers contain zero bytes. Only a complete set at
  // the very front is removed.
  if (got.rfind(offers, 0) == 0) return got.substr(offers.size());
  return got;
}

void WithMachine(const std::shared_ptr<host::HostLine>& line, const std::function<void()>& body) {
  auto idler = std::make_shared<host::HostIdler>();
  pc::MachineConfig c;
  c.com[0] = line;
  c.idler = idler;
  c.clock = std::make_shared<pc::HostClock>();
  pc::Machine m(std::move(c));
  host::AttachLineToIdler(line, idler);
  UartReset();
  UartOpen(1, 38400, 0, 0, 0, 8, 'N', 1);
  body();
  UartClose();
}

LineRig::~LineRig() {
  // The driver is closed while its machine still exists; m is null when Boot never ran.
  if (m && UartIsOpen) UartClose();
  UartReset();
  m.reset();
  line.reset();
  if (peer >= 0) close(peer);
}

void LineRig::Open(const std::string& options) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  peer = sv[0];
  std::string error;
  auto l = host::OpenLineEnd("fd:" + std::to_string(sv[1]) + options, error);
  ASSERT_TRUE(l) << error;
  Boot(l);
}

void LineRig::Boot(std::shared_ptr<host::HostLine> l, Driver driver) {
  line = std::move(l);
  idler = std::make_shared<host::HostIdler>();
  pc::MachineConfig c;
  c.com[0] = line;
  c.idler = idler;
  c.clock = std::make_shared<pc::HostClock>();
  m = std::make_unique<pc::Machine>(std::move(c));
  host::AttachLineToIdler(line, idler);
  UartReset();
  if (driver == Driver::kFossil) {
    FossilCheckDriver(1);
  } else {
    UartOpen(1, 38400, 0, 0, 0, 8, 'N', 1);
  }
}

}  // namespace linetest
