/*
 * Starts the door through DoorInit under varied environments, command lines, configurations and
 * drop files, and checks either the refusal on the screen or the state the start leaves in the kit
 * globals. Settings go into config, caller, configure and the like first, since Start and
 * StartOrFail work from them. Tests that need a value from before the start, such as an interrupt
 * vector or a screen mode, write the files, build the machine and call DoorInit themselves. Loops
 * reset the globals after each pass, because they outlive a start.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "kit/comm/uart.h"
#include "kit/output/output.h"
#include "kit/records/records.h"
#include "kit/session/startup.h"
#include "kit/session/string_table.h"
#include "kit/util/banner.h"
#include "pc/console.h"
#include "pc/dos.h"
#include "pc/interrupts.h"
#include "pc/video.h"
#include "tests/kit/session/kit_session.h"

namespace {

using sessiontest::Ended;
using sessiontest::KitSession;
using sessiontest::Rule;
using sessiontest::ScreenRow;
using sessiontest::Square;

class StartupTest : public KitSession {};

// One refused start: the environment and command line that cause it, and the text of screen row 3.
struct FailureRow {
  const char* title;
  std::optional<std::string> tavrox;  // unset when empty optional
  std::vector<std::string> params;
  std::string message;
};

// Each row is a start the door must refuse, with the one line that says why.
// The configuration CONFIG.1 exists in every row, so only the checked value
// can be what fails.
TEST_F(StartupTest, RefusedStartsShowTheBannerRuleAndReasonAndExitWithOne) {
  // Expected for an unset and for an empty TAVROX alike.
  const std::string noEnv = Square("Set enviromentstring (e.g. SET TAVROX=C:\\TAVROX)");
  const std::string noNode = Square("Nodenumber expected on Commandline [1-225]");
  const FailureRow rows[] = {
      {"TAVROX not set", std::nullopt, {"1"}, noEnv},
      {"TAVROX empty", std::string(), {"1"}, noEnv},
      {"no node parameter", std::string("C:\\TAVROX"), {}, noNode},
      {"node 0 is below the range", std::string("C:\\TAVROX"), {"0"}, noNode},
      {"node 226 is just above it", std::string("C:\\TAVROX"), {"226"}, noNode},
      {"node 257 must not wrap to 1 in eight bits", std::string("C:\\TAVROX"), {"257"}, noNode},
      {"node x is not a number", std::string("C:\\TAVROX"), {"x"}, noNode},
      {"CONFIG.3 missing", std::string("C:\\TAVROX"), {"3"}, Square("C:\\TAVROX\\CONFIG.3 does not exist!")},
      {"CONFIG.3 missing, TAVROX with a trailing backslash: the message drops it", std::string("C:\\TAVROX\\"),
       {"3"}, Square("C:\\TAVROX\\CONFIG.3 does not exist!")},
  };
  // A remote node, so that there is a line on which output of a failed start would show.
  UseRemoteNode();
  // Files for node 1 matter to the row with node 257: cut to eight bits it would be 257 - 256 = 1,
  // find these files and start.
  bbs.WriteConfig(1, config);
  bbs.WriteDropFile(1, caller);
  for (const FailureRow& row : rows) {
    SCOPED_TRACE(row.title);
    // Set before MakeMachine, which builds the machine with it. It holds row by reference, which
    // is good for this pass of the loop.
    configure = [&row](pc::MachineConfig& mc) {
      if (row.tavrox) {
        mc.env["TAVROX"] = *row.tavrox;
      } else {
        // Removes the variable altogether, which is a different case from setting it to an empty
        // text.
        mc.env.erase("TAVROX");
      }
    };
    std::vector<std::string> params = row.params;
    MakeMachine(params);
    // Something on the screen before, so that the clear shows.
    pc::crt::Write("old text");
    Ended e = sessiontest::RunToEnd([] { DoorInit(); });
    EXPECT_TRUE(e.ended);
    // A refusal is an ordinary end with code 1, as opposed to a run-time error, which would set
    // runError.
    EXPECT_EQ(e.code, 1);
    EXPECT_FALSE(e.runError);
    // Screen rows come without their trailing blanks, so the banner has to lose its own before the
    // two can be equal.
    EXPECT_EQ(ScreenRow(1), sessiontest::RTrim(kKitBanner));
    EXPECT_EQ(ScreenRow(2), Rule());
    EXPECT_EQ(ScreenRow(3), row.message);
    EXPECT_EQ(ScreenRow(4), "");
    EXPECT_EQ(line->Sent(), "") << "the caller sees nothing of a bad start";
    EXPECT_FALSE(UartIsOpen);
    // DoorInit ended part of the way through; the next row must not find what it had already set.
    KitResetGlobals();
  }
}

// Port settings the UART driver refuses end the start with a line naming the
// setting and its value, not later as a lost carrier; the settings just
// inside the driver's range start.
struct PortSetUpRow {
  const char* title;
  uint8_t port;
  // 0 means no IRQ: then the port number selects a table entry and the vector is ignored. With any
  // other value it is the other way round.
  uint8_t irq;
  // Text as the configuration holds it, decimal or hexadecimal after a "$": "$0C" is 12.
  std::string vector;
  std::string message;  // empty: the door starts with its port open
};

TEST_F(StartupTest, PortSettingsTheDriverRefusesEndTheStartNamingTheSetting) {
  // Refused and accepted values meet at the limits: IRQ 8 and 7, port 9 and 8. The vectors 300 and
  // -1 would become 44 and 255 if cut to eight bits, both in range, so the check has to see the
  // full number. The row for IRQ 8 has a valid vector, $70 or 112, which leaves the IRQ as the one
  // thing to refuse.
  const PortSetUpRow rows[] = {
      {"ComVector above 255", 1, 4, "300", "ComVector \"300\" refused: an interrupt vector is 0 to 255"},
      {"ComVector negative", 1, 4, "-1", "ComVector \"-1\" refused: an interrupt vector is 0 to 255"},
      {"ComIrq 8 is on the second controller", 1, 8, "$70", "ComIrq 8 refused: the UART driver serves IRQ 0 to 7"},
      {"ComPort 9 has no table entry", 9, 0, "", "ComPort 9 refused: the UART driver serves ports 1 to 8"},
      {"ComPort 0 has none either", 0, 0, "", "ComPort 0 refused: the UART driver serves ports 1 to 8"},
      {"IRQ 7 and vector 255 are taken", 1, 7, "255", ""},
      {"a vector in hexadecimal", 1, 4, "$0C", ""},
      {"with no IRQ the vector is not used, so not checked", 1, 0, "999", ""},
      {"with an IRQ the port number is not used, so not checked", 12, 4, "12", ""},
      {"port 8 is in the table", 8, 0, "", ""},
  };
  UseRemoteNode();
  for (const PortSetUpRow& row : rows) {
    SCOPED_TRACE(row.title);
    config.ComPort = row.port;
    config.ComIrq = row.irq;
    config.ComVector = std::string_view(row.vector);
    // The same in every row, so that it cannot account for a difference between them.
    config.ComBase = "$3F8";
    sessiontest::Ended e = Start();
    if (row.message.empty()) {
      // If a start that should succeed is refused, row 3 holds the reason, so the failure message
      // prints it.
      EXPECT_FALSE(e.ended) << "ended with " << e.code << ": " << ScreenRow(3);
      EXPECT_TRUE(UartIsOpen);
    } else {
      EXPECT_TRUE(e.ended);
      EXPECT_EQ(e.code, 1);
      EXPECT_FALSE(e.runError);
      EXPECT_EQ(ScreenRow(1), sessiontest::RTrim(kKitBanner));
      EXPECT_EQ(ScreenRow(2), Rule());
      EXPECT_EQ(ScreenRow(3), Square(row.message));
      EXPECT_EQ(line->Sent(), "");
      EXPECT_FALSE(UartIsOpen);
    }
    KitResetGlobals();
  }
}

// The node parameter as typed and the number it must turn into.
struct NodeRow {
  const char* title;
  std::string param;
  int node;
};

TEST_F(StartupTest, NodeNumbersInRangeStartAndNameTheFilesInPlainDecimal) {
  const NodeRow rows[] = {
      {"lowest node", "1", 1},
      {"highest node", "225", 225},
      {"leading zeros are dropped from every file name", "007", 7},
  };
  for (const NodeRow& row : rows) {
    SCOPED_TRACE(row.title);
    // The drop file has to belong to the node being started, so the caller is made anew for each
    // row.
    caller = fixtures::Caller(row.node);
    // The string table is only found under the plain number.
    bbs.WriteStrings(0, row.node, fixtures::StringTable({{1, "first entry"}}));
    Ended e = Start(row.node, {row.param});
    ASSERT_FALSE(e.ended) << e.code;
    EXPECT_EQ(NodeNumber, row.node);
    // For "007" the table exists as STRS0.7. A name made from the parameter as typed would miss
    // it, and this entry would be empty, since a missing table does not stop the start.
    EXPECT_EQ(StringEntry(1), "first entry");
    EXPECT_EQ(UserSession.DropNode, row.node) << "the drop file TAVDOOR." << row.node << " was read";
    KitResetGlobals();
  }
}

// A table that is not found leaves its entries empty without ending the start, so the text of
// entry 1, not the successful start, proves that the path worked.
TEST_F(StartupTest, TrailingBackslashInTavroxIsKeptInTheNameSearched) {
  configure = [](pc::MachineConfig& mc) { mc.env["TAVROX"] = "C:\\TAVROX\\"; };
  bbs.WriteStrings(0, 1, fixtures::StringTable({{1, "loaded"}}));
  Ended e = Start();
  ASSERT_FALSE(e.ended);
  EXPECT_EQ(StringEntry(1), "loaded");
}

// The table is there in every pass; an empty entry 71 therefore means that it was not read. The
// word has to match as a whole: QUICKER starts normally and loads the table.
TEST_F(StartupTest, QuickInAnyCaseSkipsTheStringTable) {
  bbs.WriteStrings(0, 1, fixtures::StringTable({{71, "PRESS-ENTER"}}));
  for (const char* word : {"QUICK", "quick", "Quick"}) {
    SCOPED_TRACE(word);
    ASSERT_FALSE(Start(1, {"1", word}).ended);
    EXPECT_TRUE(QuickStart);
    EXPECT_EQ(StringEntry(71), "");
    KitResetGlobals();
  }
  ASSERT_FALSE(Start(1, {"1", "QUICKER"}).ended);
  EXPECT_FALSE(QuickStart);
  EXPECT_EQ(StringEntry(71), "PRESS-ENTER");
}

TEST_F(StartupTest, WorkingMemoryComesFromThePcHeapInItsSlots) {
  // A first machine just to measure the free heap. StartOrFail builds another one like it, on
  // which the door then takes its memory.
  MakeMachine();
  const std::size_t before = pc::MemAvail();
  KitResetGlobals();
  StartOrFail();
  ASSERT_NE(KitPointerBlock, nullptr);
  EXPECT_EQ(KitPointerBlock[0], nullptr);
  EXPECT_EQ(KitPointerBlock[1], nullptr) << "the MCI list is empty";
  // Slots 2 to 5 hold the four chunks of the string table, which are allocated even though this
  // test writes no table.
  for (int slot = 2; slot <= 5; ++slot) EXPECT_NE(KitPointerBlock[slot], nullptr) << slot;
  EXPECT_EQ(KitPointerBlock[6], nullptr);
  EXPECT_EQ(KitPointerBlock[7], SessionState);
  // At 256 bytes an entry these are 50, 49, 51 and 50 entries, 200 in all: 51200 bytes.
  const std::size_t chunks = 12800 + 12544 + 13056 + 12800;
  // A lower bound: chunks, SessionState and the eight pointers must come from this heap, and the
  // start may take more.
  EXPECT_GE(before - pc::MemAvail(), chunks + sizeof(SessionStateRecord) + 8 * sizeof(void*));
}

TEST_F(StartupTest, TooLittleMemoryIsRunTimeError203) {
  // 40960 bytes, less than the 51200 of the chunks alone.
  heapBytes = 40 * 1024;  // room for the pointer block and SessionState, not for all chunks
  Ended e = Start();
  EXPECT_TRUE(e.ended);
  EXPECT_TRUE(e.runError);
  EXPECT_EQ(e.code, 203);
}

TEST_F(StartupTest, SessionDefaults) {
  // An unusual value, so that TimeAllowance below can be seen to come from the drop file.
  caller.SecondsLeft = 1234;
  StartOrFail();
  const SessionStateRecord& s = *SessionState;
  EXPECT_EQ(s.LineCount, 1);
  EXPECT_EQ(s.PagePause, 0);
  EXPECT_EQ(s.TimeWarned, 0);
  EXPECT_EQ(s.TimeAllowance.Get(), 1234);
  EXPECT_EQ(s.NextEventTime, "00:00");
  // Equal to no time of day, unlike the "00:00" of the next event.
  EXPECT_EQ(s.LastEventTime, "xx:xx");
  EXPECT_EQ(s.EventAction, 1);
  EXPECT_EQ(s.StatusPage, 1);
  EXPECT_EQ(s.InfoPageCycle, 0);
  EXPECT_EQ(s.LogoffPending, 0);
  EXPECT_EQ(s.StopDisplay, 0);
  EXPECT_EQ(s.KeepLine, 0);
  EXPECT_EQ(s.SuppressDisplay, 0);
  // Off after a start; DoorShutdown writes its closing log line only once this has been turned on.
  EXPECT_EQ(s.SessionActive, 0);
  EXPECT_EQ(s.WatchCarrier, 1);
  EXPECT_EQ(s.EnforceTime, 1);
  EXPECT_EQ(s.LastLocalKey, "00:00:00");
}

// The first three values describe the screen, what the configuration asks for and the line count
// in use; the last two are the flags NodeConfig must hold after the start.
struct RowsRow {
  const char* title;
  int adapterRows;
  bool lines25;
  int localLines;
  bool lines25After, lines50After;
};

TEST_F(StartupTest, FiftyRowsFallBackToTwentyFiveOnASmallerScreen) {
  const RowsRow rows[] = {
      {"50 asked for on a 25-row screen", 25, false, 25, true, false},
      {"25 asked for on a 25-row screen", 25, true, 25, true, false},
      {"50 asked for on a 50-row screen", 50, false, 50, false, false},
  };
  for (const RowsRow& row : rows) {
    SCOPED_TRACE(row.title);
    config.Lines25 = row.lines25;
    // Off in every row, so asking for 50 lines here means no more than having Lines25 off. On a
    // 25-row screen the start turns Lines25 on itself.
    config.Lines50 = 0;
    adapterRows = row.adapterRows;
    bbs.WriteConfig(1, config);
    bbs.WriteDropFile(1, caller);
    MakeMachine();
    // The adapter setting alone does not change the screen; the 8x8 font mode gives the 50 rows,
    // which the assertion below confirms.
    if (row.adapterRows == 50) pc::crt::TextMode(pc::crt::kModeCo80 + pc::crt::kFont8x8);
    ASSERT_EQ(pc::crt::ScreenRows(), row.adapterRows);
    // The cursor stood at column 5, row 10 of the screen before the start.
    pc::crt::GotoXY(5, 10);
    ASSERT_FALSE(sessiontest::RunToEnd([] { DoorInit(); }).ended);
    EXPECT_EQ(SessionState->LocalLines, row.localLines);
    EXPECT_EQ(NodeConfig.Lines25 != 0, row.lines25After);
    EXPECT_EQ(NodeConfig.Lines50 != 0, row.lines50After);
    // The window leaves two rows free at the top and two at the bottom: rows 3 to 23 of 25, or 3
    // to 48 of 50.
    const pc::crt::WindowRect w = pc::crt::GetWindow();
    EXPECT_EQ(w.x1, 1);
    EXPECT_EQ(w.y1, 3);
    EXPECT_EQ(w.x2, 80);
    EXPECT_EQ(w.y2, row.localLines - 2);
    EXPECT_EQ(pc::crt::WhereX(), 5);
    // Row 10 of the screen is row 10 - 3 + 1 = 8 of a window that starts at row 3.
    EXPECT_EQ(pc::crt::WhereY(), 8) << "same screen row, counted in the window";
    KitResetGlobals();
  }
}

TEST_F(StartupTest, NoPortSpeedMakesTheSessionLocalWhateverTheDropFileSays) {
  UseRemoteNode();
  config.ComSpeed = 0;  // driver 2 stays: still no port
  // The drop file says remote, so the LocalOnly found after the start was set by DoorInit because
  // of the speed.
  caller.LocalOnly = 0;
  bbs.WriteConfig(1, config);
  bbs.WriteDropFile(1, caller);
  MakeMachine();
  const pc::InterruptHandler vectorBefore = pc::GetIntVec(0x0C);
  ASSERT_FALSE(sessiontest::RunToEnd([] { DoorInit(); }).ended);
  EXPECT_NE(UserSession.LocalOnly, 0);
  EXPECT_FALSE(UartIsOpen);
  // An unchanged vector shows that no interrupt handler was installed, beyond the port merely
  // being marked closed.
  EXPECT_EQ(pc::GetIntVec(0x0C), vectorBefore);
  DoorWriteLn("hello");
  EXPECT_EQ(line->Sent(), "");
}

// The counterpart of the test before: the same node with its speed left in place.
TEST_F(StartupTest, APortSpeedKeepsTheSessionRemote) {
  UseRemoteNode();
  StartOrFail();
  EXPECT_EQ(UserSession.LocalOnly, 0);
  EXPECT_TRUE(UartIsOpen);
  DoorWriteLn("hello");
  // The line gets the line end as "\n\r", while the capture file gets "\r\n".
  EXPECT_EQ(line->Sent(), "hello\n\r");
}

TEST_F(StartupTest, CaptureAskedForByTheDropFileOpensTavcapSharedForReadAndWrite) {
  caller.CaptureOn = 1;
  caller.DropNode = 4;  // the capture file takes the drop file's node number
  StartOrFail();
  // 0x40 lets other programs open the file as well, and 2 asks for reading and writing.
  EXPECT_EQ(pc::GetFileMode(), 0x42);
  DoorWriteLn("captured");
  KitResetGlobals();  // closes the file
  EXPECT_EQ(LogDirFile("TAVCAP.4"), "captured\r\n");
}

// The port has to be given back even when the program dies without DoorShutdown or DoorExit; a
// handler left on the vector would outlive the code it points to.
TEST_F(StartupTest, RunTimeErrorGivesThePortAndItsVectorBack) {
  UseRemoteNode();
  bbs.WriteConfig(1, config);
  bbs.WriteDropFile(1, caller);
  MakeMachine();
  const pc::InterruptHandler before = pc::GetIntVec(0x0C);  // IRQ 4 of COM1
  ASSERT_FALSE(sessiontest::RunToEnd([] { DoorInit(); }).ended);
  ASSERT_TRUE(UartIsOpen);
  // Without this the last check would prove nothing, as the vector might not have been taken at
  // all.
  ASSERT_NE(pc::GetIntVec(0x0C), before);
  Ended e = sessiontest::RunToEnd([] { pc::RunError(2); });
  EXPECT_TRUE(e.runError);
  EXPECT_EQ(e.code, 2);
  EXPECT_FALSE(UartIsOpen);
  EXPECT_EQ(pc::GetIntVec(0x0C), before);
}

TEST_F(StartupTest, ResetGivesEveryKitGlobalItsStartValue) {
  // Gives the reset a field that is not 0 to clear.
  caller.CaptureOn = 1;
  StartOrFail();
  KitResetGlobals();
  EXPECT_EQ(SessionState, nullptr);
  EXPECT_EQ(KitPointerBlock, nullptr);
  EXPECT_EQ(NodeNumber, 0);
  EXPECT_FALSE(QuickStart);
  EXPECT_EQ(UserSession.CaptureOn, 0);
  EXPECT_EQ(NodeConfig.ComSpeed.Get(), 0);
  EXPECT_FALSE(UartIsOpen);
}

}  // namespace
