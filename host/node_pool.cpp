#include "host/node_pool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/dropfile.h"

namespace host {

namespace {

bool Digits(const std::string& s, int& n) {
  if (s.empty() || s.size() > 3 || s.find_first_not_of("0123456789") != std::string::npos) return false;
  n = std::stoi(s);
  return true;
}

std::string LockPath(const std::string& dir, int node) { return dir + "/node" + std::to_string(node) + ".lock"; }

}  // namespace

bool ParseNodeRange(const std::string& value, NodeRange& range, std::string& error) {
  const std::size_t dash = value.find('-');
  int first = 0, last = 0;
  const bool ok = dash == std::string::npos ? Digits(value, first) && Digits(value, last)
                                            : Digits(value.substr(0, dash), first) && Digits(value.substr(dash + 1), last);
  if (!ok || first < 1 || last > kMaxNodeNumber || first > last) {
    error = "takes a node or a range of nodes FIRST-LAST within 1-" + std::to_string(kMaxNodeNumber) + ", e.g. 1-8";
    return false;
  }
  range = {first, last};
  return true;
}

std::unique_ptr<NodeLock> NodeLock::Take(const std::string& dir, int node, pid_t& holder, std::string& error) {
  holder = 0;
  const std::string path = LockPath(dir, node);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660);
  if (fd < 0) {
    error = "the node's lock file " + path + " cannot be opened: " + std::strerror(errno);
    return nullptr;
  }
  // Group-writable whatever the umask: the doors of a board's accounts in
  // one group (telnet callers as one user, SSH callers as another) then
  // share its nodes through one data directory.
  struct stat st {};
  if (fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 0777) != 0660 && fchmod(fd, 0660) != 0) {
    // A lock all the same, for this account's doors.
  }
  // A holder that ends between the refusal and the question leaves the
  // node free: ask again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd, F_SETLK, &lock) == 0) {
      // The holder's number in the file, for a sysop who looks.
      const std::string pid = std::to_string(getpid()) + "\n";
      if (ftruncate(fd, 0) == 0 && pwrite(fd, pid.data(), pid.size(), 0) < 0) {
        // Only a note for people; the lock is what counts.
      }
      return std::unique_ptr<NodeLock>(new NodeLock(fd, node));
    }
    if (errno != EAGAIN && errno != EACCES) {
      error = "the node's lock file " + path + " cannot be locked: " + std::strerror(errno);
      ::close(fd);
      return nullptr;
    }
    struct flock who {};
    who.l_type = F_WRLCK;
    who.l_whence = SEEK_SET;
    if (fcntl(fd, F_GETLK, &who) == 0 && who.l_type != F_UNLCK) {
      holder = who.l_pid;
      break;
    }
  }
  ::close(fd);
  return nullptr;
}

NodeLock::~NodeLock() { ::close(fd_); }

std::unique_ptr<NodeLock> TakeFirstFree(const std::string& dir, const NodeRange& range, std::string& busy,
                                        std::string& error) {
  busy.clear();
  for (int node = range.first; node <= range.last; ++node) {
    pid_t holder = 0;
    if (auto lock = NodeLock::Take(dir, node, holder, error)) return lock;
    if (!error.empty()) return nullptr;
    busy += (busy.empty() ? "" : ", ") + std::string("node ") + std::to_string(node) + " (process " +
            (holder > 0 ? std::to_string(holder) : std::string("unknown")) + ")";
  }
  return nullptr;
}

}  // namespace host
