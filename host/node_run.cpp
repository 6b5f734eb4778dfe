#include "host/node_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "host/board_part.h"
#include "host/callers_list.h"
#include "host/dropfile.h"
#include "host/host_log.h"
#include "host/line_factory.h"
#include "host/node_pool.h"
#include "host/settings_table.h"
#include "kit/records/records.h"

namespace host {

namespace {

std::string Get(const std::map<std::string, std::string>& env, const std::string& name) {
  auto it = env.find(name);
  return it == env.end() ? std::string() : it->second;
}

bool IsDir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool NodeNumber(const std::string& s, int& node) {
  if (s.empty() || s.size() > 3 || s.find_first_not_of("0123456789") != std::string::npos) return false;
  node = std::stoi(s);
  return node >= 1 && node <= kMaxNodeNumber;
}

// Where the caller is, for the one sentence of a refusal.
struct CallerLine {
  int fd = -1;            // a connection or standard output
  bool listening = false; // fd is a listening socket: the caller is accepted first
  bool web = false;       // a browser: the sentence goes as an HTTP answer
};

CallerLine LineOfSetting(const std::string& value) {
  CallerLine l;
  if (value.rfind("stdio", 0) == 0) l.fd = STDOUT_FILENO;
  else if (value.rfind("fd:", 0) == 0) l.fd = std::atoi(value.c_str() + 3);
  else if (value.rfind("listen:", 0) == 0) l = {std::atoi(value.c_str() + 7), true};
  for (std::size_t at = value.find(','); at != std::string::npos; at = value.find(',', at + 1))
    if (value.compare(at + 1, std::string::npos, "web") == 0 || value.compare(at + 1, 4, "web,") == 0) l.web = true;
  return l;
}

// A browser's connection of its own (fd:N,web) is as often one of the
// page's requests as a caller, and each of those is a door that holds a
// node for the moment it takes to answer: a taken node is tried again for
// this long before the browser is told.
constexpr std::chrono::seconds kWebNodeWait{5};

std::chrono::steady_clock::time_point TryNodesUntil(const CallerLine& line) {
  const auto now = std::chrono::steady_clock::now();
  return line.web && !line.listening ? now + kWebNodeWait : now;
}

bool TryAgain(std::chrono::steady_clock::time_point until) {
  if (std::chrono::steady_clock::now() >= until) return false;
  ::usleep(50000);
  return true;
}

// The first DOOR_COMn that names a line.
CallerLine LineOfEnvironment(const std::map<std::string, std::string>& env) {
  for (const std::string& v : ReadSettings(env, false).settings.com)
    if (!v.empty()) return LineOfSetting(v);
  return {};
}

CallerLine LineOfDropFile(const DropFile& d, const std::map<std::string, std::string>& env) {
  if (d.comm == DropFile::kLocal) return {};
  if (d.comm == DropFile::kSocket) return {d.handle, false};
  CallerLine l = LineOfEnvironment(env);
  if (l.fd < 0) l.fd = STDOUT_FILENO;
  return l;
}

bool WaitFor(int fd, short events, int ms) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int r = ::poll(&p, 1, ms);
    if (r < 0 && errno == EINTR) continue;
    return r > 0 && (p.revents & events);
  }
}

// A caller who does not read holds the door five seconds at most.
void WriteAll(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size() && WaitFor(fd, POLLOUT, 5000);) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

// A browser is answered once its request's head is in (8 KB and a few
// seconds at most), else it would see a reset for the bytes left unread.
void TellBrowser(int fd, const std::string& text) {
  std::string head;
  char buf[1024];
  while (head.size() < 8192 && head.find("\r\n\r\n") == std::string::npos && WaitFor(fd, POLLIN, 3000)) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    head.append(buf, static_cast<std::size_t>(n));
  }
  WriteAll(fd, "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                   std::to_string(text.size()) + "\r\nRetry-After: 60\r\nConnection: close\r\n\r\n" + text);
  ::shutdown(fd, SHUT_WR);
}

// The sentence and nothing else: the descriptor's flags are shared with
// the board, so they stay as they are.
void Tell(const CallerLine& line, const char* text) {
  if (line.fd < 0 || fcntl(line.fd, F_GETFD) < 0) return;
  int fd = line.fd;
  if (line.listening) {
    if (!WaitFor(line.fd, POLLIN, 30000)) return;
    fd = ::accept4(line.fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
  }
  if (line.web) TellBrowser(fd, text);
  else WriteAll(fd, text);
  if (line.listening) ::close(fd);
}

// A start refused before the host side opens its log: the log is opened
// for these lines alone.
int Refuse(const std::map<std::string, std::string>& env, int node, const CallerLine& line,
           const std::string& why, const std::string& endWords) {
  const int fds[] = {line.fd, line.fd == STDOUT_FILENO ? STDIN_FILENO : line.fd};
  const bool toStderr = !StderrIsOneOf(fds, line.fd >= 0 ? 2 : 0);
  std::string error;
  if (!HostLogOpen(Get(env, "DOOR_LOG"), toStderr, error)) HostLogOpen("", toStderr, error);
  if (node > 0) HostLogSetNode(node);
  HostLog("refused: " + why);
  HostLog("end: exit code 1 (" + endWords + ")");
  HostLogClose();
  return 1;
}

int RefuseBusy(const std::map<std::string, std::string>& env, int node, const CallerLine& line,
               const std::string& held) {
  Tell(line, kBusyText);
  return Refuse(env, node, line,
                held + (line.web ? "; the browser was answered 503, all nodes busy"
                                 : "; the caller was told all nodes are busy"),
                "all nodes busy");
}

// The socket of DOOR32.SYS's line 2 as the door inherited it; a sentence
// for the host log when it cannot carry the caller.
bool SocketUsable(int handle, bool given, std::string& why) {
  const std::string bridge =
      ": the board must hand the door the caller's connected socket. A board that cannot share its socket "
      "needs its socket bridge, which connects to the board, writes that socket's number on line 2 and starts "
      "the door";
  if (!given) {
    why = "DOOR32.SYS line 2 (the socket) is missing or not a number" + bridge;
    return false;
  }
  if (handle < 0) {
    why = "DOOR32.SYS line 2 (the socket) is " + std::to_string(handle) + bridge;
    return false;
  }
  struct stat st {};
  if (fcntl(handle, F_GETFD) < 0 || fstat(handle, &st) != 0) {
    why = "DOOR32.SYS line 2 names descriptor " + std::to_string(handle) + ", which is not open in the door" + bridge;
    return false;
  }
  if (!S_ISSOCK(st.st_mode)) {
    why = "DOOR32.SYS line 2 names descriptor " + std::to_string(handle) + ", which is not a socket" + bridge;
    return false;
  }
  return true;
}

std::string WithNode(std::string path, int node) {
  const std::string mark = "{node}";
  for (std::size_t at; (at = path.find(mark)) != std::string::npos;) path.replace(at, mark.size(), std::to_string(node));
  return path;
}

// The line options of a drop file's socket: DOOR_DROPFILE_LINE, telnet
// unless it says raw, and the caller's character set.
std::string SocketLineValue(int handle, const std::string& options) {
  std::string value = "fd:" + std::to_string(handle);
  std::size_t start = 0;
  while (start <= options.size() && !options.empty()) {
    const std::size_t comma = options.find(',', start);
    const std::string word = options.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!word.empty() && word != "telnet") value += "," + word;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return value;
}

}  // namespace

bool CheckDropFileLine(const std::string& value, std::string& error) {
  const std::string line = SocketLineValue(0, value);
  const bool both = value.find("telnet") != std::string::npos && value.find("raw") != std::string::npos;
  // A board's socket is a telnet caller's, never a browser's: each of a
  // page's requests would be a call in the callers list.
  bool known = true;
  for (std::size_t start = 0; start <= value.size();) {
    const std::size_t comma = std::min(value.find(',', start), value.size());
    const std::string word = value.substr(start, comma - start);
    known = known && (word == "telnet" || word == "raw" || word == "utf8" || word == "auto");
    start = comma + 1;
  }
  if (both || !known || value.front() == ',' || !CheckLineSetting(line, error)) {
    error = "takes telnet (the default) or raw, either with ,utf8 or ,auto";
    return false;
  }
  return true;
}

namespace {

class LockedNode : public NodeRun {
 public:
  std::unique_ptr<NodeLock> lock;
};

class DropFileRun : public NodeRun {
 public:
  std::unique_ptr<NodeLock> lock;
  std::unique_ptr<CallersList> callers;
  std::unique_ptr<BoardRun> board;
  std::time_t start = 0;

  void End() override {
    if (!callers) return;
    CallEnd how;
    const std::time_t seconds = std::time(nullptr) - start;
    how.minutesOnline = static_cast<int>((seconds + 59) / 60);
    how.chatted = UserSession.ChattedSysop != 0;
    how.lostCarrier = UserSession.LostCarrier != 0;
    std::string error;
    if (!callers->End(how, error)) HostLogUrgent("the callers list's record could not be brought up to date: " + error);
  }
};

struct CommandLine {
  bool dropFileForm = false;
  std::string dropFile;
  std::string nodes;  // --nodes, else DOOR_NODES
  std::vector<std::string> rest;  // [entries|QUICK] [N], or the node and those
};

CommandLine ParseCommandLine(const std::vector<std::string>& args, const Settings& settings) {
  CommandLine c;
  c.nodes = settings.nodes;
  std::size_t i = 1;
  for (; i + 1 < args.size(); i += 2) {
    if (args[i] == "--nodes") c.nodes = args[i + 1];
    else if (args[i] == "--dropfile") {
      c.dropFileForm = true;
      c.dropFile = args[i + 1];
    } else break;
  }
  c.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(std::min(i, args.size())), args.end());
  return c;
}

// The node-number form: the node given, or the first free one of a pool.
int StartNodeNumberForm(const CommandLine& c, const Settings& settings, std::vector<std::string>& args,
                        std::map<std::string, std::string>& env, std::unique_ptr<NodeRun>& run) {
  NodeRange range;
  std::string error;
  const bool pool = !c.nodes.empty() && ParseNodeRange(c.nodes, range, error);
  if (!c.nodes.empty() && !pool) return -1;  // the settings check refuses it
  std::string dataDir = settings.data;
  const bool dataSet = !dataDir.empty();
  if (!dataSet) dataDir = kDefaultDataDir;
  int node = 0;
  if (!pool && (c.rest.empty() || !NodeNumber(c.rest[0], node))) return -1;  // the kit says what it takes
  auto locked = std::make_unique<LockedNode>();
  if (!IsDir(dataDir)) {
    if (pool) {
      return Refuse(env, 0, LineOfEnvironment(env), "a pool of nodes needs the data directory for its locks: " +
                    dataDir + (dataSet ? " (DOOR_DATA)" : " (the default of DOOR_DATA)") + " is not a directory",
                    "start-up failure: no data directory");
    }
    if (!dataSet)
      locked->warnings.push_back("node " + std::to_string(node) + " is not locked: the data directory " + dataDir +
                                 " for the node locks does not exist (set DOOR_DATA); two doors could share the node");
    run = std::move(locked);
    return -1;
  }
  const CallerLine line = LineOfEnvironment(env);
  const auto until = TryNodesUntil(line);
  if (pool) {
    std::string busy;
    do locked->lock = TakeFirstFree(dataDir, range, busy, error);
    while (!locked->lock && error.empty() && TryAgain(until));
    if (!locked->lock && !error.empty()) return Refuse(env, 0, line, error, "start-up failure: no node lock");
    if (!locked->lock) return RefuseBusy(env, 0, line, "every node of " + c.nodes + " is taken: " + busy);
    node = locked->lock->node();
    args.resize(1);
    args.push_back(std::to_string(node));
    args.insert(args.end(), c.rest.begin(), c.rest.end());
    locked->notes.push_back("node " + std::to_string(node) + " taken from the pool " + c.nodes);
  } else {
    pid_t holder = 0;
    do locked->lock = NodeLock::Take(dataDir, node, holder, error);
    while (!locked->lock && error.empty() && TryAgain(until));
    if (!locked->lock && !error.empty()) return Refuse(env, node, line, error, "start-up failure: no node lock");
    if (!locked->lock)
      return RefuseBusy(env, node, line,
                        "node " + std::to_string(node) + " is taken by process " +
                            (holder > 0 ? std::to_string(holder) : std::string("unknown")));
  }
  run = std::move(locked);
  return -1;
}

int StartDropFileForm(const CommandLine& c, const Settings& settings, std::vector<std::string>& args,
                      std::map<std::string, std::string>& env, std::string& workDir, std::unique_ptr<NodeRun>& run) {
  auto r = std::make_unique<DropFileRun>();
  NodeRange range;
  std::string error;
  const bool pool = !c.nodes.empty() && ParseNodeRange(c.nodes, range, error);
  if (!c.nodes.empty() && !pool) return -1;  // the settings check refuses it
  const std::string dataDir = settings.data.empty() ? kDefaultDataDir : settings.data;
  const std::string what = "--dropfile " + c.dropFile;
  if (c.dropFile.empty()) return Refuse(env, 0, {}, "--dropfile needs the drop file's path", "start-up failure: no drop file");
  if (!pool && c.dropFile.find("{node}") != std::string::npos)
    return Refuse(env, 0, {}, what + ": {node} in the path needs a pool of nodes (--nodes or DOOR_NODES)",
                  "start-up failure: no pool for {node}");

  DropFile drop;
  bool dropRead = false;
  int node = 0;
  if (pool) {
    // The caller's line for the busy sentence: the first node's file
    // tells where it is, as every node's does.
    if (!IsDir(dataDir))
      return Refuse(env, 0, {}, "DOOR_DATA=" + dataDir + " is not a directory: the door keeps its callers list and node locks there",
                    "start-up failure: no data directory");
    std::string busy;
    r->lock = TakeFirstFree(dataDir, range, busy, error);
    if (!r->lock) {
      DropFile first;
      std::string ignored;
      CallerLine line;
      if (ReadDropFile(WithNode(c.dropFile, range.first), first, ignored)) line = LineOfDropFile(first, env);
      if (!error.empty()) return Refuse(env, 0, line, error, "start-up failure: no node lock");
      return RefuseBusy(env, 0, line, "every node of " + c.nodes + " is taken: " + busy);
    }
    node = r->lock->node();
  }
  const std::string path = pool ? WithNode(c.dropFile, node) : c.dropFile;
  dropRead = ReadDropFile(path, drop, error);
  if (!dropRead) return Refuse(env, node, {}, "--dropfile " + path + ": " + error, "start-up failure: drop file");
  const CallerLine line = LineOfDropFile(drop, env);
  if (drop.comm == DropFile::kSocket && !SocketUsable(drop.handle, drop.handleGiven, error))
    return Refuse(env, node, {}, "--dropfile " + path + ": " + error, "start-up failure: no socket of the caller");
  if (!pool) {
    node = drop.node > 0 ? drop.node : 1;
    if (!IsDir(dataDir))
      return Refuse(env, node, line,
                    "DOOR_DATA=" + dataDir + " is not a directory: the door keeps its callers list and node locks there",
                    "start-up failure: no data directory");
    pid_t holder = 0;
    r->lock = NodeLock::Take(dataDir, node, holder, error);
    if (!r->lock && !error.empty()) return Refuse(env, node, line, error, "start-up failure: no node lock");
    if (!r->lock)
      return RefuseBusy(env, node, line,
                        "node " + std::to_string(node) + " is taken by process " +
                            (holder > 0 ? std::to_string(holder) : std::string("unknown")));
  }

  // The callers list first: the list the caller sees has this call on top.
  r->start = std::time(nullptr);
  CallerEntry who;
  who.name = RecordText(drop.name);
  who.location = RecordText(drop.location);
  who.node = node;
  who.speed = drop.comm == DropFile::kLocal ? 0 : drop.speed;
  who.start = r->start;
  r->callers = CallersList::Begin(dataDir, who, error);
  if (!r->callers) r->warnings.push_back("the call is not in the callers list: " + error);

  const std::string board = settings.board.empty() ? kDefaultBoard : settings.board;
  const std::string tmp = Get(env, "TMPDIR").empty() ? "/tmp" : Get(env, "TMPDIR");
  r->board = BoardRun::Write(board, node, drop, dataDir, tmp, error);
  if (!r->board) return Refuse(env, node, line, error, "start-up failure: the board's part");

  if (settings.drives.at('C') != "/")
    r->warnings.push_back("DOOR_DRIVE_C=" + settings.drives.at('C') +
                          " is not used: with a drop file, drive C is the run's own directory " + r->board->driveC());
  env["DOOR_DRIVE_C"] = r->board->driveC();
  env["TAVROX"] = r->board->home();
  const std::string port = "DOOR_COM" + std::to_string(r->board->comPort());
  const std::string given = Get(env, port);
  for (int n = 1; n <= 8; ++n) env.erase("DOOR_COM" + std::to_string(n));
  std::string lineWords = "local";
  if (drop.comm == DropFile::kSocket) {
    env[port] = SocketLineValue(drop.handle, settings.dropFileLine);
    lineWords = "the caller's socket " + std::to_string(drop.handle);
    // The terminal a board gives a socket door is one nobody reads: a
    // local screen drawn there would fill it and hold the door.
    if (settings.console.empty()) env["DOOR_CONSOLE"] = "none";
  } else if (drop.comm == DropFile::kSerial) {
    env[port] = given.empty() ? "stdio" : given;
    lineWords = env[port];
  }
  workDir = r->board->workDir();
  args.resize(1);
  args.push_back(std::to_string(node));
  args.insert(args.end(), c.rest.begin(), c.rest.end());
  r->notes.push_back("drop file " + path + " (" + DropKindName(drop.kind) + "): node " + std::to_string(node) +
                     (pool ? " of the pool " + c.nodes : std::string()) + ", " + lineWords + ", caller " +
                     (drop.name.empty() ? std::string("unnamed") : drop.name) + ", board " + board +
                     ", run directory " + r->board->driveC());
  run = std::move(r);
  return -1;
}

}  // namespace

int StartNodeRun(std::vector<std::string>& args, std::map<std::string, std::string>& env, std::string& workDir,
                 std::unique_ptr<NodeRun>& run) {
  const Settings settings = ReadSettings(env, false).settings;
  const CommandLine c = ParseCommandLine(args, settings);
  if (c.dropFileForm) return StartDropFileForm(c, settings, args, env, workDir, run);
  return StartNodeNumberForm(c, settings, args, env, run);
}

}  // namespace host
