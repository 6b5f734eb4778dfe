// The door in a terminal, as the sysop sees it: a private tmux server runs
// it with the local screen on the pane.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/terminal.h"

namespace e2e {
namespace {

using namespace support;

class SysopTerminalTest : public ::testing::Test {
 protected:
  SysopTerminalTest() {
    board.config.Lines25 = 1;
    board.config.StatusFore = 15;
    board.config.StatusBack = 1;
    board.caller.StatusLineOn = 1;
    board.calls = {fixtures::Call("Ada Lovelace", "Analytical Engines", "07:58:12", "28800", 1),
                   fixtures::Call("Bob Harbour", "Harbour Town", "08:03:45", "14400", 2)};
  }

  Board board;
};

TEST_F(SysopTerminalTest, StatusLineAndListF10HidesAndShowsAltHEnds) {
  board.Write();
  PaneScript script = PaneScriptOn(board);
  Tmux tmux(script.Write());
  ASSERT_TRUE(tmux.WaitFor(" User:Test Caller", seconds(20), 1));
  EXPECT_TRUE(tmux.WaitFor(" Location:Testville", seconds(20), 2));
  ASSERT_TRUE(tmux.WaitFor("Press Enter", seconds(20)));
  std::vector<std::string> screen = tmux.Screen();
  bool listed = false;
  for (const std::string& row : screen)
    if (row.find("14.4 2 Bob Harbour      Harbour Town           08:03:45 [------] 0:00    0    0") == 0) listed = true;
  EXPECT_TRUE(listed);

  tmux.SendKeys({"F10"});
  // One screen without the status line that still shows the prompt: the
  // prompt alone was on the screen before the key.
  EXPECT_TRUE(Eventually([&] { return tmux.Count(" User:", 1) == 0 && tmux.Count("Press Enter") == 1; }, seconds(20)));
  tmux.SendKeys({"F10"});
  EXPECT_TRUE(tmux.WaitFor(" User:Test Caller", seconds(20), 1));

  tmux.SendKeys({"M-h"});
  EXPECT_EQ(script.ExitCode(seconds(20)), 0);
  std::string status = board.bbs.ReadFile(board.bbs.layout.dataDir + "\\NODE.1");
  ASSERT_EQ(status.size(), 106u);
  EXPECT_EQ(status.substr(0, 12), std::string("\x0BTest Caller"));
  EXPECT_EQ(status[71], 0);  // status 0: the shutdown wrote it
  EXPECT_TRUE(tmux.WaitFor("Sysop hangup.", seconds(20)));
}

TEST_F(SysopTerminalTest, PgDnUntilNoTimeIsLeftShowsNotimeAndEnds) {
  // A caller on stdio (a pipe kept open, so carrier stays) with 15 minutes,
  // and a list long enough for a page pause: its answer input keeps waiting
  // through the sysop's keys (the press-Enter pause would take PgDn as its
  // key), so three PgDn there take all the time. The clock starts at
  // 10:00:05 for the door, so no minute passes on the way and the minutes
  // shown are exact.
  board.UseUart();
  board.caller.SecondsLeft = 900;
  board.caller.TimeBase = "10:00:00";
  board.caller.TerminalType = "ASC";
  board.calls.assign(25, fixtures::Call("Carol Deck"));
  board.Write();
  board.bbs.WriteDisplay(board.bbs.LanguageDir(0) + "\\NOTIME.PCB", "Your time is up for today.\r\n");
  std::string fifo = board.Path("caller.in");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int keepOpen = open(fifo.c_str(), O_RDWR);
  ASSERT_GE(keepOpen, 0);
  // faketime preloads a library ahead of the sanitizer run time of an ASan build.
  PaneScript script = PaneScriptOn(
      board, {{"DOOR_COM1", "stdio"}, {"FAKETIME_DONT_FAKE_MONOTONIC", "1"}, {"ASAN_OPTIONS", "verify_asan_link_order=0"}});
  script.prefix = "faketime -f '@2026-01-01 10:00:05'";
  script.args = {"1", "25"};
  script.redirect = "<" + Quote(fifo) + " >" + Quote(board.Path("caller.out"));
  Tmux tmux(script.Write());
  ASSERT_TRUE(tmux.WaitFor("More?", seconds(20)));
  EXPECT_TRUE(tmux.WaitFor("Time:        15", seconds(20), 1));
  tmux.SendKeys({"NPage"});
  EXPECT_TRUE(tmux.WaitFor("Time:        10", seconds(20), 1));
  tmux.SendKeys({"NPage"});
  EXPECT_TRUE(tmux.WaitFor("Time:         5", seconds(20), 1));
  tmux.SendKeys({"NPage"});
  EXPECT_EQ(script.ExitCode(seconds(20)), 0);
  close(keepOpen);
  std::string sent = ReadFile(board.Path("caller.out"));
  EXPECT_NE(sent.find("Your time is up for today."), std::string::npos);
  EXPECT_TRUE(tmux.WaitFor("Usertime expired", seconds(20)));
}

}  // namespace
}  // namespace e2e
