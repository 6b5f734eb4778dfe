/*
 * Holds the environment and the command line against the node's files before the door starts, and
 * adds what it finds to the SettingsReport. A caller's line that the node would not serve is an
 * error; the other findings are warnings. CheckStartup runs the checks in order: the command line
 * and the palette need no node, while the rest depends on the node's configuration record being
 * read whole. The checks that look at files share one BoardFiles, which turns DOS names into host
 * paths. The drop file's record is read on the way and handed to the log directory check, so these
 * two must keep their order.
 */
#include "host/startup_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kit/records/records.h"
#include "kit/util/helpers.h"
#include "pc/dos.h"
#include "pc/dos_find.h"
#include "pc/path_map.h"

namespace host {

namespace {

using Env = std::map<std::string, std::string>;

constexpr uint8_t kDriverFossil = 1, kDriverUart = 2;
// Slots are counted from 1 to this number; lines after the last slot are not looked at.
constexpr int kPaletteSlots = 17;
constexpr std::size_t kIniLineMax = 255;

// The board's files as the door will find them: through its drives, each
// component whatever its case.
class BoardFiles {
 public:
  BoardFiles(const Env& env, const std::string& workDir) : drives_(DrivesOf(env)), workDir_(workDir) {}

  // The host path, or empty when the drive is not mapped.
  std::string Host(const std::string& dosPath) {
    std::string host;
    pc::MapOptions o;
    // One cache serves every lookup of this object, which is why even the methods that only ask a
    // question are not const.
    o.cache = &cache_;
    return pc::MapDosPath(dosPath, drives_, workDir_, host, o) ? host : std::string();
  }
  // "C:\TAVROX\DATA\X (host /srv/bbs/TAVROX/DATA/X)".
  std::string Named(const std::string& dosPath) {
    const std::string host = Host(dosPath);
    // The first two characters, such as "D:", are taken as the drive, so this branch expects a
    // name that begins with one.
    if (host.empty()) return dosPath + " (drive " + dosPath.substr(0, 2) + " is not mapped to a host directory)";
    return dosPath + " (host " + host + ")";
  }
  // The first `most` bytes; false when the file cannot be read.
  bool Read(const std::string& dosPath, std::string& bytes, std::size_t most) {
    // True means only that the file could be opened. A shorter file, or a read that fails midway,
    // still gives true with the bytes that came, so a caller that needs a whole record must
    // compare the size as well.
    bytes.clear();
    const std::string host = Host(dosPath);
    const int fd = host.empty() ? -1 : ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // Grown as the file has it: a small file costs no large buffer.
    char chunk[16 * 1024];
    while (bytes.size() < most) {
      const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, most - bytes.size()));
      // A read interrupted by a signal is tried again; otherwise the file would seem to end there
      // and a whole record would look short.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      bytes.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
  }
  // Anything by that name counts, a directory too; Size and FoundAsNormalFile ask for a regular
  // file.
  bool Exists(const std::string& dosPath) {
    struct stat st {};
    const std::string host = Host(dosPath);
    return !host.empty() && stat(host.c_str(), &st) == 0;
  }
  // What a search for normal files finds: a hidden one it does not.
  bool FoundAsNormalFile(const std::string& dosPath) {
    // The attributes are looked up by the last component of the host path, the part after the last
    // slash.
    const std::string host = Host(dosPath);
    uint8_t attr = 0;
    struct stat st {};
    return !host.empty() && pc::HostEntryAttr(host, host.substr(host.rfind('/') + 1), attr, st) &&
           S_ISREG(st.st_mode) && pc::AttrAllows(attr, pc::kAttrArchive);
  }
  // -1 when there is no such file.
  long long Size(const std::string& dosPath) {
    struct stat st {};
    const std::string host = Host(dosPath);
    // An unmapped drive, a missing file and a directory all give -1, so callers test for a
    // negative size; an empty file gives 0.
    if (host.empty() || stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return st.st_size;
  }

 private:
  std::map<char, std::string> drives_;
  std::string workDir_;
  pc::PathCache cache_;
};

std::string Upper(const std::string& s) { return std::string(UpCaseStr(Str(s)).View()); }

// Text for the log: bytes beyond ASCII as \xHH, the way they were in the file.
std::string Quoted(std::string_view bytes) {
  std::string out = "\"";
  // The loop variable is unsigned because a negative char would be widened and print as FFFFFFEF
  // instead of EF. Control characters are escaped too, so a tab becomes \x09 and cannot disturb
  // the log line.
  for (unsigned char c : bytes) {
    if (c >= 32 && c < 127) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out + "\"";
}

// A line the node cannot use: a local node sends nothing to a port, a
// remote one serves the port of its configuration only.
void CheckLines(const Env& env, const NodeConfigRecord& node, const std::string& config, SettingsReport& r) {
  // Index 0 is COM1, hence n - 1 below. The cases are tried in order and the first that fits is
  // the only error for a line: no speed, no port driver, then the wrong port.
  const std::vector<std::string> lines = ComLinesOf(env);
  const int32_t speed = node.ComSpeed.Get();
  for (int n = 1; n <= 8; ++n) {
    const std::string& value = lines[static_cast<std::size_t>(n - 1)];
    if (value.empty()) continue;
    const std::string setting = "DOOR_COM" + std::to_string(n) + "=" + value + ": ";
    // A listener that only turns knockers away ("in local use") is what a
    // local node may well have.
    const bool turnsAway = (value + ",").find(",nowait,") != std::string::npos;
    if (speed == 0) {
      if (!turnsAway)
        r.errors.push_back(setting + "the node is a local node (ComSpeed 0 in " + config +
                           "): the door sends nothing to a port, so a caller on this line would get nothing. "
                           "Unset DOOR_COM" + std::to_string(n) + ", or give the node its ComSpeed and ComPort");
    } else if (node.ComDriver != kDriverFossil && node.ComDriver != kDriverUart) {
      r.errors.push_back(setting + "the node drives no port (ComDriver " + std::to_string(node.ComDriver) + " in " +
                         config + "; 1 is the FOSSIL driver, 2 the UART): a caller on this line would get nothing");
    } else if (node.ComPort >= 1 && node.ComPort <= 8 && node.ComPort != n) {
      // Reached only when the configured port is 1 to 8 and not this one. With ComPort 2 and
      // DOOR_COM1 set, the message points to DOOR_COM2; a ComPort outside that range gives no
      // error here.
      const std::string port = std::to_string(node.ComPort);
      r.errors.push_back(setting + "the node drives COM" + port + " (ComPort " + port + " in " + config +
                         "), not COM" + std::to_string(n) + ": the door would never hear a caller on this line. "
                         "Set DOOR_COM" + port + " instead");
    }
  }
}

// `drop` is filled only from a file that holds a whole record. In the other cases it keeps what
// the caller put in, so it must come in zeroed.
void CheckDropFile(BoardFiles& files, const NodeConfigRecord& node, const std::string& number,
                   UserSessionRecord& drop, SettingsReport& r) {
  const std::string dataDir(node.DataDir.View());
  const std::string tavdoor = dataDir + "\\TAVDOOR." + number, sxdoor = dataDir + "\\SXDOOR." + number;
  const long long record = sizeof(UserSessionRecord);
  // SXDOOR takes the place of TAVDOOR only when the configuration asks for it and a search for
  // normal files would find it; a hidden one does not count.
  const bool sx = node.ReadSxDoor && files.FoundAsNormalFile(sxdoor);
  auto shortWarning = [&](const std::string& dos, long long size) {
    r.warnings.push_back("the drop file " + files.Named(dos) + " is " + std::to_string(size) +
                         " bytes, shorter than its record of " + std::to_string(record) +
                         ": the door ends at its start with run-time error 100");
  };
  const long long size = files.Size(tavdoor);
  if (size < 0 && !sx)
    r.warnings.push_back("the drop file " + files.Named(tavdoor) +
                         " is missing: the door runs for a caller with no name and no time left, so the list "
                         "comes without page pauses and the first wait for a key ends the call as "
                         "\"Usertime expired\"");
  // The size of TAVDOOR is checked even when SXDOOR is the one whose record is read below, so both
  // files can be warned about in one run.
  if (size >= 0 && size < record) shortWarning(tavdoor, size);
  if (sx && files.Size(sxdoor) < record) shortWarning(sxdoor, files.Size(sxdoor));
  std::string bytes;
  const std::string& from = sx ? sxdoor : tavdoor;
  // The read stops at the record's size, so a longer file is accepted by its first record. The
  // size test keeps a short one from being copied in part.
  if (files.Read(from, bytes, sizeof drop) && bytes.size() == sizeof drop) std::memcpy(&drop, bytes.data(), sizeof drop);
}

bool IsColourCode(std::string_view v) {
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); };
  // The foreground digit as written: a lower-case one is no colour.
  auto fore = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
  // "@X1F" and "@x1F" pass, and so does "@Xa7" with its lower-case background; "@X1f" does not. A
  // line of fewer than four characters fails on its size.
  return v.size() == 4 && v[0] == '@' && (v[1] == 'X' || v[1] == 'x') && hex(v[2]) && fore(v[3]);
}

// The lines as the door reads them: up to CR (an LF after it skipped),
// the end at Ctrl-Z, each cut to 255 bytes; comments and empty lines take
// no slot; a slot is the first four bytes.
void CheckPalette(BoardFiles& files, SettingsReport& r) {
  std::string text;
  // The file need not exist: without it there is nothing to warn about. At most the first
  // 1,048,576 bytes are looked at.
  if (!files.Read("MORVANTE.INI", text, 1 << 20)) return;
  const std::string name = files.Named("MORVANTE.INI");
  // The text is cut before line ends are examined, so what stands after Ctrl-Z causes no warning.
  if (const std::size_t z = text.find('\x1A'); z != std::string::npos) text.resize(z);
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
      r.warnings.push_back(name + " has line ends without CR: the door reads a line up to CR, so it takes "
                                  "what stands before the first CR as one line");
      // One warning covers the whole file; the slots are still checked afterwards.
      break;
    }
  int slot = 1, lineNumber = 0;
  for (std::size_t at = 0; at < text.size() && slot <= kPaletteSlots;) {
    std::size_t end = text.find('\r', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, std::min(end - at, kIniLineMax));
    // The position moves past the whole line, not only the part that was kept, so the tail of an
    // overlong line is dropped and does not become a line of its own.
    at = end + 1;
    if (at < text.size() && text[at] == '\n') ++at;
    ++lineNumber;
    if (line.empty() || line[0] == ';') continue;
    const std::string value = line.substr(0, 4);
    const std::string where = name + " line " + std::to_string(lineNumber) + " (slot " + std::to_string(slot) + ")";
    ++slot;
    // The mark is tested first because such a line would also fail as a colour code, with a less
    // useful message. With "@X1F" after the mark, the four bytes kept are the mark and "@". A mark
    // before ";" makes even a comment take a slot.
    if (lineNumber == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0)
      r.warnings.push_back(where + " begins with a byte-order mark: the door takes its three bytes as text, so "
                                   "the slot is " + Quoted(value) + " and the caller gets it as it is");
    else if (line[0] == ' ' || line[0] == '\t')
      r.warnings.push_back(where + " begins with a blank: the slot is its first four characters, " +
                           Quoted(value) + ", and the caller gets them as they are");
    else if (!IsColourCode(value))
      r.warnings.push_back(where + ": " + Quoted(value) +
                           " is not a colour code (@X, a background digit 0-F and a foreground digit 0-9 or A-F): "
                           "the door writes it as it is, and what follows it may be taken for its digits");
  }
}

// Each word is tested only when it is there, so a short command line gives no warning. QUICK and N
// are accepted in either case.
void CheckCommandLine(const std::vector<std::string>& args, SettingsReport& r) {
  if (args.size() > 2 && Upper(args[2]) != "QUICK" && StrToInt(Str(args[2])) < 1)
    r.warnings.push_back("the command line's entries " + Quoted(args[2]) +
                         " are not a number of 1 or more: the door lists 10 callers");
  if (args.size() > 3 && Upper(args[3]) != "N")
    r.warnings.push_back("the command line's third word " + Quoted(args[3]) +
                         " is not N: the door ends with its press-Enter prompt");
}

// Alt-Q opens the capture file there, and fails as a run-time error.
void CheckLogDir(BoardFiles& files, const NodeConfigRecord& node, const UserSessionRecord& drop, SettingsReport& r) {
  const std::string dos(node.LogDir.View());
  const std::string host = files.Host(dos);
  std::string why;
  // The DOS error the message will name: 5, access denied, stands for a directory that cannot be
  // written, and the two branches for a missing path change it to 3, path not found.
  int dosError = 5;
  struct stat st {};
  if (host.empty()) {
    why = "is on a drive that is not mapped to a host directory";
    dosError = 3;
  } else if (stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    why = stat(host.c_str(), &st) != 0 ? "does not exist" : "is not a directory";
    dosError = 3;
  } else if (access(host.c_str(), W_OK | X_OK) != 0) {
    // errno is read at once, before another call can change it. Making a file in a directory needs
    // both the write and the search permission, so access asks for the two together.
    why = std::string("cannot be written (") + std::strerror(errno) + ")";
  } else {
    return;
  }
  std::string text = "the node's log directory " + files.Named(dos) + " " + why +
                     ": Alt-Q cannot make the capture file there and ends the call with run-time error " +
                     std::to_string(dosError) + ", and the activity log's lines are lost";
  // A drop file that was missing or short leaves the record zeroed, so this sentence appears only
  // when a whole record says capture is on.
  if (drop.CaptureOn) text += "; the drop file turns capture on, so the door ends with that error at its start";
  r.warnings.push_back(text);
}

}  // namespace

std::string TavroxOf(const Env& env) {
  const auto* found = pc::FindEnv(env, "TAVROX");
  return found ? found->second : std::string();
}

// An empty value is reported as unset, which matches CheckStartup, where an empty home ends the
// checks. A variable found under another spelling is named as it was written.
std::string TavroxForLog(const Env& env) {
  const auto* found = pc::FindEnv(env, "TAVROX");
  if (!found || found->second.empty()) return "TAVROX unset";
  return "TAVROX=" + found->second + (found->first == "TAVROX" ? std::string() : " (as " + found->first + ")");
}

void CheckStartup(const Env& env, const std::vector<std::string>& args, const std::string& workDir,
                  SettingsReport& r) {
  // A start that is already refused needs no further checks, and the settings they would build on
  // may be wrong.
  if (!r.errors.empty()) return;
  BoardFiles files(env, workDir);
  CheckCommandLine(args, r);
  CheckPalette(files, r);
  // The rest needs the node's configuration, whose absence the door reports.
  const std::string home = TavroxOf(env);
  // Without a node on the command line this is 0, which the range test below turns into a quiet
  // return.
  const int16_t node = args.size() > 1 ? StrToInt(Str(args[1])) : 0;
  if (home.empty() || node < 1 || node > 225) return;
  const std::string number = std::to_string(node);
  // With TAVROX=C:\TAVROX and node 3 this is C:\TAVROX\CONFIG.3.
  const std::string configName = home + "\\CONFIG." + number;
  std::string bytes;
  NodeConfigRecord config;
  // A file shorter than the record is left alone like a missing one, since its fields could not be
  // relied on; in a longer one only the first record is used.
  if (!files.Read(configName, bytes, sizeof config) || bytes.size() != sizeof config) return;
  std::memcpy(&config, bytes.data(), sizeof config);
  CheckLines(env, config, configName, r);
  // An error from the lines refuses the start, so warnings about the call itself would have no
  // use.
  if (!r.errors.empty()) return;
  // The zeros matter: CheckDropFile may leave the record untouched, and CheckLogDir reads
  // CaptureOn from it either way.
  UserSessionRecord drop{};
  CheckDropFile(files, config, number, drop, r);
  const std::string lastCalls = std::string(config.DataDir.View()) + "\\LASTCALL.DAT";
  if (!files.Exists(lastCalls))
    r.warnings.push_back(files.Named(lastCalls) +
                         " is missing: the caller gets nothing, the local screen says the file is not found, "
                         "and the door ends with exit code 0");
  CheckLogDir(files, config, drop, r);
}

}  // namespace host
