// What the door would do without a word is said before the start, with the
// host paths; a line the node cannot use is refused. One board per case.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "host/startup_checks.h"
#include "tests/support/board.h"

namespace host {
namespace {

using support::Board;
using support::BoardShape;
using Env = std::map<std::string, std::string>;

// Replaces what the file held. The stream is a temporary, so it is flushed and closed when the
// statement ends, before CheckSettings reads the file.
void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// One board and what must be said about it. An empty function leaves that stage out, and extra
// overrides the environment the board starts with. The text in said need only be part of the
// message; refused picks the list it must be in, errors instead of warnings.
struct Case {
  const char* what;
  std::function<void(Board&)> records;  // before the board is written
  std::function<void(Board&)> files;    // after
  Env extra;
  // As in argv, with the program's name first: in morvante, 1, 15, no the message's third word is
  // "no".
  std::vector<std::string> args;
  std::string said;  // empty: nothing at all is said
  bool refused = false;
};

const std::string kIni = "MORVANTE.INI";

TEST(StartupChecks, EachSilentEndIsSaidAndEachUnusableLineRefused) {
  auto host = [](Board& b, const std::string& dos) { return b.HostPath(dos); };
  auto ini = [](const std::string& bytes) {
    // The bytes are captured by value, because this function runs long after the call to ini has
    // returned and its parameter is gone.
    return [bytes](Board& b) { WriteBytes(b.WorkDir() + "/" + kIni, bytes); };
  };
  // Rows differ from the first, silent one in as little as they can, so a message can be put down
  // to that difference. The slot texts follow from taking four characters from the line's start: a
  // byte-order mark uses three, leaving room only for the @, and a leading blank pushes the last
  // digit out, giving " @X0".
  const Case cases[] = {
      {"a board as it should be", {}, {}, {}, {"morvante", "1"}, ""},
      {"a local node with a line",
       [](Board& b) { b.config.ComSpeed = 0; }, {}, {}, {"morvante", "1"},
       "DOOR_COM1=stdio: the node is a local node (ComSpeed 0 in C:\\TAVROX\\CONFIG.1): the door sends nothing to a "
       "port",
       true},
      {"a local node turning knockers away", [](Board& b) { b.config.ComSpeed = 0; }, {},
       {{"DOOR_COM1", "tcp:127.0.0.1:0,nowait"}}, {"morvante", "1"}, ""},
      {"a line on a port the node does not drive", {}, {}, {{"DOOR_COM2", "fd:3"}}, {"morvante", "1"},
       "DOOR_COM2=fd:3: the node drives COM1 (ComPort 1 in C:\\TAVROX\\CONFIG.1), not COM2", true},
      {"a node with no driver", [](Board& b) { b.config.ComDriver = 0; }, {}, {}, {"morvante", "1"},
       "DOOR_COM1=stdio: the node drives no port (ComDriver 0 in C:\\TAVROX\\CONFIG.1", true},
      {"TAVROX in lower case is the one the kit reads", {}, {}, {{"TAVROX", ""}, {"tavrox", "C:\\TAVROX"},
       {"DOOR_COM2", "stdio"}}, {"morvante", "1"}, "DOOR_COM2=stdio: the node drives COM1", true},
      {"no drop file", {}, [&](Board& b) { std::filesystem::remove(host(b, "C:\\TAVROX\\DATA\\TAVDOOR.1")); }, {},
       {"morvante", "1"}, "the drop file C:\\TAVROX\\DATA\\TAVDOOR.1 (host "},
      {"no drop file, the second one read in its place",
       [](Board& b) { b.config.ReadSxDoor = 1; },
       [&](Board& b) {
         // The first drop file is gone but its contents stand under the second name, which
         // ReadSxDoor lets the door read, so nothing is said.
         std::filesystem::rename(host(b, "C:\\TAVROX\\DATA\\TAVDOOR.1"),
                                 b.DataDir() + "/SXDOOR.1");
       },
       {}, {"morvante", "1"}, ""},
      {"no drop file, and the second one hidden from the search", [](Board& b) { b.config.ReadSxDoor = 1; },
       [&](Board& b) {
         std::filesystem::rename(host(b, "C:\\TAVROX\\DATA\\TAVDOOR.1"), b.DataDir() + "/SXDOOR.1");
         // The file is still on disk, but a hidden one is not found, so the warning is the same as
         // for no file at all. A failed assertion here leaves only this lambda, not the test.
         ASSERT_TRUE(b.bbs.SetHidden("C:\\TAVROX\\DATA\\SXDOOR.1"));
       },
       {}, {"morvante", "1"}, "the drop file C:\\TAVROX\\DATA\\TAVDOOR.1 (host "},
      {"a short drop file", {},
       [&](Board& b) { std::filesystem::resize_file(host(b, "C:\\TAVROX\\DATA\\TAVDOOR.1"), 100); }, {},
       {"morvante", "1"}, "is 100 bytes, shorter than its record of 1453: the door ends at its start with run-time "
                          "error 100"},
      {"no LASTCALL.DAT", {}, [&](Board& b) { std::filesystem::remove(b.DataDir() + "/LASTCALL.DAT"); }, {},
       {"morvante", "1"}, "C:\\TAVROX\\DATA\\LASTCALL.DAT (host "},
      {"a byte-order mark", {}, ini("\xEF\xBB\xBF@X1F\r\n"), {}, {"morvante", "1"},
       "line 1 (slot 1) begins with a byte-order mark: the door takes its three bytes as text, so the slot is "
       "\"\\xEF\\xBB\\xBF@\""},
      {"a leading blank after a comment and an empty line", {}, ini("; colours\r\n\r\n @X07\r\n"), {},
       {"morvante", "1"}, "line 3 (slot 1) begins with a blank: the slot is its first four characters, \" @X0\""},
      {"a code of one digit", {}, ini("@X1F\r\n@X1\r\n"), {}, {"morvante", "1"},
       "line 2 (slot 2): \"@X1\" is not a colour code"},
      {"a lower-case foreground digit", {}, ini("@x1F\r\n@x0e\r\n"), {}, {"morvante", "1"},
       "line 2 (slot 2): \"@x0e\" is not a colour code"},
      {"line ends without CR", {}, ini("@X1F\n@X07\n"), {}, {"morvante", "1"}, "has line ends without CR"},
      {"an 18th line is never read, nor what follows Ctrl-Z", {},
       ini([] {
         std::string s;
         // Fills all 17 lines that are read, so the junk is the 18th; any message about it would
         // fail the row. The text after each colour code must pass without a word too.
         for (int i = 0; i < 17; ++i) s += "@X1F and a comment\r\n";
         return s + "junk\r\n";
       }()),
       {}, {"morvante", "1"}, ""},
      {"after Ctrl-Z", {}, ini("@X1F\r\n\x1Ajunk\r\n"), {}, {"morvante", "1"}, ""},
      {"entries that are not a number", {}, {}, {}, {"morvante", "1", "abc"},
       "the command line's entries \"abc\" are not a number of 1 or more: the door lists 10 callers"},
      {"entries of 0", {}, {}, {}, {"morvante", "1", "0"}, "entries \"0\" are not a number"},
      {"QUICK in any case, and n", {}, {}, {}, {"morvante", "1", "quick", "n"}, ""},
      {"a third word that is not N", {}, {}, {}, {"morvante", "1", "15", "no"},
       "the command line's third word \"no\" is not N"},
      {"no log directory", {}, [&](Board& b) { std::filesystem::remove_all(host(b, "C:\\TAVROX\\LOGS")); }, {},
       {"morvante", "1"},
       "does not exist: Alt-Q cannot make the capture file there and ends the call with run-time error 3"},
      {"a log directory that is a file, capture on from the start", [](Board& b) { b.caller.CaptureOn = 1; },
       [&](Board& b) {
         // The directory has to go first, since a file cannot be opened for writing under the name
         // of an existing directory.
         std::filesystem::remove_all(host(b, "C:\\TAVROX\\LOGS"));
         WriteBytes(host(b, "C:\\TAVROX\\LOGS"), "x");
       },
       {}, {"morvante", "1"}, "is not a directory: Alt-Q"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new board for each row, so files removed or spoiled by one row cannot affect the next.
    Board board(BoardShape{.calls = 3});
    // The order matters: records changes the settings in memory, Write puts them on disk, and
    // files then removes or damages what was written.
    if (c.records) c.records(board);
    board.Write();
    if (c.files) c.files(board);
    Env env = board.Env({{"DOOR_COM1", "stdio"}});
    for (const auto& [k, v] : c.extra) env[k] = v;
    // An empty TAVROX in a row stands for one that is not set. It has to be erased, not left
    // empty, because an empty TAVROX still wins over a lower-case tavrox, and the row that sets
    // only tavrox would then find no value.
    if (env["TAVROX"].empty()) env.erase("TAVROX");
    const SettingsReport r = CheckSettings(env, c.args, board.WorkDir());
    const std::vector<std::string>& said = c.refused ? r.errors : r.warnings;
    std::string all;
    // Both lists together, so a silent row fails on a message of either kind, and a failure shows
    // everything that was said.
    for (const auto& list : {r.errors, r.warnings})
      for (const std::string& m : list) all += m + "\n";
    if (c.said.empty()) {
      EXPECT_EQ(all, "");
      continue;
    }
    // Exactly one message, so a single cause may not be reported twice. In a refused row only the
    // errors are counted; in the others the errors must be empty as well.
    ASSERT_EQ(said.size(), 1u) << all;
    EXPECT_NE(said[0].find(c.said), std::string::npos) << said[0];
    if (!c.refused) {
      EXPECT_EQ(r.errors.size(), 0u) << all;
    }
  }
}

// The host path is where the sysop looks: it is the one the door reads.
TEST(StartupChecks, MessagesNameTheHostPath) {
  Board board(BoardShape{.calls = 3});
  board.Write();
  // Needed twice, to remove the file and to look for its path in the message. The table above can
  // only check as far as "(host ", because it is built before its boards exist.
  const std::string drop = board.HostPath("C:\\TAVROX\\DATA\\TAVDOOR.1");
  std::filesystem::remove(drop);
  const SettingsReport r = CheckSettings(board.Env({{"DOOR_COM1", "stdio"}}), {"morvante", "1"}, board.WorkDir());
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_NE(r.warnings[0].find("(host " + drop + ") is missing"), std::string::npos) << r.warnings[0];
}

// The exact name decides whenever it is present, even when empty; another spelling counts only
// without it. So an empty TAVROX beside tavrox=C:\LOW reads as unset, while tavrox alone gives
// C:\LOW.
TEST(StartupChecks, TavroxIsFoundAsTheKitFindsIt) {
  const struct {
    Env env;
    // The value is what the lookup returns, empty when unset; the logged form also names the
    // spelling it was found under if that is not TAVROX.
    std::string value, logged;
  } rows[] = {
      {{}, "", "TAVROX unset"},
      {{{"TAVROX", "C:\\BBS"}}, "C:\\BBS", "TAVROX=C:\\BBS"},
      {{{"tavrox", "C:\\LOW"}}, "C:\\LOW", "TAVROX=C:\\LOW (as tavrox)"},
      // The name as written first, however it is set.
      {{{"TAVROX", ""}, {"tavrox", "C:\\LOW"}}, "", "TAVROX unset"},
      {{{"TAVROX", "C:\\BBS"}, {"Tavrox", "C:\\MIX"}}, "C:\\BBS", "TAVROX=C:\\BBS"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(TavroxOf(row.env), row.value);
    EXPECT_EQ(TavroxForLog(row.env), row.logged);
  }
}

}  // namespace
}  // namespace host
