/*
 * Settles at start whether the door may run with its environment and command line, and writes the
 * host log's first and last lines. The settings read from the environment are held against the
 * node's CONFIG record, which is reached through the drive mapping and read at most once per
 * check. Errors refuse the start, while warnings are only logged. StartHostSide does this for a
 * real run and hands the settings over only when nothing was refused; CheckSettings gives the same
 * report without opening the log. A successful start sets a flag without which LogEnd stays
 * silent, and a problem given to LogStartupProblem becomes the reason LogEnd states for exit code
 * 1.
 */
#include "host/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <array>
#include <optional>
#include <string_view>

#include "host/cp437.h"
#include "host/host_log.h"
#include "host/line_factory.h"
#include "host/startup_checks.h"
#include "kit/comm/uart.h"
#include "kit/records/records.h"
#include "kit/util/helpers.h"
#include "pc/dos.h"
#include "pc/path_map.h"

namespace host {

namespace {

// An unset variable and one set to nothing look the same to the caller.
std::string Get(const std::map<std::string, std::string>& env, const std::string& name) {
  auto it = env.find(name);
  return it == env.end() ? std::string() : it->second;
}

// The node's port as its configuration has it; false when the file cannot
// be read (the door itself reports that).
struct NodePort {
  int32_t speed = 0;
  uint8_t driver = 0, port = 0, irq = 0;
  std::string base;
  std::string dataDir;
};

// An empty result means the DOS path could not be mapped; OpenReading turns that into a failed
// open, so callers need no check of their own.
std::string HostPathOf(const std::map<char, std::string>& drives, const std::string& workDir,
                       const std::string& dosPath, pc::PathCache* cache, bool lookUpLast) {
  std::string host;
  pc::MapOptions o;
  o.cache = cache;
  o.lookUpLast = lookUpLast;
  return pc::MapDosPath(dosPath, drives, workDir, host, o) ? host : std::string();
}

int OpenReading(const std::string& host) { return host.empty() ? -1 : ::open(host.c_str(), O_RDONLY | O_CLOEXEC); }

// The file of a DOS path, whole: tried as spelt first, then under the case
// the directory has it in.
bool ReadWhole(const std::map<char, std::string>& drives, const std::string& workDir, const std::string& dosPath,
               pc::PathCache* cache, void* into, std::size_t bytes) {
  const std::string spelt = HostPathOf(drives, workDir, dosPath, cache, false);
  int fd = OpenReading(spelt);
  // Only a missing file is worth the second lookup by directory; one that exists but may not be
  // opened fails at once.
  if (fd < 0 && errno == ENOENT) {
    const std::string found = HostPathOf(drives, workDir, dosPath, cache, true);
    // When the lookup gives the same path again, a second open could only fail the same way.
    if (found != spelt) fd = OpenReading(found);
  }
  if (fd < 0) return false;
  ssize_t got = ::read(fd, into, bytes);
  ::close(fd);
  // A file shorter than the record is refused, so no caller works on a half-filled record. A
  // longer one passes, with only its first bytes read.
  return got == static_cast<ssize_t>(bytes);
}

// The node number as the kit reads its command line; 0 when there is none.
int NodeOf(const std::vector<std::string>& args) {
  // args[0] is the program's own name, so the node number is the second entry.
  if (args.size() < 2 || args[1].empty()) return 0;
  const int node = StrToInt(Str(args[1]));
  // A number outside 1 to kMaxNode counts as none, so 0 is the one value callers have to test for.
  return node >= 1 && node <= kMaxNode ? node : 0;
}

// Fills `out` only after the whole record has been read; on false it is left as it was.
bool ReadNodePort(const std::map<std::string, std::string>& env, const std::map<char, std::string>& drives,
                  const std::vector<std::string>& args, const std::string& workDir, pc::PathCache* cache,
                  NodePort& out) {
  std::string home = TavroxOf(env);
  const int node = NodeOf(args);
  if (home.empty() || node == 0) return false;
  NodeConfigRecord rec;
  // With home C:\TAVROX and node 5 this reads C:\TAVROX\CONFIG.5. The bytes go straight into the
  // record, so its layout in memory has to be the file's.
  if (!ReadWhole(drives, workDir, home + "\\CONFIG." + std::to_string(node), cache, &rec, sizeof rec))
    return false;
  out.speed = rec.ComSpeed.Get();
  out.driver = rec.ComDriver;
  out.port = rec.ComPort;
  out.irq = rec.ComIrq;
  out.base = std::string(rec.ComBase.View());
  out.dataDir = std::string(rec.DataDir.View());
  return true;
}

// The node's configuration read once for all that the host side holds
// against it at one start: the check and the start line.
class NodeOnce {
 public:
  // Keeps references to env, args and workDir, which must outlive this object; the drives alone
  // are copied.
  NodeOnce(const std::map<std::string, std::string>& env, const std::map<char, std::string>& drives,
           const std::vector<std::string>& args, const std::string& workDir)
      : env_(env), drives_(drives), args_(args), workDir_(workDir) {}
  // A failed read is remembered like a good one, so the file is not tried again. The pointer is
  // into this object and is valid as long as it lives; null means no node number, no home or no
  // readable CONFIG.
  const NodePort* Get() {
    if (!tried_) ok_ = ReadNodePort(env_, drives_, args_, workDir_, &paths_, port_);
    tried_ = true;
    return ok_ ? &port_ : nullptr;
  }
  const std::map<char, std::string>& drives() const { return drives_; }
  pc::PathCache* paths() { return &paths_; }

 private:
  const std::map<std::string, std::string>& env_;
  // A copy, because both callers build this from `read.settings.drives` and then move `read` away;
  // a reference would be left looking at the emptied settings.
  const std::map<char, std::string> drives_;
  const std::vector<std::string>& args_;
  const std::string& workDir_;
  pc::PathCache paths_;
  NodePort port_;
  bool tried_ = false, ok_ = false;
};

constexpr uint8_t kDriverFossil = 1, kDriverUart = 2;

void CheckUartAgainstNode(const std::map<std::string, std::string>& env, const Settings& settings,
                          const NodePort& node, SettingsReport& r) {
  // Besides leaving out nodes that do not use the UART driver, this keeps the port within 1 to 8
  // for the index below. The settings count from 0, the kit's tables from the port number itself.
  if (node.driver != kDriverUart || node.port < 1 || node.port > 8) return;
  const std::optional<UartPlace>& place = settings.uart[node.port - 1];
  if (!place) return;
  const std::string name = "DOOR_COM" + std::to_string(node.port) + "_UART";
  const std::string value = Get(env, name);
  char standard[16];
  std::snprintf(standard, sizeof standard, "%X,%d", ComBaseTable[node.port], ComIrqTable[node.port]);
  // ComIrq 0 selects the standard place, whatever ComBase says, so a moved UART can never match it
  // and the bases are not compared.
  if (node.irq == 0) {
    r.errors.push_back(name + "=" + value + ": the node's configuration drives COM" + std::to_string(node.port) +
                       " at its standard place (" + standard + ", ComIrq 0); a UART moved elsewhere would leave it " +
                       "with no port. Unset it, or set ComIrq and ComBase in the node's configuration to match");
    return;
  }
  // The base as the kit's port open reads it: 0 for a text that is not a number.
  const auto configBase = static_cast<uint16_t>(StrToInt(Str(node.base)));
  // Base and IRQ must both match. A ComBase of "$2A0" is 2A0, but "300" is decimal and shows as
  // 12C in the message, which is how a forgotten $ comes to light.
  if (configBase != place->base || node.irq != place->irq) {
    char want[32];
    std::snprintf(want, sizeof want, "%X,%d", configBase, node.irq);
    int32_t number = 0;
    // Tells a text that is no number from a real 0, as both give configBase 0; only the former
    // adds the hint on how ComBase is written.
    const bool isNumber = RunTimeVal(Str(node.base), number);
    r.errors.push_back(name + "=" + value + ": the node's configuration puts COM" + std::to_string(node.port) +
                       " at " + want + " (ComBase " + node.base + ", ComIrq " + std::to_string(node.irq) +
                       "); the two must agree" +
                       (isNumber ? "" : ". ComBase is read as a decimal number, or $ and hexadecimal digits ($2A0)"));
  }
}

// Takes `read` over by value and moves out of it. Errors found while reading come first in the
// report, and the node's checks add to them.
SettingsReport CheckSettingsWith(const std::map<std::string, std::string>& env, const std::string& workDir,
                                 SettingsRead read, NodeOnce& nodeConfig) {
  SettingsReport r;
  r.errors = std::move(read.errors);
  r.settings = std::move(read.settings);

  // TAVROX as a host path is read on drive C; that is the same place only
  // when drive C is the host's root.
  const std::string home = TavroxOf(env);
  const std::string& driveC = r.settings.drives['C'];
  // TAVROX=/srv/bbs with DOOR_DRIVE_C=/dos gets the warning; with drive C at / it does not. The
  // start is not refused for it.
  if (!home.empty() && home[0] == '/' && driveC != "/") {
    std::string host;
    std::map<char, std::string> drives = {{'C', driveC}};
    pc::MapDosPath(home, drives, workDir, host);
    r.warnings.push_back("TAVROX=" + home + " is a path on drive C, which DOOR_DRIVE_C maps to " + driveC +
                         ": the door looks in " + host + " on the host. Give TAVROX as a DOS path (C:\\...) " +
                         "or leave DOOR_DRIVE_C unset for host paths");
  }

  // The node's file is looked for only while there are no errors, since its path depends on the
  // settings just read. A file that cannot be read skips these checks without a message.
  if (const NodePort* port = r.errors.empty() ? nodeConfig.Get() : nullptr) {
    const NodePort& node = *port;
    CheckUartAgainstNode(env, r.settings, node, r);
    // Speed 0 marks a local node, which needs no line, so neither warning below applies to it.
    const bool remote = node.speed != 0 && (node.driver == kDriverUart || node.driver == kDriverFossil);
    // The range test comes before the index and must stay there: the port is a raw byte from the
    // file.
    if (remote && node.port >= 1 && node.port <= 8 && r.settings.com[node.port - 1].empty()) {
      r.warnings.push_back("the node is a remote node on COM" + std::to_string(node.port) + " but DOOR_COM" +
                           std::to_string(node.port) +
                           " is not set: nothing is attached, the door sees no carrier (its first wait for a key ends "
                           "as for a lost caller)");
    }
    if (remote && node.driver == kDriverFossil && !r.settings.fossil)
      r.warnings.push_back("the node's configuration uses the FOSSIL driver but DOOR_FOSSIL=off makes it absent");
  }
  return r;
}

}  // namespace

// Errors in the settings are dropped here; a caller that must refuse them needs CheckSettings or
// StartHostSide.
std::map<char, std::string> DrivesOf(const std::map<std::string, std::string>& env) {
  return ReadSettings(env, false).settings.drives;
}

// The result has eight entries, COM1 at index 0, with an empty string for a port that is not set.
std::vector<std::string> ComLinesOf(const std::map<std::string, std::string>& env) {
  const std::array<std::string, 8> com = ReadSettings(env, false).settings.com;
  return {com.begin(), com.end()};
}

SettingsReport CheckSettings(const std::map<std::string, std::string>& env, const std::vector<std::string>& args,
                             const std::string& workDir) {
  SettingsRead read = ReadSettings(env, true);
  // Must be built before `read` is moved on the next line, as it takes its drives from there.
  NodeOnce node(env, read.settings.drives, args, workDir);
  SettingsReport r = CheckSettingsWith(env, workDir, std::move(read), node);
  CheckStartup(env, args, workDir, r);
  return r;
}

// The text is put together on the first call and kept in a static, so the returned pointer stays
// valid until the program's end.
const char* HelpText() {
  static const std::string text = R"(Usage: morvante <node> [entries|QUICK] [N]
       morvante --nodes FIRST-LAST [entries|QUICK] [N]
       morvante [--nodes FIRST-LAST] --dropfile PATH [entries|QUICK] [N]
       morvante --help | --version

Shows the board's last callers to the caller on the node's line.
  node      the node number, 1 to 225; CONFIG.<node> is read from TAVROX
  --nodes   the first free node of the pool instead (also DOOR_NODES)
  --dropfile  a board of today's drop file: DOOR32.SYS, DOOR.SYS or
            DORINFOn.DEF; the node is the file's, or with a pool the one
            taken, which {node} in PATH stands for
  entries   how many calls to list (default 10); QUICK skips the string table
  N         no press-Enter prompt at the end

Environment:
  TAVROX              the BBS home directory: a DOS path (C:\TAVROX) or a host
                      path (/srv/bbs, with drive C left at /)
)" + SettingsHelp() + R"(
A setting the door does not understand or cannot use is refused at start
(exit code 1).

Sysop keys (local keyboard):
  F1, F2        line chat (F1 also ends a chat)     F3     split-screen chat
  F10           status line on/off                  Alt-1..Alt-0  status page
  Alt-I         cycle the information pages         Alt-G  hide caller's display
  Alt-A         toggle ANSI/ASCII                   Alt-M  25/50 local rows
  Alt-C, F7     toggle flag C                       Alt-F  toggle flag F
  Alt-S         toggle flag S (in chats)            Alt-Q  capture file on/off
  Alt-V         view a local file                   PgUp/PgDn  +/- 5 minutes
  Shift-F1..F10, Ctrl-F1..F10  send the sysop's macros
  Alt-H         hang up the caller                  Alt-X  exit, caller stays on
  Alt-L         nothing (the lockout needs a session marked active)

Exit codes:
  0    normal end; also a missing LASTCALL.DAT, a node stopped before its
       caller came, and every forced end (lost carrier, time up, sysop
       hang-up, host shutdown)
  1    start-up failure (bad setting, a line the node cannot use, no TAVROX,
       no node number, no CONFIG, a drop file that cannot be used); also a
       taken node or a full pool: the caller is told all nodes are busy
  100  sysop exit (Alt-X): the caller stays connected for the BBS
  2, 3, 5, 100, 101, 203  run-time error: file not found, path not found,
       access denied, read past end of file, disk write error, out of memory
       (the host log names the file)
)";
  return text.c_str();
}

int AnswerInfoOption(int argc, char** argv) {
  // An option is answered only when it is the sole argument. The -1 tells RunProgram to go on,
  // while 0 or more is its exit code.
  if (argc != 2) return -1;
  const std::string a = argv[1];
  if (a == "--help" || a == "-h") {
    std::fputs(HelpText(), stdout);
    return 0;
  }
  if (a == "--version") {
    std::printf("morvante %s\n", MORVANTE_VERSION);
    return 0;
  }
  return -1;
}

namespace {

// The descriptors that carry a caller by the settings: the host log never
// goes there.
std::vector<int> CallerFds(const std::array<std::string, 8>& lines) {
  std::vector<int> fds;
  for (const std::string& v : lines) {
    if (v == "stdio" || v.rfind("stdio,", 0) == 0) {  // ",utf8" and ",auto" too
      fds.push_back(0);
      fds.push_back(1);
    } else if (v.rfind("fd:", 0) == 0) {
      // atoi stops at the first character that is no digit, so "fd:7,utf8" gives 7.
      fds.push_back(std::atoi(v.c_str() + 3));
    }
  }
  return fds;
}

// The name from the node's TAVDOOR file, for the start line only. Without a node, its CONFIG or a
// full record the result is empty and the line leaves the caller out; the start goes on.
std::string CallerName(const std::vector<std::string>& args,
                       const std::string& workDir, NodeOnce& nodeConfig) {
  const NodePort* node = nodeConfig.Get();
  if (!node) return {};
  UserSessionRecord drop;
  // With DataDir C:\BBS and node 5 this is C:\BBS\TAVDOOR.5, found by the drives and path cache
  // that served for CONFIG.5.
  if (!ReadWhole(nodeConfig.drives(), workDir, node->dataDir + "\\TAVDOOR." + std::to_string(NodeOf(args)),
                 nodeConfig.paths(), &drop, sizeof drop))
    return {};
  return Cp437ToUtf8(drop.UserName.View());
}

bool g_started = false;

// The sysop's screen on the terminal of standard error.
void HoldLogWhileConsoleShows(const std::string& consoleSetting, bool stdioCarriesCaller) {
  // With no console setting, a terminal on standard output is taken for the sysop's screen unless
  // a stdio line makes it the caller's. Log lines on standard error would then land in the middle
  // of that screen.
  const bool tty = consoleSetting == "tty" || (consoleSetting.empty() && isatty(1) && !stdioCarriesCaller);
  if (tty && isatty(2)) HostLogHoldStderr(true);
}

}  // namespace

bool StartHostSide(const std::map<std::string, std::string>& env, const std::vector<std::string>& args,
                   const std::string& workDir, Settings& settings) {
  SettingsRead read = ReadSettings(env, true);
  // Copied because `read` is moved into the check below, while the start line still needs the
  // values as they were given.
  const std::array<std::string, 8> comLines = read.settings.com;
  std::vector<int> fds = CallerFds(comLines);
  // False when standard error is itself one of the caller's descriptors: log lines there would
  // reach the caller.
  const bool toStderr = !StderrIsOneOf(fds.data(), static_cast<int>(fds.size()));
  bool stdioCarriesCaller = false;
  for (const std::string& v : comLines) stdioCarriesCaller |= v.rfind("stdio", 0) == 0;
  // Has to come before the log is opened, so that its first lines are already held back.
  HoldLogWhileConsoleShows(read.settings.console, stdioCarriesCaller);
  NodeOnce nodeConfig(env, read.settings.drives, args, workDir);
  SettingsReport report = CheckSettingsWith(env, workDir, std::move(read), nodeConfig);
  CheckStartup(env, args, workDir, report);
  std::string logError;
  // A reference into the report, good only until the settings are moved out at the end.
  const std::string& logPath = report.settings.log;
  // The refusals go to the log file too, when that setting is good itself.
  bool logRefused = false;
  // Relies on each refusal beginning with its setting's name and "=". If DOOR_LOG itself was
  // refused, the log is opened with an empty path instead of the bad one.
  for (const std::string& e : report.errors) logRefused |= e.rfind("DOOR_LOG=", 0) == 0;
  // A log file that cannot be opened is one more error, so it refuses the start like a bad
  // setting.
  if (!HostLogOpen(logRefused ? std::string() : logPath, toStderr, logError))
    report.errors.push_back("DOOR_LOG=" + logPath + ": cannot be opened for appending: " + logError);
  if (const int node = NodeOf(args)) HostLogSetNode(node);
  for (const std::string& e : report.errors) HostLog("refused: " + e);
  if (!report.errors.empty()) {
    // The end line is written here because LogEnd says nothing for a run that never started.
    HostLog("end: exit code 1 (start-up failure: a setting refused)");
    HostLogClose();
    return false;
  }
  HostLogSetTrace(report.settings.trace);
  HostLogWatchFiles();
  std::string lines;
  for (int n = 1; n <= 8; ++n) {
    const std::string& v = comLines[static_cast<std::size_t>(n - 1)];
    // Gives, for example, " COM1=stdio COM3=fd:7"; the leading blank joins it to "line" in the
    // start line.
    if (!v.empty()) lines += " COM" + std::to_string(n) + "=" + v;
  }
  const std::string caller = CallerName(args, workDir, nodeConfig);
  HostLog("start: line" + (lines.empty() ? std::string(" none") : lines) +
          (caller.empty() ? std::string() : ", caller " + caller) + ", " + TavroxForLog(env));
  for (const std::string& w : report.warnings) HostLog("warning: " + w);
  // Moved only now, after the log path, the trace setting and the warnings have been used. On a
  // refusal the caller's `settings` stay untouched.
  settings = std::move(report.settings);
  g_started = true;
  return true;
}


namespace {
std::string g_startupProblem;
}  // namespace

// Must be called before LogEnd for the end line to name the problem. It logs at once as well,
// since some failures return without reaching LogEnd.
void LogStartupProblem(const std::string& message) {
  g_startupProblem = message;
  HostLogUrgent("start-up failure: " + message);
}

void LogEnd(const pc::ProgramEnd& end) {
  if (!g_started) return;
  const int code = end.code;
  const std::string said = Cp437ToUtf8(end.reason);
  std::string text = "end: exit code " + std::to_string(code);
  // Tested before the codes, because they overlap: 100 is a disk write error when runError is set
  // and the sysop's exit when it is not.
  if (end.runError) {
    text += " (run-time error " + std::to_string(code) + ": " + DosErrorText(code) + ")";
  } else if (code == 1) {
    // A recorded start-up problem goes before the reason the door ended with; with neither, the
    // line says just "start-up failure".
    const std::string& why = g_startupProblem.empty() ? said : g_startupProblem;
    text += " (start-up failure" + (why.empty() ? std::string() : ": " + why) + ")";
  } else if (code == 100) {
    text += " (sysop exit, the caller stays on line" + (said.empty() ? std::string() : ": " + said) + ")";
  } else if (!said.empty()) {
    text += " (" + said + ")";
  } else if (code == 0) {
    text += " (normal end)";
  }
  if (UserSession.UserName.Length() > 0) text += ", caller " + Cp437ToUtf8(UserSession.UserName.View());
  HostLog(text);
  // Kept to failures: after an orderly end, a file that was tried and not found explains nothing.
  if (end.runError || code == 1) {
    std::string tried = LastFileFailure();
    if (!tried.empty()) HostLog("the last file operation that failed: " + tried);
  }
}

}  // namespace host
