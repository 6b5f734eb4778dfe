/*
 * Runs DoorShutdown, and once DoorExit, on an emulated PC with a recorded serial line, and
 * compares what each leaves behind: line traffic, console rows, log, node status file, capture
 * file and heap. Table rows go through Check, which starts the door afresh, sets the session
 * flags, calls the shutdown and resets the kit globals, so that no row sees the state of the one
 * before. RunToEnd catches the end of the program and hands back its exit code, which lets the
 * checks go on after a shutdown that does not return.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/chat/screen_save.h"
#include "kit/comm/uart.h"
#include "kit/output/output.h"
#include "kit/records/records.h"
#include "kit/session/log_capture.h"
#include "kit/session/node_status.h"
#include "kit/session/shutdown.h"
#include "kit/util/banner.h"
#include "pc/console.h"
#include "pc/dos.h"
#include "tests/kit/session/kit_session.h"

namespace {

using sessiontest::Ended;
using sessiontest::KitSession;
using sessiontest::Rule;
using sessiontest::RunToEnd;
using sessiontest::ScreenRow;
using sessiontest::Square;

// A hang-up as line->Events() spells it: DTR drops and comes up again.
constexpr const char* kHangUp = "<DTR-off><DTR-on>";

// One shutdown and its expected traces. The code is both the argument of DoorShutdown and the exit
// code that must come out.
struct ShutdownRow {
  const char* title;
  bool remote;
  uint8_t code;
  std::string reason;
  bool hangUp;
  std::string line;                // what reached the line, in order
  std::vector<std::string> after;  // console lines after "Closing Comport."
  bool logged;                     // with SessionActive on
  // Copied into SessionState after DoorInit, because the start sets KeepLine to 0.
  bool keepLine = false;
};

class ShutdownTest : public KitSession {
 protected:
  void SetUp() override {
    // Runs first, so that the two texts below stand whatever the base class puts in config.
    KitSession::SetUp();
    // Both texts are stored bare. On the line this one is followed by two carriage returns and the
    // off-hook command by one.
    config.PreHangupText = "BYE";
    config.OffHookCommand = "ATM0H1";
  }

  // Starts the door on the row's node, runs the shutdown and checks every
  // sink.
  void Check(const ShutdownRow& row) {
    SCOPED_TRACE(row.title);
    if (row.remote) {
      UseRemoteNode();
    } else {
      UseLocalNode();
    }
    // Written after the node kind is chosen, as the files carry config and caller as they stand at
    // this moment.
    bbs.WriteConfig(1, config);
    bbs.WriteDropFile(1, caller);
    MakeMachine();
    // Taken on the new machine before DoorInit, so that the comparison at the end covers every
    // block the door takes from the heap.
    const std::size_t heapAtStart = pc::MemAvail();
    ASSERT_FALSE(RunToEnd([] { DoorInit(); }).ended);
    // The start leaves SessionActive at 0, and without it no closing log line would be written.
    SessionState->SessionActive = 1;
    SessionState->KeepLine = row.keepLine;
    DoorWrite("x");  // DTR is up once something was sent
    // A status other than 0, so that the zero found at the end must come from the shutdown.
    WriteNodeStatus(17, "chat");
    // Drops the traffic of the start and of the "x"; the events compared below belong to the
    // shutdown alone.
    line->ClearEvents();
    // Likewise for the log: whatever is read below was written by this shutdown, not by an earlier
    // row.
    bbs.Remove(bbs.layout.logDir + "\\LOG1.TXT");

    Ended e = RunToEnd([&row] { DoorShutdown(row.code, Str(row.reason), row.hangUp); });
    EXPECT_TRUE(e.ended);
    EXPECT_FALSE(e.runError);
    EXPECT_EQ(e.code, row.code);

    EXPECT_EQ(line->Events(), row.line);

    // Rows 1 to 3 are the same for every code, on local nodes too; what depends on the code starts
    // at row 4.
    EXPECT_EQ(ScreenRow(1), kClosingBanner);
    EXPECT_EQ(ScreenRow(2), Rule());
    EXPECT_EQ(ScreenRow(3), Square("Closing Comport."));
    // With two expected lines, as for code 100 on a local node, rows 4 and 5 are compared and row
    // 6 must be empty.
    for (std::size_t i = 0; i < row.after.size(); ++i) EXPECT_EQ(ScreenRow(static_cast<int>(4 + i)), row.after[i]);
    EXPECT_EQ(ScreenRow(static_cast<int>(4 + row.after.size())), "");
    EXPECT_EQ(pc::crt::LastMode(), pc::crt::kModeCo80);
    EXPECT_EQ(pc::crt::ScreenRows(), 25);

    const std::string log = LogDirFile("LOG1.TXT");
    // An empty reason still gets its brackets: "BBS Closed ()".
    if (row.logged) {
      EXPECT_EQ(log, "00:00:00  BBS Closed (" + row.reason + ")\r\n");
    } else {
      EXPECT_EQ(log, "");
    }

    const std::string status = DataDirFile("NODE.1");
    // An assertion, because the next checks index into the string and need bytes 71 and 72 to
    // exist.
    ASSERT_EQ(status.size(), 106u);
    EXPECT_EQ(status[71], 0) << "status 0 replaces the chat's 17";
    EXPECT_EQ(status[72], 0) << "with an empty text";

    EXPECT_FALSE(UartIsOpen);
    EXPECT_EQ(SessionState, nullptr);
    EXPECT_EQ(KitPointerBlock, nullptr);
    EXPECT_EQ(pc::MemAvail(), heapAtStart) << "all working memory given back";
    // The next row calls DoorInit again and has to find the globals at their start values.
    KitResetGlobals();
  }
};

// On a remote node the code decides what the hang-up flag means: 0 hangs up either way and the
// flag only adds the text, 99 sends text and hang-up even without it, and 100 leaves the line
// alone unless it is set. Only codes 0 and 27 are logged here.
TEST_F(ShutdownTest, RemoteNode) {
  const std::string bye = std::string("BYE\r\r") + kHangUp;
  const ShutdownRow rows[] = {
      {"lost carrier: closing line, pre-hang-up text, hang-up", true, 0, "Lost carrier", true, bye,
       {Square("Lost carrier")}, true},
      {"code 27 goes every step of code 0 and still exits with 27", true, 27, "Sysop hangup.", true, bye,
       {Square("Sysop hangup.")}, true},
      {"code 0 without the hang-up flag hangs up without the text", true, 0, "", false, kHangUp, {}, true},
      {"code 99: pre-hang-up text, hang-up, then the off-hook command; no message", true, 99, "", false,
       bye + "ATM0H1\r", {}, false},
      {"code 100 keeps the caller for the BBS, no message line", true, 100, "Sysop exit.", false, "",
       {Square("Sysop exit.")}, false},
      {"code 100 with the hang-up flag hangs up and reports 100", true, 100, "", true, bye,
       {Square("BBS closed with error: 100")}, false},
      {"an error code hangs up and has its message; no log line", true, 2, "", true, bye,
       {Square("BBS closed with error: (2) file not found.")}, false},
      {"KeepLine: no text, no hang-up", true, 0, "Lost carrier", true, "", {Square("Lost carrier")}, true, true},
      {"KeepLine still sends the off-hook command of code 99", true, 99, "", true, "ATM0H1\r", {}, false, true},
  };
  for (const ShutdownRow& row : rows) Check(row);
}

// Nothing reaches the line or the log in any row. Codes 0 and 27 add no error line; 99 and 100,
// special on a remote node, are ordinary errors here. A code without a text of its own, such as
// 42, is shown as a bare number.
TEST_F(ShutdownTest, LocalNodeSendsNothingAndReportsEveryNonZeroCode) {
  const ShutdownRow rows[] = {
      {"code 0: reason line only, and a local session writes no log", false, 0, "User timeout", true, "",
       {Square("User timeout")}, false},
      {"code 27 as 0", false, 27, "", true, "", {}, false},
      {"code 100 is an error line on a local node", false, 100, "Sysop exit.", false, "",
       {Square("Sysop exit."), Square("BBS closed with error: 100")}, false},
      {"code 99 is an error line on a local node", false, 99, "", false, "", {Square("BBS closed with error: 99")}, false},
      {"code 3", false, 3, "", true, "", {Square("BBS closed with error: (3) path not found.")}, false},
      {"code 5", false, 5, "", true, "", {Square("BBS closed with error: (5) access denied.")}, false},
      {"code 11", false, 11, "", true, "", {Square("Stringtable STRSx.x invalid!")}, false},
      {"code 12", false, 12, "", true, "", {Square("Use VORLIX.EXE to convert STR.TXT to STRSx.x !")}, false},
      {"code 13", false, 13, "", true, "", {Square("Error creating directory!")}, false},
      {"any other code", false, 42, "", true, "", {Square("BBS closed with error: 42")}, false},
  };
  for (const ShutdownRow& row : rows) Check(row);
}

TEST_F(ShutdownTest, LogWhenLocalCannotLogBecauseTheLogIsNeverWrittenLocally) {
  caller.LogWhenLocal = 1;
  Check({"LogWhenLocal on a local node", false, 0, "User timeout", true, "", {Square("User timeout")}, false});
}

// Goes without Check, which turns SessionActive on. The flag governs the log line but neither the
// hang-up nor the status file.
TEST_F(ShutdownTest, InactiveSessionWritesNoClosingLineButStillHangsUpAndWritesTheStatus) {
  UseRemoteNode();
  StartOrFail();
  SessionState->SessionActive = 0;
  DoorWrite("x");
  line->ClearEvents();
  Ended e = RunToEnd([] { DoorShutdown(0, "Lost carrier", true); });
  EXPECT_EQ(e.code, 0);
  EXPECT_EQ(LogDirFile("LOG1.TXT"), "");
  EXPECT_EQ(DataDirFile("NODE.1").size(), 106u);
  EXPECT_EQ(line->Events(), std::string("BYE\r\r") + kHangUp);
}

TEST_F(ShutdownTest, CaptureIsClosedAndASavedScreenReleased) {
  caller.CaptureOn = 1;
  bbs.WriteConfig(1, config);
  bbs.WriteDropFile(1, caller);
  MakeMachine();
  const std::size_t heapAtStart = pc::MemAvail();
  ASSERT_FALSE(RunToEnd([] { DoorInit(); }).ended);
  DoorWriteLn("last words");
  // Left in place on purpose: the shutdown itself has to release the slot and set it to null.
  SaveScreen(ScreenSaveSlot);
  ASSERT_NE(ScreenSaveSlot, nullptr);
  RunToEnd([] { DoorShutdown(0, "", true); });
  EXPECT_EQ(ScreenSaveSlot, nullptr);
  EXPECT_EQ(pc::MemAvail(), heapAtStart);
  EXPECT_EQ(LogDirFile("TAVCAP.1"), "last words\r\n");
}

// Unlike DoorShutdown, DoorExit returns to its caller and leaves the line as it is, while still
// giving back memory, port and capture file.
TEST_F(ShutdownTest, NormalExitClosesCaptureReleasesMemoryAndGivesThePortBack) {
  UseRemoteNode();
  caller.CaptureOn = 1;
  bbs.WriteConfig(1, config);
  bbs.WriteDropFile(1, caller);
  MakeMachine();
  const std::size_t heapAtStart = pc::MemAvail();
  // The handler before the start. DoorInit puts the driver's own on this vector, so finding the
  // old one again shows that the port was released.
  const pc::InterruptHandler vector = pc::GetIntVec(0x0C);
  ASSERT_FALSE(RunToEnd([] { DoorInit(); }).ended);
  DoorWriteLn("everything");
  // The node is remote, so the text just written went out on the line too; it must not count as
  // traffic of the exit.
  line->ClearEvents();
  EXPECT_FALSE(RunToEnd([] { DoorExit(); }).ended) << "the caller ends the program";
  EXPECT_EQ(LogDirFile("TAVCAP.1"), "everything\r\n");
  EXPECT_EQ(pc::MemAvail(), heapAtStart);
  EXPECT_FALSE(UartIsOpen);
  EXPECT_EQ(pc::GetIntVec(0x0C), vector);
  EXPECT_EQ(line->Events(), "") << "no hang-up, nothing sent";
  EXPECT_FALSE(bbs.Exists(bbs.layout.dataDir + "\\NODE.1")) << "the normal exit writes no node status";
}

}  // namespace
