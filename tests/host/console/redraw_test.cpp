// The console draws on idle, only what changed, and not more often than its
// interval, on a pty of its own.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "host/sysop_console.h"
#include "pc/machine.h"
#include "pc/video.h"
#include "pty_child.h"

namespace {

void Mark(const char* m) {
  ssize_t n = write(STDOUT_FILENO, m, std::char_traits<char>::length(m));
  (void)n;
}

// What was written between the marks (their last pair when `last`).
std::string Between(const std::string& s, const std::string& a, const std::string& b, bool last = false) {
  std::size_t i = last ? s.rfind(a) : s.find(a);
  std::size_t j = i == std::string::npos ? std::string::npos : s.find(b, i);
  if (i == std::string::npos || j == std::string::npos) return "<markers missing>";
  return s.substr(i + a.size(), j - i - a.size());
}

TEST(Redraw, OnlyOnChangeAndNotSoonerThanTheInterval) {
  std::string out;
  const int code = ptytest::InChild(
      [] {
        setenv("TERM", "xterm", 1);
        setenv("LANG", "C.UTF-8", 1);
        std::string error;
        auto console = host::MakeSysopConsole("tty", false, error);
        if (!console) return 11;
        pc::Machine m;
        console->Attach(m);  // draws the blank screen
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        Mark("<idle>");
        for (int i = 0; i < 50; ++i) console->OnIdle();
        Mark("</idle>");
        // A draw, then a change seen sooner than the interval (16 ms) after
        // it. A loaded machine may stop the test between the two for longer:
        // then the pair is tried again, and the last pair is the one checked.
        for (int attempt = 0;; ++attempt) {
          if (attempt == 200) return 12;
          m.video().PutCell(10, 5, 'Q', 0x07);
          Mark("<first>");
          const auto drawn = std::chrono::steady_clock::now();
          console->OnIdle();  // more than the interval since the last draw
          Mark("</first>");
          m.video().PutCell(10, 5, 'W', 0x07);
          Mark("<soon>");
          console->OnIdle();  // too soon after the last draw: waits
          const bool soon = std::chrono::steady_clock::now() - drawn < std::chrono::milliseconds(16);
          Mark("</soon>");
          std::this_thread::sleep_for(std::chrono::milliseconds(30));
          if (soon) break;
        }
        Mark("<later>");
        console->OnIdle();
        Mark("</later>");
        console->Restore(m);
        return 0;
      },
      25, &out);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(Between(out, "<idle>", "</idle>"), "") << "nothing changed, nothing is written";
  EXPECT_NE(Between(out, "<first>", "</first>", true).find('Q'), std::string::npos);
  EXPECT_EQ(Between(out, "<soon>", "</soon>", true), "");
  const std::string later = Between(out, "<later>", "</later>");
  EXPECT_NE(later.find('W'), std::string::npos);
  EXPECT_LT(later.size(), 200u) << "one changed cell is redrawn, not the whole screen: " << later;
}

// Without this the door would spin: a hung-up terminal is readable forever.
TEST(Redraw, TerminalThatHangsUpIsNoLongerWaitedOn) {
  int master;
  struct winsize ws {};
  ws.ws_row = 25;
  ws.ws_col = 80;
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGHUP, SIG_IGN);
    setenv("TERM", "xterm", 1);
    std::string error;
    auto console = host::MakeSysopConsole("tty", false, error);
    if (!console) _exit(11);
    pc::Machine m;
    console->Attach(m);
    if (console->WaitFd() < 0) _exit(12);
    Mark("<ready>");
    // A bound for a hang: the test closes the terminal at once.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < giveUp) {
      console->OnIdle();
      if (console->WaitFd() < 0) {
        console->Restore(m);
        _exit(0);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    _exit(13);
  }
  std::string out;
  char buf[4096];
  while (out.find("<ready>") == std::string::npos) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  close(master);  // the sysop's terminal goes away
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
