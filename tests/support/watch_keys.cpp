/*
 * Sends a hello and the key messages in one go over a Unix stream socket, then keeps the
 * connection open until a first reply comes.
 */
#include "tests/support/watch_keys.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace support {

bool PressWatchKeys(const std::string& socketPath, const std::vector<std::pair<uint8_t, uint8_t>>& keys) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, socketPath.data(), std::min(socketPath.size(), sizeof a.sun_path - 1));
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  // The length is given because the message holds zero bytes, at which a plain C string would end.
  std::string bytes("H\x02\x00\x01\x00", 5);
  for (auto [ch, scan] : keys) bytes += std::string("K\x02\x00", 3) + static_cast<char>(ch) + static_cast<char>(scan);
  ok = ok && send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  pollfd p{fd, POLLIN, 0};
  char buf[256];
  // A peer that closes without answering makes recv give 0, which counts as failure.
  ok = ok && poll(&p, 1, 20000) == 1 && recv(fd, buf, sizeof buf, 0) > 0;
  close(fd);
  return ok;
}

}  // namespace support
