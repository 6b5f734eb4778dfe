/*
 * Turns an already connected descriptor into a running line. OpenFdLine checks a descriptor by
 * number and kind, then passes it on; the ServeConnection overloads check nothing, fill in the
 * codec chain and stall limit, and end in one Launch of a ConnectionLine. That object reads and
 * writes through the one descriptor and closes it when destroyed.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/line_kinds.h"
#include "host/line_stream.h"

namespace host {

namespace {

// A connection of the line's own: an inherited socket or pipe, or the
// caller the door accepted. Shut down and closed at hang-up.
class ConnectionLine final : public StreamLine {
 public:
  ConnectionLine(int fd, std::string name, CodecChain chain, std::string alreadyRead,
                 std::chrono::milliseconds stallLimit)
      : StreamLine({.name = std::move(name),
                    .readFd = fd,
                    .writeFd = fd,
                    .chain = std::move(chain),
                    .alreadyRead = std::move(alreadyRead),
                    .stallLimit = stallLimit}),
        fd_(fd) {}
  // Closed only here, not at hang-up: StreamLine::Stop still restores the descriptor's flags after
  // DropConnection, and an early close could let another open reuse the number.
  ~ConnectionLine() override { close(fd_); }

 private:
  void DropConnection() override {
    // Ends the connection for every copy of the socket, which close alone would not; a pipe or
    // terminal waits for the destructor.
    if (ReadsFromSocket()) shutdown(fd_, SHUT_RDWR);
  }

  const int fd_;
};

}  // namespace

std::shared_ptr<HostLine> ServeConnection(int fd, std::string name, bool telnet, CharsetMode charset) {
  if (charset == CharsetMode::kAuto) SendSmallWritesAtOnce(fd);
  return ServeConnection(fd, std::move(name), ConnectionChain(telnet, charset));
}

std::shared_ptr<HostLine> ServeConnection(int fd, std::string name, CodecChain chain, std::string alreadyRead) {
  return ServeConnection(fd, std::move(name), std::move(chain), std::move(alreadyRead), StreamOptions{}.stallLimit);
}

std::shared_ptr<HostLine> ServeConnection(int fd, std::string name, CodecChain chain, std::string alreadyRead,
                                          std::chrono::milliseconds stallLimit) {
  return StreamLine::Launch<ConnectionLine>(fd, std::move(name), std::move(chain), std::move(alreadyRead),
                                            stallLimit);
}

// On a refusal the descriptor stays open and remains the caller's to close.
std::shared_ptr<HostLine> OpenFdLine(int fd, bool telnet, std::string& error, CharsetMode charset) {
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
    // Fails for a listening or never connected socket, which has no peer to talk to.
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) {
      error = "the socket of descriptor " + std::to_string(fd) + " is not connected (" + std::strerror(errno) + ")";
      return nullptr;
    }
  }
  // Set only after the checks, so a refused descriptor keeps its flags; a program started by exec
  // would otherwise hold the connection open.
  fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  return ServeConnection(fd, "fd:" + std::to_string(fd), telnet, charset);
}

}  // namespace host
