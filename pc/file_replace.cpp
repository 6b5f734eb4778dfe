#include "pc/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace pc {

namespace {

constexpr const char* kDosAttributes = "user.DOSATTRIB";

unsigned g_serial = 0;  // the door's thread alone writes files

// A name in the target's directory no other writer takes: a leading dot
// keeps it out of DOS listings, the process and a serial keep two writers
// of the same file apart.
int CreateBeside(const std::string& target, std::string& temp) {
  const auto slash = target.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  for (int tries = 0; tries < 100; ++tries) {
    temp = dir + (dir == "/" ? "" : "/") + "." + base + "." + std::to_string(getpid()) + "-" +
           std::to_string(g_serial++) + ".new";
    int fd;
    do {
      fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// What the old file was beyond its bytes.
void TakeOver(int fd, const std::string& old, const struct stat& st) {
  if (fchmod(fd, st.st_mode & 07777) != 0) { /* the default mode then */ }
  if (geteuid() == 0 && fchown(fd, st.st_uid, st.st_gid) != 0) { /* root's then */ }
  char attr[256];
  const ssize_t n = getxattr(old.c_str(), kDosAttributes, attr, sizeof attr);
  if (n > 0 && fsetxattr(fd, kDosAttributes, attr, static_cast<std::size_t>(n), 0) != 0) { /* none then */ }
}

}  // namespace

int OpenReplacement(const std::string& target, bool newToo, Replacement& r) {
  r = Replacement{};
  struct stat st;
  std::string real = target;
  if (lstat(target.c_str(), &st) != 0) {
    if (errno != ENOENT || !newToo) return -1;
    std::string temp;
    const int fd = CreateBeside(real, temp);
    if (fd < 0) return -1;
    r.temp = std::move(temp);
    r.target = std::move(real);
    return fd;
  }
  if (S_ISLNK(st.st_mode)) {
    char* resolved = realpath(target.c_str(), nullptr);
    if (resolved == nullptr) return -1;
    real = resolved;
    std::free(resolved);
    if (stat(real.c_str(), &st) != 0) return -1;
  }
  // Another name of the same file would keep the old bytes.
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return -1;
  std::string temp;
  const int fd = CreateBeside(real, temp);
  if (fd < 0) return -1;
  TakeOver(fd, real, st);
  r.temp = std::move(temp);
  r.target = std::move(real);
  return fd;
}

bool FinishReplacement(Replacement& r, bool keep) {
  if (r.temp.empty()) return true;
  bool ok = true;
  if (keep && ::rename(r.temp.c_str(), r.target.c_str()) == 0) {
    r = Replacement{};
    return true;
  }
  if (keep) ok = false;
  const int err = errno;
  ::unlink(r.temp.c_str());
  r = Replacement{};
  errno = err;
  return ok;
}

}  // namespace pc
