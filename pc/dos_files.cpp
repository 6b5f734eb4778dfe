// Record files and text files on the host's file system.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "pc/dos.h"
#include "pc/dos_files.h"
#include "pc/path_map.h"
#include "pc/spare_descriptor.h"

namespace pc {

namespace {

constexpr uint8_t kCr = 13;
constexpr uint8_t kLf = 10;
constexpr uint8_t kCtrlZ = 26;

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

uint16_t OpenError(int err, const std::string& hostPath) {
  switch (err) {
    case ENOENT:
      // DOS tells a missing file from a missing directory on the way to it.
      return IsDirectory(HostParent(hostPath)) ? kErrFileNotFound : kErrPathNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kErrPathNotFound;
    case EMFILE:
    case ENFILE:
      return kErrTooManyFiles;
    default:  // EACCES, EPERM, EROFS, EISDIR, ETXTBSY, ...
      return kErrAccessDenied;
  }
}

uint16_t WriteError(int err) { return err == EBADF ? kErrAccessDenied : kErrDiskWrite; }

namespace {

int OpenHost(const std::string& hostPath, int flags) {
  int fd;
  bool spareGiven = false;
  for (;;) {
    fd = ::open(hostPath.c_str(), flags | O_CLOEXEC, 0666);
    if (fd >= 0 || errno == EINTR) {
      if (fd >= 0) break;
      continue;
    }
    // Out of descriptors: the spare is for exactly this.
    if (!spareGiven && OutOfDescriptors(errno) && ReleaseSpareDescriptor()) {
      spareGiven = true;
      continue;
    }
    break;
  }
  return fd;
}

// A file closed: the spare, if it went to an open, is taken back.
int CloseHost(int fd) {
  const int r = ::close(fd);
  TakeBackSpareDescriptor();
  return r;
}

bool Missing(int err) { return err == ENOENT || err == ENOTDIR; }

// Opens a DOS path; a directory is refused as DOS refuses it.
//
// The directories come from the run's cache. A file only opened is tried
// under its DOS spelling first, which is the name the lookup gives whenever
// that name is there; only when it is missing is the directory searched for
// another case of it. A name made by the open is looked up first, so that it
// never makes a second case of an existing name. When an open through a
// remembered directory finds nothing, the cache is forgotten and the path
// mapped afresh: a directory another process removed or renamed costs a
// second try, never a wrong answer.
//
// A rewrite (replace set) opens the file that will replace the one found,
// see OpenReplacement; newToo says whether a missing file is made aside too.
int OpenFound(const std::string& hostPath, int flags, Replacement* replace, bool newToo) {
  if (replace) {
    const int fd = OpenReplacement(hostPath, newToo, *replace);
    if (fd >= 0) return fd;
  }
  return OpenHost(hostPath, flags);
}

uint16_t OpenMapped(std::string_view dosPath, int flags, int& fd, std::string& hostPath, Replacement* replace,
                    bool newToo) {
  fd = -1;
  if (dosPath.empty()) return kErrFileNotFound;
  PathCache& cache = MachinePathCache();
  std::string tried;
  int err = 0;
  bool inDirectory = false;  // the last path tried is in a directory that is there
  for (int attempt = (flags & O_CREAT) ? 1 : 0; attempt < 3; ++attempt) {
    MapOptions o;
    o.cache = &cache;
    o.lookUpLast = attempt > 0;
    if (attempt == 2) cache.Clear();
    if (!MapPath(dosPath, hostPath, o)) return kErrPathNotFound;
    if (hostPath != tried || attempt == 0) {
      fd = OpenFound(hostPath, flags, replace, newToo);
      err = errno;
      tried = hostPath;
    }
    if (fd >= 0 || !Missing(err)) break;
    // Missing in a directory that is there: the answer a fresh lookup gives too.
    if (attempt == 1) {
      inDirectory = err == ENOENT && IsDirectory(HostParent(hostPath));
      if (inDirectory || !o.usedCache) break;
    }
  }
  if (fd < 0) {
    errno = err;
    return inDirectory ? kErrFileNotFound : OpenError(err, hostPath);
  }
  if (flags & O_CREAT) cache.ForgetIn(HostParent(hostPath));
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    if (replace) FinishReplacement(*replace, false);
    CloseHost(fd);
    fd = -1;
    errno = EISDIR;
    return kErrAccessDenied;
  }
  return 0;
}

uint16_t Open(std::string_view dosPath, int flags, int& fd, std::string& hostPath, Replacement* replace = nullptr,
              bool newToo = false) {
  hostPath.clear();
  uint16_t err = OpenMapped(dosPath, flags, fd, hostPath, replace, newToo);
  ReportFileEvent({"open", dosPath, hostPath, err, err ? errno : 0});
  return err;
}

uint16_t Reported(const char* what, const std::string& hostPath, uint16_t err, int hostErrno) {
  if (err) ReportFileEvent({what, {}, hostPath, err, hostErrno});
  return err;
}

// Writes all of it; false with errno set when it cannot (a write that
// stops short, as at a full disk or the file-size limit, sets ENOSPC when
// the system gives no reason).
bool WriteAll(int fd, const uint8_t* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (w == 0) {
      errno = ENOSPC;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Reads up to n bytes, as many as there are; -1 on an error.
ssize_t ReadFull(int fd, uint8_t* p, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, p + got, n - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

}  // namespace

// Record files.

namespace {
uint16_t OpenRecords(RecordFile& f, std::string_view dosPath, uint16_t recordSize, int flags, bool replace) {
  if (f.fd >= 0) Close(f);
  if (recordSize == 0) return kErrInvalidHandle;
  std::string host;
  int fd;
  Replacement r;
  if (uint16_t err = Open(dosPath, flags, fd, host, replace ? &r : nullptr, true)) return err;
  f.fd = fd;
  f.recordSize = recordSize;
  f.hostPath = std::move(host);
  f.replacement = std::move(r);
  f.writeFailed = false;
  return 0;
}
}  // namespace

uint16_t Reset(RecordFile& f, std::string_view dosPath, uint16_t recordSize) {
  return OpenRecords(f, dosPath, recordSize, O_RDONLY, false);
}

uint16_t Rewrite(RecordFile& f, std::string_view dosPath, uint16_t recordSize) {
  return OpenRecords(f, dosPath, recordSize, O_RDWR | O_CREAT | O_TRUNC, true);
}

uint16_t ReadRecord(RecordFile& f, void* record) {
  if (f.fd < 0) return kErrFileNotOpen;
  ssize_t got = ReadFull(f.fd, static_cast<uint8_t*>(record), f.recordSize);
  if (got == f.recordSize) return 0;
  if (got < 0) return Reported("read", f.hostPath, errno == EBADF ? kErrNotOpenForInput : kErrDiskRead, errno);
  // A short record is not read: the position goes back to its start.
  lseek(f.fd, -static_cast<off_t>(got), SEEK_CUR);
  return Reported("read", f.hostPath, kErrDiskRead, 0);
}

uint16_t ReadRecords(RecordFile& f, void* records, uint16_t count, uint16_t& got) {
  got = 0;
  if (f.fd < 0) return kErrFileNotOpen;
  const std::size_t want = static_cast<std::size_t>(count) * f.recordSize;
  ssize_t n = ReadFull(f.fd, static_cast<uint8_t*>(records), want);
  if (n < 0) return Reported("read", f.hostPath, errno == EBADF ? kErrNotOpenForInput : kErrDiskRead, errno);
  const std::size_t whole = static_cast<std::size_t>(n) / f.recordSize;
  const std::size_t part = static_cast<std::size_t>(n) % f.recordSize;
  if (part) lseek(f.fd, -static_cast<off_t>(part), SEEK_CUR);
  got = static_cast<uint16_t>(whole);
  return 0;
}

uint16_t WriteRecord(RecordFile& f, const void* record) {
  if (f.fd < 0) return kErrFileNotOpen;
  off_t start = lseek(f.fd, 0, SEEK_CUR);
  struct stat st;
  off_t sizeBefore = fstat(f.fd, &st) == 0 ? st.st_size : -1;
  if (WriteAll(f.fd, static_cast<const uint8_t*>(record), f.recordSize)) return 0;
  int err = errno;
  f.writeFailed = true;
  // A part of a record that reached the end of the file is taken back, so
  // that the file holds whole records only.
  if (start >= 0 && sizeBefore >= 0 && start >= sizeBefore) {
    if (ftruncate(f.fd, start) != 0) { /* the error below is reported either way */ }
  }
  if (start >= 0) lseek(f.fd, start, SEEK_SET);
  return Reported("write", f.hostPath, WriteError(err), err);
}

uint16_t Seek(RecordFile& f, int32_t recordNumber) {
  if (f.fd < 0) return kErrFileNotOpen;
  if (recordNumber < 0) return kErrDiskRead;
  off_t at = static_cast<off_t>(recordNumber) * f.recordSize;
  if (lseek(f.fd, at, SEEK_SET) < 0) return kErrDiskRead;
  return 0;
}

uint16_t FileSize(RecordFile& f, int32_t& records) {
  records = 0;
  if (f.fd < 0) return kErrFileNotOpen;
  struct stat st;
  if (fstat(f.fd, &st) != 0) return kErrDiskRead;
  off_t n = st.st_size / f.recordSize;
  records = n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
  return 0;
}

namespace {
// The replacement takes the old file's place, unless a write to it failed.
uint16_t Finish(Replacement& r, bool failed, const std::string& hostPath, uint16_t err) {
  if (r.temp.empty()) return err;
  if (!FinishReplacement(r, !failed && !err) && !err) err = Reported("write", hostPath, kErrDiskWrite, errno);
  return err;
}
}  // namespace

uint16_t Close(RecordFile& f) {
  if (f.fd < 0) return kErrFileNotOpen;
  int r = CloseHost(f.fd);
  f.fd = -1;
  // A close that fails after an interrupted call has still released the handle.
  const uint16_t err = r != 0 && errno != EINTR ? kErrDiskWrite : 0;
  return Finish(f.replacement, f.writeFailed, f.hostPath, err);
}

// Text files.

namespace {

void Forget(TextFile& f) {
  f.fd = -1;
  f.output = false;
  f.buffer.reset();
  f.pos = f.end = 0;
  f.atEof = false;
  f.pendingError = 0;
  f.lineStart = f.writtenTo = -1;
  f.dropLine = false;
  f.replacement = Replacement{};
  f.writeFailed = false;
}

// The file's end as the next write of ours will find it.
void StartLines(TextFile& f, int64_t at) { f.lineStart = f.writtenTo = at; }

// After a write of n bytes from p: where it ended, and where the line now
// being written began. A write that did not start where ours ended had
// another writer before it: the start of the line is then not known.
void Wrote(TextFile& f, const uint8_t* p, std::size_t n) {
  const off_t end = lseek(f.fd, 0, SEEK_CUR);
  if (end < 0 || f.writtenTo < 0) {
    f.lineStart = f.writtenTo = -1;
    return;
  }
  const int64_t start = end - static_cast<off_t>(n);
  if (start != f.writtenTo) f.lineStart = -1;
  f.writtenTo = end;
  if (const void* lf = memrchr(p, kLf, n)) f.lineStart = start + (static_cast<const uint8_t*>(lf) - p) + 1;
}

// A write stopped short: the part of the line it wrote goes, where nothing
// but ours came after the line's start.
void TakeBackLine(TextFile& f) {
  struct stat st;
  if (f.lineStart < 0 || f.lineStart >= f.writtenTo || fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size != f.writtenTo)
    return;
  if (ftruncate(f.fd, f.lineStart) == 0 && lseek(f.fd, f.lineStart, SEEK_SET) >= 0) f.writtenTo = f.lineStart;
}

uint16_t Flush(TextFile& f) {
  if (f.pos == 0) return 0;
  const uint8_t* p = f.buffer.get();
  std::size_t n = f.pos;
  // What could not be written is lost, as a DOS run time loses it; the
  // operation that met the failure reports it.
  f.pos = 0;
  if (f.dropLine) {
    const void* lf = std::memchr(p, kLf, n);
    if (!lf) return 0;
    f.dropLine = false;
    n -= static_cast<std::size_t>(static_cast<const uint8_t*>(lf) + 1 - p);
    p = static_cast<const uint8_t*>(lf) + 1;
  }
  int err = 0;
  while (n > 0) {
    const ssize_t w = ::write(f.fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // A write that stops short with no reason is the disk filling up.
      err = w < 0 ? errno : ENOSPC;
      break;
    }
    Wrote(f, p, static_cast<std::size_t>(w));
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  if (n == 0) return 0;
  f.writeFailed = true;
  TakeBackLine(f);
  // The text the program writes next goes on with the line lost here.
  f.dropLine = p[n - 1] != kLf;
  return Reported("write", f.hostPath, WriteError(err), err);
}

namespace {
// A file read as text is taken from the host a few kilobytes at a time,
// whatever its run-time buffer: a megabyte display file in 128-byte reads
// is eight thousand system calls. What the program reads is the same; only
// a file changed while it is read may show the change a little later.
constexpr std::size_t kHostReadAhead = 16384;

std::size_t HostBufferSize(const TextFile& f) {
  return f.output ? f.bufferSize : std::max(f.bufferSize, kHostReadAhead);
}

}  // namespace

uint16_t OpenText(TextFile& f, std::string_view dosPath, int flags, bool output) {
  if (f.fd >= 0) {
    if (uint16_t err = CloseText(f)) return err;
  }
  std::string host;
  int fd;
  Replacement r;
  if (uint16_t err = Open(dosPath, flags, fd, host, (flags & O_TRUNC) ? &r : nullptr, false)) return err;
  Forget(f);
  f.replacement = std::move(r);
  f.fd = fd;
  f.output = output;
  f.hostPath = std::move(host);
  if (f.bufferSize == 0) f.bufferSize = 1;
  f.buffer.reset(new uint8_t[HostBufferSize(f)]);
  if (output) {
    struct stat st;
    if (flags & O_APPEND)
      StartLines(f, fstat(fd, &st) == 0 ? st.st_size : -1);
    else
      StartLines(f, lseek(fd, 0, SEEK_CUR));
  }
  return 0;
}

// The next byte without taking it, -1 at the end of the file. A read error
// gives -1 too, with err set.
int Peek(TextFile& f, uint16_t& err) {
  err = 0;
  if (f.pos < f.end) return f.buffer[f.pos];
  if (f.atEof) return -1;
  ssize_t r;
  do {
    r = ::read(f.fd, f.buffer.get(), HostBufferSize(f));
  } while (r < 0 && errno == EINTR);
  f.pos = 0;
  if (r < 0) {
    f.end = 0;
    err = Reported("read", f.hostPath, kErrDiskRead, errno);
    return -1;
  }
  f.end = static_cast<std::size_t>(r);
  if (r == 0) {
    f.atEof = true;
    return -1;
  }
  return f.buffer[0];
}

uint16_t CheckInput(TextFile& f) {
  if (f.fd < 0) return kErrFileNotOpen;
  if (f.output) return kErrNotOpenForInput;
  if (f.pendingError) {
    uint16_t err = f.pendingError;
    f.pendingError = 0;
    return err;
  }
  return 0;
}

uint16_t CheckOutput(TextFile& f) {
  if (f.fd < 0) return kErrFileNotOpen;
  if (!f.output) return kErrNotOpenForOutput;
  return 0;
}

}  // namespace

TextFile::~TextFile() {
  if (fd >= 0) CloseHost(fd);
  FinishReplacement(replacement, false);
}

TextFile::TextFile(TextFile&& other) noexcept
    : fd(other.fd),
      output(other.output),
      hostPath(std::move(other.hostPath)),
      bufferSize(other.bufferSize),
      buffer(std::move(other.buffer)),
      pos(other.pos),
      end(other.end),
      atEof(other.atEof),
      pendingError(other.pendingError),
      lineStart(other.lineStart),
      writtenTo(other.writtenTo),
      dropLine(other.dropLine),
      replacement(std::move(other.replacement)),
      writeFailed(other.writeFailed) {
  other.fd = -1;
  other.replacement = Replacement{};
}

TextFile& TextFile::operator=(TextFile&& other) noexcept {
  if (this != &other) {
    if (fd >= 0) CloseHost(fd);
    FinishReplacement(replacement, false);
    fd = other.fd;
    output = other.output;
    hostPath = std::move(other.hostPath);
    bufferSize = other.bufferSize;
    buffer = std::move(other.buffer);
    pos = other.pos;
    end = other.end;
    atEof = other.atEof;
    pendingError = other.pendingError;
    lineStart = other.lineStart;
    writtenTo = other.writtenTo;
    dropLine = other.dropLine;
    replacement = std::move(other.replacement);
    writeFailed = other.writeFailed;
    other.fd = -1;
    other.replacement = Replacement{};
  }
  return *this;
}

void SetTextBuf(TextFile& f, std::size_t bytes) { f.bufferSize = bytes ? bytes : 1; }

uint16_t ResetText(TextFile& f, std::string_view dosPath) { return OpenText(f, dosPath, O_RDONLY, false); }

uint16_t RewriteText(TextFile& f, std::string_view dosPath) {
  return OpenText(f, dosPath, O_WRONLY | O_CREAT | O_TRUNC, true);
}

uint16_t AppendText(TextFile& f, std::string_view dosPath) {
  uint16_t openErr = OpenText(f, dosPath, O_RDWR | O_APPEND, true);
  // A file we may write but not read is still appended to, unchecked.
  if (openErr == kErrAccessDenied && OpenText(f, dosPath, O_WRONLY | O_APPEND, true) == 0) return 0;
  if (openErr) return openErr;
  // Text after a Ctrl-Z would never be read: the appended text replaces a
  // Ctrl-Z in the file's last 128 bytes, as DOS run times do.
  struct stat st;
  if (fstat(f.fd, &st) == 0 && st.st_size > 0) {
    off_t from = st.st_size > 128 ? st.st_size - 128 : 0;
    uint8_t tail[128];
    ssize_t got = pread(f.fd, tail, static_cast<std::size_t>(st.st_size - from), from);
    for (ssize_t i = 0; i < got; ++i) {
      if (tail[i] == kCtrlZ) {
        if (ftruncate(f.fd, from + i) != 0) {
          Forget(f);
          return kErrDiskWrite;
        }
        StartLines(f, from + i);
        break;
      }
    }
  }
  return 0;
}

uint16_t ReadLine(TextFile& f, std::string& line, std::size_t maxLen) {
  line.clear();
  if (uint16_t err = CheckInput(f)) return err;
  uint16_t err;
  for (;;) {
    int c = Peek(f, err);
    if (err) return err;
    if (c < 0 || c == kCtrlZ) return 0;
    if (c == kCr) {
      ++f.pos;
      if (Peek(f, err) == kLf) ++f.pos;
      return err;
    }
    // The run of text up to the next line end in the buffer, in one step.
    const uint8_t* from = f.buffer.get() + f.pos;
    const uint8_t* to = f.buffer.get() + f.end;
    const uint8_t* stop = std::find_if(from, to, [](uint8_t b) { return b == kCr || b == kCtrlZ; });
    std::size_t n = static_cast<std::size_t>(stop - from);
    if (line.size() < maxLen) line.append(reinterpret_cast<const char*>(from), std::min(n, maxLen - line.size()));
    f.pos += n;
  }
}

uint16_t ReadChar(TextFile& f, uint8_t& ch) {
  ch = kCtrlZ;
  if (uint16_t err = CheckInput(f)) return err;
  uint16_t err;
  int c = Peek(f, err);
  if (err) return err;
  if (c < 0 || c == kCtrlZ) return 0;  // the end mark stays for the next read
  ++f.pos;
  ch = static_cast<uint8_t>(c);
  return 0;
}

namespace {
// The next byte for Eoln and Eof; a read error is kept for the next read.
int Next(TextFile& f) {
  if (f.fd < 0 || f.output || f.pendingError) return -1;
  uint16_t err;
  int c = Peek(f, err);
  if (err) f.pendingError = err;
  return c;
}
}  // namespace

bool Eoln(TextFile& f) {
  int c = Next(f);
  return c < 0 || c == kCr || c == kCtrlZ;
}

bool Eof(TextFile& f) {
  int c = Next(f);
  return c < 0 || c == kCtrlZ;
}

uint16_t WriteText(TextFile& f, std::string_view text) {
  if (uint16_t err = CheckOutput(f)) return err;
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  std::size_t n = text.size();
  while (n > 0) {
    std::size_t room = f.bufferSize - f.pos;
    std::size_t k = std::min(room, n);
    std::memcpy(f.buffer.get() + f.pos, p, k);
    f.pos += k;
    p += k;
    n -= k;
    if (f.pos == f.bufferSize) {
      if (uint16_t err = Flush(f)) return err;
    }
  }
  return 0;
}

uint16_t WriteLine(TextFile& f, std::string_view text) {
  if (uint16_t err = WriteText(f, text)) return err;
  return WriteText(f, "\r\n");
}

uint16_t CloseText(TextFile& f) {
  if (f.fd < 0) return kErrFileNotOpen;
  uint16_t err = f.output ? Flush(f) : 0;
  int r = CloseHost(f.fd);
  if (!err && r != 0 && errno != EINTR) err = f.output ? kErrDiskWrite : 0;
  err = Finish(f.replacement, f.writeFailed, f.hostPath, err);
  Forget(f);
  return err;
}

}  // namespace pc
