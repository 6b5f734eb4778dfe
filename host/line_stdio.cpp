#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "host/line_kinds.h"
#include "host/line_stream.h"

namespace host {

namespace {

// The caller on standard input and output; at hang-up they are let go by
// putting /dev/null in their place.
class StdioLine final : public StreamLine {
 public:
  explicit StdioLine(CharsetMode charset)
      : StreamLine({.name = "stdio",
                    .readFd = STDIN_FILENO,
                    .writeFd = STDOUT_FILENO,
                    .chain = ConnectionChain(false, charset),
                    // Nothing to send first but a probe of the caller's terminal.
                    .threadAtFirstIdle = charset != CharsetMode::kAuto}) {}

 private:
  void DropConnection() override {
    if (ReadsFromSocket()) shutdown(STDIN_FILENO, SHUT_RDWR);
    if (WritesToSocket()) shutdown(STDOUT_FILENO, SHUT_RDWR);
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      close(null);
    }
    KeepFdFlags();
  }
};

}  // namespace

std::shared_ptr<HostLine> OpenStdioLine(std::string& error, CharsetMode charset) {
  if (fcntl(STDIN_FILENO, F_GETFD) < 0 || fcntl(STDOUT_FILENO, F_GETFD) < 0) {
    error = "standard input or output is not open";
    return nullptr;
  }
  return StreamLine::Launch<StdioLine>(charset);
}

}  // namespace host
