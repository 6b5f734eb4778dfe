// The built door as a process: a caller on stdio and one over telnet get the
// same bytes, worked out by hand, and the program ends with its exit codes.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/e2e/e2e_support.h"

namespace e2e {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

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
    board.config.ComDriver = 2;
    board.config.ComPort = 1;
    board.config.ComSpeed = 38400;
    board.config.ComParity = 'N';
    board.config.ComDataBits = 8;
    board.config.ComStopBits = 1;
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

  std::map<std::string, std::string> Env(const std::string& com1) {
    return board.Env({{"DOOR_COM1", com1}, {"DOOR_CONSOLE", "none"}, {"DOOR_SCREEN_DUMP", DumpPath()}});
  }
  std::string DumpPath() const { return (board.bbs.root() / "screen.dump").string(); }
  // Row `row` (1-based) of the final local screen.
  std::string DumpRow(int row) const {
    std::ifstream in(DumpPath(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string cells = ss.str();
    std::string text;
    for (int col = 0; col < 80; ++col) {
      std::size_t at = static_cast<std::size_t>(((row - 1) * 80 + col) * 2);
      if (at < cells.size()) text += cells[at];
    }
    return text;
  }
  int FindDumpRow(const std::string& text) const {
    for (int row = 1; row <= 50; ++row)
      if (DumpRow(row).find(text) != std::string::npos) return row;
    return 0;
  }

  Board board;
};

TEST_F(DoorProcessTest, StdioCallerGetsTheScreenByteForByte) {
  board.Write();
  Process door({BuildPath("morvante"), "1"}, Env("stdio"), board.WorkDir());
  std::string screen = door.ReadUntil("Press Enter ", seconds(20));
  ASSERT_EQ(screen, ExpectedScreen()) << door.Errors();
  door.Write("\r");
  EXPECT_EQ(door.ReadUntil("", seconds(20)), ExpectedScreen() + Erase());
  EXPECT_EQ(door.Wait(seconds(10)), 0) << door.Errors();
}

TEST_F(DoorProcessTest, TelnetCallerGetsTheSameBytesWithIacUndoubled) {
  board.Write();
  int port = FreePort();
  Process door({BuildPath("morvante"), "1"}, Env("tcp:127.0.0.1:" + std::to_string(port)), board.WorkDir());
  TelnetClient client;
  ASSERT_TRUE(client.Connect(port, seconds(20))) << door.Errors();
  ASSERT_EQ(client.ReadUntil("Press Enter ", seconds(20)), ExpectedScreen()) << door.Errors();
  client.Send(std::string("\r\0", 2));  // Enter as a telnet client sends it
  EXPECT_EQ(client.ReadUntil("", seconds(20)), ExpectedScreen() + Erase());
  EXPECT_TRUE(client.Closed());
  EXPECT_EQ(door.Wait(seconds(10)), 0) << door.Errors();
}

TEST_F(DoorProcessTest, MissingLastCallersFileSendsNothingAndEndsWithCode0) {
  board.Write();
  board.bbs.Remove(board.bbs.layout.dataDir + "\\LASTCALL.DAT");
  Process door({BuildPath("morvante"), "1"}, Env("stdio"), board.WorkDir());
  EXPECT_EQ(door.Wait(seconds(20)), 0) << door.Errors();
  EXPECT_EQ(door.ReadUntil("", seconds(5)), "");
  int row = FindDumpRow("Morvante Door Kit v1.00");
  ASSERT_NE(row, 0);
  EXPECT_EQ(DumpRow(row + 1).substr(0, 76), std::string(76, '\xC4'));
  std::string notFound = "\xFE File not found [C:\\TAVROX\\DATA\\LASTCALL.DAT]";
  EXPECT_EQ(DumpRow(row + 2), notFound + std::string(80 - notFound.size(), ' '));
}

TEST_F(DoorProcessTest, ShortStatisticsFileEndsWithRunTimeError100) {
  board.bbs.WriteFile(board.bbs.layout.dataDir + "\\BBS1.DAT", std::string(100, '\0'));
  board.Write();
  Process door({BuildPath("morvante"), "1", "10", "N"}, Env("stdio"), board.WorkDir());
  EXPECT_EQ(door.Wait(seconds(20)), 100) << door.Errors();
  EXPECT_NE(FindDumpRow("Runtime error 100"), 0);
}

TEST_F(DoorProcessTest, NoFinalPauseWithParameter3N) {
  board.Write();
  Process door({BuildPath("morvante"), "1", "10", "n"}, Env("stdio"), board.WorkDir());
  std::string screen = ExpectedScreen();
  screen.resize(screen.size() - std::string("Press Enter ").size());
  EXPECT_EQ(door.ReadUntil("", seconds(20)), screen);
  EXPECT_EQ(door.Wait(seconds(10)), 0) << door.Errors();
}

// A line setting that cannot be parsed or opened ends start-up before the
// door runs: exit code 1, a message naming the setting on the local screen,
// and the same message on standard error for a headless node.
TEST_F(DoorProcessTest, BadLineSettingsEndStartUpNamingTheSetting) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    std::string named;
  };
  const Case cases[] = {
      {"an unknown kind", {{"DOOR_COM1", "carrier-pigeon"}}, "DOOR_COM1=carrier-pigeon"},
      {"a port that is not a number", {{"DOOR_COM1", "tcp:127.0.0.1:http-ish"}}, "DOOR_COM1=tcp:127.0.0.1:http-ish"},
      {"a descriptor that is not open", {{"DOOR_COM2", "fd:999"}}, "DOOR_COM2=fd:999"},
      {"a device that is not there", {{"DOOR_COM1", "tty:/dev/no-such-serial-port"}}, "DOOR_COM1=tty:/dev/no-such-serial-port"},
      {"a UART place that does not parse", {{"DOOR_COM1_UART", "zz"}}, "DOOR_COM1_UART=zz"},
  };
  board.Write();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::map<std::string, std::string> env = board.Env({{"DOOR_CONSOLE", "none"}, {"DOOR_SCREEN_DUMP", DumpPath()}});
    for (const auto& [k, v] : c.env) env[k] = v;
    std::remove(DumpPath().c_str());
    Process door({BuildPath("morvante"), "1"}, env, board.WorkDir());
    EXPECT_EQ(door.Wait(seconds(20)), 1) << door.Errors();
    int row = FindDumpRow("\xFE " + c.named);
    EXPECT_NE(row, 0) << DumpRow(1);
    EXPECT_NE(door.Errors().find(c.named), std::string::npos) << door.Errors();
  }
}

// The board of `make demo`, written by mkbbs as tools/demo.sh does it (the
// caller's time counted from now), runs to its end.
TEST(DemoBoard, MkbbsWritesABoardTheDoorLists) {
  fixtures::TempDir dir("morvante-demo");
  std::ifstream in(std::string(MORVANTE_SOURCE_DIR) + "/tools/demo-board.txt", std::ios::binary);
  std::stringstream desc;
  desc << in.rdbuf();
  std::string text = desc.str();
  std::size_t at = text.find("\nTimeBase = ");
  ASSERT_NE(at, std::string::npos);
  text.replace(at + 12, 8, TimeOfDayNow());
  std::string descPath = (dir.path() / "board.txt").string();
  std::ofstream(descPath, std::ios::binary) << text;
  std::string root = (dir.path() / "board").string();
  Process mkbbs({BuildPath("mkbbs"), descPath, root}, {}, dir.path().string());
  ASSERT_EQ(mkbbs.Wait(seconds(20)), 0) << mkbbs.Errors();
  std::string dump = (dir.path() / "screen.dump").string();
  Process door({BuildPath("morvante"), "1", "10", "N"},
               {{"TAVROX", "C:\\TAVROX"}, {"DOOR_DRIVE_C", root}, {"DOOR_CONSOLE", "none"}, {"DOOR_SCREEN_DUMP", dump}},
               root + "/DOORS/MORVANTE");
  ASSERT_EQ(door.Wait(seconds(20)), 0) << door.Errors();
  std::ifstream cellsIn(dump, std::ios::binary);
  std::stringstream ss;
  ss << cellsIn.rdbuf();
  std::string cells = ss.str(), screen;
  for (std::size_t i = 0; i < cells.size(); i += 2) screen += cells[i];
  // The two nodes' figures summed by hand: 23+13 calls, 31+19 yesterday,
  // 4+2 uploads of 3145728+409600 bytes (3472k), 17+9 downloads of
  // 15728640+6291456 bytes (21mb), 27000+14400 seconds (11.5 hours).
  EXPECT_NE(screen.find(" Calls:   36 / Y'day:   50 | U:     6 /   3472k | D:    26 /   21mb | Hrs:  12 "),
            std::string::npos);
  EXPECT_NE(screen.find(" ------------ [D/d] Download/Fail"), std::string::npos);
}

}  // namespace
}  // namespace e2e
