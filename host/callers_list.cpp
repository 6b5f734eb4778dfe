#include "host/callers_list.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "log/records.h"

namespace host {

std::function<void(const std::string&)> CallersList::beforeRename;

namespace {

constexpr std::size_t kRecord = sizeof(LastCallRecord);
constexpr int kStampAt = 153;  // DOS time word, then date word, unread by the list

std::string Why(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// --- DOS dates: (year - 1980) << 9 | month << 5 | day; time: h << 11 | m << 5 | s / 2

uint16_t DosDate(const std::tm& t) {
  const int year = std::clamp(t.tm_year + 1900, 1980, 2107);
  return static_cast<uint16_t>((year - 1980) << 9 | (t.tm_mon + 1) << 5 | t.tm_mday);
}
uint16_t DosTime(const std::tm& t) {
  return static_cast<uint16_t>(t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec / 2);
}
std::tm Local(std::time_t when) {
  std::tm t{};
  localtime_r(&when, &t);
  return t;
}
// The day before, through the calendar (noon keeps clear of a DST change).
uint16_t DayBefore(const std::tm& day) {
  std::tm t = day;
  t.tm_hour = 12;
  t.tm_min = t.tm_sec = 0;
  t.tm_mday -= 1;
  t.tm_isdst = -1;
  std::time_t back = std::mktime(&t);
  return DosDate(Local(back));
}

uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void PutWord(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

std::string Upper(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

// --- Files

// The bytes of a file, "" for a missing one; false on a read error.
bool ReadAll(const std::string& path, std::string& bytes, std::string& error, bool* exists = nullptr) {
  bytes.clear();
  if (exists) *exists = false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    error = Why("cannot open", path);
    return false;
  }
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = Why("cannot read", path);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (exists) *exists = true;
  return true;
}

bool WriteFull(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Replaces the file whole: a temporary file beside it (one name per file:
// only the lock holder writes, and a crash's leftover is simply written
// over), synced, renamed over it, and the directory synced so the rename
// itself survives a power cut. The new file keeps the old one's mode.
bool Replace(const std::string& dir, const std::string& name, const std::string& bytes, std::string& error) {
  const std::string target = dir + "/" + name;
  const std::string temp = target.substr(0, target.size() - 4) + ".TMP";
  struct stat old {};
  const bool existed = ::stat(target.c_str(), &old) == 0;
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = Why("cannot create", temp);
    return false;
  }
  bool ok = true;
  if (existed && ::fchmod(fd, old.st_mode & 07777) != 0) ok = false;
  if (ok && !WriteFull(fd, bytes)) ok = false;
  if (ok && ::fsync(fd) != 0) ok = false;
  if (!ok) error = Why("cannot write", temp);
  if (::close(fd) != 0 && ok) {
    error = Why("cannot write", temp);
    ok = false;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  if (CallersList::beforeRename) CallersList::beforeRename(target);
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    error = Why("cannot rename " + temp + " to", target);
    ::unlink(temp.c_str());
    return false;
  }
  const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d >= 0) {
    ::fsync(d);
    ::close(d);
  }
  return true;
}

// The exclusive lock every writer of the directory holds around a change.
class DirLock {
 public:
  bool Take(const std::string& dir, std::string& error) {
    const std::string path = dir + "/LASTCALL.LCK";
    // Read-only is enough for flock, so a lock file another node's user made works too.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ < 0) {
      error = Why("cannot open the lock file", path);
      return false;
    }
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      error = Why("cannot lock", path);
      return false;
    }
    return true;
  }
  ~DirLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }

 private:
  int fd_ = -1;
};

// --- Statistics

std::string StatsName(int n) { return "BBS" + std::to_string(n) + ".DAT"; }

// The first record, and whatever follows it (kept as it is).
bool ReadStats(const std::string& dir, int n, BoardStats& s, std::string& rest, bool& exists, std::string& error) {
  std::string bytes;
  if (!ReadAll(dir + "/" + StatsName(n), bytes, error, &exists)) return false;
  s = BoardStats{};
  std::memcpy(&s, bytes.data(), std::min(bytes.size(), sizeof s));
  rest = bytes.size() > sizeof s ? bytes.substr(sizeof s) : std::string();
  return true;
}

// A file about another day starts the call's day: yesterday's calls are
// today's of the day before it, or none when it is older; the records stay.
// A file that does not know its day yet is taken as the call's day.
void RollOver(BoardStats& s, const std::tm& day) {
  const uint16_t today = DosDate(day);
  const uint16_t stamped = Word(s.pad0);
  if (stamped == today) return;
  if (stamped != 0) {
    s.CallsYesterday = stamped == DayBefore(day) ? s.CallsToday.Get() : int16_t{0};
    s.CallsToday = 0;
    s.DownloadsToday = 0;
    s.UploadsToday = 0;
    s.DownloadBytesToday = 0;
    s.UploadBytesToday = 0;
    s.OnlineSecondsToday = 0;
  }
  PutWord(s.pad0, today);
}

std::string StatsBytes(const BoardStats& s) { return std::string(reinterpret_cast<const char*>(&s), sizeof s); }

// Rolls every node's file over to the day, makes the files the list needs to
// reach the node's (it stops at the first number missing), and applies the
// change to the node's own.
bool UpdateStats(const std::string& dir, int node, std::time_t when, const std::function<void(BoardStats&)>& change,
                 std::string& error) {
  const std::tm day = Local(when);
  for (int n = 1; n <= 255; ++n) {
    BoardStats s;
    std::string rest;
    bool exists = false;
    if (!ReadStats(dir, n, s, rest, exists, error)) return false;
    if (!exists && n > node) break;
    const std::string before = exists ? StatsBytes(s) + rest : std::string();
    RollOver(s, day);
    if (n == node) change(s);
    const std::string after = StatsBytes(s) + rest;
    if (after != before && !Replace(dir, StatsName(n), after, error)) return false;
  }
  return true;
}

bool UsableDirectory(const std::string& dir, std::string& error) {
  struct stat st {};
  if (dir.empty()) {
    error = "the callers list's data directory is not set";
    return false;
  }
  if (::stat(dir.c_str(), &st) != 0) {
    error = Why("the callers list's data directory", dir);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    error = "the callers list's data directory " + dir + " is not a directory";
    return false;
  }
  if (::access(dir.c_str(), W_OK | X_OK) != 0) {
    error = "the callers list's data directory " + dir + " is not writable by this user: " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

CallersList::CallersList(std::string dir, CallerEntry who, std::string image, long index)
    : dir_(std::move(dir)), who_(std::move(who)), image_(std::move(image)), index_(index) {}

std::unique_ptr<CallersList> CallersList::Begin(const std::string& dataDir, const CallerEntry& whoIn,
                                                std::string& error) {
  CallerEntry who = whoIn;
  if (who.start == 0) who.start = std::time(nullptr);
  if (who.node < 1 || who.node > 255) {
    error = "callers list: node " + std::to_string(who.node) + " is not 1..255";
    return nullptr;
  }
  std::string dir = dataDir;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (!UsableDirectory(dir, error)) return nullptr;

  DirLock lock;
  if (!lock.Take(dir, error)) return nullptr;

  std::string file;
  if (!ReadAll(dir + "/LASTCALL.DAT", file, error)) return nullptr;
  file.resize(file.size() / kRecord * kRecord);  // a torn tail is no record

  const std::string key = Upper(who.name.substr(0, 30));
  int32_t times = 1;
  for (std::size_t at = 0; at < file.size(); at += kRecord) {
    LastCallRecord r;
    std::memcpy(&r, file.data() + at, kRecord);
    if (Upper(r.UserName.View()) == key) ++times;
  }

  const std::tm start = Local(who.start);
  char hms[9];
  std::snprintf(hms, sizeof hms, "%02d:%02d:%02d", start.tm_hour, start.tm_min, start.tm_sec);
  LastCallRecord r{};
  r.Node = static_cast<uint8_t>(who.node);
  r.UserName.Assign(who.name);
  r.Location.Assign(who.location);
  r.LogonTime.Assign(hms);
  r.ConnectSpeed.Assign(who.speed > 0 ? std::to_string(who.speed) : std::string("0"));
  r.TimesOn = times;
  uint8_t* raw = reinterpret_cast<uint8_t*>(&r);
  PutWord(raw + kStampAt, DosTime(start));
  PutWord(raw + kStampAt + 2, DosDate(start));
  std::string image(reinterpret_cast<const char*>(&r), kRecord);

  const long index = static_cast<long>(file.size() / kRecord);
  if (!Replace(dir, "LASTCALL.DAT", file + image, error)) return nullptr;
  if (!UpdateStats(dir, who.node, who.start, [](BoardStats& s) {
        s.CallsToday = static_cast<int16_t>(s.CallsToday + 1);
        if (s.CallsToday > s.RecordCalls) s.RecordCalls = s.CallsToday.Get();
      }, error))
    return nullptr;
  return std::unique_ptr<CallersList>(new CallersList(std::move(dir), std::move(who), std::move(image), index));
}

bool CallersList::End(const CallEnd& how, std::string& error) {
  DirLock lock;
  if (!lock.Take(dir_, error)) return false;
  const std::string path = dir_ + "/LASTCALL.DAT";
  std::string file;
  if (!ReadAll(path, file, error)) return false;
  file.resize(file.size() / kRecord * kRecord);

  // Where it was, unless the file changed under it; else the last record of
  // the same bytes (later calls only append, but a sysop may have trimmed).
  long at = -1;
  const long count = static_cast<long>(file.size() / kRecord);
  if (index_ < count && file.compare(static_cast<std::size_t>(index_) * kRecord, kRecord, image_) == 0) {
    at = index_;
  } else {
    for (long i = count - 1; i >= 0; --i)
      if (file.compare(static_cast<std::size_t>(i) * kRecord, kRecord, image_) == 0) {
        at = i;
        break;
      }
  }
  if (at < 0) {
    error = "callers list: the record of " + who_.name + " on node " + std::to_string(who_.node) +
            " is no longer in " + path;
    return false;
  }

  LastCallRecord r;
  std::memcpy(&r, image_.data(), kRecord);
  const int seconds = std::max(0, how.minutesOnline) * 60;
  r.OnlineSeconds = seconds;
  if (how.chatted) r.ChattedSysop = 1;
  if (how.lostCarrier) r.LostCarrier = 1;
  std::string image(reinterpret_cast<const char*>(&r), kRecord);
  file.replace(static_cast<std::size_t>(at) * kRecord, kRecord, image);
  if (!Replace(dir_, "LASTCALL.DAT", file, error)) return false;
  image_ = std::move(image);
  index_ = at;

  const int added = seconds - countedSeconds_;
  if (!UpdateStats(dir_, who_.node, who_.start + seconds, [added](BoardStats& s) {
        s.OnlineSecondsToday = s.OnlineSecondsToday + added;
        if (s.OnlineSecondsToday > s.RecordOnlineSeconds) s.RecordOnlineSeconds = s.OnlineSecondsToday.Get();
      }, error))
    return false;
  countedSeconds_ = seconds;
  return true;
}

}  // namespace host
