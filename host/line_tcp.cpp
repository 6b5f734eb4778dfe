#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/host_log.h"
#include "host/line_factory.h"
#include "host/line_kinds.h"
#include "host/line_stream.h"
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

namespace {

// The one caller the door waits for, or -1 with the reason. A hang-up
// signal or a termination request ends the wait at once.
int AcceptCaller(int listenFd, std::string& error) {
  // The descriptors exist before the flags are looked at, so a signal
  // between the look and the poll still ends the poll. Without them, the
  // flags are looked at five times a second.
  const int signalFd = StreamLine::SignalFd(), termFd = StreamLine::TerminationFd();
  const int wait = signalFd >= 0 && termFd >= 0 ? -1 : 200;
  for (;;) {
    if (StreamLine::HungUpBySignal()) {
      error = "gave up waiting for the caller (hang-up signal)";
      return -1;
    }
    // SIGTERM before the caller came: the host wants the node back now,
    // not after someone has called.
    if (pc::TerminationRequested()) {
      error = "gave up waiting for the caller (termination request)";
      return -1;
    }
    pollfd p[3] = {{listenFd, POLLIN, 0}, {signalFd, POLLIN, 0}, {termFd, POLLIN, 0}};
    const int r = poll(p, 3, wait);
    // What a signal brought the next pass takes, at HungUpBySignal.
    if (r < 0 && errno != EINTR) break;
    if (r <= 0 || !p[0].revents) continue;
    int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN) break;
  }
  error = std::string("cannot accept the caller: ") + std::strerror(errno);
  return -1;
}

}  // namespace

namespace {

// The caller's connection as a line, told in the log.
std::shared_ptr<HostLine> CallerLine(int fd, bool telnet, CharsetMode charset) {
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  char host[NI_MAXHOST] = "?", port[NI_MAXSERV] = "?";
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0)
    getnameinfo(reinterpret_cast<sockaddr*>(&peer), len, host, sizeof host, port, sizeof port,
                NI_NUMERICHOST | NI_NUMERICSERV);
  HostLog(std::string("caller connected from ") + host + " port " + port);
  return ServeConnection(fd, "tcp", telnet, charset);
}

}  // namespace

std::shared_ptr<HostLine> ServeTcp(int listenFd, bool wait, bool telnet, std::string& error, CharsetMode charset) {
  if (!wait) return ServeLocalUse(listenFd, telnet, charset);
  // The door serves the one caller it waits for; the listener goes away.
  const int fd = AcceptCaller(listenFd, error);
  close(listenFd);
  if (fd < 0) return nullptr;
  return CallerLine(fd, telnet, charset);
}

CallerWait::CallerWait(int listenFd, bool telnet, CharsetMode charset, std::string where)
    : listenFd_(listenFd), doneFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), telnet_(telnet), charset_(charset),
      where_(std::move(where)) {}

CallerWait::~CallerWait() {
  if (listenFd_ >= 0) close(listenFd_);
  if (doneFd_ >= 0) close(doneFd_);
}

void CallerWait::OnIdle() {
  if (listenFd_ < 0 || !error_.empty()) return;
  pollfd p{listenFd_, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return;
  // Not blocking for this one accept: a caller who left between the poll
  // and the accept must not hold the door's thread. An inherited socket is
  // shared with whoever gave it, so its flags are put back.
  const int flags = fcntl(listenFd_, F_GETFL);
  if (flags >= 0 && !(flags & O_NONBLOCK)) fcntl(listenFd_, F_SETFL, flags | O_NONBLOCK);
  const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
  const int acceptErrno = errno;
  if (flags >= 0 && !(flags & O_NONBLOCK)) fcntl(listenFd_, F_SETFL, flags);
  if (fd < 0) {
    if (acceptErrno == EINTR || acceptErrno == ECONNABORTED || acceptErrno == EAGAIN || acceptErrno == EWOULDBLOCK)
      return;
    error_ = std::string("cannot accept the caller: ") + std::strerror(acceptErrno);
  } else {
    close(listenFd_);
    listenFd_ = -1;
    line_ = CallerLine(fd, telnet_, charset_);
  }
  const uint64_t one = 1;
  ssize_t n = write(doneFd_, &one, sizeof one);
  (void)n;
}

}  // namespace host
