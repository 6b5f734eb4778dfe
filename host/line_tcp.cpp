#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/host_log.h"
#include "host/line_kinds.h"
#include "pc/machine.h"

namespace host {

int ListenTcp(const std::string& addr, const std::string& port, int& boundPort, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const char* host = addr.empty() || addr == "*" ? nullptr : addr.c_str();
  if (int rc = getaddrinfo(host, port.c_str(), &hints, &found); rc != 0) {
    error = "cannot resolve " + addr + ":" + port + ": " + gai_strerror(rc);
    return -1;
  }
  int fd = -1;
  std::string why = "no address";
  for (addrinfo* a = found; a; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      why = std::strerror(errno);
      continue;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, 4) == 0) break;
    why = std::strerror(errno);
    close(fd);
    fd = -1;
  }
  freeaddrinfo(found);
  if (fd < 0) {
    error = "cannot listen on " + addr + ":" + port + ": " + why;
    return -1;
  }
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  boundPort = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                          : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  return fd;
}

std::shared_ptr<StreamLine> ServeTcp(int listenFd, bool wait, bool telnet, std::string& error,
                                     CharsetMode charset) {
  StreamOptions o;
  o.name = "tcp";
  o.telnet = telnet;
  o.charset = charset;
  o.ownFds = true;
  if (!wait) {
    o.connected = false;
    o.listenFd = listenFd;
    return std::make_shared<StreamLine>(std::move(o));
  }
  // The door serves the one caller it waits for; the listener goes away.
  int fd = -1;
  while (fd < 0) {
    pollfd p{listenFd, POLLIN, 0};
    int r = poll(&p, 1, 200);
    if (StreamLine::HungUpBySignal()) {
      close(listenFd);
      error = "gave up waiting for the caller (hang-up signal)";
      return nullptr;
    }
    // SIGTERM before the caller came: the host wants the node back now,
    // not after someone has called.
    if (pc::TerminationRequested()) {
      close(listenFd);
      error = "gave up waiting for the caller (termination request)";
      return nullptr;
    }
    if (r < 0 && errno != EINTR) break;
    if (r > 0) fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0 && r > 0 && errno != EINTR && errno != ECONNABORTED && errno != EAGAIN) break;
  }
  const int saved = errno;
  close(listenFd);
  if (fd < 0) {
    error = std::string("cannot accept the caller: ") + std::strerror(saved);
    return nullptr;
  }
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  char host[NI_MAXHOST] = "?", port[NI_MAXSERV] = "?";
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0)
    getnameinfo(reinterpret_cast<sockaddr*>(&peer), len, host, sizeof host, port, sizeof port,
                NI_NUMERICHOST | NI_NUMERICSERV);
  HostLog(std::string("caller connected from ") + host + " port " + port);
  o.readFd = o.writeFd = fd;
  if (charset == CharsetMode::kAuto) SendSmallWritesAtOnce(fd);
  return std::make_shared<StreamLine>(std::move(o));
}

}  // namespace host
