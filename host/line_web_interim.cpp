// The web caller's line until the pump takes a chain of codecs: the
// WebSocket codec runs on a thread of its own between the browser's socket
// and one end of a socket pair, and the other end is an ordinary connection
// line with the UTF-8 translation (",utf8"). A close from either side ends
// both: the browser's close frame or a dropped connection is the door's lost
// carrier, the door's hang-up sends the browser a close frame.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "host/host_log.h"
#include "host/line_kinds.h"
#include "host/line_web.h"
#include "host/websocket_codec.h"

namespace host {

namespace {

// Writes it all, waiting for room; false when the peer is gone or takes
// nothing for a while.
bool WriteAll(int fd, const std::string& s) {
  std::size_t at = 0;
  int stalls = 0;
  while (at < s.size()) {
    const ssize_t n = send(fd, s.data() + at, s.size() - at, MSG_NOSIGNAL);
    if (n > 0) {
      at += static_cast<std::size_t>(n);
      stalls = 0;
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, 1000) == 0 && ++stalls >= 30) return false;
  }
  return true;
}

void Bridge(int browser, int door, std::string rest) {
  WebSocketCodec codec;
  std::string toDoor, toWire;
  CodecEvents events;
  codec.FromWire(reinterpret_cast<const unsigned char*>(rest.data()), rest.size(), toDoor, toWire, events);
  bool open = true;
  while (open) {
    if (!WriteAll(door, toDoor) || !WriteAll(browser, toWire) || events.hangUp) break;
    toDoor.clear();
    toWire.clear();
    pollfd p[2] = {{browser, POLLIN, 0}, {door, POLLIN, 0}};
    if (poll(p, 2, -1) < 0 && errno != EINTR) break;
    unsigned char buf[4096];
    if (p[0].revents) {
      const ssize_t n = recv(browser, buf, sizeof buf, 0);
      if (n > 0) codec.FromWire(buf, static_cast<std::size_t>(n), toDoor, toWire, events);
      else if (n == 0 || (errno != EAGAIN && errno != EINTR)) open = false;
    }
    if (p[1].revents) {
      const ssize_t n = recv(door, buf, sizeof buf, 0);
      if (n > 0) {
        codec.FromDoor(buf, static_cast<std::size_t>(n), toWire);
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        codec.Close(toWire);
        WriteAll(browser, toWire);
        open = false;
      }
    }
  }
  HostLog("web: " + (codec.Ending().empty() ? std::string("the browser's connection ended") : codec.Ending()));
  close(door);
  shutdown(browser, SHUT_RDWR);
  close(browser);
}

}  // namespace

std::shared_ptr<HostLine> ServeWebConnection(int fd, std::string rest) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    close(fd);
    return nullptr;
  }
  std::thread(Bridge, fd, sv[0], std::move(rest)).detach();
  return ServeConnection(sv[1], "web", false, CharsetMode::kUtf8);
}

}  // namespace host
