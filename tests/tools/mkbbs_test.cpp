// The mkbbs command, run as a process: the example board, what a description
// can express, and descriptions it must refuse without writing anything.
#include <gtest/gtest.h>
#include <ostream>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kit/records/records.h"
#include "kit/session/startup.h"
#include "kit/util/helpers.h"
#include "log/records.h"
#include "pc/dos.h"
#include "tests/fixtures/bbs.h"

namespace {

namespace fs = std::filesystem;

const std::string kMkbbs = MORVANTE_BINARY_DIR "/mkbbs";

// exitCode stays -1 for a process that a signal ended, which no test here accepts.
struct Result {
  int exitCode = -1;
  std::string out, err;
};

// Reads the bytes unchanged, so line ends can be compared exactly. A file that cannot be opened
// reads as an empty string.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the command in a child process with its output sent to two files in scratch, then reads
// them back. No shell is involved, so blanks and backslashes in args arrive as given. The scratch
// directory must exist, and each run overwrites the output of the one before.
Result RunMkbbs(const std::vector<std::string>& args, const fs::path& scratch) {
  Result r;
  fs::path out = scratch / "stdout.txt", err = scratch / "stderr.txt";
  pid_t pid = fork();
  if (pid == 0) {
    // _exit skips the exit handlers and stream buffers copied from the test program. Code 127
    // means the command never started; the tests expect 0 or 2, so it shows up as a failure.
    if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(127);
    // The pointers lead into kMkbbs and args, which outlive the call, and execv needs the null at
    // the end.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(kMkbbs.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(kMkbbs.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  // The output files are complete only once the child has ended, so this wait comes before reading
  // them.
  waitpid(pid, &status, 0);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = Slurp(out);
  r.err = Slurp(err);
  return r;
}

class Mkbbs : public testing::Test {
 protected:
  // The kit keeps its state in globals such as NodeConfig and UserSession, which all tests in this
  // process share. They are reset before and after each test so that no value read by one can
  // satisfy a check in the next.
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kMkbbs)) << kMkbbs << " is not built (cmake --build ... --target mkbbs)";
    KitResetGlobals();
  }
  void TearDown() override { KitResetGlobals(); }

  // Writes the description into the scratch directory and runs mkbbs on it
  // with target as the tree.
  Result Make(const std::string& description, const fs::path& target) {
    // The temporary stream is closed at the end of this statement, so the whole description is on
    // disk before mkbbs opens it.
    std::ofstream(desc_, std::ios::binary) << description;
    return RunMkbbs({desc_.string(), target.string()}, scratch_.path());
  }

  // Counts everything below dir that is not a directory. A missing tree and a tree of empty
  // directories both give 0, so a test that needs the tree to be absent checks that separately.
  static std::size_t FilesUnder(const fs::path& dir) {
    std::size_t n = 0;
    std::error_code ec;
    if (!fs::exists(dir, ec)) return 0;
    for (const auto& e : fs::recursive_directory_iterator(dir, ec)) n += e.is_directory() ? 0 : 1;
    return n;
  }

  // Must stay ahead of desc_ and target_, whose initial values are built from its path.
  fixtures::TempDir scratch_{"mkbbs-test"};
  fs::path desc_ = scratch_.path() / "board.txt";
  // Only a name at first: nothing here creates the directory, so its existence after a run shows
  // that mkbbs wrote something.
  fs::path target_ = scratch_.path() / "tree";
};

// Builds the board from the description in the source tree, then reads it back two ways: through
// the kit's own readers, and as raw bytes where the record layout matters.
TEST_F(Mkbbs, ExampleBoardReadsBackThroughTheKit) {
  Result r = RunMkbbs({MORVANTE_SOURCE_DIR "/tools/example-board.txt", target_.string()}, scratch_.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;

  fixtures::BbsTree tree(target_);
  pc::Machine m(tree.MachineConfig({"1"}));
  ReadNodeConfig("C:\\TAVROX\\CONFIG.1");
  EXPECT_EQ(NodeConfig.BoardName, "The Quiet Harbour");
  EXPECT_EQ(NodeConfig.ComParity, 'N');
  EXPECT_EQ(NodeConfig.StatusFore, 0x0F);
  EXPECT_EQ(NodeConfig.DataDir, "C:\\TAVROX\\DATA");
  EXPECT_EQ(NodeConfig.SysopMacros[0], "Hello from the sysop!\r");
  EXPECT_EQ(ProtocolName(NodeConfig, 2), "Ymodem-G");

  SessionStateRecord state{};
  SessionState = &state;
  NodeNumber = 1;
  ReadDropFile();
  EXPECT_EQ(UserSession.UserName, "Bob Harbour");
  EXPECT_EQ(UserSession.DownloadBytes.Get(), 1048576.0);

  std::string calls = tree.ReadFile("C:\\TAVROX\\DATA\\LASTCALL.DAT");
  ASSERT_EQ(calls.size(), 4 * sizeof(LastCallRecord));
  LastCallRecord last;
  // The fourth and last record starts at 3 * sizeof last. It is copied out because the string's
  // buffer promises no alignment for the record type.
  std::memcpy(&last, calls.data() + 3 * sizeof last, sizeof last);
  EXPECT_EQ(last.UserName, "Eve @X0Fat sea");  // sections append in order
  EXPECT_EQ(last.UploadBytes.Get(), 15728640);

  std::string strings = tree.ReadFile("C:\\TAVROX\\SYSTEM\\STRS1.1");
  ASSERT_EQ(strings.size(), 200u * 256u);
  Str entry72;
  // Entries count from 1 and take 256 bytes each, so entry 72 starts at 71 * 256 = 18176.
  std::memcpy(&entry72, strings.data() + 71 * 256, 256);
  EXPECT_EQ(entry72, "@X0FMore? @X0E(Y/n/ns)@X0F ");

  EXPECT_EQ(tree.ReadFile("C:\\TAVROX\\LANG1\\LOGOFF.PCB"), "@X0FFair winds, @USER@!\r\n@X07See you soon.");
  EXPECT_EQ(tree.ReadFile("C:\\TAVROX\\LANG1\\NEWS.ANS"),
            "\x1b[2J\x1b[1;33mHarbour news\x1b[0m\r\nThe ferry runs again on Monday.\r\n");
  EXPECT_EQ(tree.ReadFile("C:\\TAVROX\\SYSTEM\\CONFCFG.1").substr(0, 26), "; conference table of node");
  EXPECT_TRUE(FileExists(Str("MORVANTE.INI")));  // in the door's working directory
}

// One description covers the rules for text. Quotes keep outer blanks and allow escapes, while an
// unquoted value loses its outer blanks. A line after a bar keeps its trailing blanks, and \c
// leaves off the line end. The C++ literals add a second level of escaping: \\r here is \r in the
// description.
TEST_F(Mkbbs, TextsLayoutAndHiddenFiles) {
  Result r = Make(
      "[layout]\n"
      "home = C:\\BBS\n"
      "dataDir = c:\\bbs\\data\n"
      "[config 2]\n"
      "ReadSxDoor = 1\n"
      "PreHangupText = \"  Bye \\\"now\\\"\\r\\x1b\\\\ \"\n"
      "[sxdoor 2 hidden]\n"
      "UserName = Hidden One\n"
      "[dropfile 2]\n"
      "UserName =    Plain One   \n"
      "[file C:\\BBS\\WORDS.TXT]\n"
      "|two blanks follow  \n"
      "\"no line end\\c\"\n"
      "[file EMPTY.TXT]\n"
      "[strings 0 2]\n"
      "records = 151\n"
      "151 = last\n",
      target_);
  ASSERT_EQ(r.exitCode, 0) << r.err;

  fixtures::BoardLayout layout;
  // Has to repeat the home given in the description, because the tree is read back by this layout
  // and not by the description.
  layout.home = "C:\\BBS";
  fixtures::BbsTree tree(target_, layout);
  pc::Machine m(tree.MachineConfig({"2"}));
  ReadNodeConfig("C:\\BBS\\CONFIG.2");
  EXPECT_EQ(NodeConfig.PreHangupText, "  Bye \"now\"\r\x1b\\ ");
  EXPECT_EQ(NodeConfig.DataDir, "c:\\bbs\\data");  // the layout reaches the configuration

  EXPECT_EQ(tree.ReadFile("C:\\BBS\\WORDS.TXT"), "two blanks follow  \r\nno line end");
  EXPECT_TRUE(tree.Exists("C:\\DOORS\\MORVANTE\\EMPTY.TXT"));  // relative: the door's directory
  EXPECT_EQ(tree.ReadFile("C:\\DOORS\\MORVANTE\\EMPTY.TXT"), "");
  // The description moves only home and dataDir, so the string tables stay under the default
  // system directory.
  std::string strings = tree.ReadFile("C:\\TAVROX\\SYSTEM\\STRS0.2");
  ASSERT_EQ(strings.size(), 151u * 256u);
  // Entry 151 starts at 150 * 256 = 38400 with its length byte, 4, followed by the text.
  EXPECT_EQ(strings.substr(150 * 256, 5), "\x04last");

  SessionStateRecord state{};
  SessionState = &state;
  NodeNumber = 2;
  ReadDropFile();
  // The hidden SXDOOR is passed by, if the file system could hide it at all.
  EXPECT_EQ(UserSession.UserName, "Plain One");
}

struct Refusal {
  const char* what;
  std::string description;
  int line;             // where the fault is reported
  const char* message;  // part of the message
};
// Its row in test names and failures.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.what; }

class MkbbsRefuses : public Mkbbs, public testing::WithParamInterface<Refusal> {};

// Every description starts with good sections, so "nothing written" means
// the good ones were held back too.
const std::string kGood =
    "# a board\n"
    "[config 1]\n"
    "BoardName = Good\n"
    "[dropfile 1]\n"
    "UserName = Good\n";  // lines 1-5

// Checks the path and line number together, so a right message at the wrong line fails. The last
// check is the strictest: not even an empty directory may be left behind.
TEST_P(MkbbsRefuses, NamesFileAndLineAndWritesNothing) {
  const Refusal& c = GetParam();
  Result r = Make(kGood + c.description, target_);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find(desc_.string() + ":" + std::to_string(c.line) + ":"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  EXPECT_EQ(FilesUnder(target_), 0u);
  EXPECT_FALSE(fs::exists(target_));
}

INSTANTIATE_TEST_SUITE_P(
    Tools, MkbbsRefuses,
    testing::Values(
        Refusal{"unknown field", "[dropfile 2]\nUserNam = Bob\n", 7, "unknown field 'UserNam'"},
        Refusal{"field of another record", "[stats 1]\nUserName = Bob\n", 7, "unknown field 'UserName'"},
        Refusal{"text one over capacity", "[dropfile 2]\nUserName = " + std::string(31, 'n') + "\n", 7,
                "at most 30 characters"},
        Refusal{"escapes count once", "[dropfile 2]\nTerminalType = \"\\x41\\x41\\x41\\x41\"\n", 7, "at most 3"},
        Refusal{"32-bit number too large", "[config 2]\nComSpeed = 2147483648\n", 7, "-2147483648..2147483647"},
        Refusal{"16-bit number too small", "[config 2]\nBlankerSeconds = -32769\n", 7, "-32768..32767"},
        Refusal{"byte too large", "[dropfile 2]\nScreenLength = 256\n", 7, "0..255"},
        Refusal{"negative byte", "[dropfile 2]\nScreenLength = -1\n", 7, "0..255"},
        Refusal{"flag other than 0 or 1", "[config 2]\nReadSxDoor = 2\n", 7, "0..1"},
        Refusal{"not a number", "[config 2]\nComSpeed = fast\n", 7, "whole number"},
        Refusal{"number with trailing junk", "[config 2]\nComSpeed = 9600bps\n", 7, "whole number"},
        Refusal{"double that is no number", "[dropfile 2]\nUploadBytes = lots\n", 7, "takes a number"},
        Refusal{"char of two characters", "[config 2]\nComParity = NO\n", 7, "one character"},
        Refusal{"no equals sign", "[dropfile 2]\nUserName Bob\n", 7, "expected 'Field = value'"},
        Refusal{"empty field name", "[dropfile 2]\n = Bob\n", 7, "malformed field name"},
        Refusal{"unknown section", "[dropfiles 2]\n", 6, "unknown section [dropfiles]"},
        Refusal{"section without its node", "[config]\n", 6, "needs 1 number"},
        Refusal{"node out of range", "[config 256]\n", 6, "outside 1..255"},
        Refusal{"unclosed section header", "[config 2\n", 6, "must end with ']'"},
        Refusal{"extra word in a header", "[config 2 3]\n", 6, "unexpected '3'"},
        Refusal{"hidden last-callers file", "[lastcall hidden]\n", 6, "cannot be hidden"},
        Refusal{"content line in a record", "[config 2]\n|text\n", 7, "content line"},
        Refusal{"field in a text file", "[events 1]\nTime = 10:00\n", 7, "content lines"},
        Refusal{"bad escape", "[dropfile 2]\nUserName = \"\\q\"\n", 7, "unknown escape \\q"},
        Refusal{"short hexadecimal escape", "[file C:\\X.TXT]\n\"\\x4\"\n", 7, "two hexadecimal digits"},
        Refusal{"unclosed quote", "[dropfile 2]\nUserName = \"Bob\n", 7, "closing quote"},
        Refusal{"raw byte above 127", "[dropfile 2]\nUserName = Bj\xc3\xb6rn\n", 7, "\\xHH"},
        Refusal{"array entry past the end", "[config 2]\nSysopMacros[21] = x\n", 7, "outside 1..20"},
        Refusal{"array entry 0 of a 1-based array", "[config 2]\nSysopMacros[0] = x\n", 7, "outside 1..20"},
        Refusal{"array without an entry number", "[config 2]\nSysopMacros = x\n", 7, "needs an entry number"},
        Refusal{"entry number on a plain field", "[config 2]\nBoardName[1] = x\n", 7, "has no entries"},
        Refusal{"field given twice", "[dropfile 2]\nUserName = A\nUserName = B\n", 8, "given twice"},
        Refusal{"file given twice", "[config 1]\n", 6, "written twice (first by line 2)"},
        Refusal{"file given twice by path", "[file c:/tavrox/config.1]\n", 6, "written twice"},
        Refusal{"another drive", "[file D:\\X.TXT]\n", 6, "only drive C"},
        Refusal{"layout on another drive", "[layout]\ndataDir = D:\\DATA\n", 7, "drive C"},
        Refusal{"layout directory too long for the configuration",
                "[layout]\ndataDir = C:\\" + std::string(58, 'D') + "\n", 7, "at most 60"},
        Refusal{"unknown layout key", "[layout]\ndatadir = C:\\DATA\n", 7, "unknown layout key"},
        Refusal{"string entry past the table", "[strings 0 1]\nrecords = 150\n151 = x\n", 8, "past the 150 records"},
        Refusal{"string entry 0", "[strings 0 1]\n0 = x\n", 7, "entry numbers from 1"},
        Refusal{"string entry too long", "[strings 0 1]\n1 = " + std::string(256, 's') + "\n", 7, "at most 255"}),
    [](const auto& info) {
      std::string n;
      // Test names may hold only letters, digits and underscores, so "32-bit number too large"
      // becomes 32_bit_number_too_large. Names must stay unique after this, so two rows may not
      // differ in punctuation alone. The cast is needed because isalnum is undefined for negative
      // char values.
      for (char ch : std::string(info.param.what)) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return n;
    });

TEST_F(Mkbbs, LineBeforeAnySection) {
  Result r = Make("BoardName = Early\n[config 1]\n", target_);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find(":1: a line before the first [section]"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(target_));
}

// The good sections of kGood come before the fault, so a tool that wrote as it read would leave a
// second file here. The count shows that nothing was added, the content that the old file was not
// replaced.
TEST_F(Mkbbs, RefusalLeavesAnExistingTreeAlone) {
  fs::create_directories(target_);
  std::ofstream(target_ / "KEEP.TXT") << "old";
  Result r = Make(kGood + "[config 2]\nNoSuchField = 1\n", target_);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(FilesUnder(target_), 1u);
  EXPECT_EQ(Slurp(target_ / "KEEP.TXT"), "old");
}

// Wrong argument counts and a description that cannot be opened end with the same code 2 as a
// refused description. The last row has the right number of arguments, but missing.txt is never
// created.
TEST_F(Mkbbs, Usage) {
  struct Row {
    const char* what;
    std::vector<std::string> args;
  } rows[] = {
      {"no arguments", {}},
      {"one argument", {"board.txt"}},
      {"three arguments", {"a", "b", "c"}},
      {"unreadable description", {(scratch_.path() / "missing.txt").string(), target_.string()}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Result r = RunMkbbs(row.args, scratch_.path());
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_FALSE(r.err.empty());
    EXPECT_FALSE(fs::exists(target_));
  }
}

}  // namespace
