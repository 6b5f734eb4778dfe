/*
 * Starts a door as a child process and plays the caller at the other end of its line, over TCP, a
 * socket pair or pipes. The Door constructor lays out the descriptors and environment and forks;
 * Connect then hands the test's end to a CallerEnd, so it has to come before any talk on the line.
 * CallerEnd gathers decoded output in one growing buffer, which the waiting functions search or
 * measure, while Send escapes and writes. Waiting is done against a deadline computed from the
 * limit on entry. Wait and Running reap the child and keep its status, which the shutdown checks
 * depend on.
 */
#include "tests/support/door.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <linux/sockios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace support {

// The trailing blank belongs to the match: ReadAnsweringPauses compares with the very end of the
// output, so a prompt that has arrived only up to the question mark is not answered yet.
const std::string kMorePrompt = "More? ";
const std::string kEnterPrompt = "Press Enter ";
// From column 7, say, the cursor goes to column 1 (it stops at the margin), 78 blanks take it to
// column 79, and the second move brings it back to column 1. On an 80 column screen the line never
// wraps.
const std::string kEraseBack = "\x1b[78D" + std::string(78, ' ') + "\x1b[78D";

// Only the environment and the directory are taken from the board. Its files must already be on
// the tree, through Write(), before a Door is made from the result.
Launch LaunchOn(const Board& board, LineKind line, std::vector<std::string> args) {
  Launch l;
  l.args = std::move(args);
  l.env = board.Env();
  l.workDir = board.WorkDir();
  l.line = line;
  return l;
}

// --- Caller end ---

const char* LineName(LineKind k) {
  switch (k) {
    case LineKind::kTcp: return "tcp";
    case LineKind::kFdSocket: return "fd";
    case LineKind::kStdioSocket: return "stdio-socketpair";
    case LineKind::kStdioPipes: return "stdio-pipes";
    case LineKind::kPipes: return "pipes";
  }
  return "?";
}

// Decides two things in CallerEnd: whether Decode looks for telnet commands and whether Send
// doubles byte 255. The stdio and pipe lines carry plain bytes.
bool IsTelnet(LineKind k) { return k == LineKind::kTcp || k == LineKind::kFdSocket; }

namespace {
// WILL, WONT, DO and DONT are the unbroken range 251 to 254, and Decode's range test for
// three-byte commands depends on that.
constexpr unsigned char kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kSe = 240;
constexpr unsigned char kOptBinary = 0, kOptEcho = 1, kOptSga = 3;

// False means the time ran out or the descriptor is in error. An error reported together with
// POLLOUT still counts as writable, so the next write gets to see it. An interrupted poll starts
// again with only the time that is left.
bool WaitWritable(int fd, Clock::time_point end) {
  for (;;) {
    pollfd p{fd, POLLOUT, 0};
    int r = poll(&p, 1, RemainingMs(end));
    if (r > 0) return !(p.revents & (POLLERR | POLLNVAL)) || (p.revents & POLLOUT);
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}
}  // namespace

// Takes over both descriptors, which are one and the same for a socket. They are made non-blocking
// because the reads and writes here try first and then poll, so that no call outlasts its limit.
CallerEnd::CallerEnd(int readFd, int writeFd, bool telnet) : rfd_(readFd), wfd_(writeFd), telnet_(telnet) {
  for (int fd : {rfd_, wfd_})
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

CallerEnd::~CallerEnd() { Drop(); }

// A shared descriptor is closed once only; a second close could hit a number already reused
// elsewhere in the test. Setting both to -1 makes a repeated call, as from the destructor, do
// nothing.
void CallerEnd::Drop() {
  if (rfd_ >= 0) close(rfd_);
  if (wfd_ >= 0 && wfd_ != rfd_) close(wfd_);
  rfd_ = wfd_ = -1;
}

// The door sees end of file on its input while its output can still be read. A socket is therefore
// only half closed and stays in wfd_, whereas a separate pipe end can be closed outright.
void CallerEnd::StopSending() {
  if (wfd_ < 0) return;
  if (wfd_ == rfd_) {
    shutdown(wfd_, SHUT_WR);
  } else {
    close(wfd_);
    wfd_ = -1;
  }
}

void CallerEnd::Reply(const std::string& bytes) {
  if (wfd_ < 0) return;
  // Negotiation answers are small; a line that is full drops them, which a
  // telnet server has to live with too.
  (void)!write(wfd_, bytes.data(), bytes.size());
}

// Sequences may be split between reads, so pending_ keeps an unfinished tail for the next call. If
// 255 253 arrives alone, nothing is consumed; when 1 follows, the three bytes are taken together
// and answered with 255 252 1.
void CallerEnd::Decode(const unsigned char* p, std::size_t n) {
  if (!telnet_) {
    data_.append(reinterpret_cast<const char*>(p), n);
    return;
  }
  pending_.append(reinterpret_cast<const char*>(p), n);
  std::size_t i = 0;
  std::string reply;
  while (i < pending_.size()) {
    auto b = static_cast<unsigned char>(pending_[i]);
    if (b == '\r' && undoCrNul_) {
      // CR NUL is a bare CR on a telnet line (before binary mode is agreed).
      if (i + 1 >= pending_.size()) break;
      data_ += '\r';
      // Only a NUL is swallowed: 13 0 gives 13, while after 13 10 the index moves by one and the
      // 10 becomes data on the next round.
      i += pending_[i + 1] == '\0' ? 2 : 1;
      continue;
    }
    if (b != kIac) {
      data_ += pending_[i++];
      continue;
    }
    if (i + 1 >= pending_.size()) break;
    auto cmd = static_cast<unsigned char>(pending_[i + 1]);
    // A doubled 255 is one data byte, the reverse of what Send does.
    if (cmd == kIac) {
      data_ += static_cast<char>(kIac);
      i += 2;
    } else if (cmd >= kWill && cmd <= kDont) {
      if (i + 2 >= pending_.size()) break;
      auto opt = static_cast<unsigned char>(pending_[i + 2]);
      bool ok = opt == kOptBinary || opt == kOptEcho || opt == kOptSga;
      unsigned char answer;
      // Offers of the three known options are accepted, but a request to echo is refused, as the
      // caller does not echo: WILL 1 gets DO 1, DO 1 gets WONT 1. WONT is confirmed with DONT, and
      // DONT with WONT.
      if (cmd == kWill) answer = ok ? kDo : kDont;
      else if (cmd == kDo) answer = (opt == kOptBinary || opt == kOptSga) ? kWill : kWont;
      else answer = cmd == kWont ? kDont : kWont;
      // With answers switched off the negotiation is still cut out of the data; the door just
      // hears nothing back.
      if (answerOptions_) {
        reply += static_cast<char>(kIac);
        reply += static_cast<char>(answer);
        reply += static_cast<char>(opt);
      }
      i += 3;
    } else if (cmd == kSb) {
      // A subnegotiation is skipped unread up to its closing 255 240. Until that pair has arrived,
      // the whole of it stays in pending_.
      std::size_t se = pending_.find(std::string{static_cast<char>(kIac), static_cast<char>(kSe)}, i + 2);
      if (se == std::string::npos) break;
      i = se + 2;
    } else {
      i += 2;
    }
  }
  pending_.erase(0, i);
  if (!reply.empty()) Reply(reply);
}

// Does one successful read at most and returns its count of wire bytes, which may exceed the data
// gained on a telnet line. 0 stands for a timeout as well as for the end of the line, so callers
// ask closed_ or Closed() to tell them apart.
std::size_t CallerEnd::ReadSome(std::size_t max, milliseconds limit) {
  if (rfd_ < 0 || closed_ || max == 0) return 0;
  auto end = Clock::now() + limit;
  for (;;) {
    unsigned char buf[65536];
    // Reading comes before polling, so a limit of zero still collects what is already there;
    // SendRaw uses it that way.
    ssize_t n = read(rfd_, buf, std::min(max, sizeof buf));
    if (n > 0) {
      wire_ += static_cast<std::size_t>(n);
      Decode(buf, static_cast<std::size_t>(n));
      return static_cast<std::size_t>(n);
    }
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
      closed_ = true;  // end of file, or a reset
      // A CR held back for a possible NUL has no successor now and is released as data. An
      // unfinished telnet command is dropped.
      if (telnet_ && pending_ == "\r") data_ += '\r';
      pending_.clear();
      return 0;
    }
    int ms = RemainingMs(end);
    if (ms == 0) return 0;
    pollfd p{rfd_, POLLIN, 0};
    // The result of poll is not needed: the next read tells data, hang-up and nothing apart, and
    // the deadline is checked again after it.
    poll(&p, 1, ms);
  }
}

// Bytes already held are searched first, so text that came earlier succeeds at once unless `from`
// lies behind it. The search also runs before the closed check, which lets text in the door's last
// output count. An empty text is never found.
bool CallerEnd::ReadUntil(const std::string& text, milliseconds limit, std::size_t from) {
  auto end = Clock::now() + limit;
  auto found = [&] { return !text.empty() && data_.size() >= from && data_.find(text, from) != std::string::npos; };
  while (!found()) {
    if (closed_ || rfd_ < 0) return false;
    if (RemainingMs(end) == 0) return false;
    ReadSome(65536, milliseconds(RemainingMs(end)));
  }
  return true;
}

// Here n is the total held since the start, not a number of new bytes: with 60 held,
// ReadExactly(100) asks for 40 at most. The rest stays in the line, so a test can leave the door
// facing an unread backlog.
bool CallerEnd::ReadExactly(std::size_t n, milliseconds limit) {
  auto end = Clock::now() + limit;
  while (data_.size() < n) {
    if (closed_ || rfd_ < 0 || RemainingMs(end) == 0) return false;
    // Never more wire bytes than data still wanted: data is never longer
    // than the wire bytes it came in (a CR held back to see whether NUL
    // follows may make it one more).
    ReadSome(n - data_.size(), milliseconds(RemainingMs(end)));
  }
  return true;
}

// Output has to be read, and is kept, because end of file lies behind it. A line the test dropped
// itself does not count as closed by the door.
bool CallerEnd::WaitClosed(milliseconds limit) {
  auto end = Clock::now() + limit;
  while (!closed_) {
    if (rfd_ < 0) return false;
    if (RemainingMs(end) == 0) return false;
    ReadSome(65536, milliseconds(RemainingMs(end)));
  }
  return true;
}

namespace {

// The receive queue of the TCP socket on 127.0.0.1 whose local port is
// `local` and peer port `peer`, from /proc/net/tcp; -1 when not found.
long TcpReceiveQueue(int local, int peer) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  char want[32];
  std::snprintf(want, sizeof want, "0100007F:%04X 0100007F:%04X", local, peer);
  while (std::getline(in, line)) {
    std::size_t at = line.find(want);
    if (at == std::string::npos) continue;
    std::istringstream fields(line.substr(at + std::strlen(want)));
    std::string state, queues;
    fields >> state >> queues;  // "tx_queue:rx_queue" in hexadecimal
    std::size_t colon = queues.find(':');
    if (colon == std::string::npos) return -1;
    // From "00000000:0000001A" the part after the colon gives 26 unread bytes.
    return std::strtol(queues.c_str() + colon + 1, nullptr, 16);
  }
  return -1;
}

int PortOf(const sockaddr_in& a) { return ntohs(a.sin_port); }

}  // namespace

// Tells how much of what was sent the door has not read, with -1 for not known and 0 once the
// sending side is closed. WaitTaken needs only zero, positive and negative told apart.
long CallerEnd::Unread() const {
  if (wfd_ < 0) return 0;
  struct stat st {};
  if (fstat(wfd_, &st) != 0) return -1;
  int n = 0;
  if (S_ISFIFO(st.st_mode)) return ioctl(wfd_, FIONREAD, &n) == 0 ? n : -1;
  if (!S_ISSOCK(st.st_mode)) return -1;
  // Unix sockets: what the peer has not read; TCP: what is not sent yet.
  if (ioctl(wfd_, SIOCOUTQ, &n) != 0) return -1;
  sockaddr_in self{}, peer{};
  socklen_t len = sizeof self;
  // A Unix socket ends here, its count being complete. TCP needs a second part, since bytes can
  // have left this side and still wait in the door's receive queue.
  if (getsockname(wfd_, reinterpret_cast<sockaddr*>(&self), &len) != 0 || self.sin_family != AF_INET) return n;
  len = sizeof peer;
  if (getpeername(wfd_, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return -1;
  // The ports are swapped because the entry wanted is the door's, where the caller's port is the
  // peer.
  long queued = TcpReceiveQueue(PortOf(peer), PortOf(self));  // the door's socket
  return queued < 0 ? -1 : n + queued;
}

// Reads in slices of at most 20 ms between checks. The door may have to get rid of output before
// it reads on, and Unread gives no event to wait for.
bool CallerEnd::WaitTaken(milliseconds limit) {
  auto end = Clock::now() + limit;
  for (;;) {
    long left = Unread();
    if (left == 0) return true;
    if (left < 0 || closed_ || RemainingMs(end) == 0) return false;
    ReadSome(65536, milliseconds(std::min(20, RemainingMs(end))));
  }
}

// One attempt with no waiting and no doubling of 255. A full line and an error both give 0, and
// fewer than n bytes may be taken.
std::size_t CallerEnd::SendSome(const char* bytes, std::size_t n) {
  if (wfd_ < 0) return 0;
  ssize_t w = write(wfd_, bytes, n);
  return w > 0 ? static_cast<std::size_t>(w) : 0;
}

// True means the kernel has taken all the bytes, not that the door has read them; WaitTaken is for
// that. After false, a first part may already be on the line.
bool CallerEnd::SendRaw(const std::string& bytes, milliseconds limit) {
  auto end = Clock::now() + limit;
  std::size_t done = 0;
  while (done < bytes.size()) {
    if (wfd_ < 0) return false;
    ssize_t w = write(wfd_, bytes.data() + done, bytes.size() - done);
    if (w > 0) {
      done += static_cast<std::size_t>(w);
      continue;
    }
    if (w < 0 && errno != EAGAIN && errno != EINTR) return false;
    // Keep reading while waiting, so that a door which writes while it
    // reads is never stuck behind our full receive buffer.
    if (rfd_ >= 0 && !closed_) ReadSome(65536, milliseconds(0));
    // The wait is cut into 10 ms slices so that the loop returns to reading the door's output. A
    // slice without room is no failure until the whole limit is used up.
    if (RemainingMs(end) == 0 || !WaitWritable(wfd_, std::min(end, Clock::now() + milliseconds(10)))) {
      if (RemainingMs(end) == 0) return false;
    }
  }
  return true;
}

// On a telnet line the bytes 65 255 go out as 65 255 255. A CR is sent as it is, without a NUL
// after it.
bool CallerEnd::Send(const std::string& data, milliseconds limit) {
  if (!telnet_) return SendRaw(data, limit);
  std::string out;
  for (char c : data) {
    out += c;
    if (static_cast<unsigned char>(c) == kIac) out += c;
  }
  return SendRaw(out, limit);
}

// True when the data reaches stopAt or ends with the final prompt; false when the line closes, a
// send fails or nothing comes for `quiet`. That limit applies to each read, not to the whole call.
bool ReadAnsweringPauses(CallerEnd& c, std::size_t stopAt, milliseconds quiet, std::size_t from) {
  auto endsWith = [](const std::string& d, const std::string& tail) {
    return d.size() >= tail.size() && d.compare(d.size() - tail.size(), tail.size(), tail) == 0;
  };
  std::size_t answered = from;
  for (;;) {
    const std::string& d = c.Data();
    if (d.size() >= stopAt) return true;
    if (d.size() > from && endsWith(d, kEnterPrompt)) return true;
    // The door waits when its output ends with the prompt.
    if (d.size() > answered && endsWith(d, kMorePrompt)) {
      // Remembers where the answered prompt ended, so the same prompt gets no second CR while the
      // door has not written anything new.
      answered = d.size();
      if (!c.Send("\r")) return false;
      continue;
    }
    if (c.Closed()) return false;
    // Asking for no more than the missing bytes keeps the read from running past stopAt. If the
    // line closes here, the loop goes round once more so the last data is still checked.
    if (c.ReadSome(stopAt - d.size(), quiet) == 0 && !c.Closed()) return false;
  }
}

// Gathers every problem it finds into one text joined by "; ", and an empty result means all is
// well. The code is expected from Wait, so the door has ended and its dump and status record can
// be read.
std::string CheckKitShutdown(const Board& board, Door& door, int code, const std::string& reason) {
  std::string problems;
  auto note = [&](const std::string& s) { problems += (problems.empty() ? "" : "; ") + s; };
  if (code != 0) note("exit code " + std::to_string(code) + " " + door.Errors());
  if (!door.GroupGone()) note("a process of the door's group is left");
  NodeStatusCheck ns = ShutdownNodeStatus(board.NodeStatus(), std::string(board.caller.UserName.View()));
  if (!ns.ok) note(ns.why);
  auto dump = ScreenDump::Read(board.DumpPath());
  if (!dump) {
    note("no screen dump");
  } else {
    int closing = dump->Find("\xFE Closing Comport.");
    int shown = dump->Find("\xFE " + reason);
    // The reason has to stand directly below: closing on row 20 wants it on row 21. Zero is tested
    // first, as a missing closing line would otherwise pair with a reason on row 1.
    if (closing == 0 || shown != closing + 1)
      note("the local screen does not end with \"Closing Comport.\" and \"" + reason + "\"");
  }
  return problems;
}

// Runs a door to its end with every pause answered, to give tests the full output, the pause
// positions and the capture. `error` is written only when something goes wrong, so it should come
// in empty; the result may then be partly filled.
Reference RunReference(const BoardShape& shape, const std::vector<std::string>& args, LineKind line,
                       std::string& error) {
  Reference ref;
  BoardShape withCapture = shape;
  withCapture.capture = true;
  Board board(withCapture);
  board.Write();
  Door door(LaunchOn(board, line, args));
  if (!door.Connect()) {
    error = "no connection: " + door.Errors();
    return ref;
  }
  CallerEnd& c = door.caller();
  if (!ReadAnsweringPauses(c, std::string::npos, seconds(30))) {
    error = "the reference run stopped before its final prompt";
    return ref;
  }
  ref.data = c.Data();
  // Each position is the data size just after a prompt: one found at offset 100 gives 106.
  for (std::size_t at = 0; (at = ref.data.find(kMorePrompt, at)) != std::string::npos; at += kMorePrompt.size())
    ref.morePrompts.push_back(at + kMorePrompt.size());
  // The data was copied before this CR, so what the door sends while ending is not in the
  // reference. The capture is read only after the exit.
  c.Send("\r");
  c.WaitClosed(seconds(30));
  int code = door.Wait(seconds(30));
  if (code != 0) error = "the reference run ended with " + std::to_string(code) + ": " + door.Errors();
  ref.capture = board.Capture();
  return ref;
}

// --- The door as a child ---

int FreePort() {
  // Doors started side by side must not be handed the same port: the
  // kernel may give a port again once its probe socket is closed.
  static std::mutex mu;
  // Ports are never taken out again, so one process hands out each port once at most. A repeat
  // from the kernel sends the loop round for another.
  static std::set<int> given;
  std::lock_guard lock(mu);
  for (;;) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    int port = ntohs(a.sin_port);
    if (given.insert(port).second) return port;
  }
}

namespace {

// What the child does between fork and exec, prepared beforehand: only
// async-signal-safe calls run in the child.
struct ChildPlan {
  std::vector<std::string> argvStrings, envStrings;
  // These point into the strings above, which must not change once StartChild has filled them.
  // StartChild appends, so a plan serves for one start.
  std::vector<char*> argv, envp;
  std::string workDir;
  int in = -1, out = -1, err = -1, fd3 = -1;  // become 0, 1, 2 and 3
  rlim_t fileSizeLimit = RLIM_INFINITY;
  rlim_t openFilesLimit = RLIM_INFINITY;
  std::string readOnlyDir;
  int report = -1;  // the child writes why it failed here (close-on-exec)
};

[[noreturn]] void ChildFail(int report, const char* what) {
  // Saved before any other call can change it. The message is put together in a fixed buffer
  // because allocating after fork is not allowed here, and _exit keeps the test's exit handlers
  // and buffered output from running twice.
  int e = errno;
  char buf[160];
  std::size_t n = 0;
  for (const char* p = what; *p && n < 100; ++p) buf[n++] = *p;
  buf[n++] = ':';
  buf[n++] = ' ';
  const char* s = strerrordesc_np(e);
  for (const char* p = s ? s : "?"; *p && n < sizeof buf; ++p) buf[n++] = *p;
  (void)!write(report, buf, n);
  _exit(125);
}

// The text goes out in a single write, which the kernel demands for an id map.
void WriteSmall(const char* path, const char* text) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  (void)!write(fd, text, std::strlen(text));
  close(fd);
}

// The identity maps a user namespace needs, made before any fork.
struct IdMaps {
  // For user 1000 this is "1000 1000 1": one id, the same inside and outside. It must be read
  // beforehand, since in a new user namespace without a map getuid gives the overflow id.
  std::string uid, gid;
  IdMaps() : uid(std::to_string(getuid()) + " " + std::to_string(getuid()) + " 1"),
             gid(std::to_string(getgid()) + " " + std::to_string(getgid()) + " 1") {}
};
// The first call allocates and takes the lock of a static, so it has to happen in the parent; the
// Door constructor and ReadOnlyMountWorks both see to that before forking.
const IdMaps& Maps() {
  static const IdMaps maps;
  return maps;
}

// A read-only view of dir in a mount namespace of the child's own.
bool MountReadOnly(const std::string& dir, int report, bool mayFail) {
  if (unshare(CLONE_NEWNS) != 0) {
    // Without the right to make one, a user namespace may still do it.
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      if (mayFail) return false;
      ChildFail(report, "unshare");
    }
    // Without privileges the kernel refuses a gid map until setgroups is denied, so this comes
    // before it.
    WriteSmall("/proc/self/setgroups", "deny");
    WriteSmall("/proc/self/uid_map", Maps().uid.c_str());
    WriteSmall("/proc/self/gid_map", Maps().gid.c_str());
  }
  // Private propagation keeps these mounts from spreading outside. Binding the directory onto
  // itself makes it a mount point, and read-only takes a second step because a plain bind ignores
  // that flag.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
      mount(nullptr, dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
    if (mayFail) return false;
    ChildFail(report, "read-only bind mount");
  }
  return true;
}

void Place(int from, int to, int report) {
  if (from < 0) return;
  if (from == to) {
    // dup2 onto the same number changes nothing and would leave close-on-exec set, so the flag is
    // cleared by hand. A real duplicate starts without it.
    fcntl(to, F_SETFD, 0);
  } else if (dup2(from, to) < 0) {
    ChildFail(report, "dup2");
  }
}

pid_t StartChild(ChildPlan& plan) {
  // The pointer lists are finished before the fork, as growing a vector in the child could hang on
  // a lock another thread held.
  for (auto& a : plan.argvStrings) plan.argv.push_back(a.data());
  plan.argv.push_back(nullptr);
  for (auto& e : plan.envStrings) plan.envp.push_back(e.data());
  plan.envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid != 0) return pid;
  // The child.
  setsid();  // a process group of its own, no controlling terminal
  // Move the fds out of the way of 0..3 first, so placing one cannot
  // close another.
  int fds[4] = {plan.in, plan.out, plan.err, plan.fd3};
  for (int& fd : fds)
    if (fd >= 0 && fd <= 3) fd = fcntl(fd, F_DUPFD_CLOEXEC, 10);
  for (int i = 0; i < 4; ++i) Place(fds[i], i, plan.report);
  // Nothing else of the test's reaches the door.
  close_range(plan.fd3 < 0 ? 3 : 4, ~0u, 0);
  if (plan.fileSizeLimit != RLIM_INFINITY) {
    struct rlimit rl {plan.fileSizeLimit, plan.fileSizeLimit};
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0) ChildFail(plan.report, "setrlimit");
  }
  // This comes after the descriptors were moved: with a limit of 10 or less, duplicating to number
  // 10 and up would fail.
  if (plan.openFilesLimit != RLIM_INFINITY) {
    struct rlimit rl {plan.openFilesLimit, plan.openFilesLimit};
    if (setrlimit(RLIMIT_NOFILE, &rl) != 0) ChildFail(plan.report, "setrlimit");
  }
  // Mounted before the chdir. A directory entered earlier would still refer to the writable mount
  // underneath.
  if (!plan.readOnlyDir.empty()) MountReadOnly(plan.readOnlyDir, plan.report, false);
  if (chdir(plan.workDir.c_str()) != 0) ChildFail(plan.report, "chdir");
  // Signals as a BBS leaves them: the defaults, nothing blocked.
  for (int s = 1; s < 32; ++s) signal(s, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(plan.argv[0], plan.argv.data(), plan.envp.data());
  ChildFail(plan.report, "execve");
}

int NullFd() { return open("/dev/null", O_RDWR | O_CLOEXEC); }

}  // namespace

// Tries the mount once per process, in a forked child so that the test keeps its own namespaces;
// later calls return the stored answer. The child's exit code carries the result: 0 when creating
// a file fails with EROFS, 2 when the mount could not be made, 3 otherwise.
bool ReadOnlyMountWorks(std::string& why) {
  static std::once_flag once;
  static bool works = false;
  static std::string reason;
  std::call_once(once, [] {
    Maps();
    fixtures::TempDir dir("morvante-ro-probe");
    std::string target = dir.path().string();
    pid_t pid = fork();
    if (pid == 0) {
      if (!MountReadOnly(target, -1, true)) _exit(2);
      std::string probe = target + "/probe";
      int fd = open(probe.c_str(), O_CREAT | O_WRONLY, 0644);
      _exit(fd < 0 && errno == EROFS ? 0 : 3);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    works = code == 0;
    if (code == 2) reason = "no mount namespace can be made here (neither as root nor in a user namespace)";
    else if (code == 3) reason = "the bind mount was not read-only";
    else if (!works) reason = "the probe failed";
  });
  why = reason;
  return works;
}

Door::Door(Launch launch) : launch_(std::move(launch)) {
  if (!launch_.readOnlyDir.empty()) Maps();
  ChildPlan plan;
  // A name without a slash is looked up through BuildPath, anything else is used as given; execve
  // does not search PATH.
  plan.argvStrings.push_back(launch_.program.find('/') == std::string::npos ? BuildPath(launch_.program)
                                                                            : launch_.program);
  for (const auto& a : launch_.args) plan.argvStrings.push_back(a);
  plan.workDir = launch_.workDir;
  plan.fileSizeLimit = launch_.fileSizeLimit;
  plan.openFilesLimit = launch_.openFilesLimit;
  plan.readOnlyDir = launch_.readOnlyDir;

  int err[2], report[2];
  if (pipe2(err, O_CLOEXEC) || pipe2(report, O_CLOEXEC)) throw std::runtime_error("pipe");
  plan.err = err[1];
  plan.report = report[1];
  errFd_ = err[0];
  // Only the test's end is non-blocking. Errors() can thus drain it at any moment, while the door
  // writes to an ordinary blocking pipe.
  fcntl(errFd_, F_SETFL, O_NONBLOCK);

  std::vector<int> childEnds{err[1], report[1]};
  auto env = launch_.env;
  int nullFd = NullFd();
  childEnds.push_back(nullFd);
  switch (launch_.line) {
    case LineKind::kTcp: {
      // Port 0: the door takes a free one and logs it (TcpPort).
      std::string value = "tcp:127.0.0.1:" + std::to_string(launch_.tcpPort);
      if (env.count("DOOR_COM1") && env["DOOR_COM1"].find(',') != std::string::npos)
        value += env["DOOR_COM1"].substr(env["DOOR_COM1"].find(','));
      env["DOOR_COM1"] = value;
      plan.in = nullFd;
      // Standard output shares the error pipe when it is not the line, so Errors() returns both.
      plan.out = err[1];
      break;
    }
    case LineKind::kFdSocket:
    case LineKind::kStdioSocket: {
      int sv[2];
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv)) throw std::runtime_error("socketpair");
      if (launch_.doorBuffer > 0) {
        for (int fd : sv) setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &launch_.doorBuffer, sizeof launch_.doorBuffer);
      }
      childEnds.push_back(sv[1]);
      // One descriptor serves both directions, which is why the closing code compares the two
      // before closing the second.
      pendingRead_ = pendingWrite_ = sv[0];
      if (launch_.line == LineKind::kFdSocket) {
        env["DOOR_COM1"] = "fd:3";
        plan.fd3 = sv[1];
        plan.in = nullFd;
        plan.out = err[1];
      } else {
        env["DOOR_COM1"] = "stdio";
        plan.in = sv[1];
        plan.out = sv[1];
      }
      break;
    }
    case LineKind::kStdioPipes:
    case LineKind::kPipes: {
      int in[2], out[2];
      if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC)) throw std::runtime_error("pipe");
      // Only the door's output pipe is resized, and the kernel may round the size up.
      if (launch_.doorBuffer > 0) fcntl(out[1], F_SETPIPE_SZ, launch_.doorBuffer);
      childEnds.push_back(in[0]);
      childEnds.push_back(out[1]);
      pendingWrite_ = in[1];
      pendingRead_ = out[0];
      // For kPipes the variable stays as the launch's environment has it, though the door's
      // standard input and output are the same pipes.
      if (launch_.line == LineKind::kStdioPipes) env["DOOR_COM1"] = "stdio";
      plan.in = in[0];
      plan.out = out[1];
      break;
    }
  }
  for (const auto& [k, v] : env) plan.envStrings.push_back(k + "=" + v);
  pid_ = StartChild(plan);
  // The test must give up its copies of the door's ends. Otherwise the read below would not reach
  // end of file, nor would the caller see the line close when the door exits.
  for (int fd : childEnds) close(fd);

  // The child's set-up report: nothing (end of file at exec) means it went well.
  char buf[200];
  ssize_t n;
  while ((n = read(report[0], buf, sizeof buf)) < 0 && errno == EINTR) {
  }
  if (n > 0) setupError.assign(buf, static_cast<std::size_t>(n));
  close(report[0]);
}

Door::~Door() {
  // A status below zero means the child was not reaped yet. Once it has been, its number may
  // belong to another process and must not be killed.
  if (pid_ > 0 && status_ < 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  caller_.reset();
  if (pendingRead_ >= 0) close(pendingRead_);
  if (pendingWrite_ >= 0 && pendingWrite_ != pendingRead_) close(pendingWrite_);
  if (errFd_ >= 0) close(errFd_);
}

bool Door::Connect(milliseconds limit) {
  if (caller_) return true;
  if (launch_.line != LineKind::kTcp) {
    caller_ = std::make_unique<CallerEnd>(pendingRead_, pendingWrite_, IsTelnet(launch_.line));
    // The CallerEnd owns the descriptors from here on; resetting these keeps the destructor from
    // closing them a second time.
    pendingRead_ = pendingWrite_ = -1;
    return true;
  }
  auto end = Clock::now() + limit;
  if (TcpPort(limit) == 0) return false;
  while (RemainingMs(end) > 0) {
    // Short attempts let a door that has exited end the wait early, through Running().
    caller_ = ConnectTelnet(launch_.tcpPort, milliseconds(100), launch_.doorBuffer);
    if (caller_) return true;
    if (!Running()) return false;
  }
  return false;
}

// A port that was asked for is returned at once. With 0 the log is read until it names one, and
// the number is kept in launch_ for later calls. 0 comes back if the door exits or the limit
// passes first.
int Door::TcpPort(milliseconds limit) {
  if (launch_.line != LineKind::kTcp) return 0;
  if (launch_.tcpPort == 0)
    Eventually([&] { return (launch_.tcpPort = PortFromHostLog(Errors())) > 0 || !Running(); }, limit);
  return launch_.tcpPort;
}

int PortFromHostLog(const std::string& log) {
  for (const char* said : {"waiting for a caller on 127.0.0.1 port ", "listening on 127.0.0.1 port "}) {
    std::size_t at = log.find(said);
    if (at == std::string::npos) continue;
    at += std::strlen(said);
    std::size_t end = log.find('\n', at);
    // Without the newline the number may be cut short: "port 50" could still go on to become
    // 50123.
    if (end == std::string::npos) return 0;
    return std::atoi(log.substr(at, end - at).c_str());
  }
  return 0;
}

int LoggedPort(const std::string& logPath, milliseconds limit) {
  int port = 0;
  Eventually([&] { return (port = PortFromHostLog(ReadFile(logPath))) > 0; }, limit);
  return port;
}

std::unique_ptr<CallerEnd> ConnectTelnet(int port, milliseconds limit, int receiveBuffer) {
  auto end = Clock::now() + limit;
  do {
    // Each attempt uses a new socket, as one whose connect failed is not portably reusable. The
    // buffer is set before connecting because the handshake fixes the window scale.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return std::make_unique<CallerEnd>(fd, fd, true);
    close(fd);
    std::this_thread::sleep_for(milliseconds(10));
  } while (RemainingMs(end) > 0);
  return nullptr;
}

bool Door::Running() {
  if (status_ >= 0) return false;
  int status;
  pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    // A plain exit gives 0 to 255 and a signal gives 128 plus its number, so SIGKILL shows as 137.
    // The child can be reaped only once, hence the stored status.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  return true;
}

// Returns -1 when the limit passes with the door still running. That is no final status, and Wait
// may be called again.
int Door::Wait(milliseconds limit) {
  auto end = Clock::now() + limit;
  while (Running()) {
    Errors();  // keep its standard error drained
    if (RemainingMs(end) == 0) return -1;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return status_;
}

// The child called setsid, so its pid is also the group's number. An unreaped child still counts
// as a member, so this can hold only after Wait or Running has collected it.
bool Door::GroupGone() const { return kill(-pid_, 0) != 0 && errno == ESRCH; }

ProcStatus Door::Status() const { return StatusOf(pid_); }

ProcStatus StatusOf(pid_t pid) {
  ProcStatus s;
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // A line such as "VmRSS:   1234 kB" gives 1234, the unit ending the number. Fields not found
    // keep their initial values, as when the process is gone.
    auto value = [&](const char* key, long& out) {
      std::size_t n = std::strlen(key);
      if (line.compare(0, n, key) == 0) out = std::strtol(line.c_str() + n, nullptr, 10);
    };
    value("VmRSS:", s.vmRssKb);
    value("VmHWM:", s.vmHwmKb);
    value("Threads:", s.threads);
  }
  return s;
}

// Compares the names the threads carry. Linux keeps 15 characters of a name, so a longer prefix
// never matches. A thread that ends during the scan is passed over, and a missing process is
// waited for until the limit.
bool WaitForThread(pid_t pid, const std::string& prefix, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (;;) {
    if (DIR* d = opendir(tasks.c_str())) {
      bool found = false;
      while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(tasks + "/" + e->d_name + "/comm");
        std::string comm;
        if (std::getline(in, comm) && comm.compare(0, prefix.size(), prefix) == 0) found = true;
      }
      closedir(d);
      if (found) return true;
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void Door::Signal(int sig) const {
  // Zero or a negative number would address a whole group or every process within reach, the test
  // among them.
  if (pid_ > 0) kill(pid_, sig);
}

// Takes what is in the pipe without waiting and returns everything since the start, not just the
// new part.
std::string Door::Errors() {
  char buf[4096];
  for (;;) {
    ssize_t n = read(errFd_, buf, sizeof buf);
    if (n <= 0) break;
    errors_.append(buf, static_cast<std::size_t>(n));
  }
  return errors_;
}

bool Listening(int port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  char want[8];
  std::snprintf(want, sizeof want, ":%04X", port);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    // State 0A is a listening socket, and the last five characters of the local address are the
    // port: 2323 is ":0913". The length check keeps substr in range on short fields.
    if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == want) return true;
  }
  return false;
}

}  // namespace support
