/*
 * Puts a host line on the first serial port of a new machine with the kit's UART driver open on
 * it, undoes that in reverse order, and makes loopback client sockets.
 */
#include "tests/support/line_machine.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "host/line_factory.h"
#include "kit/comm/uart.h"
#include "pc/clock.h"

namespace support {

void LineMachine::Open(const std::shared_ptr<host::HostLine>& line, int32_t speed) {
  pc::MachineConfig c;
  c.com[0] = line;
  c.idler = idler;
  c.clock = std::make_shared<pc::HostClock>();
  m = std::make_unique<pc::Machine>(std::move(c));
  host::AttachLineToIdler(line, idler);
  UartReset();
  UartOpen(1, speed, 0, 0, 0, 8, 'N', 1);
}

void LineMachine::Close() {
  if (!m) return;
  // The driver is shut while the machine still exists. Calling Close again, as the destructor does
  // after an explicit Close, stops at the null check.
  UartClose();
  UartReset();
  m.reset();
}

int ConnectLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

}  // namespace support
