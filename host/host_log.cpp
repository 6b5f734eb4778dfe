#include "host/host_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include "pc/path_map.h"
#include "pc/uart8250.h"

namespace host {

namespace {

struct Category {
  const char* word;
  TraceCategory category;
};
// A category needs a row here to be logged at all: HostTrace emits from inside its search of this
// table, and ParseTraceCategories takes its words from it.
constexpr Category kCategories[] = {{"line", TraceCategory::kLine},
                                    {"telnet", TraceCategory::kTelnet},
                                    {"uart", TraceCategory::kUart},
                                    {"files", TraceCategory::kFiles},
                                    {"keys", TraceCategory::kKeys}};

// The enumerator's value is the bit number: kFiles is 3, so its mask is 8.
unsigned Bit(TraceCategory c) { return 1u << static_cast<unsigned>(c); }

struct LogState {
  std::mutex mutex;
  int fd = -1;
  bool toStderr = true;
  bool holdStderr = false;
  // Standard error is the journal's stream, which stamps each line with the
  // time and the program already.
  bool journal = false;
  std::vector<std::string> held;
  // The last write to the file or to standard error stopped inside a line.
  bool fileBroken = false;
  bool stderrBroken = false;
  int node = 0;
  std::atomic<unsigned> trace{0};  // read without the lock: a trace point that is off costs a load
  // The host paths of open files, for the DOS name of a failed read or write.
  std::map<std::string, std::string> dosNames;
  // The last failed file operation, put in words only when asked for: a
  // missing file the door looks for and goes on without is common.
  struct Failure {
    bool any = false;
    const char* what = "";
    std::string dosName, hostPath;
    uint16_t error = 0;
    int hostErrno = 0;
  } lastFailure;
};

// JOURNAL_STREAM holds "device:inode" of the stream systemd connected to
// standard error; a descriptor put in its place since (a redirection in a
// script) is not the journal.
bool StderrIsJournal() {
  const char* v = std::getenv("JOURNAL_STREAM");
  if (v == nullptr) return false;
  std::string_view text(v);
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  unsigned long long dev = 0, ino = 0;
  auto d = std::from_chars(text.data(), text.data() + colon, dev);
  auto i = std::from_chars(text.data() + colon + 1, text.data() + text.size(), ino);
  if (d.ec != std::errc() || d.ptr != text.data() + colon || i.ec != std::errc() ||
      i.ptr != text.data() + text.size())
    return false;
  struct stat err;
  return fstat(2, &err) == 0 && err.st_dev == dev && err.st_ino == ino;
}

LogState& State() {
  static LogState* s = [] {
    auto* state = new LogState;  // lives to the last line of the process
    state->journal = StderrIsJournal();
    return state;
  }();
  return *s;
}

// Writes the line; what is written of it when the write stops short (a full
// disk, the file-size limit) decides whether the stream now ends inside a
// line, which the next line then finishes with a line end of its own first.
void WriteWhole(int fd, const std::string& line, bool& broken) {
  const char* p = line.data();
  std::size_t n = line.size();
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  if (p != line.data()) broken = p[-1] != '\n';
}

// The log file ends inside a line: another process's line cut short, or ours.
bool EndsInsideALine(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return false;
  char last = '\n';
  return pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n';
}

void WriteLine(int fd, const std::string& line, bool& broken, bool shared) {
  if (broken || (shared && EndsInsideALine(fd)))
    WriteWhole(fd, "\n" + line, broken);
  else
    WriteWhole(fd, line, broken);
}

// YYYY-MM-DD HH:MM:SS in local time, as strftime's %Y-%m-%d %H:%M:%S; put
// together here, which keeps the locale's formatting out of every start.
std::string Stamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  // The year gets at most 12 of the 32 bytes and the five fields after it take three each, 15 in
  // all, so the buffer suffices. tm_year counts from 1900.
  char* p = std::to_chars(buf, buf + 12, tm.tm_year + 1900).ptr;
  // Writes exactly two digits, so v must be 0 to 99: '-' and 7 give "-07".
  auto two = [&p](char sep, int v) {
    *p++ = sep;
    *p++ = static_cast<char>('0' + v / 10);
    *p++ = static_cast<char>('0' + v % 10);
  };
  // tm_mon counts from 0, unlike tm_mday.
  two('-', tm.tm_mon + 1);
  two('-', tm.tm_mday);
  two(' ', tm.tm_hour);
  two(':', tm.tm_min);
  two(':', tm.tm_sec);
  return std::string(buf, p);
}

void Emit(LogState& s, const std::string& text, bool urgent = false) {
  const std::string said =
      (s.node > 0 ? "node " + std::to_string(s.node) + ": " : std::string()) + LogVisible(text) + "\n";
  const std::string line = Stamp() + " morvante[" + std::to_string(getpid()) + "]" + (s.node > 0 ? " " : ": ") + said;
  // Other nodes append to the same file.
  if (s.fd >= 0) WriteLine(s.fd, line, s.fileBroken, true);
  if (!s.toStderr) return;
  // The journal stamps the line and names the program; "<4>" gives a
  // warning its priority (journalctl -p warning).
  const std::string out = !s.journal ? line : text.starts_with("warning: ") ? "<4>" + said : said;
  if (!s.holdStderr)
    WriteLine(2, out, s.stderrBroken, false);
  else if (urgent)
    s.held.push_back(out);
}

// Builds one of three sentences. A drive without a host path gives "open D:\X.DAT: drive D: is not
// mapped ...", error 0 ends in ": ok", and other errors give the DOS code with its text, followed
// by the host's errno text when there is one.
std::string Describe(const char* what, std::string_view hostPath, uint16_t error, int hostErrno,
                     const std::string& dosName) {
  std::string text = std::string(what) + " ";
  text += dosName.empty() ? "(no DOS name)" : dosName;
  const bool hasDrive = dosName.size() >= 2 && dosName[1] == ':';
  if (hostPath.empty() && hasDrive && error != 0) {
    char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(dosName[0])));
    return text + ": drive " + letter + ": is not mapped to a host directory (set DOOR_DRIVE_" + letter + ")";
  }
  if (!hostPath.empty()) text += " as " + std::string(hostPath);
  if (error == 0) return text + ": ok";
  text += ": DOS error " + std::to_string(error) + " (" + DosErrorText(error) + ")";
  if (hostErrno != 0) text += ", host: " + std::string(std::strerror(hostErrno));
  return text;
}

// Events without a DOS path take their name from dosNames, which successful opens fill under the
// same host path.
void OnFileEvent(const pc::FileEvent& e) {
  LogState& s = State();
  std::string dosName(e.dosPath);
  bool trace;
  std::string line;
  // A file that is there but cannot be opened is the host's doing
  // (permissions, a directory in its place), whatever the door makes of it.
  const bool warn = e.error == 5 && std::strcmp(e.what, "open") == 0;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (dosName.empty()) {
      auto it = s.dosNames.find(std::string(e.hostPath));
      if (it != s.dosNames.end()) dosName = it->second;
    } else if (e.error == 0 && std::strcmp(e.what, "open") == 0) {
      // Closing a file does not remove its name, so the map is emptied once it holds more than
      // 256. A later failure on a file opened before that may then read "(no DOS name)".
      if (s.dosNames.size() > 256) s.dosNames.clear();
      s.dosNames[std::string(e.hostPath)] = dosName;
    }
    trace = (s.trace.load() & Bit(TraceCategory::kFiles)) != 0;
    if (e.error != 0) {
      s.lastFailure.any = true;
      s.lastFailure.what = e.what;  // a literal: "open", "find", "read", "write"
      s.lastFailure.dosName = dosName;
      s.lastFailure.hostPath.assign(e.hostPath);
      s.lastFailure.error = e.error;
      s.lastFailure.hostErrno = e.hostErrno;
    }
    // Nothing more is said unless traced or warned.
    if (!trace && !warn) return;
    line = Describe(e.what, e.hostPath, e.error, e.hostErrno, dosName);
  }
  // Both calls lock s.mutex themselves and it is not recursive, so they must stay outside the
  // block above. A denied open that is also traced gives two lines.
  if (trace) HostTrace(TraceCategory::kFiles, line);
  if (warn) HostLog("warning: " + line);
}

void OnUartWrite(uint16_t base, const char* what, unsigned value) {
  char text[96];
  std::snprintf(text, sizeof text, "UART at %X: %s %X", base, what, value);
  HostTrace(TraceCategory::kUart, text);
}

}  // namespace

// "line,files" gives 1 | 8 = 9. Empty words count as unknown, so an empty value, "line," and
// "line,,files" all fail with an empty `bad`. On failure the mask still holds the words read
// before the bad one.
bool ParseTraceCategories(const std::string& value, unsigned& mask, std::string& bad) {
  mask = 0;
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t comma = value.find(',', start);
    std::string word = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    bool known = false;
    if (word == "all") {
      for (const Category& c : kCategories) mask |= Bit(c.category);
      known = true;
    }
    for (const Category& c : kCategories) {
      if (word == c.word) {
        mask |= Bit(c.category);
        known = true;
      }
    }
    if (!known) {
      bad = word;
      return false;
    }
    // Needed to end the loop: npos + 1 wraps to 0 and the scan would start over.
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return true;
}

std::vector<std::string> TraceCategoryNames() {
  std::vector<std::string> names;
  for (const Category& c : kCategories) names.emplace_back(c.word);
  names.emplace_back("all");
  return names;
}

const char* TraceCategoryWords() {
  static const std::string words = [] {
    const std::vector<std::string> names = TraceCategoryNames();
    std::string w;
    for (std::size_t i = 0; i < names.size(); ++i) w += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    return w + ", separated by commas";
  }();
  return words.c_str();
}

bool HostLogOpen(const std::string& path, bool toStderr, std::string& error) {
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.toStderr = toStderr;
  if (path.empty()) return true;
  // Read as well where it may be, to see whether another writer left the
  // file inside a line.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  if (s.fd >= 0) ::close(s.fd);
  s.fd = fd;
  s.fileBroken = false;
  return true;
}

void HostLogHoldStderr(bool hold) {
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.holdStderr = hold;
  if (hold) return;
  for (const std::string& line : s.held) WriteLine(2, line, s.stderrBroken, false);
  s.held.clear();
}

void HostLogSetNode(int node) {
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.node = node;
}

// The UART hook is installed only while its category is on, which spares formatting a text for
// each write that HostTrace would then discard.
void HostLogSetTrace(unsigned mask) {
  State().trace = mask;
  pc::SetUartTraceHook((mask & Bit(TraceCategory::kUart)) ? &OnUartWrite : nullptr);
}

bool Tracing(TraceCategory category) { return (State().trace.load() & Bit(category)) != 0; }

void HostLog(const std::string& text) {
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  Emit(s, text);
}

void HostLogUrgent(const std::string& text) {
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  Emit(s, text, true);
}

void HostTrace(TraceCategory category, const std::string& text) {
  if (!Tracing(category)) return;
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (const Category& c : kCategories)
    if (c.category == category) Emit(s, std::string("trace ") + c.word + ": " + text);
}

namespace {
// The length of the UTF-8 sequence at p (at most n bytes), 0 when it is not
// one: a lead byte and its continuations, no overlong form, no surrogate,
// nothing above U+10FFFF.
std::size_t Utf8Length(const unsigned char* p, std::size_t n) {
  const unsigned char b = p[0];
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (n < len || p[1] < lo || p[1] > hi) return 0;
  for (std::size_t i = 2; i < len; ++i)
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  return len;
}

void AppendHex(std::string& out, unsigned char b) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\x";
  out += kHex[b >> 4];
  out += kHex[b & 15];
}
}  // namespace

std::string LogVisible(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      if (b < 0x20 || b == 0x7F)
        AppendHex(out, b);
      else
        out += static_cast<char>(b);
      ++i;
      continue;
    }
    const std::size_t len = Utf8Length(p + i, n - i);
    // U+0080..U+009F are C2 80..C2 9F: controls, CSI among them.
    if (len == 0 || (b == 0xC2 && p[i + 1] < 0xA0)) {
      for (std::size_t k = 0; k < (len ? len : 1); ++k) AppendHex(out, p[i + k]);
      i += len ? len : 1;
      continue;
    }
    out.append(text.data() + i, len);
    i += len;
  }
  return out;
}

// Quotes and backslashes are escaped too, so the text reads back in one way only: the bytes 41 22
// 0D give "A\x22\x0D". `max` counts input bytes; 50 bytes with a max of 48 end in " and 2 more".
std::string TraceBytes(const uint8_t* p, std::size_t n, std::size_t max) {
  std::string out = "\"";
  for (std::size_t i = 0; i < n && i < max; ++i) {
    if (p[i] >= 32 && p[i] < 127 && p[i] != '"' && p[i] != '\\') {
      out += static_cast<char>(p[i]);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", p[i]);
      out += hex;
    }
  }
  out += "\"";
  if (n > max) out += " and " + std::to_string(n - max) + " more";
  return out;
}

void HostLogClose() {
  // Comes before the lock below because it takes the same mutex.
  HostLogHoldStderr(false);
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.fd >= 0) ::close(s.fd);
  s.fd = -1;
}

// Compares device and inode, so a duplicate under another descriptor number is recognised.
// Negative entries are skipped, and a closed standard error matches nothing.
bool StderrIsOneOf(const int* fds, int count) {
  struct stat err;
  if (fstat(2, &err) != 0) return false;
  for (int i = 0; i < count; ++i) {
    struct stat st;
    if (fds[i] >= 0 && fstat(fds[i], &st) == 0 && st.st_dev == err.st_dev && st.st_ino == err.st_ino) return true;
  }
  return false;
}

void HostLogWatchFiles() { pc::SetFileEventHook(&OnFileEvent); }

// The lock is held while the sentence is built, since the file hook may be replacing these
// strings.
std::string LastFileFailure() {
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  const LogState::Failure& f = s.lastFailure;
  return f.any ? Describe(f.what, f.hostPath, f.error, f.hostErrno, f.dosName) : std::string();
}

std::string DosErrorText(int code) {
  switch (code) {
    case 2: return "file not found";
    case 3: return "path not found";
    case 4: return "too many open files";
    case 5: return "access denied";
    case 6: return "invalid handle";
    case 18: return "no more files";
    case 100: return "disk read error: read past the end of the file";
    case 101: return "disk write error: disk full or file too large";
    case 103: return "file not open";
    case 104: return "file not open for input";
    case 105: return "file not open for output";
    case 203: return "out of memory";
    case 204: return "invalid pointer";
    // A code outside the table still gives a text: 32 becomes "error 32".
    default: return "error " + std::to_string(code);
  }
}

}  // namespace host
