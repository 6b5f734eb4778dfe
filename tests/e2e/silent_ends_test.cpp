// The host log's word before the start, through the built program: a line
// the node cannot use is refused and the caller gets nothing; a warning
// leaves the door doing what it always did.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/door.h"
#include "tests/support/watch_keys.h"

namespace e2e {
namespace {

using namespace support;

TEST(SilentEnds, RefusedOrWarnedTheDoorDoesAsBefore) {
  struct Case {
    const char* what;
    LineKind line;
    std::map<std::string, std::string> env;
    const char* ini;       // MORVANTE.INI, or null
    bool dropFile;
    int code;
    std::string logged;
    std::string callerGets;  // what the caller's data begins with
  };
  const Case cases[] = {
      {"a line on another port", LineKind::kPipes, {{"DOOR_COM2", "stdio"}}, nullptr, true, 1,
       "refused: DOOR_COM2=stdio: the node drives COM1 (ComPort 1 in C:\\TAVROX\\CONFIG.1), not COM2", ""},
      {"a byte-order mark", LineKind::kStdioSocket, {}, "\xEF\xBB\xBF@X1F\r\n", true, 0,
       "warning: MORVANTE.INI (host ", "\x1b[2J\xEF\xBB\xBF@Morvante"},
      {"no drop file", LineKind::kStdioSocket, {}, nullptr, false, 0,
       "TAVDOOR.1) is missing: the door runs for a caller with no name and no time left",
       "\fMorvante Last Callers"},  // no terminal type: plain text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board(BoardShape{.calls = 3, .screenLength = 0});
    board.Write();
    if (c.ini) std::ofstream(board.WorkDir() + "/MORVANTE.INI", std::ios::binary) << c.ini;
    if (!c.dropFile) std::filesystem::remove(board.HostPath("C:\\TAVROX\\DATA\\TAVDOOR.1"));
    Launch l = LaunchOn(board, c.line, {"1", "10", "N"});
    for (const auto& [k, v] : c.env) l.env[k] = v;
    Door door(l);
    ASSERT_TRUE(door.Connect());
    ASSERT_EQ(door.Wait(seconds(20)), c.code) << door.Errors();
    EXPECT_NE(door.Errors().find(c.logged), std::string::npos) << door.Errors();
    door.caller().WaitClosed(seconds(20));
    EXPECT_EQ(door.caller().Data().substr(0, c.callerGets.size()), c.callerGets);
    if (c.callerGets.empty()) {
      EXPECT_EQ(door.caller().Data(), "");
    }
  }
}

// Said at the start, and then so: Alt-Q on a log directory the door cannot
// write ends the call with run-time error 5, as before.
TEST(SilentEnds, ALogDirectoryAltQCannotWriteIsSaidFirst) {
  std::string why;
  if (!ReadOnlyMountWorks(why)) GTEST_SKIP() << why;
  Board board(BoardShape{.calls = 3, .screenLength = 0});
  board.Write();
  const std::string watch = board.Path("node.watch");
  Launch l = LaunchOn(board, LineKind::kStdioSocket, {"1"});
  l.readOnlyDir = board.HostPath(board.bbs.layout.logDir);
  l.env["DOOR_WATCH"] = watch;
  Door door(l);
  ASSERT_EQ(door.setupError, "");
  ASSERT_TRUE(door.Connect());
  ASSERT_TRUE(door.caller().ReadUntil(kEnterPrompt, seconds(20))) << door.Errors();
  EXPECT_NE(door.Errors().find("warning: the node's log directory C:\\TAVROX\\LOGS (host " + l.readOnlyDir +
                               ") cannot be written (Read-only file system): Alt-Q cannot make the capture file "
                               "there and ends the call with run-time error 5"),
            std::string::npos)
      << door.Errors();
  ASSERT_TRUE(PressWatchKeys(watch, {{0, 0x10}}));  // Alt-Q
  EXPECT_EQ(door.Wait(seconds(20)), 5) << door.Errors();
}

}  // namespace
}  // namespace e2e
