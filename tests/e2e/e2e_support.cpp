/*
 * Runs a program and watches it from outside: through pipes on its standard streams, over a
 * loopback telnet connection, or on a tmux screen. A Board is filled in memory, Write puts it on
 * disk, and Env and WorkDir then give what a Process needs to start on it. Both ReadUntil methods
 * keep adding to one buffer and search all of it, so text from earlier calls still counts. Waits
 * with a limit turn it into one end time on the steady clock, so retries don't extend it.
 */
#include "tests/e2e/e2e_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as "wait forever". Less than a whole
// millisecond left already gives 0, which the loops here treat as time up.
int RemainingMs(Clock::time_point end) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// write may take only part of the bytes, so each round goes on from what is done. An interrupted
// call is repeated.
void WriteAll(int fd, const std::string& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    ssize_t n = write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::string BuildPath(const std::string& name) { return std::string(MORVANTE_BINARY_DIR) + "/" + name; }

Process::Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                 const std::string& workDir) {
  int in[2], out[2], err[2];
  // The copies dup2 makes lose the close-on-exec flag, so after execve the child holds just 0, 1
  // and 2. If it kept the write end of its own input, it would never see that input end.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  pid_ = fork();
  if (pid_ == 0) {
    setsid();  // no controlling terminal: the door must not find the test's
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // Exit code 126 means the directory could not be entered, 127 that the program could not be
    // started. _exit keeps the child from flushing stdio buffers copied from the test.
    if (chdir(workDir.c_str()) != 0) _exit(126);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    // execve does not search PATH, so argv[0] must be a path, and a relative one counts from
    // workDir. The child gets exactly the given environment and inherits nothing from the test's.
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  // The parent gives up the child's ends; while it held out[1] or err[1], reading would never
  // reach the end of output.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_ = in[1];
  out_fd_ = out[0];
  err_ = err[0];
}

Process::~Process() {
  // status_ stays -1 until Wait has collected the child. After that the pid may belong to another
  // process and must not be killed.
  if (pid_ > 0 && status_ < 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {in_, out_fd_, err_})
    if (fd >= 0) close(fd);
}

void Process::Write(const std::string& bytes) { WriteAll(in_, bytes); }

void Process::CloseInput() {
  if (in_ >= 0) close(in_);
  // Keeps the destructor from closing the same number again, when it may already stand for another
  // descriptor.
  in_ = -1;
}

const std::string& Process::ReadUntil(const std::string& until, std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  while (!outEof_ && (until.empty() || out_.find(until) == std::string::npos)) {
    pollfd p{out_fd_, POLLIN, 0};
    int ms = RemainingMs(end);
    if (ms == 0) break;
    // A timeout or an interrupted poll goes back to the top, where the clock decides whether to go
    // on.
    if (poll(&p, 1, ms) <= 0) continue;
    char buf[4096];
    ssize_t n = read(out_fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      outEof_ = true;
      break;
    }
    out_.append(buf, static_cast<std::size_t>(n));
  }
  return out_;
}

int Process::Wait(std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  for (;;) {
    int status;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // A child ended by a signal gives 128 plus its number, as in a shell: SIGKILL, 9, gives 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    if (RemainingMs(end) == 0) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string Process::Errors() {
  std::string s;
  char buf[4096];
  pollfd p{err_, POLLIN, 0};
  // The zero timeout takes only what is there now and never blocks. What is read is gone from the
  // pipe, so a later call gives only newer text.
  while (poll(&p, 1, 0) > 0) {
    ssize_t n = read(err_, buf, sizeof buf);
    if (n <= 0) break;
    s.append(buf, static_cast<std::size_t>(n));
  }
  return s;
}

int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname then puts the chosen port into a. Closing the
  // socket frees it for the program to be started, and nothing reserves it from then on.
  a.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

namespace {
// WILL, WONT, DO and DONT are the unbroken range 251 to 254, which Decode's range test relies on.
constexpr unsigned char kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kSe = 240;
constexpr unsigned char kOptBinary = 0, kOptEcho = 1, kOptSga = 3;
}  // namespace

bool TelnetClient::Connect(int port, std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  while (RemainingMs(end) > 0) {
    // Each try takes a new socket, since one whose connect failed can't be relied on for another.
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
    close(fd_);
    fd_ = -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TelnetClient::~TelnetClient() {
  if (fd_ >= 0) close(fd_);
}

void TelnetClient::Send(const std::string& data) {
  std::string out;
  for (char c : data) {
    out += c;
    // The cast matters: where char is signed, byte 255 is -1 and would never equal kIac.
    if (static_cast<unsigned char>(c) == kIac) out += c;
  }
  WriteAll(fd_, out);
}

// i marks how far pending_ is used up. A sequence not yet complete stops the loop at its IAC and
// stays for the next read: after FF FB nothing is answered, and when 01 follows, the reply is FF
// FD 01.
void TelnetClient::Decode(const unsigned char* p, std::size_t n) {
  pending_.append(reinterpret_cast<const char*>(p), n);
  std::size_t i = 0;
  std::string reply;
  while (i < pending_.size()) {
    auto b = static_cast<unsigned char>(pending_[i]);
    if (b != kIac) {
      data_ += pending_[i++];
      continue;
    }
    if (i + 1 >= pending_.size()) break;
    auto cmd = static_cast<unsigned char>(pending_[i + 1]);
    if (cmd == kIac) {
      data_ += static_cast<char>(kIac);
      i += 2;
    } else if (cmd >= kWill && cmd <= kDont) {
      if (i + 2 >= pending_.size()) break;
      auto opt = static_cast<unsigned char>(pending_[i + 2]);
      bool ok = opt == kOptBinary || opt == kOptEcho || opt == kOptSga;
      unsigned char answer;
      // The server may echo, but a request that this client echo is refused. WONT is answered with
      // DONT, and DONT with WONT.
      if (cmd == kWill) answer = ok ? kDo : kDont;
      else if (cmd == kDo) answer = (opt == kOptBinary || opt == kOptSga) ? kWill : kWont;
      else answer = cmd == kWont ? kDont : kWont;
      reply += static_cast<char>(kIac);
      reply += static_cast<char>(answer);
      reply += static_cast<char>(opt);
      i += 3;
    } else if (cmd == kSb) {
      // A subnegotiation is skipped whole, and stays pending until its IAC SE has arrived.
      std::size_t se = pending_.find(std::string{static_cast<char>(kIac), static_cast<char>(kSe)}, i + 2);
      if (se == std::string::npos) break;
      i = se + 2;
    } else {
      i += 2;  // NOP, GA and the like
    }
  }
  pending_.erase(0, i);
  // Goes out through WriteAll, because Send would double the IAC bytes.
  if (!reply.empty()) WriteAll(fd_, reply);
}

// Option requests are answered only while this runs, as Decode is called from here.
const std::string& TelnetClient::ReadUntil(const std::string& until, std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  while (!closed_ && (until.empty() || data_.find(until) == std::string::npos)) {
    pollfd p{fd_, POLLIN, 0};
    int ms = RemainingMs(end);
    if (ms == 0) break;
    if (poll(&p, 1, ms) <= 0) continue;
    unsigned char buf[4096];
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      closed_ = true;
      break;
    }
    Decode(buf, static_cast<std::size_t>(n));
  }
  return data_;
}

namespace {
std::atomic<int> gTmuxCount{0};

std::string RunCapture(const std::vector<std::string>& args) {
  int out[2];
  if (pipe2(out, O_CLOEXEC)) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // With this end open in the parent, the read loop would never finish.
  close(out[1]);
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  // Waits only after reading to the end; a child blocked on a full pipe would otherwise never
  // exit.
  waitpid(pid, nullptr, 0);
  return s;
}
}  // namespace

Tmux::Tmux(const std::string& command) {
  // The pid separates test processes running at once, the counter the servers within one process.
  socket_ = "morvante-e2e-" + std::to_string(getpid()) + "-" + std::to_string(gTmuxCount++);
  // -f /dev/null: no user configuration; the door sees a plain tmux terminal.
  Run({"-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "25", command});
}

Tmux::~Tmux() { Run({"kill-server"}); }

std::string Tmux::Run(const std::vector<std::string>& args) {
  std::vector<std::string> all{"tmux", "-L", socket_};
  all.insert(all.end(), args.begin(), args.end());
  return RunCapture(all);
}

std::vector<std::string> Tmux::Screen() {
  std::string s = Run({"capture-pane", "-p"});
  std::vector<std::string> rows;
  std::size_t from = 0;
  // Only rows ended by a newline count, so a capture that gives nothing yields no rows.
  for (std::size_t at; (at = s.find('\n', from)) != std::string::npos; from = at + 1)
    rows.push_back(s.substr(from, at - from));
  return rows;
}

void Tmux::SendKeys(const std::vector<std::string>& keys) {
  std::vector<std::string> args{"send-keys"};
  args.insert(args.end(), keys.begin(), keys.end());
  Run(args);
}

// Rows count from 1, so row 25 is index 24. Each try captures the screen afresh.
bool Tmux::WaitFor(const std::string& text, std::chrono::milliseconds limit, int row) {
  return Eventually(
      [&] {
        std::vector<std::string> rows = Screen();
        for (std::size_t i = 0; i < rows.size(); ++i)
          if ((row == 0 || static_cast<int>(i) + 1 == row) && rows[i].find(text) != std::string::npos) return true;
        return false;
      },
      limit);
}

bool Tmux::WaitGone(const std::string& text, std::chrono::milliseconds limit, int row) {
  return Eventually(
      [&] {
        std::vector<std::string> rows = Screen();
        // A screen with fewer rows counts as gone, which also keeps the index in range. Here row
        // must be at least 1; 0 does not mean any row.
        return static_cast<int>(rows.size()) < row || rows[static_cast<std::size_t>(row - 1)].find(text) == std::string::npos;
      },
      limit);
}

Board::Board() {
  config = bbs.Config();
  caller = fixtures::Caller(1, "Test Caller");
  std::string now = TimeOfDayNow();
  caller.TimeBase = std::string_view(now);
}

// Changes to config, caller or calls reach the disk only through this call, so make them first.
void Board::Write() {
  bbs.WriteConfig(1, config);
  bbs.WriteDropFile(1, caller);
  bbs.WriteStrings(caller.Language, 1, fixtures::StringTable({{71, "Press Enter"}, {72, "More?"}}));
  bbs.WriteLastCallers(calls);
  std::filesystem::create_directories(bbs.HostPath(bbs.layout.logDir));
  std::filesystem::create_directories(bbs.HostPath(bbs.layout.doorDir));
}

std::map<std::string, std::string> Board::Env(const std::map<std::string, std::string>& extra) const {
  std::map<std::string, std::string> env{{"TAVROX", bbs.layout.home},
                                         {"DOOR_DRIVE_C", bbs.root().string()},
                                         {"PATH", "/usr/bin:/bin"},
                                         {"TERM", "xterm"}};
  // An extra value replaces a default of the same name. It can't remove one; for that, erase it
  // from the result.
  for (const auto& [k, v] : extra) env[k] = v;
  return env;
}

std::string Board::WorkDir() const { return bbs.HostPath(bbs.layout.doorDir).string(); }

std::string TimeOfDayNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
  return buf;
}

// Checks before looking at the clock, so even a zero limit gets one try. A running check is not
// cut short.
bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (RemainingMs(end) == 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace e2e
