// The built door (or another program of the build) as a child process in a
// session and process group of its own, with the caller's line held by the
// test: a telnet client on loopback, a socket pair inherited as fd 3 or on
// standard input and output, or two pipes on them.
//
// Waits that cannot be fooled: take a Mark() of what the caller holds before
// the event (a key sent, a signal), then wait for text past it.
//
//   auto m = door.caller().Mark();
//   door.caller().Send("\r");
//   ASSERT_TRUE(door.caller().ReadUntilAfter(m, "More? ", seconds(20)));
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/board.h"
#include "tests/support/run.h"

namespace support {

enum class LineKind {
  kTcp,          // DOOR_COM1=tcp:127.0.0.1:PORT, the test connects as telnet client
  kFdSocket,     // DOOR_COM1=fd:3, a socketpair end inherited as fd 3 (telnet)
  kStdioSocket,  // DOOR_COM1=stdio, standard input and output one socketpair end
  kStdioPipes,   // DOOR_COM1=stdio, standard input and output two pipes
  kPipes,        // standard input and output two pipes, DOOR_COM1 as the env has it
};
const char* LineName(LineKind k);  // "tcp", "fd", "stdio-socketpair", "stdio-pipes", "pipes"
bool IsTelnet(LineKind k);

struct Launch {
  std::string program = "morvante";       // of this build, or a path with a '/'
  std::vector<std::string> args = {"1"};  // after the program name
  std::map<std::string, std::string> env;
  std::string workDir;
  LineKind line = LineKind::kStdioSocket;
  int tcpPort = 0;                   // kTcp: 0 lets the door take a free port (see Door::TcpPort)
  int doorBuffer = 0;                // >0: the door's send buffer (socket) or pipe size, in bytes
  rlim_t fileSizeLimit = RLIM_INFINITY;
  rlim_t openFilesLimit = RLIM_INFINITY;  // RLIMIT_NOFILE of the child
  std::string readOnlyDir;           // host directory mounted read-only for the child only
};
// The usual launch on a board: its environment and directory.
Launch LaunchOn(const Board& board, LineKind line, std::vector<std::string> args = {"1"});

// Whether a read-only bind mount can be made for a child here (as root in
// its own mount namespace, or in a user namespace); why not, when it cannot.
bool ReadOnlyMountWorks(std::string& why);

// The caller's side of the line: the test's ends of it. Everything received
// is kept (telnet decoded: options answered, IAC IAC and CR NUL undone).
class CallerEnd {
 public:
  CallerEnd(int readFd, int writeFd, bool telnet);
  ~CallerEnd();
  CallerEnd(const CallerEnd&) = delete;
  CallerEnd& operator=(const CallerEnd&) = delete;

  // Data bytes received, everything so far.
  const std::string& Data() const { return data_; }
  std::size_t WireBytes() const { return wire_; }
  // A place in Data(): take it before the event a wait is about.
  std::size_t Mark() const { return data_.size(); }
  // Reads until the data holds `text` starting at or after `from`, or the
  // line closes or the time is up (false). Empty text is never found: it
  // reads to the end, and WaitClosed says whether the end came.
  bool ReadUntil(const std::string& text, milliseconds limit, std::size_t from = 0);
  bool ReadUntilAfter(std::size_t mark, const std::string& text, milliseconds limit) {
    return ReadUntil(text, limit, mark);
  }
  // Reads until exactly n data bytes are held (never more), or the time is
  // up or the line closes.
  bool ReadExactly(std::size_t n, milliseconds limit);
  // Reads whatever is there within the time, at most `max` wire bytes.
  std::size_t ReadSome(std::size_t max, milliseconds limit);
  // Telnet: whether CR NUL is taken as a bare CR (the default). Off, the
  // NUL stays in the data, for a test of the bytes the door puts on the wire.
  void UndoCrNul(bool on) { undoCrNul_ = on; }
  // Telnet: whether the door's option commands are answered (the default).
  // A flood sent raw carries option commands of its own; the door's answers
  // to them are answers, and answering them again can start a ping-pong
  // (WONT/WILL, DONT/DO, ...) that never ends.
  void AnswerOptions(bool on) { answerOptions_ = on; }
  // True once the door has closed its end (end of file seen).
  bool Closed() const { return closed_; }
  // Reads until the door closes its end; true when it did within the time.
  bool WaitClosed(milliseconds limit);

  // Bytes sent that the door has not read yet (in the line's buffers: the
  // socket's queues, the pipe); -1 when that cannot be told.
  long Unread() const;
  // Reads on (so that the door is never held writing) until the door has
  // read everything sent; false when it has not within the time. After a
  // flood this, not a quiet spell, says the door has taken it in.
  bool WaitTaken(milliseconds limit);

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
  bool undoCrNul_ = true;
  bool answerOptions_ = true;
  bool closed_ = false;
  std::size_t wire_ = 0;
  std::string data_;
  std::string pending_;
};

struct ProcStatus {
  long vmRssKb = -1, vmHwmKb = -1, threads = -1;
};
ProcStatus StatusOf(pid_t pid);
// Whether a thread of the process whose name begins with the prefix is
// there, waiting for it up to the limit.
bool WaitForThread(pid_t pid, const std::string& prefix, std::chrono::milliseconds limit);

class Door {
 public:
  explicit Door(Launch launch);
  ~Door();  // kills the child (by pid) if it still runs
  Door(const Door&) = delete;
  Door& operator=(const Door&) = delete;

  // The caller's end; for kTcp it connects first (false when it could not).
  bool Connect(milliseconds limit = seconds(30));
  // kTcp: the port the door listens on. With tcpPort 0 the door takes a free
  // one and tells it in its host log on standard error; this waits for that
  // line (0 when it did not come within the time).
  int TcpPort(milliseconds limit);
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

// A port on 127.0.0.1 nobody listens on at the moment, never the same one
// twice in a test program. Only for programs that need the port before they
// start (systemd-socket-activate); the door takes tcp:ADDR:0.
int FreePort();
// The port a door started with tcp:ADDR:0 took, from its host log (standard
// error or DOOR_LOG); 0 while the line is not there whole.
int PortFromHostLog(const std::string& log);
// The same from a DOOR_LOG file, for a door started elsewhere (in a pane),
// waiting for the line; 0 when it did not come within the time.
int LoggedPort(const std::string& logPath, milliseconds limit);
// Someone listens on the port (from /proc/net/tcp).
bool Listening(int port);
// A telnet caller connecting to a door started elsewhere (in the sysop's
// pane); null when nobody answered within the time.
std::unique_ptr<CallerEnd> ConnectTelnet(int port, milliseconds limit, int receiveBuffer = 0);

// --- What a caller does at the prompts of the test board ---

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

}  // namespace support
