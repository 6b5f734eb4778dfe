#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/line_kinds.h"

namespace host {

std::shared_ptr<StreamLine> OpenFdLine(int fd, bool telnet, std::string& error, CharsetMode charset) {
  const std::string what = "fd:" + std::to_string(fd);
  int flags = fcntl(fd, F_GETFD);
  if (fd < 0 || flags < 0) {
    error = "descriptor " + std::to_string(fd) + " is not open";
    return nullptr;
  }
  struct stat st {};
  // A regular file or a directory carries no caller: refused rather than
  // taken for a caller who hung up at once.
  if (fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
    error = "descriptor " + std::to_string(fd) + " is a " + (S_ISREG(st.st_mode) ? "regular file" : "directory") +
            ", not a connection (a socket, a pipe or a terminal)";
    return nullptr;
  }
  if (fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode)) {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) {
      error = "the socket of descriptor " + std::to_string(fd) + " is not connected (" + std::strerror(errno) + ")";
      return nullptr;
    }
  }
  fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  if (charset == CharsetMode::kAuto) SendSmallWritesAtOnce(fd);
  StreamOptions o;
  o.name = what;
  o.readFd = o.writeFd = fd;
  o.ownFds = true;
  o.telnet = telnet;
  o.charset = charset;
  return std::make_shared<StreamLine>(std::move(o));
}

}  // namespace host
