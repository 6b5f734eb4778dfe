// The door under faketime, the tool sysops use to try timed events: a clock
// faked to the turn of a minute is the door's clock, the one its board wrote
// TimeBase with, so the caller gets the time the drop file gives.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "tests/support/door.h"

namespace e2e {
namespace {

using namespace support;

std::string OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = dir + "/" + program;
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// 23:59:00 on the faked clock, the caller's TimeBase the same: with the
// seconds left of the drop file the list is shown and waits at the prompt;
// a reading a moment behind the faked start (23:58:59.99) took that for a
// day of minutes used and ended the call at once with "Usertime expired".
TEST(FakedClock, AtTheTurnOfAMinuteTheCallerHasTheTimeTheDropFileGives) {
  const std::string faketime = OnPath("faketime");
  if (faketime.empty()) GTEST_SKIP() << "faketime is not installed";
  Board board(BoardShape{.calls = 3, .screenLength = 0});
  board.caller.TimeBase = "23:59:00";
  board.caller.SecondsLeft = 1800;
  board.Write();
  Launch launch = LaunchOn(board, LineKind::kStdioPipes);
  launch.program = faketime;
  launch.args = {"-f", "@2026-12-22 23:59:00", BuildPath("morvante"), "1"};
  // faketime preloads a library ahead of the sanitizer run time of an ASan build.
  launch.env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
  Door door(launch);
  ASSERT_TRUE(door.Connect()) << door.setupError;
  ASSERT_TRUE(door.caller().ReadUntil(kEnterPrompt, seconds(30))) << door.Errors();
  door.caller().Send("\r");
  EXPECT_EQ(door.Wait(seconds(30)), 0) << door.Errors();
  const std::string log = door.Errors();
  EXPECT_NE(log.find("2026-12-22 23:59:"), std::string::npos) << "the faked clock is the host log's too:\n" << log;
  EXPECT_EQ(log.find("Usertime expired"), std::string::npos) << log;
}

}  // namespace
}  // namespace e2e
