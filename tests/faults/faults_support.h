// Fault injection around the built door: boards on temporary trees, the door
// as a child process with its caller's line held by the test (a telnet
// client on loopback, a socketpair or pipes on its standard streams, an
// inherited socket), and what to look at once it has ended.
//
// Every random choice comes from one seed, printed by each test and taken
// from MORVANTE_FAULT_SEED when that is set, so a failing run can be
// repeated exactly.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/fixtures/bbs.h"

namespace faults {

using std::chrono::milliseconds;
using std::chrono::seconds;

// --- Seed and scale ---

// The run's seed; printed (with the variable that repeats it) on first use.
uint64_t Seed();
// A generator for one part of a test, derived from the seed and a name, so
// that adding a case elsewhere does not move this one's choices.
std::mt19937_64 Rng(const std::string& part);
// Built with AddressSanitizer: the door runs several times slower, so the
// suite injects fewer faults.
bool Sanitized();
template <typename T>
T Scaled(T normal, T sanitized) {
  return Sanitized() ? sanitized : normal;
}
// A number from the environment, or the default.
long EnvNumber(const char* name, long fallback);

std::string BuildPath(const std::string& name);  // a program of this build

// --- Boards ---

// Node 1 on COM1 through the kit's UART driver, an ANSI caller with hours
// left (counted from now), a string table with both prompts, and `calls`
// ordinary calls of distinct names ("Caller 0001", ...).
struct BoardShape {
  int calls = 40;
  int screenLength = 8;  // the caller's; 0 never pauses
  bool capture = false;  // the drop file asks for the capture file
  bool statusLine = false;
  bool remote = true;    // false: a local node (ComSpeed 0)
};

class Board {
 public:
  explicit Board(const BoardShape& shape = {});
  void Write();
  // The door's environment: drive C, TAVROX, the line on COM1, no console
  // (unless extra says otherwise), the screen dump.
  std::map<std::string, std::string> Env(const std::string& com1,
                                         const std::map<std::string, std::string>& extra = {}) const;
  std::string WorkDir() const;
  std::string HostPath(const std::string& dosPath) const { return bbs.HostPath(dosPath).string(); }
  std::string DumpPath() const { return (bbs.root() / "screen.dump").string(); }
  std::string DataDir() const { return HostPath(bbs.layout.dataDir); }

  // The node status file, empty when absent.
  std::string NodeStatus() const { return bbs.ReadFile(bbs.layout.dataDir + "\\NODE.1"); }
  std::string Capture() const { return bbs.ReadFile(bbs.layout.logDir + "\\TAVCAP.1"); }
  std::string ActivityLog() const { return bbs.ReadFile(bbs.layout.logDir + "\\LOG1.TXT"); }

  static std::string CallerName(int i);  // the name of call i (0 = first in the file)

  fixtures::TempBbs bbs;
  BoardShape shape;
  NodeConfigRecord config;
  UserSessionRecord caller;
};

// The final local screen of DOOR_SCREEN_DUMP: rows of 80 code page 437
// characters, and their attributes.
struct ScreenDump {
  static std::optional<ScreenDump> Read(const std::string& path);
  std::vector<std::string> rows;
  std::vector<std::string> attrs;
  int Find(const std::string& text) const;  // 1-based row, 0 when absent
  // The rows as the terminal shows them afterwards: UTF-8, without trailing
  // blanks, down to the last row that holds text.
  std::vector<std::string> Utf8Rows() const;
};

// The node status record as the shutdown writes it.
struct NodeStatusCheck {
  bool ok;
  std::string why;
};
NodeStatusCheck ShutdownNodeStatus(const std::string& record, const std::string& userName);

// --- The door as a child process ---

enum class LineKind {
  kTcp,           // DOOR_COM1=tcp:127.0.0.1:PORT, the test connects as telnet client
  kFdSocket,      // DOOR_COM1=fd:3, a socketpair end inherited as fd 3 (telnet)
  kStdioSocket,   // DOOR_COM1=stdio, standard input and output one socketpair end
  kStdioPipes,    // DOOR_COM1=stdio, standard input and output two pipes
};
const char* LineName(LineKind k);
bool IsTelnet(LineKind k);

struct Launch {
  std::vector<std::string> args = {"1"};  // after the program name
  std::map<std::string, std::string> env;
  std::string workDir;
  LineKind line = LineKind::kStdioSocket;
  int tcpPort = 0;                  // kTcp: filled in by the Door when 0
  int doorBuffer = 0;               // >0: the door's send buffer (socket) or pipe size, in bytes
  rlim_t fileSizeLimit = RLIM_INFINITY;
  std::string readOnlyDir;          // host directory mounted read-only for the child only
};

// Whether a read-only bind mount can be made for a child here (as root in
// its own mount namespace, or in a user namespace); why not, when it cannot.
bool ReadOnlyMountWorks(std::string& why);

// The caller's side of the line: the test's ends of it.
class CallerEnd {
 public:
  CallerEnd(int readFd, int writeFd, bool telnet);
  ~CallerEnd();
  CallerEnd(const CallerEnd&) = delete;
  CallerEnd& operator=(const CallerEnd&) = delete;

  // Data bytes received (telnet decoded), everything so far.
  const std::string& Data() const { return data_; }
  std::size_t WireBytes() const { return wire_; }
  // Reads until the data holds `text` after position `from` (empty text:
  // until the door closes its end), or the time is up.
  bool ReadUntil(const std::string& text, milliseconds limit, std::size_t from = 0);
  // Reads until exactly n data bytes are held (never more), or the time is
  // up or the line closes.
  bool ReadExactly(std::size_t n, milliseconds limit);
  // Reads whatever is there within the time, at most `max` wire bytes.
  std::size_t ReadSome(std::size_t max, milliseconds limit);
  // True once the door has closed its end (end of file seen).
  bool Closed() const { return closed_; }
  // Reads until the door closes its end; true when it did within the time.
  bool WaitClosed(milliseconds limit);

  // Data as a caller types it (IAC doubled on telnet). Gives false when the
  // line would not take it within the time.
  bool Send(const std::string& data, milliseconds limit = seconds(20));
  // Wire bytes exactly as given (a flood is sent raw, IAC and all).
  bool SendRaw(const std::string& bytes, milliseconds limit = seconds(20));
  // Sends as much of `bytes` as goes now, without waiting; gives the count.
  std::size_t SendSome(const char* bytes, std::size_t n);

  // The caller hangs up: both ends closed, unread data thrown away.
  void Drop();
  // The caller stops sending (end of file, or a FIN) and keeps reading.
  void StopSending();

  int ReadFd() const { return rfd_; }
  int WriteFd() const { return wfd_; }

 private:
  void Decode(const unsigned char* p, std::size_t n);
  void Reply(const std::string& bytes);
  int rfd_, wfd_;
  bool telnet_;
  bool closed_ = false;
  std::size_t wire_ = 0;
  std::string data_;
  std::string pending_;
};

struct ProcStatus {
  long vmRssKb = -1, vmHwmKb = -1, threads = -1;
};

class Door {
 public:
  explicit Door(Launch launch);
  ~Door();  // kills the child (by pid) if it still runs
  Door(const Door&) = delete;
  Door& operator=(const Door&) = delete;

  // The caller's end; for kTcp it connects first (false when it could not).
  bool Connect(milliseconds limit = seconds(30));
  CallerEnd& caller() { return *caller_; }
  pid_t pid() const { return pid_; }
  const Launch& launch() const { return launch_; }

  // The exit code, 128 + signal for a death by signal, -1 while it runs
  // after the time.
  int Wait(milliseconds limit);
  bool Running();
  // Once it has ended: no process of its process group is left.
  bool GroupGone() const;
  ProcStatus Status() const;
  void Signal(int sig) const;
  std::string Errors();  // its standard error so far
  // Set when the child could not be set up (mount, limit, exec).
  std::string setupError;

 private:
  Launch launch_;
  pid_t pid_ = -1;
  int status_ = -1;
  int errFd_ = -1;
  std::string errors_;
  std::unique_ptr<CallerEnd> caller_;
  int pendingRead_ = -1, pendingWrite_ = -1;  // the test's ends until Connect
};

// A port on 127.0.0.1 nobody listens on at the moment.
int FreePort();
// A telnet caller connecting to a door started elsewhere (in the sysop's
// pane); null when nobody answered within the time.
std::unique_ptr<CallerEnd> ConnectTelnet(int port, milliseconds limit, int receiveBuffer = 0);
ProcStatus StatusOf(pid_t pid);

// --- What a caller does at the prompts ---

// The prompts of the test board, as the caller sees them.
extern const std::string kMorePrompt;   // "More? "
extern const std::string kEnterPrompt;  // "Press Enter "
extern const std::string kEraseBack;    // ESC[78D, 78 blanks, ESC[78D

// Reads on and answers every page pause with Enter until `stopAt` data bytes
// are held or the final prompt has arrived (which it does not answer).
// Prompts in the first `from` bytes are taken as answered already. Gives
// false when the door stopped sending for `quiet`.
bool ReadAnsweringPauses(CallerEnd& c, std::size_t stopAt, milliseconds quiet, std::size_t from = 0);

// What the kit's shutdown leaves once the door has ended with `code`:
// NODE.1 with status 0, the local screen ending in "Closing Comport." and
// the reason, no process of the door's group left. Empty when all holds.
std::string CheckKitShutdown(const Board& board, Door& door, int code, const std::string& reason);

// One run without faults: every page pause and the final prompt answered
// with Enter.
struct Reference {
  std::string data;                      // up to and with the final prompt
  std::string capture;                   // the capture file of the whole run
  std::vector<std::size_t> morePrompts;  // where each page pause's text ends
};
Reference RunReference(const BoardShape& shape, const std::vector<std::string>& args, LineKind line,
                       std::string& error);

// --- Sysop's terminal ---

// A private tmux server (its own socket name) with one 80x25 window.
class Tmux {
 public:
  explicit Tmux(const std::string& command, int rows = 25);
  ~Tmux();
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;
  std::vector<std::string> Screen();             // rows as text
  std::vector<std::string> ScreenWithEscapes();  // rows with their SGR sequences
  std::string Format(const std::string& format); // display-message -p
  void SendKeys(const std::vector<std::string>& keys);
  bool WaitFor(const std::string& text, milliseconds limit);

 private:
  std::string Run(const std::vector<std::string>& args);
  std::string socket_;
};

// A script for the sysop's pane: notes the terminal's settings, runs the door
// (its pid into door.pid, its exit code into rc), notes the settings again,
// prints a mark and stays.
struct PaneScript {
  std::string dir;                                // where its files go
  std::map<std::string, std::string> env;
  std::string workDir;
  std::vector<std::string> args = {"1"};
  std::string prefix;                             // e.g. "prlimit --fsize=N:N --"
  std::string Write() const;                      // the command for the pane
  std::string File(const std::string& name) const { return dir + "/" + name; }
  int ExitCode(milliseconds limit) const;         // -1 until rc is there
  pid_t DoorPid(milliseconds limit) const;
};
extern const std::string kAfterMark;

// The terminal as the sysop got it back: what differs, empty when nothing.
std::string TerminalGivenBack(Tmux& tmux, const PaneScript& script, const std::optional<ScreenDump>& dump);

bool Eventually(const std::function<bool()>& done, milliseconds limit);
std::string ReadFile(const std::string& path);
std::string TimeOfDayNow();  // HH:MM:SS
// Runs jobs on a few threads at once (the door mostly waits: its hang-up
// takes a second).
void RunParallel(std::size_t jobs, std::size_t threads, const std::function<void(std::size_t)>& job);

}  // namespace faults
