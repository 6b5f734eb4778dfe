// A chat for real: the door runs in one terminal with the sysop at its
// keyboard, the caller comes in over telnet in another, and what the caller's
// terminal shows is held against the door's local window.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/door.h"
#include "tests/support/terminal.h"

namespace chate2e {
namespace {

using namespace support;

const std::string kFrame = "\x1b[2J\x1b[1;30H=== split chat ===\x1b[11;2H" + std::string(50, '-') + "\x1b[22;2H" +
                           std::string(50, '-');

const auto Trim = TrimRight;

class ChatEndToEnd : public ::testing::Test {
 protected:
  ChatEndToEnd() {
    board.UseUart();
    board.config.Lines25 = 1;
    board.config.StatusFore = 15;
    board.config.StatusBack = 1;
    board.config.SysopName = "Sam Sysop";
    board.caller = fixtures::Caller(1, "Carla Caller");
    board.caller.Language = 1;
    board.caller.StatusLineOn = 1;
    board.caller.TimeBase = std::string_view(TimeOfDayNow());
    board.calls = {fixtures::Call("Ada Lovelace", "Analytical Engines", "07:58:12", "28800", 1)};
  }

  void Write() {
    board.Write();
    fixtures::TempBbs& bbs = board.bbs;
    bbs.WriteStrings(1, 1,
                     fixtures::StringTable({{10, "@X0E"}, {11, "@X0B"}, {71, "Press Enter"}, {72, "More?"}}));
    bbs.WriteDisplay(bbs.LanguageDir(1) + "\\SPLIT.ANS", kFrame);
    bbs.WriteDisplay(bbs.LanguageDir(1) + "\\CHATSTAR.ANS", "@X0FThe sysop is here.\r\n");
    // The door on the sysop's terminal, listening for its telnet caller on a
    // port it picks and writes to its host log.
    script = PaneScriptOn(board, {{"DOOR_COM1", "tcp:127.0.0.1:0"}, {"DOOR_LOG", board.Path("host.log")}});
  }

  // Starts both ends and waits for the list's press-Enter prompt on both.
  void Connect(Tmux& w) {
    port = LoggedPort(board.Path("host.log"), seconds(20));
    ASSERT_GT(port, 0) << ReadFile(board.Path("host.log"));
    ASSERT_TRUE(Eventually([&] { return Listening(port); }, seconds(20))) << "the door does not listen";
    w.OpenWindow("caller", "telnet 127.0.0.1 " + std::to_string(port) + "; sleep 600");
    ASSERT_EQ(w.Size("sysop"), "80x25");
    ASSERT_EQ(w.Size("caller"), "80x25");
    ASSERT_TRUE(w.WaitFor("Press Enter", seconds(20), 0, "caller"));
    ASSERT_TRUE(w.WaitFor("Press Enter", seconds(20), 0, "sysop"));
  }

  // Both screens, for a failure message.
  static std::string Both(Tmux& w) { return w.Screens({"caller", "sysop"}); }

  int ExitCode() { return script.ExitCode(seconds(20)); }

  Board board;
  PaneScript script;
  int port = 0;  // the door's, from its host log
};

TEST_F(ChatEndToEnd, SplitChatTheCallersScreenIsTheLocalWindowTwoRowsUp) {
  Write();
  Tmux w(script.Write(), 25, "sysop");
  Connect(w);

  w.SendKeys({"F3"}, "sysop");
  ASSERT_TRUE(w.WaitFor("=== split chat ===", seconds(20), 1, "caller"));
  ASSERT_TRUE(w.WaitFor("Carla Caller", seconds(20), 22, "caller"));
  w.Type("hello carla, what brings you here today", "sysop");
  w.SendKeys({"Enter"}, "sysop");
  ASSERT_TRUE(w.WaitFor(" hello carla, what brings you here today", seconds(20), 2, "caller")) << Both(w);
  w.Type("just looking around", "caller");
  w.SendKeys({"Enter"}, "caller");
  ASSERT_TRUE(w.WaitFor(" just looking around", seconds(20), 14, "sysop")) << Both(w);
  // Both at once, key for key: each side's text lands whole in its own area.
  const std::string sysopText = "take your time, no hurry", callerText = "will do, thanks a lot!!";
  ASSERT_EQ(sysopText.size(), callerText.size() + 1);
  for (std::size_t i = 0; i < callerText.size(); ++i) w.TypeBoth("sysop", sysopText[i], "caller", callerText[i]);
  w.Type(sysopText.substr(callerText.size()), "sysop");
  ASSERT_TRUE(w.WaitFor(" " + sysopText, seconds(20), 3, "caller")) << Both(w);
  ASSERT_TRUE(w.WaitFor(" " + callerText, seconds(20), 13, "caller")) << Both(w);
  ASSERT_TRUE(w.WaitFor(" " + callerText, seconds(20), 15, "sysop")) << Both(w);

  std::vector<std::string> remote = w.Screen("caller");
  std::vector<std::string> local = w.Screen("sysop");
  EXPECT_EQ(local[0].substr(0, 18), " User:Carla Caller");
  for (int row = 1; row <= 22; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(Trim(remote[static_cast<std::size_t>(row - 1)]), Trim(local[static_cast<std::size_t>(row + 1)]));
  }
  EXPECT_EQ(Trim(remote[1]), " hello carla, what brings you here today");
  EXPECT_EQ(Trim(remote[11]), " just looking around");
  EXPECT_EQ(Trim(remote[2]), " " + sysopText);
  EXPECT_EQ(Trim(remote[12]), " " + callerText);
  auto [cx, cy] = w.Cursor("caller");
  auto [lx, ly] = w.Cursor("sysop");
  EXPECT_EQ(cx, lx);
  EXPECT_EQ(cy + 2, ly);

  w.SendKeys({"Escape"}, "sysop");
  EXPECT_EQ(ExitCode(), 0) << "the chat ends the prompt and the door ends";
}

TEST_F(ChatEndToEnd, LineChatBothScreensShowTheSameWrappedLines) {
  Write();
  Tmux w(script.Write(), 25, "sysop");
  Connect(w);

  w.SendKeys({"F1"}, "sysop");
  ASSERT_TRUE(w.WaitFor("The sysop is here.", seconds(20), 0, "caller"));
  // Past column 78: the last word goes down with the letter that follows.
  w.Type("we are talking across the line now and this sentence runs on past the right edge", "sysop");
  w.SendKeys({"Enter"}, "sysop");
  // The caller answers once the sysop's line has gone out whole.
  for (const char* window : {"caller", "sysop"})
    ASSERT_TRUE(Eventually([&] { return w.Count("edge", 0, window) == 1 && w.Cursor(window).first == 1; }, seconds(20)))
        << Both(w);
  w.Type("btw thanks", "caller");
  ASSERT_TRUE(w.WaitFor("btw thanks", seconds(20), 0, "caller"));
  ASSERT_TRUE(w.WaitFor("btw thanks", seconds(20), 0, "sysop"));

  std::vector<std::string> remote = w.Screen("caller");
  std::vector<std::string> local = w.Screen("sysop");
  auto [cx, cy] = w.Cursor("caller");
  auto [lx, ly] = w.Cursor("sysop");
  EXPECT_EQ(cx, lx);
  ASSERT_GE(cy, 3);
  ASSERT_GE(ly, 5);
  // The chat's three rows, counted up from each cursor.
  for (int up = 0; up < 3; ++up) {
    SCOPED_TRACE(up);
    EXPECT_EQ(Trim(remote[static_cast<std::size_t>(cy - 1 - up)]), Trim(local[static_cast<std::size_t>(ly - 1 - up)]));
  }
  EXPECT_EQ(Trim(remote[static_cast<std::size_t>(cy - 3)]),
            "we are talking across the line now and this sentence runs on past the right");
  EXPECT_EQ(Trim(remote[static_cast<std::size_t>(cy - 2)]), "edge");
  EXPECT_EQ(Trim(remote[static_cast<std::size_t>(cy - 1)]), "btw thanks");

  // Both at once into the one line: the keys interleave, none is lost.
  w.SendKeys({"Enter"}, "caller");
  ASSERT_TRUE(Eventually([&] { return w.Cursor("caller").first == 1; }, seconds(20)));
  for (int i = 0; i < 20; ++i) w.TypeBoth("sysop", 's', "caller", 'c');
  w.Type(".", "sysop");
  // The cursor's row, which was empty: all 41 keys on it, in whatever order.
  auto cursorRow = [&](const char* window) {
    return Trim(w.Screen(window)[static_cast<std::size_t>(w.Cursor(window).second - 1)]);
  };
  for (const char* window : {"caller", "sysop"})
    ASSERT_TRUE(Eventually([&] { return cursorRow(window).size() >= 41; }, seconds(20))) << Both(w);
  std::string mixed = cursorRow("caller");
  EXPECT_EQ(std::count(mixed.begin(), mixed.end(), 's'), 20) << mixed;
  EXPECT_EQ(std::count(mixed.begin(), mixed.end(), 'c'), 20) << mixed;
  EXPECT_EQ(mixed, cursorRow("sysop"));

  w.SendKeys({"Escape"}, "sysop");
  EXPECT_EQ(ExitCode(), 0);
}

}  // namespace
}  // namespace chate2e
