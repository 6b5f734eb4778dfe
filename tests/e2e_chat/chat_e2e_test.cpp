// A chat for real: the door runs in one terminal with the sysop at its
// keyboard, the caller comes in over telnet in another, and what the caller's
// terminal shows is held against the door's local window.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e_chat/two_windows.h"
#include "tests/fixtures/bbs.h"

namespace chate2e {
namespace {

using std::chrono::seconds;

const std::string kFrame = "\x1b[2J\x1b[1;30H=== split chat ===\x1b[11;2H" + std::string(50, '-') + "\x1b[22;2H" +
                           std::string(50, '-');

std::string TimeOfDayNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Trim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

class ChatEndToEnd : public ::testing::Test {
 protected:
  ChatEndToEnd() {
    config = bbs.Config();
    config.ComDriver = 2;
    config.ComPort = 1;
    config.ComSpeed = 38400;
    config.ComParity = 'N';
    config.ComDataBits = 8;
    config.ComStopBits = 1;
    config.Lines25 = 1;
    config.StatusFore = 15;
    config.StatusBack = 1;
    config.SysopName = "Sam Sysop";
    caller = fixtures::Caller(1, "Carla Caller");
    caller.Language = 1;
    caller.StatusLineOn = 1;
    caller.TimeBase = std::string_view(TimeOfDayNow());
  }

  void Write() {
    bbs.WriteConfig(1, config);
    bbs.WriteDropFile(1, caller);
    bbs.WriteStrings(1, 1,
                     fixtures::StringTable({{10, "@X0E"}, {11, "@X0B"}, {71, "Press Enter"}, {72, "More?"}}));
    bbs.WriteLastCallers({fixtures::Call("Ada Lovelace", "Analytical Engines", "07:58:12", "28800", 1)});
    bbs.WriteDisplay(bbs.LanguageDir(1) + "\\SPLIT.ANS", kFrame);
    bbs.WriteDisplay(bbs.LanguageDir(1) + "\\CHATSTAR.ANS", "@X0FThe sysop is here.\r\n");
    std::filesystem::create_directories(bbs.HostPath(bbs.layout.logDir));
    std::filesystem::create_directories(bbs.HostPath(bbs.layout.doorDir));
  }

  std::filesystem::path Path(const std::string& name) const { return bbs.root() / name; }

  // The door on the sysop's terminal, listening for its telnet caller; the
  // pane stays open after it with the exit code in the file rc.
  std::string DoorCommand() {
    std::ofstream(Path("door.sh")) << "cd " << Quote(bbs.HostPath(bbs.layout.doorDir).string()) << "\n"
                                   << "export TAVROX=" << Quote(bbs.layout.home)
                                   << " DOOR_DRIVE_C=" << Quote(bbs.root().string())
                                   << " DOOR_CONSOLE=tty DOOR_COM1=tcp:127.0.0.1:" << port << "\n"
                                   << Quote(BuildPath("morvante")) << " 1\n"
                                   << "echo $? > " << Quote(Path("rc").string()) << "\n"
                                   << "sleep 600\n";
    return "sh " + Quote(Path("door.sh").string());
  }

  // Starts both ends and waits for the list's press-Enter prompt on both.
  void Connect(TwoWindows& w) {
    ASSERT_TRUE(Eventually([&] { return Listening(port); }, seconds(20))) << "the door does not listen";
    w.OpenCaller("telnet 127.0.0.1 " + std::to_string(port) + "; sleep 600");
    ASSERT_EQ(w.Size("sysop"), "80x25");
    ASSERT_EQ(w.Size("caller"), "80x25");
    ASSERT_TRUE(w.WaitFor("caller", "Press Enter", seconds(20)));
    ASSERT_TRUE(w.WaitFor("sysop", "Press Enter", seconds(20)));
  }

  // Both screens, for a failure message.
  static std::string Both(TwoWindows& w) {
    std::string r;
    for (const char* name : {"caller", "sysop"}) {
      r += std::string(name) + ":\n";
      for (const std::string& row : w.Screen(name)) r += "|" + row + "\n";
    }
    return r;
  }

  int ExitCode() {
    std::string rc;
    Eventually([&] { return !(rc = ReadAll(Path("rc"))).empty(); }, seconds(20));
    return rc.empty() ? -1 : std::stoi(rc);
  }

  fixtures::TempBbs bbs;
  NodeConfigRecord config;
  UserSessionRecord caller;
  int port = FreePort();
};

TEST_F(ChatEndToEnd, SplitChatTheCallersScreenIsTheLocalWindowTwoRowsUp) {
  Write();
  TwoWindows w(DoorCommand());
  Connect(w);

  w.Keys("sysop", {"F3"});
  ASSERT_TRUE(w.WaitFor("caller", "=== split chat ===", seconds(10), 1));
  ASSERT_TRUE(w.WaitFor("caller", "Carla Caller", seconds(10), 22));
  w.Type("sysop", "hello carla, what brings you here today");
  w.Keys("sysop", {"Enter"});
  ASSERT_TRUE(w.WaitFor("caller", " hello carla", seconds(10), 2)) << Both(w);
  w.Type("caller", "just looking around");
  w.Keys("caller", {"Enter"});
  ASSERT_TRUE(w.WaitFor("sysop", " just looking around", seconds(10), 14)) << Both(w);
  // Both at once, key for key: each side's text lands whole in its own area.
  const std::string sysopText = "take your time, no hurry", callerText = "will do, thanks a lot!!";
  ASSERT_EQ(sysopText.size(), callerText.size() + 1);
  for (std::size_t i = 0; i < callerText.size(); ++i) w.TypeBoth("sysop", sysopText[i], "caller", callerText[i]);
  w.Type("sysop", sysopText.substr(callerText.size()));
  ASSERT_TRUE(w.WaitFor("caller", " " + sysopText, seconds(10), 3)) << Both(w);
  ASSERT_TRUE(w.WaitFor("caller", " " + callerText, seconds(10), 13)) << Both(w);
  ASSERT_TRUE(w.WaitFor("sysop", " " + callerText, seconds(10), 15)) << Both(w);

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

  w.Keys("sysop", {"Escape"});
  EXPECT_EQ(ExitCode(), 0) << "the chat ends the prompt and the door ends";
}

TEST_F(ChatEndToEnd, LineChatBothScreensShowTheSameWrappedLines) {
  Write();
  TwoWindows w(DoorCommand());
  Connect(w);

  w.Keys("sysop", {"F1"});
  ASSERT_TRUE(w.WaitFor("caller", "The sysop is here.", seconds(10)));
  // Past column 78: the last word goes down with the letter that follows.
  w.Type("sysop", "we are talking across the line now and this sentence runs on past the right edge");
  w.Keys("sysop", {"Enter"});
  w.Type("caller", "btw thanks");
  ASSERT_TRUE(w.WaitFor("caller", "btw thanks", seconds(10)));
  ASSERT_TRUE(w.WaitFor("sysop", "btw thanks", seconds(10)));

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
  w.Keys("caller", {"Enter"});
  ASSERT_TRUE(Eventually([&] { return w.Cursor("caller").first == 1; }, seconds(10)));
  for (int i = 0; i < 20; ++i) w.TypeBoth("sysop", 's', "caller", 'c');
  w.Type("sysop", ".");
  ASSERT_TRUE(w.WaitFor("caller", ".", seconds(10))) << Both(w);
  ASSERT_TRUE(w.WaitFor("sysop", ".", seconds(10))) << Both(w);
  remote = w.Screen("caller");
  local = w.Screen("sysop");
  std::string mixed = Trim(remote[static_cast<std::size_t>(w.Cursor("caller").second - 1)]);
  EXPECT_EQ(std::count(mixed.begin(), mixed.end(), 's'), 20) << mixed;
  EXPECT_EQ(std::count(mixed.begin(), mixed.end(), 'c'), 20) << mixed;
  EXPECT_EQ(mixed, Trim(local[static_cast<std::size_t>(w.Cursor("sysop").second - 1)]));

  w.Keys("sysop", {"Escape"});
  EXPECT_EQ(ExitCode(), 0);
}

}  // namespace
}  // namespace chate2e
