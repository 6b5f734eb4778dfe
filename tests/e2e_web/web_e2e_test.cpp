// A caller in a real browser: the door on tcp:...,web, Debian's chromium on
// its page. The terminal's buffer, read off the page, is held against the
// door's own screen; the caller types at More?, in line input and in a chat
// with the sysop; closing the tab is a lost carrier.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <map>
#include <string>
#include <vector>

#include "host/cp437.h"
#include "tests/e2e_web/web_e2e_support.h"
#include "tests/support/door.h"
#include "tests/support/terminal.h"

namespace webe2e {
namespace {

using namespace support;

// One request on a fresh connection, the answer's status line.
std::string StatusLineOf(int port, const std::string& request) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string got;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    const auto end = Clock::now() + seconds(20);
    char buf[4096];
    while (got.find("\r\n") == std::string::npos && RemainingMs(end) > 0) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, RemainingMs(end)) <= 0) continue;
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
  }
  close(fd);
  return got.substr(0, got.find("\r\n"));
}

// The page's colour (xterm's palette number, -1 its default) as a PC colour.
int PcColour(int palette, bool bold, bool foreground) {
  static constexpr int kPcOfAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  if (palette < 0) return foreground ? 7 : 0;
  const int bright = palette >= 8 || (foreground && bold) ? 8 : 0;
  return kPcOfAnsi[palette & 7] + bright;
}

// Where the page's cells differ from the door's screen, rows [0, rows) and
// the first `lastColumns` cells of the row after them; empty when nowhere.
std::string Differences(const BrowserScreen& page, const host::ScreenImage& door, int rows, int lastColumns) {
  std::string diff;
  int shown = 0;
  for (int r = 0; r <= rows && r < door.state.rows && r < page.rows; ++r) {
    const int columns = r < rows ? 80 : lastColumns;
    for (int c = 0; c < columns; ++c) {
      const auto rr = static_cast<std::size_t>(r), cc = static_cast<std::size_t>(c);
      char byte = static_cast<char>(door.Char(c, r));
      if (byte == '\0') byte = ' ';
      const uint8_t attr = door.Attr(c, r);
      const std::string want = host::Cp437ToUtf8(std::string(1, byte));
      const std::string& got = page.chars[rr][cc];
      const bool blank = want == " ";
      const int fg = PcColour(page.fg[rr][cc], page.bold[rr][cc], true), bg = PcColour(page.bg[rr][cc], false, false);
      const bool differs = got != want || bg != ((attr >> 4) & 7) || (!blank && fg != (attr & 15)) ||
                           (!blank && page.blink[rr][cc] != ((attr & 0x80) != 0));
      if (differs && shown++ < 10)
        diff += "row " + std::to_string(r + 1) + " column " + std::to_string(c + 1) + ": the door has \"" + want +
                "\" in " + std::to_string(attr & 15) + " on " + std::to_string((attr >> 4) & 7) + ", the page \"" + got +
                "\" in " + std::to_string(fg) + " on " + std::to_string(bg) + "\n";
    }
  }
  return diff;
}

class WebCaller : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string missing = BrowserMissing(); !missing.empty()) GTEST_SKIP() << missing;
  }
};

TEST_F(WebCaller, TheListInTheBrowserIsTheDoorsScreenAndClosingTheTabIsALostCarrier) {
  Board board;
  board.UseUart();
  board.config.Lines25 = 1;
  board.config.SysopName = "Sam Sysop";
  board.caller = fixtures::Caller(1, "Carla Caller");
  board.caller.TimeBase = std::string_view(TimeOfDayNow());
  board.calls = {fixtures::Call("Jos\x82 M\x81ller", "K\x94ln", "07:58:12", "28800", 1),
                 fixtures::Call("Zo\x89 \x8E" "berg", "Malm\x94", "08:12:40", "14400", 2),
                 fixtures::Call("Ada Lovelace", "Z\x81rich", "09:01:05", "33600", 1)};
  board.Write();
  Launch launch = LaunchOn(board, LineKind::kPipes);
  launch.env["DOOR_COM1"] = "tcp:127.0.0.1:0,web";
  launch.env["DOOR_WATCH"] = board.Path("node1.watch");
  Door door(launch);
  int port = 0;
  Eventually([&] { return (port = PortFromHostLog(door.Errors())) > 0 || !door.Running(); }, seconds(30));
  ASSERT_GT(port, 0) << door.Errors();

  // What is not the page or its WebSocket is refused, and the door waits on.
  EXPECT_EQ(StatusLineOf(port, "GET /../../etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n"), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(StatusLineOf(port, "POST / HTTP/1.1\r\nHost: x\r\n\r\n"), "HTTP/1.1 405 Method Not Allowed");
  EXPECT_EQ(StatusLineOf(port, "GET /line HTTP/1.1\r\nHost: x\r\n\r\n"), "HTTP/1.1 426 Upgrade Required");

  std::string error;
  Browser browser("http://127.0.0.1:" + std::to_string(port) + "/", board.Path("browser.log"), error);
  ASSERT_EQ(error, "") << door.Errors();
  ASSERT_TRUE(browser.WaitFor("Press Enter")) << browser.Screen().Text() << door.Errors();
  ASSERT_TRUE(browser.WaitFor("Ada Lovelace")) << browser.Screen().Text();
  // The door's screen as it stands at the prompt, and the page's.
  Watcher watcher(board.Path("node1.watch"));
  ASSERT_TRUE(watcher.WaitFor("Press Enter")) << watcher.Text();
  const BrowserScreen page = browser.Screen();
  EXPECT_EQ(page.rows, 25);
  EXPECT_EQ(page.problems, std::vector<std::string>{});
  EXPECT_NE(page.Text().find("José Müller"), std::string::npos) << page.Text();
  // Every cell down to the prompt, where the cursor stands.
  ASSERT_EQ(page.Row(page.cursorY), "Press Enter") << page.Text();
  EXPECT_EQ(Differences(page, watcher.image(), page.cursorY, page.cursorX), "") << page.Text() << watcher.Text();
  if (const char* shot = std::getenv("MORVANTE_WEB_SCREENSHOT")) browser.Screenshot(shot);
  // The WebSocket is a stage of the line's own chain, with no thread of its own.
  EXPECT_LE(door.Status().threads, 2) << "the door's and its line's at most";

  ASSERT_TRUE(browser.CloseTab());
  EXPECT_EQ(door.Wait(seconds(30)), 0) << door.Errors();
  EXPECT_NE(door.Errors().find("end: exit code 0 (Lost carrier"), std::string::npos) << door.Errors();
  EXPECT_NE(door.Errors().find("web: refused GET /../../etc/passwd with 400"), std::string::npos) << door.Errors();
  // The door's last screen gives the reason.
  const auto dump = ScreenDump::Read(board.DumpPath());
  ASSERT_TRUE(dump);
  EXPECT_GT(dump->Find("Lost carrier"), 0);
}

TEST_F(WebCaller, TypingAnswersMoreLineInputAndAChatWithTheSysop) {
  Board board(BoardShape{.calls = 30, .screenLength = 10});
  board.config.SysopName = "Sam Sysop";
  board.Write();
  board.bbs.WriteDisplay(board.bbs.LanguageDir(1) + "\\CHATSTAR.ANS", "@X0FThe sysop is here.\r\n");
  PaneScript script = PaneScriptOn(board, {{"DOOR_COM1", "tcp:127.0.0.1:0,web"}, {"DOOR_LOG", board.Path("host.log")}});
  script.args = {"1", "30"};  // the whole list: three pages and more
  Tmux sysop(script.Write(), 25, "sysop");
  const int port = LoggedPort(board.Path("host.log"), seconds(30));
  ASSERT_GT(port, 0) << ReadFile(board.Path("host.log"));

  std::string error;
  Browser browser("http://127.0.0.1:" + std::to_string(port) + "/", board.Path("browser.log"), error);
  ASSERT_EQ(error, "") << ReadFile(board.Path("host.log"));
  ASSERT_TRUE(browser.WaitFor("More?")) << browser.Screen().Text();
  // Line input: a slip taken back with Backspace and a cursor key, which must
  // echo nothing; had the page sent DEL for Backspace or anything but ESC [ A
  // for the arrow, more than "ns" would stand after the prompt.
  ASSERT_TRUE(browser.Type("x"));
  ASSERT_TRUE(browser.Press("Backspace"));
  ASSERT_TRUE(browser.Press("ArrowUp"));
  ASSERT_TRUE(browser.Type("ns"));
  ASSERT_TRUE(browser.WaitFor("More? ns")) << browser.Screen().Text();
  {
    const BrowserScreen at = browser.Screen();
    EXPECT_EQ(at.Row(at.cursorY), "More? ns");
    EXPECT_EQ(at.cursorX, 8);
  }
  // Enter answers each page pause, down to the final prompt.
  std::string last;
  for (int pause = 0; pause < 20; ++pause) {
    ASSERT_TRUE(browser.Press("Enter"));
    BrowserScreen at;
    ASSERT_TRUE(Eventually(
        [&] {
          at = browser.Screen();
          const std::string row = at.rows > 0 ? at.Row(at.cursorY) : "";
          return (row == "More?" || row == "Press Enter") && at.Text() != last;
        },
        seconds(30)))
        << at.Text();
    last = at.Text();
    if (at.Row(at.cursorY) == "Press Enter") break;
  }
  ASSERT_NE(last.find("Press Enter"), std::string::npos) << last;
  EXPECT_NE(last.find(Board::CallerName(0)), std::string::npos) << last;

  // The sysop breaks in for a line chat; both type.
  sysop.SendKeys({"F1"}, "sysop");
  ASSERT_TRUE(browser.WaitFor("The sysop is here.")) << browser.Screen().Text();
  sysop.Type("hello from the sysop", "sysop");
  sysop.SendKeys({"Enter"}, "sysop");
  ASSERT_TRUE(browser.WaitFor("hello from the sysop")) << browser.Screen().Text();
  ASSERT_TRUE(browser.Type("hi sam, just browsing"));
  ASSERT_TRUE(browser.Press("Enter"));
  ASSERT_TRUE(sysop.WaitFor("hi sam, just browsing", seconds(30), 0, "sysop")) << sysop.Screens({"sysop"});
  const BrowserScreen page = browser.Screen();
  EXPECT_EQ(page.problems, std::vector<std::string>{});

  // The caller closes the tab: a lost carrier, and the sysop's terminal back.
  ASSERT_TRUE(browser.CloseTab());
  EXPECT_EQ(script.ExitCode(seconds(30)), 0) << sysop.Screens({"sysop"});
  EXPECT_NE(ReadFile(board.Path("host.log")).find("(Lost carrier"), std::string::npos) << ReadFile(board.Path("host.log"));
  EXPECT_EQ(TerminalGivenBack(sysop, script, std::nullopt), "");
}

// systemd-socket-activate with Accept=yes, as contrib/web's socket unit
// runs the door: one door per connection. In a process group of its own,
// ended with its doors at the end.
class Activated {
 public:
  Activated(int port, const std::map<std::string, std::string>& env, const std::string& errPath) {
    std::vector<std::string> args = {"/usr/bin/systemd-socket-activate", "-l", "127.0.0.1:" + std::to_string(port), "-a"};
    for (const auto& [k, v] : env) args.push_back("-E" + k + "=" + v);
    args.push_back(BuildPath("morvante"));
    args.push_back("1");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    char* noEnv[] = {nullptr};
    if (posix_spawn(&pid_, argv[0], &actions, &attr, argv.data(), noEnv) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  ~Activated() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Activated(const Activated&) = delete;
  Activated& operator=(const Activated&) = delete;
  bool Started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

TEST_F(WebCaller, ASocketActivatedNodeIsAProcessForEachConnection) {
  if (access("/usr/bin/systemd-socket-activate", X_OK) != 0) GTEST_SKIP() << "no systemd-socket-activate";
  Board board;
  board.UseUart();
  board.config.Lines25 = 1;
  board.caller.TimeBase = std::string_view(TimeOfDayNow());
  board.calls = {fixtures::Call("Ada Lovelace", "London")};
  board.Write();
  const int port = FreePort();
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  Activated activated(port,
                      board.Env({{"DOOR_COM1", "fd:3,web"}, {"DOOR_LOG", board.Path("host.log")},
                                 {"DOOR_WEB_ORIGIN", origin}}),
                      board.Path("activate.log"));
  ASSERT_TRUE(activated.Started());
  ASSERT_TRUE(Eventually([&] { return Listening(port); }, seconds(30))) << ReadFile(board.Path("activate.log"));

  // A WebSocket from another page is refused by its own process.
  EXPECT_EQ(StatusLineOf(port, "GET /line HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                               "Origin: http://elsewhere.example\r\n\r\n"),
            "HTTP/1.1 403 Forbidden");

  std::string error;
  Browser browser(origin + "/", board.Path("browser.log"), error);
  ASSERT_EQ(error, "") << ReadFile(board.Path("host.log"));
  ASSERT_TRUE(browser.WaitFor("Press Enter")) << browser.Screen().Text() << ReadFile(board.Path("host.log"));
  EXPECT_NE(browser.Screen().Text().find("Ada Lovelace"), std::string::npos);
  EXPECT_EQ(browser.Screen().problems, std::vector<std::string>{});
  ASSERT_TRUE(browser.CloseTab());
  ASSERT_TRUE(Eventually([&] { return ReadFile(board.Path("host.log")).find("(Lost carrier") != std::string::npos; },
                         seconds(30)))
      << ReadFile(board.Path("host.log"));

  // The page's files came each on a connection of its own, each a door that
  // served it and ended; one door had the caller.
  const std::string log = ReadFile(board.Path("host.log"));
  int pagesOnly = 0;
  for (std::size_t at = 0; (at = log.find("the connection was for the page only", at)) != std::string::npos; ++at)
    ++pagesOnly;
  EXPECT_GE(pagesOnly, 5) << log;  // the page, its two scripts, two styles, the font
  EXPECT_NE(log.find("web: refused GET /line with 403"), std::string::npos) << log;
  EXPECT_NE(log.find("caller connected from 127.0.0.1"), std::string::npos) << log;
}

}  // namespace
}  // namespace webe2e
