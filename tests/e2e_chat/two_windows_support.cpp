/*
 * Drives two tmux windows, a sysop's and a caller's, and reads back what their programs draw. Each
 * operation is a separate tmux process run through `RunCapture`, tied to one private server by the
 * socket name that the constructor picks. Constructing starts that server with the sysop's window,
 * so the caller's window can only be opened afterwards. Since tmux gives no signal when a screen
 * changes, waiting means polling through `Eventually`.
 */
#include "tests/e2e_chat/two_windows.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace chate2e {

namespace {

// Returns the command's standard output only; its error output and exit status are dropped. A
// failed pipe or exec therefore looks the same as a command that printed nothing.
std::string RunCapture(const std::vector<std::string>& args) {
  int out[2];
  if (pipe2(out, O_CLOEXEC)) return {};
  pid_t pid = fork();
  if (pid == 0) {
    // dup2 clears close-on-exec on the copy, so descriptor 1 survives the exec while both original
    // pipe ends close.
    dup2(out[1], 1);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only when exec fails; _exit keeps the forked child from running the parent's exit
    // handlers or flushing its copied stdio buffers.
    _exit(127);
  }
  // Without this close the parent would hold a write end itself and the read loop would never see
  // end of file.
  close(out[1]);
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  // Reaped only after reading to the end: waiting first could deadlock on a child blocked by a
  // full pipe.
  waitpid(pid, nullptr, 0);
  return s;
}

int g_servers = 0;

}  // namespace

std::string BuildPath(const std::string& name) { return std::string(MORVANTE_BINARY_DIR) + "/" + name; }

int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname then reports its choice. -1 means failure.
  a.sin_port = 0;
  socklen_t len = sizeof a;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

// Looks in the kernel's IPv4 socket table, so the listener sees no connection. State 0A is LISTEN
// and ports are four uppercase hex digits: 8080 is matched as ":1F90".
bool Listening(int port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  char want[8];
  std::snprintf(want, sizeof want, ":%04X", port);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == want) return true;
  }
  return false;
}

// The condition is tried before the clock, so it runs at least once even with a zero limit.
bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Makes one shell word: it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string r = "'";
  for (char c : s) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return r + "'";
}

TwoWindows::TwoWindows(const std::string& sysopCommand) {
  // Process id plus counter gives each object in a process its own server.
  socket_ = "morvante-chat-" + std::to_string(getpid()) + "-" + std::to_string(g_servers++);
  // -f /dev/null: no user configuration, a plain tmux terminal in both.
  Run({"-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "25", "-n", "sysop", sysopCommand});
  Run({"set-option", "-g", "default-size", "80x25"});
}

void TwoWindows::OpenCaller(const std::string& callerCommand) {
  Run({"new-window", "-d", "-n", "caller", callerCommand});
}

TwoWindows::~TwoWindows() { Run({"kill-server"}); }

std::string TwoWindows::Run(const std::vector<std::string>& args) {
  std::vector<std::string> all{"tmux", "-L", socket_};
  all.insert(all.end(), args.begin(), args.end());
  return RunCapture(all);
}

std::vector<std::string> TwoWindows::Screen(const std::string& window) {
  std::string s = Run({"capture-pane", "-p", "-t", window});
  std::vector<std::string> rows;
  std::size_t from = 0;
  for (std::size_t at; (at = s.find('\n', from)) != std::string::npos; from = at + 1)
    rows.push_back(s.substr(from, at - from));
  // Always 25 rows, blank ones if tmux printed fewer or failed.
  rows.resize(25);
  return rows;
}

std::pair<int, int> TwoWindows::Cursor(const std::string& window) {
  std::string s = Run({"display-message", "-p", "-t", window, "#{cursor_x} #{cursor_y}"});
  int x = 0, y = 0;
  // tmux counts from 0 and callers from 1, so {0, 0} can only mean failure.
  if (std::sscanf(s.c_str(), "%d %d", &x, &y) != 2) return {0, 0};
  return {x + 1, y + 1};
}

void TwoWindows::Keys(const std::string& window, const std::vector<std::string>& keys) {
  std::vector<std::string> args{"send-keys", "-t", window};
  args.insert(args.end(), keys.begin(), keys.end());
  Run(args);
}

void TwoWindows::Type(const std::string& window, const std::string& text) {
  for (char c : text) {
    // -l sends the character literally instead of looking it up as a key name, as `Keys` allows.
    Run({"send-keys", "-t", window, "-l", std::string(1, c)});
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
}

void TwoWindows::TypeBoth(const std::string& first, char a, const std::string& second, char b) {
  // The lone ";" separates two commands within one tmux call, so no process start falls between
  // the two keys.
  Run({"send-keys", "-t", first, "-l", std::string(1, a), ";", "send-keys", "-t", second, "-l", std::string(1, b)});
  std::this_thread::sleep_for(std::chrono::milliseconds(15));
}

// Row 0 searches the whole screen; otherwise rows count from 1, as in `Cursor`.
bool TwoWindows::WaitFor(const std::string& window, const std::string& text, std::chrono::milliseconds limit, int row) {
  return Eventually(
      [&] {
        std::vector<std::string> rows = Screen(window);
        for (std::size_t i = 0; i < rows.size(); ++i)
          if ((row == 0 || static_cast<int>(i) + 1 == row) && rows[i].find(text) != std::string::npos) return true;
        return false;
      },
      limit);
}

std::string TwoWindows::Size(const std::string& window) {
  std::string s = Run({"display-message", "-p", "-t", window, "#{window_width}x#{window_height}"});
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace chate2e
