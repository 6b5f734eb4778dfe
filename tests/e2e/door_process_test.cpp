// The built door as a process: a caller on stdio and one over telnet get the
// same bytes, worked out by hand, and the program ends with its exit codes.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "tests/support/door.h"

namespace e2e {
namespace {

using namespace support;

const std::string kEol = "\n\r";  // the UART driver's line end
const std::string kRule(79, '-');
const std::string kGrey = "\x1b[0;37;40m", kBlue = "\x1b[0;34;40m", kRed = "\x1b[0;31;40m",
                  kGreen = "\x1b[0;32;40m", kBrown = "\x1b[0;33;40m", kMagenta = "\x1b[0;35;40m",
                  kCyan = "\x1b[0;36;40m", kBrownOnBlue = "\x1b[0;33;44m";

// Node 1 on COM1 through the kit's UART driver, an ANSI caller, two calls
// (one hidden) and one statistics file.
class DoorProcessTest : public ::testing::Test {
 protected:
  DoorProcessTest() {
    board.UseUart();
    board.config.Lines25 = 1;
    LastCallRecord j = fixtures::Call("J\xFFrgen @USER@", "K\xF6ln", "07:30:00", "33600", 3);
    j.DidUpload = 1;
    j.UploadBytes = 204800;
    j.OnlineSeconds = 600;
    LastCallRecord hidden = fixtures::Call("Hidden");
    hidden.Hidden = 1;
    board.calls = {j, hidden};
    BoardStats s{};
    s.CallsToday = 2;
    s.RecordCalls = 9;
    board.bbs.WriteStats(1, s);
  }

  // What the caller sees up to the press-Enter prompt, worked out by hand.
  static std::string ExpectedScreen() {
    return "\x1b[2J" + kBrownOnBlue + "Morvante Last Callers v1.00 - (c) 1996 by the Morvante team                    " +
           kEol + kGrey + kEol + kGrey +
           "Baud N Name             Group / Location       On-Time  Actions  H:MM Up-K Dn-K" + kEol + kBlue + kRule +
           kEol +  //
           kRed + "33.6 " + kRed + "3 " + kGreen + "J\xFFrgen @USER@    " + kBrown + "K\xF6ln                   " +
           kBlue + "07:30:00 " + kMagenta + "[----U-] " + kCyan + "0:10" + kGrey + "  200" + kGrey + "    0" + kEol +
           kBlue + kRule + kEol +  //
           kGrey + std::string(21, ' ') + kGrey + "\"The Morvante Base +49 555 0147 2323\"" + kEol +  //
           kGrey + std::string(74, ' ') + kBrown + "v1.00" + kEol +                                 //
           kBrownOnBlue + " Calls:    2 / Y'day:    0 | U:     0 /      0k | D:     0 /     0k | Hrs:   0 " + kEol +
           kBrownOnBlue + " The Records - Calls:    9 | U:     0 /      0k | D:     0 /     0k | Hrs:   0 " + kEol +
           kGrey + kEol +  //
           kRed + " The Actions: " + kBlue + "[-" + kCyan + "W" + kBlue + "-] " + kGreen + "Wanted Chat!   " + kBlue +
           "[-" + kCyan + "C" + kBlue + "-] " + kGreen + "Chat Sysop!    " + kBlue + "[-" + kCyan + "R" + kBlue +
           "-] " + kGreen + "Read Msgs..." + kEol +  //
           kGrey + " ------------ " + kBlue + "[" + kCyan + "D" + kBlue + "/" + kCyan + "d" + kBlue + "] " + kGreen +
           "Download/Fail  " + kBlue + "[" + kCyan + "U" + kBlue + "/" + kCyan + "u" + kBlue + "] " + kGreen +
           "Upload/Fail..  " + kBlue + "[-" + kCyan + "L" + kBlue + "-] " + kGreen + "Lost Carrier" + kEol +  //
           kGrey + kEol + "Press Enter ";
  }
  static std::string Erase() { return "\x1b[78D" + std::string(78, ' ') + "\x1b[78D"; }

  // The final local screen; empty rows when there is none.
  ScreenDump Dump() const { return ScreenDump::Read(board.DumpPath()).value_or(ScreenDump{}); }

  Board board;
};

TEST_F(DoorProcessTest, StdioCallerGetsTheScreenByteForByte) {
  board.Write();
  Door door(LaunchOn(board, LineKind::kStdioPipes));
  ASSERT_TRUE(door.Connect());
  CallerEnd& caller = door.caller();
  caller.ReadUntil(kEnterPrompt, seconds(20));
  ASSERT_EQ(caller.Data(), ExpectedScreen()) << door.Errors();
  caller.Send("\r");
  caller.WaitClosed(seconds(20));
  EXPECT_EQ(caller.Data(), ExpectedScreen() + Erase());
  EXPECT_EQ(door.Wait(seconds(10)), 0) << door.Errors();
}

TEST_F(DoorProcessTest, TelnetCallerGetsTheSameBytesWithIacUndoubled) {
  board.Write();
  Door door(LaunchOn(board, LineKind::kTcp));
  ASSERT_TRUE(door.Connect(seconds(20))) << door.Errors();
  CallerEnd& client = door.caller();
  client.UndoCrNul(false);  // in binary mode a CR goes alone
  client.ReadUntil(kEnterPrompt, seconds(20));
  ASSERT_EQ(client.Data(), ExpectedScreen()) << door.Errors();
  client.Send(std::string("\r\0", 2));  // Enter as a telnet client sends it
  client.WaitClosed(seconds(20));
  EXPECT_EQ(client.Data(), ExpectedScreen() + Erase());
  EXPECT_TRUE(client.Closed());
  EXPECT_EQ(door.Wait(seconds(10)), 0) << door.Errors();
}

TEST_F(DoorProcessTest, MissingLastCallersFileSendsNothingAndEndsWithCode0) {
  board.Write();
  board.bbs.Remove(board.bbs.layout.dataDir + "\\LASTCALL.DAT");
  Door door(LaunchOn(board, LineKind::kStdioPipes));
  ASSERT_TRUE(door.Connect());
  EXPECT_EQ(door.Wait(seconds(20)), 0) << door.Errors();
  EXPECT_TRUE(door.caller().WaitClosed(seconds(5)));
  EXPECT_EQ(door.caller().Data(), "");
  ScreenDump dump = Dump();
  int row = dump.Find("Morvante Door Kit v1.00");
  ASSERT_NE(row, 0);
  EXPECT_EQ(dump.Row(row + 1).substr(0, 76), std::string(76, '\xC4'));
  std::string notFound = "\xFE File not found [C:\\TAVROX\\DATA\\LASTCALL.DAT]";
  EXPECT_EQ(dump.Row(row + 2), notFound + std::string(80 - notFound.size(), ' '));
}

TEST_F(DoorProcessTest, ShortStatisticsFileEndsWithRunTimeError100) {
  board.bbs.WriteFile(board.bbs.layout.dataDir + "\\BBS1.DAT", std::string(100, '\0'));
  board.Write();
  Door door(LaunchOn(board, LineKind::kStdioPipes, {"1", "10", "N"}));
  EXPECT_EQ(door.Wait(seconds(20)), 100) << door.Errors();
  EXPECT_NE(Dump().Find("Runtime error 100"), 0);
}

TEST_F(DoorProcessTest, NoFinalPauseWithParameter3N) {
  board.Write();
  Door door(LaunchOn(board, LineKind::kStdioPipes, {"1", "10", "n"}));
  ASSERT_TRUE(door.Connect());
  std::string screen = ExpectedScreen();
  screen.resize(screen.size() - kEnterPrompt.size());
  door.caller().WaitClosed(seconds(20));
  EXPECT_EQ(door.caller().Data(), screen);
  EXPECT_EQ(door.Wait(seconds(10)), 0) << door.Errors();
}

// A line setting that cannot be opened ends start-up before the door runs:
// exit code 1, a message naming the setting on the local screen, and the
// same message on standard error for a headless node. (Values that do not
// parse are refused earlier still: host_side_test.)
TEST_F(DoorProcessTest, BadLineSettingsEndStartUpNamingTheSetting) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    std::string named;
  };
  const Case cases[] = {
      {"a descriptor that is not open", {{"DOOR_COM1", "fd:999"}}, "DOOR_COM1=fd:999"},
      {"a device that is not there", {{"DOOR_COM1", "tty:/dev/no-such-serial-port"}}, "DOOR_COM1=tty:/dev/no-such-serial-port"},
      {"a listening socket that is not there", {{"DOOR_COM1", "listen:998"}}, "DOOR_COM1=listen:998"},
  };
  board.Write();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(board.DumpPath().c_str());
    // The line as the case gives it, and nothing else.
    Launch launch = LaunchOn(board, LineKind::kPipes);
    launch.env = board.Env(c.env);
    Door door(launch);
    EXPECT_EQ(door.Wait(seconds(20)), 1) << door.Errors();
    int row = Dump().Find("\xFE " + c.named);
    EXPECT_NE(row, 0) << Dump().Row(1);
    EXPECT_NE(door.Errors().find(c.named), std::string::npos) << door.Errors();
  }
}

// The board of `make demo`, written by mkbbs as tools/demo.sh does it (the
// caller's time counted from now), runs to its end, and holds the screens
// the sysop's first keys show, for ANSI and ASCII callers alike.
TEST(DemoBoard, MkbbsWritesABoardTheDoorLists) {
  fixtures::TempDir dir("morvante-demo");
  std::string root = (dir.path() / "board").string();
  Launch writer{.program = "mkbbs",
                .args = {SourcePath("tools/demo-board.txt"), root},
                .workDir = dir.path().string(),
                .line = LineKind::kPipes};
  Door mkbbs(writer);
  ASSERT_EQ(mkbbs.Wait(seconds(20)), 0) << mkbbs.Errors();
  for (const char* screen : {"CHATSTAR", "CHATSTA1", "CHATEND", "SPLIT", "NOTIME"})
    for (const char* ext : {".ANS", ".ASC"})
      EXPECT_TRUE(std::filesystem::exists(root + "/TAVROX/LANG1/" + screen + ext)) << screen << ext;
  EXPECT_TRUE(std::filesystem::is_directory(root + "/TAVROX/LOGS"));
  std::string dump = (dir.path() / "screen.dump").string();
  Launch run{.args = {"1", "10", "N"},
             .env = {{"TAVROX", "C:\\TAVROX"}, {"DOOR_DRIVE_C", root}, {"DOOR_CONSOLE", "none"}, {"DOOR_SCREEN_DUMP", dump}},
             .workDir = root + "/DOORS/MORVANTE",
             .line = LineKind::kPipes};
  Door door(run);
  ASSERT_EQ(door.Wait(seconds(20)), 0) << door.Errors();
  std::string cells = ReadFile(dump), screen;
  for (std::size_t i = 0; i < cells.size(); i += 2) screen += cells[i];
  // The two nodes' figures summed by hand: 23+13 calls, 31+19 yesterday,
  // 4+2 uploads of 3145728+409600 bytes (3472k), 17+9 downloads of
  // 15728640+6291456 bytes (21mb), 27000+14400 seconds (11.5 hours).
  EXPECT_NE(screen.find(" Calls:   36 / Y'day:   50 | U:     6 /   3472k | D:    26 /   21mb | Hrs:  12 "),
            std::string::npos);
  EXPECT_NE(screen.find(" ------------ [D/d] Download/Fail"), std::string::npos);
}

// tools/example-board.txt run as its header says: the caller's hour starts
// when the board is written, so the list is shown, not "Usertime expired".
TEST(ExampleBoard, RunsAsItsHeaderSays) {
  fixtures::TempDir dir("morvante-example");
  std::string root = (dir.path() / "example-board").string();
  Door mkbbs({.program = "mkbbs",
              .args = {SourcePath("tools/example-board.txt"), root},
              .workDir = dir.path().string(),
              .line = LineKind::kPipes});
  ASSERT_EQ(mkbbs.Wait(seconds(20)), 0) << mkbbs.Errors();
  std::string dump = (dir.path() / "screen.dump").string();
  Door door({.args = {"1", "10", "N"},
             .env = {{"TAVROX", "C:\\TAVROX"}, {"DOOR_DRIVE_C", root}, {"DOOR_CONSOLE", "none"}, {"DOOR_SCREEN_DUMP", dump}},
             .workDir = dir.path().string(),
             .line = LineKind::kPipes});
  ASSERT_EQ(door.Wait(seconds(20)), 0) << door.Errors();
  auto screen = ScreenDump::Read(dump);
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->Find("Usertime expired"), 0);
  EXPECT_NE(screen->Find("Eve @X0Fat sea"), 0);
}

}  // namespace
}  // namespace e2e
