#include <fcntl.h>
#include <unistd.h>

#include "host/line_kinds.h"

namespace host {

std::shared_ptr<StreamLine> OpenStdioLine(std::string& error, CharsetMode charset) {
  if (fcntl(STDIN_FILENO, F_GETFD) < 0 || fcntl(STDOUT_FILENO, F_GETFD) < 0) {
    error = "standard input or output is not open";
    return nullptr;
  }
  StreamOptions o;
  o.name = "stdio";
  o.readFd = STDIN_FILENO;
  o.writeFd = STDOUT_FILENO;
  o.hangUp = HangUpBy::kStdio;
  o.charset = charset;
  return std::make_shared<StreamLine>(std::move(o));
}

}  // namespace host
