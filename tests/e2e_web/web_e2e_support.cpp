/*
 * Drives a headless browser through a child node process and, separately, follows a door's screen
 * over a Unix socket. Browser sends one JSON line per command down a pipe and reads the answer
 * from a second pipe; answers carry no tag, so they are matched to commands by order alone.
 * Screen() is the one command whose answer runs over several lines. Watcher says hello once, then
 * feeds received bytes to its message reader and keeps the last frame decoded.
 */
#include "tests/e2e_web/web_e2e_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <sstream>

extern char** environ;

namespace webe2e {

namespace {

// The characters of a row, one per cell: a UTF-8 sequence each.
std::vector<std::string> Cells(const std::string& text) {
  std::vector<std::string> cells;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length: "é" is C3 A9, and C3 falls in the 0xC0 band, so 2 bytes; a
    // lead byte of E2 gives 3. A sequence cut off at the end yields a shorter last cell, as substr
    // stops at the end of the text.
    const std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    cells.push_back(text.substr(i, len));
    i += len;
  }
  return cells;
}

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> parts;
  std::stringstream in(line);
  // An empty field between tabs is kept, but one after the last tab is not: "a\t" gives one part.
  for (std::string part; std::getline(in, part, '\t');) parts.push_back(part);
  return parts;
}

}  // namespace

std::string BrowserScreen::Row(int row) const {
  std::string s;
  // at() throws for a row the screen does not have, which includes row 0 of an empty screen.
  for (const std::string& c : chars.at(static_cast<std::size_t>(row))) s += c;
  return support::TrimRight(s);
}

std::string BrowserScreen::Text() const {
  std::string s;
  for (int r = 0; r < rows; ++r) s += Row(r) + "\n";
  return s;
}

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
      continue;
    }
    out += c;
  }
  return out + "\"";
}

std::string BrowserMissing() {
  if (access("/usr/bin/chromium", X_OK) != 0) return "no /usr/bin/chromium (tools/install-deps.sh installs it)";
  if (!std::filesystem::is_directory(support::SourcePath("tests/e2e_web/node_modules/puppeteer-core")))
    return "no puppeteer-core in tests/e2e_web (tools/install-deps.sh installs it)";
  if (system("command -v node >/dev/null") != 0) return "no node";
  return "";
}

Browser::Browser(const std::string& url, const std::string& logPath, std::string& error) : logPath_(logPath) {
  int toDriver[2], fromDriver[2];
  if (pipe2(toDriver, O_CLOEXEC) != 0 || pipe2(fromDriver, O_CLOEXEC) != 0) {
    error = "no pipes";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the copies, so the child keeps its ends as 0 and 1 and loses the
  // four originals at exec.
  posix_spawn_file_actions_adddup2(&actions, toDriver[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromDriver[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A group of its own, so that chromium goes with it at the end.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // 0 makes the child's pid its group's id too, which is what lets the destructor signal -pid_.
  posix_spawnattr_setpgroup(&attr, 0);
  const std::string script = support::SourcePath("tests/e2e_web/browser.mjs");
  const char* argv[] = {"node", script.c_str(), url.c_str(), nullptr};
  const int rc = posix_spawnp(&pid_, "node", &actions, &attr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // With the parent's copies of the child's ends closed, a driver that dies shows up as end of
  // file in ReadLine.
  close(toDriver[0]);
  close(fromDriver[1]);
  in_ = toDriver[1];
  out_ = fromDriver[0];
  if (rc != 0) {
    // Command and the destructor take a positive pid_ to mean a running child.
    pid_ = -1;
    error = "cannot start node";
    return;
  }
  // The greeting has to be consumed before the first command, or it would be read as that
  // command's answer.
  const std::string first = ReadLine(seconds(90));
  if (first != "ready") error = "the page did not come up: " + (first.empty() ? Log() : first);
}

Browser::~Browser() {
  if (pid_ > 0) {
    Command(R"({"cmd":"quit"})", seconds(20));
    int status = 0;
    // A successful waitpid here has already reaped the child; the one below runs only after the
    // kill.
    if (!support::Eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, seconds(20))) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  if (in_ >= 0) close(in_);
  if (out_ >= 0) close(out_);
}

std::string Browser::Log() const { return support::ReadFile(logPath_); }

// Bytes past the newline stay in pending_ for the next call, so several lines arriving in one read
// are handed out one by one. An empty result means time ran out, the pipe ended or failed, or the
// line itself was empty.
std::string Browser::ReadLine(milliseconds limit) {
  const auto end = support::Clock::now() + limit;
  for (;;) {
    if (const std::size_t nl = pending_.find('\n'); nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return line;
    }
    const int left = support::RemainingMs(end);
    if (left == 0) return "";
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) continue;
    char buf[65536];
    const ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) return "";
    pending_.append(buf, static_cast<std::size_t>(n));
  }
}

std::string Browser::Command(const std::string& json, milliseconds limit) {
  if (pid_ <= 0) return "";
  const std::string line = json + "\n";
  if (write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "";
  return ReadLine(limit);
}

bool Browser::WaitFor(const std::string& text, milliseconds limit) {
  // The driver gets the limit itself and the pipe 30 s more, so its own "not found" answer arrives
  // before ReadLine gives up: a limit of 30 s sends 30000 and waits up to 60 s.
  return Command(R"({"cmd":"wait","text":)" + JsonString(text) + R"(,"ms":)" + std::to_string(limit.count()) + "}",
                 limit + seconds(30)) == "found";
}
bool Browser::Type(const std::string& text) { return Command(R"({"cmd":"type","text":)" + JsonString(text) + "}") == "ok"; }
bool Browser::Press(const std::string& key) { return Command(R"({"cmd":"press","key":)" + JsonString(key) + "}") == "ok"; }
bool Browser::Screenshot(const std::string& path) {
  return Command(R"({"cmd":"screenshot","path":)" + JsonString(path) + "}") == "ok";
}
bool Browser::CloseTab() { return Command(R"({"cmd":"close"})") == "ok"; }

Watcher::Watcher(const std::string& socketPath) {
  support::Eventually(
      [&] {
        // Each attempt takes a new socket, retried until the door's socket accepts or 30 s pass;
        // fd_ stays -1 after the last failure, and WaitFor then returns false at once.
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // One byte is held back so that the zeroed structure still ends the path.
        std::memcpy(a.sun_path, socketPath.data(), std::min(socketPath.size(), sizeof a.sun_path - 1));
        if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
        close(fd_);
        fd_ = -1;
        return false;
      },
      seconds(30));
  const std::string hello = host::watch::HelloMessage(host::watch::kReadOnly);
  if (fd_ >= 0 && send(fd_, hello.data(), hello.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(hello.size())) {
    close(fd_);
    fd_ = -1;
  }
}

Watcher::~Watcher() {
  if (fd_ >= 0) close(fd_);
}

std::string Watcher::Text() const {
  return image_.cells.empty() ? "" : host::ScreenText(image_, image_.state.rows, "\n");
}

bool Watcher::WaitFor(const std::string& text, milliseconds limit) {
  const auto end = support::Clock::now() + limit;
  while (fd_ >= 0) {
    uint8_t type;
    std::string payload;
    bool newer = false;
    // All complete messages are taken before the text is looked for, so only the newest frame
    // counts. The search needs a frame decoded in this pass: an image left by an earlier call is
    // not searched again.
    while (reader_.Take(type, payload) == host::watch::MessageReader::Next::kMessage)
      if (type == host::watch::kFrame && host::watch::DecodeFrame(payload, image_)) newer = true;
    if (newer && Text().find(text) != std::string::npos) return true;
    const int left = support::RemainingMs(end);
    if (left == 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) continue;
    char buf[65536];
    const ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    reader_.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
  }
  return false;
}

BrowserScreen Browser::Screen() {
  BrowserScreen s;
  std::istringstream head(Command(R"({"cmd":"screen"})"));
  std::string word, state;
  int problems = 0;
  // "screen 25 11 24 closed 2" means 25 rows, the cursor at column 11 of row 24, a closed page,
  // then 25 row lines and 2 problem lines to read.
  head >> word >> s.rows >> s.cursorX >> s.cursorY >> state >> problems;
  // A failed command leaves word empty, and the caller gets a screen of 0 rows.
  if (word != "screen") return {};
  s.closed = state == "closed";
  auto colours = [](const std::string& letters) {
    std::vector<int> v;
    // One hex digit per cell: "7.a" gives 7, -1, 10.
    for (char c : letters) v.push_back(c == '.' ? -1 : std::stoi(std::string(1, c), nullptr, 16));
    return v;
  };
  auto flags = [](const std::string& letters) {
    std::vector<bool> v;
    for (char c : letters) v.push_back(c == '1');
    return v;
  };
  for (int r = 0; r < s.rows; ++r) {
    const std::vector<std::string> parts = SplitTabs(ReadLine(seconds(20)));
    if (parts.size() != 5) return {};
    s.chars.push_back(Cells(parts[0]));
    s.fg.push_back(colours(parts[1]));
    s.bg.push_back(colours(parts[2]));
    s.bold.push_back(flags(parts[3]));
    s.blink.push_back(flags(parts[4]));
  }
  // These lines must be read off here, or the next command would take them for its answer.
  for (int i = 0; i < problems; ++i) s.problems.push_back(ReadLine(seconds(20)));
  return s;
}

}  // namespace webe2e
