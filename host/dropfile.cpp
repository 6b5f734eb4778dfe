/*
 * Turns the drop file a board leaves for the door into a DropFile. ReadDropFile loads the bytes
 * and hands them to ParseDropFile, which splits them into lines, settles the kind and calls the
 * one reader for that form. The readers pick fields by line number through Fields, so a blank line
 * in the middle of the text has to keep its place. A reader that refuses a line writes an error
 * naming it, and ParseDropFile puts the form's name in front.
 */
#include "host/dropfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

namespace host {

namespace {

std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

// The result is a view into the caller's text, so that text must outlive it.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Lines as boards end them: LF or CR LF (a lone CR too), trailing blanks gone.
std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(Trim(text.substr(at, end - at)));
    at = end;
    if (at < text.size() && text[at] == '\r') ++at;
    if (at < text.size() && text[at] == '\n') ++at;
  }
  // A last line of nothing but blanks is the file's end, not a field.
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// A number with the blanks some boards put in it; false when it is none.
bool Number(std::string_view s, long& value) {
  std::string digits;
  for (char c : s)
    if (c != ' ' && c != '\t') digits += c;
  bool negative = false;
  std::size_t i = 0;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) negative = digits[i++] == '-';
  // Refuses an empty text and a lone sign. The limit of nine digits keeps the sum below
  // 1000000000, which fits even a 32-bit long. "38 400" has become "38400" by now and passes.
  if (i == digits.size() || digits.size() - i > 9) return false;
  long v = 0;
  for (; i < digits.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(digits[i]))) return false;
    v = v * 10 + (digits[i] - '0');
  }
  // Set only on success, so a caller's starting value survives a text that is no number.
  value = negative ? -v : v;
  return true;
}

// The leading digits of "2400 BAUD,N,8,1" or "38400".
long LeadingNumber(std::string_view s) {
  // Stops at the first character that is no digit and after nine digits at most; a text without
  // leading digits gives 0.
  long v = 0;
  for (std::size_t i = 0; i < s.size() && i < 9 && std::isdigit(static_cast<unsigned char>(s[i])); ++i)
    v = v * 10 + (s[i] - '0');
  return v;
}

// "COM1:", "COM1", "com0": the port number; -1 when the text is not a port.
int ComPort(std::string_view s) {
  std::string u = Upper(Trim(s));
  if (!u.empty() && u.back() == ':') u.pop_back();
  long n = 0;
  // At least one character must follow "COM", and the port must be 0 to 99. "com1:" is "COM1" by
  // now and gives 1; "COM" alone gives -1.
  if (u.size() < 4 || u.compare(0, 3, "COM") != 0 || !Number(std::string_view(u).substr(3), n) || n < 0 || n > 99)
    return -1;
  return static_cast<int>(n);
}

// The file's lines, numbered from 1 as the forms count them. A missing line reads as an empty
// text, so the readers can ask for lines that an older, shorter form lacks.
class Fields {
 public:
  explicit Fields(std::vector<std::string> lines) : lines_(std::move(lines)) {}
  bool Has(int line) const { return line >= 1 && line <= static_cast<int>(lines_.size()); }
  std::string Text(int line) const { return Has(line) ? lines_[static_cast<std::size_t>(line - 1)] : std::string(); }
  // -1 when the line is missing, empty or not a number.
  int Int(int line) const {
    long v = 0;
    // A negative number also comes back as -1, the same as a missing line.
    return Has(line) && Number(Text(line), v) && v >= 0 && v <= 1000000000 ? static_cast<int>(v) : -1;
  }
  int Count() const { return static_cast<int>(lines_.size()); }

 private:
  std::vector<std::string> lines_;
};

std::string LineWords(int line, const char* what) {
  return "line " + std::to_string(line) + " (" + what + ")";
}

// The node line: missing or empty is no node; anything else must be one.
bool NodeLine(const Fields& f, int line, DropFile& out, std::string& error) {
  if (!f.Has(line) || f.Text(line).empty()) return true;
  long n = 0;
  if (!Number(f.Text(line), n) || n < 1 || n > kMaxNodeNumber) {
    error = LineWords(line, "node number") + " is \"" + f.Text(line) + "\": it takes a node of 1 to " +
            std::to_string(kMaxNodeNumber);
    return false;
  }
  out.node = static_cast<int>(n);
  return true;
}

bool ReadDoor32(const Fields& f, DropFile& out, std::string& error) {
  long comm = -1;
  if (!Number(f.Text(1), comm) || comm < 0 || comm > 2) {
    error = LineWords(1, "comm type") + " is \"" + f.Text(1) + "\": a DOOR32.SYS has 0 (local), 1 (serial) or 2 (telnet)";
    return false;
  }
  out.comm = comm == 0 ? DropFile::kLocal : comm == 1 ? DropFile::kSerial : DropFile::kSocket;
  long handle = -1;
  // The handle is taken whatever the comm type, and a negative one too; handleGiven tells a -1
  // written in the file from no number at all.
  if (f.Has(2) && Number(f.Text(2), handle)) {
    out.handle = static_cast<int>(handle);
    out.handleGiven = true;
  }
  // This form's lines give no port number, and 0 would mean local, so a serial caller gets port 1.
  if (out.comm == DropFile::kSerial) out.comPort = 1;
  if (f.Int(3) > 0) out.speed = f.Int(3);
  out.software = f.Text(4);
  out.realName = f.Text(6);
  out.name = f.Text(7).empty() ? out.realName : f.Text(7);
  out.security = f.Int(8);
  out.minutesLeft = f.Int(9);
  // A value of 1 or more becomes 1; a missing or unreadable line leaves ansi at -1, not given.
  if (const int e = f.Int(10); e >= 0) out.ansi = e >= 1;
  return NodeLine(f, 11, out, error);
}

bool ReadDoorSys(const Fields& f, DropFile& out, std::string& error) {
  const int port = ComPort(f.Text(1));
  if (port < 0) {
    error = LineWords(1, "comm port") + " is \"" + f.Text(1) + "\": a DOOR.SYS has COM0: (local) or COM1: and on";
    return false;
  }
  if (f.Int(2) > 0) out.speed = f.Int(2);
  out.comPort = port;
  out.comm = port == 0 ? DropFile::kLocal : DropFile::kSerial;
  out.realName = f.Text(10);
  out.location = f.Text(11);
  // Line 14 is the caller's password: never read.
  out.security = f.Int(15);
  out.timesOn = f.Int(16);
  out.minutesLeft = f.Int(19);
  if (out.minutesLeft < 0 && f.Int(18) >= 0) out.minutesLeft = f.Int(18) / 60;
  // "GR" in any letter case is 1, any other text is 0, and an empty line leaves -1.
  if (f.Has(20) && !f.Text(20).empty()) out.ansi = Upper(f.Text(20)) == "GR";
  out.screenLength = f.Int(21);
  out.name = f.Text(36).empty() ? out.realName : f.Text(36);
  return NodeLine(f, 4, out, error);
}

bool ReadDorInfo(const Fields& f, std::string_view fileName, DropFile& out, std::string& error) {
  if (f.Has(4)) {
    const int port = ComPort(f.Text(4));
    if (port < 0) {
      error = LineWords(4, "comm port") + " is \"" + f.Text(4) + "\": a DORINFO.DEF has COM0 (local) or COM1 and on";
      return false;
    }
    out.comPort = port;
    out.comm = port == 0 ? DropFile::kLocal : DropFile::kSerial;
  }
  out.speed = LeadingNumber(f.Text(5));
  std::string name = f.Text(7);
  if (!f.Text(8).empty()) name += (name.empty() ? "" : " ") + f.Text(8);
  out.name = out.realName = name;
  out.location = f.Text(9);
  if (const int g = f.Int(10); g >= 0) out.ansi = g >= 1;
  out.security = f.Int(11);
  out.minutesLeft = f.Int(12);
  // DORINFO<n>.DEF: n is the node.
  const std::string upper = Upper(fileName);
  // Position 7 is just past "DORINFO", and only a digit right there counts. DORINFO12.DEF gives
  // node 12; DORINFO.DEF leaves node 0, none named.
  const std::size_t digits = upper.find_first_of("0123456789", 7);
  if (digits == 7) out.node = static_cast<int>(LeadingNumber(std::string_view(upper).substr(7)));
  if (out.node > kMaxNodeNumber) {
    error = "the file's name gives node " + std::to_string(out.node) + ": it takes a node of 1 to " +
            std::to_string(kMaxNodeNumber);
    return false;
  }
  return true;
}

std::string BaseName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

const char* DropKindName(DropKind kind) {
  switch (kind) {
    case DropKind::kDoor32: return "DOOR32.SYS";
    case DropKind::kDoorSys: return "DOOR.SYS";
    case DropKind::kDorInfo: return "DORINFO.DEF";
  }
  return "";
}

bool ParseDropFile(std::string_view text, std::string_view fileName, DropFile& out, std::string& error) {
  // Cleared first, so nothing from an earlier parse remains. After a failure it may hold the
  // fields read up to the refused line.
  out = DropFile{};
  Fields f(Lines(text));
  if (f.Count() == 0) {
    error = "the drop file is empty";
    return false;
  }
  const std::string base = Upper(BaseName(fileName));
  // DOOR32 must be tried before DOOR, since DOOR32.SYS begins with both. The first line decides
  // only when no name matches.
  if (base.rfind("DOOR32", 0) == 0) out.kind = DropKind::kDoor32;
  else if (base.rfind("DORINFO", 0) == 0) out.kind = DropKind::kDorInfo;
  else if (base.rfind("DOOR", 0) == 0) out.kind = DropKind::kDoorSys;
  else if (ComPort(f.Text(1)) >= 0) out.kind = DropKind::kDoorSys;
  else if (f.Text(1).size() == 1 && f.Text(1)[0] >= '0' && f.Text(1)[0] <= '2') out.kind = DropKind::kDoor32;
  else {
    error = "not a drop file the door reads: its name is not DOOR32.SYS, DOOR.SYS or DORINFOn.DEF, and its first "
            "line is neither a comm type nor a COM port";
    return false;
  }
  bool ok = false;
  switch (out.kind) {
    case DropKind::kDoor32: ok = ReadDoor32(f, out, error); break;
    case DropKind::kDoorSys: ok = ReadDoorSys(f, out, error); break;
    case DropKind::kDorInfo: ok = ReadDorInfo(f, base, out, error); break;
  }
  if (!ok) error = std::string("as a ") + DropKindName(out.kind) + ", " + error;
  return ok;
}

bool ReadDropFile(const std::string& path, DropFile& out, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot be read: " + std::string(std::strerror(errno));
    return false;
  }
  std::string text;
  char buf[4096];
  // A drop file is some hundred bytes; a file far larger is not one.
  while (text.size() < 65536) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The message is built before the close, which could change errno.
      error = "cannot be read: " + std::string(std::strerror(errno));
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ParseDropFile(text, path, out, error);
}

}  // namespace host
