/*
 * Finds display files by name on a test board and checks what reaches the caller's line. A test
 * writes its files, starts the session, sets the switches it needs in SessionState and then calls
 * DisplayFile, which expands markup and can pause at a page, or DisplayFileRaw, which does
 * neither. Both calls work with the same page pause, line count and stop switch, so what one call
 * leaves there carries over to the next. Loops that start several sessions reset the kit's globals
 * after each round.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/output/display.h"
#include "kit/output/output.h"
#include "kit/records/records.h"
#include "pc/keyboard.h"
#include "tests/kit/session/kit_session.h"

namespace {

using sessiontest::KitSession;
using sessiontest::RunToEnd;

constexpr const char* kDir = "C:\\TAVROX\\TEXT";

// Serves both sides: files are written under this path, and the display calls get the same path,
// without an extension where the lookup is to choose one.
std::string InDir(const std::string& name) { return std::string(kDir) + "\\" + name; }

// A remote ANSI caller of access group A; every display file holds its own
// name, so the line shows which one was taken.
class DisplayTest : public KitSession {
 protected:
  // Access group A is what turns WELCOMEALL into WELCOMEA in the name rows; another group here
  // would make those rows look for other files.
  void SetUp() override {
    KitSession::SetUp();
    UseRemoteNode();
    WritePromptStrings();
    caller.ConfAccess = "A";
  }
  void Write(const std::string& name, const std::string& bytes) { bbs.WriteDisplay(InDir(name), bytes); }
};

// One lookup: the files present, the caller's terminal type and the name asked for. Since a file's
// content is its own name, shown is both the file expected and the text expected on the line.
struct ResolveRow {
  const char* title;
  std::vector<std::string> files;
  std::string terminal;
  std::string name;
  bool raw;
  std::string shown;  // empty: not found
};

TEST_F(DisplayTest, NameResolution) {
  const ResolveRow rows[] = {
      {".PCB first, for every caller", {"LOGOFF.PCB", "LOGOFF.ANS"}, "ANS", "LOGOFF", false, "LOGOFF.PCB"},
      {"then the terminal type", {"LOGOFF.ANS", "LOGOFF.ASC"}, "ANS", "LOGOFF", false, "LOGOFF.ANS"},
      {"a plain caller's type", {"LOGOFF.ANS", "LOGOFF.ASC"}, "ASC", "LOGOFF", false, "LOGOFF.ASC"},
      {"no fallback from .ANS to .ASC", {"LOGOFF.ASC"}, "ANS", "LOGOFF", false, ""},
      {"any terminal type is an extension", {"LOGOFF.RIP"}, "RIP", "LOGOFF", false, "LOGOFF.RIP"},
      {"a name with an extension is used unchanged", {"NEWS.TXT", "NEWS.TXT.PCB"}, "ANS", "NEWS.TXT", false, "NEWS.TXT"},
      {"ALL narrows to the caller's group", {"WELCOMEALL.ANS", "WELCOMEA.ANS"}, "ANS", "WELCOMEALL", false, "WELCOMEA.ANS"},
      {"ALL in lower case narrows too", {"WELCOMEALL.ANS", "WELCOMEA.ANS"}, "ANS", "welcomeall", false, "WELCOMEA.ANS"},
      {"any rendering of the group's file narrows", {"WELCOMEALL.ANS", "WELCOMEA.PCB"}, "ANS", "WELCOMEALL", false, "WELCOMEA.PCB"},
      {"without a group file the ALL file is shown", {"WELCOMEALL.ANS"}, "ANS", "WELCOMEALL", false, "WELCOMEALL.ANS"},
      {"raw prefers the ALL file", {"WELCOMEALL.ANS", "WELCOMEA.ANS"}, "ANS", "WELCOMEALL", true, "WELCOMEALL.ANS"},
      {"raw falls back to the group's file", {"WELCOMEA.ANS"}, "ANS", "WELCOMEALL", true, "WELCOMEA.ANS"},
      {"raw: nothing at all", {}, "ANS", "WELCOMEALL", true, ""},
  };
  for (const ResolveRow& row : rows) {
    SCOPED_TRACE(row.title);
    // The terminal type goes into the caller's record and from there into the drop file before
    // Start, so that the session begins with this row's type.
    caller.TerminalType = std::string_view(row.terminal);
    bbs.WriteConfig(1, config);
    bbs.WriteDropFile(1, caller);
    // Files of the row before would change the result: the row with only LOGOFF.ASC expects
    // nothing, but a leftover LOGOFF.ANS would be found.
    std::filesystem::remove_all(bbs.HostPath(kDir));
    for (const std::string& f : row.files) Write(f, f);
    ASSERT_FALSE(Start().ended);
    const Str name(InDir(row.name));
    const bool found = row.raw ? DisplayFileRaw(name) : DisplayFile(name);
    EXPECT_EQ(found, !row.shown.empty());
    const std::string sent = line->Sent();
    if (row.shown.empty()) {
      EXPECT_EQ(sent, "");
    } else if (row.raw) {
      // The files here hold no CR. The raw display still ends the last line, while DisplayFile
      // sends a line end only where the file has a CR.
      EXPECT_EQ(sent, row.shown + "\n\r");
    } else {
      EXPECT_EQ(sent, row.shown);
    }
    KitResetGlobals();
  }
}

// The bytes of one file and exactly what the line must carry for them. Line ends go out as LF CR,
// the reverse of the CR LF in the file.
struct ContentRow {
  const char* title;
  std::string bytes;
  std::string sent;
};

TEST_F(DisplayTest, LinesAndTheirEnds) {
  const std::string long600(600, 'x');
  // The Control-Z literal is split before "after" because a hex escape takes in every hex digit
  // that follows, and a and f are hex digits. In the markup row @X1F becomes 1;37;44: the F gives
  // bold white, the 1 a blue background.
  const ContentRow rows[] = {
      {"three lines ended by CR LF give three line ends", "one\r\ntwo\r\nthree\r\n", "one\n\rtwo\n\rthree\n\r"},
      {"no CR at the end: no line end for the last line", "one\r\ntwo", "one\n\rtwo"},
      {"a CR alone ends a line", "one\rtwo\r", "one\n\rtwo\n\r"},
      {"line feeds alone do not end lines and are dropped", "one\ntwo\nthree", "onetwothree"},
      {"Control-Z ends the file", "one\r\ntwo\x1a" "after", "one\n\rtwo"},
      {"empty lines in the middle", "a\r\n\r\nb", "a\n\r\n\rb"},
      {"empty lines at the start keep their line ends", "\r\n\r\nend", "\n\r\n\rend"},
      {"three empty lines give three line ends", "\r\n\r\n\r\n", "\n\r\n\r\n\r"},
      {"a 600-character line arrives whole, in portions", long600 + "\r\n", long600 + "\n\r"},
      {"line-feed lines become one long line, nothing lost", std::string(300, 'a') + "\n" + std::string(300, 'b') + "\n",
       std::string(300, 'a') + std::string(300, 'b')},
      {"escape sequences pass as they are", "\x1b[2J\x1b[1;31mred\r\n", "\x1b[2J\x1b[1;31mred\n\r"},
      {"markup in the file is expanded", "@X1FHi @USERNAME@\r\n", "\x1b[1;37;44mHi Test Caller\n\r"},
  };
  for (const ContentRow& row : rows) {
    SCOPED_TRACE(row.title);
    Write("SCREEN.ANS", row.bytes);
    ASSERT_FALSE(Start().ended);
    EXPECT_TRUE(DisplayFile(Str(InDir("SCREEN"))));
    EXPECT_EQ(line->Sent(), row.sent);
    KitResetGlobals();
  }
}

// With the pause off at the call, the count ends at 1 even though the found file has two lines; a
// missing file changes both switches the same way.
TEST_F(DisplayTest, ThePagePauseIsOnAfterwardsFoundOrNot) {
  Write("SCREEN.ANS", "a\r\nb\r\n");
  for (bool found : {true, false}) {
    SCOPED_TRACE(found ? "found" : "missing");
    ASSERT_FALSE(Start().ended);
    SessionState->PagePause = 0;
    SessionState->LineCount = 9;
    EXPECT_EQ(DisplayFile(Str(InDir(found ? "SCREEN" : "NOSUCH"))), found);
    EXPECT_EQ(SessionState->PagePause, 1);
    EXPECT_EQ(SessionState->LineCount, 1) << "the count restarts at 1 when the pause was off";
    KitResetGlobals();
  }
  ASSERT_FALSE(Start().ended);
  SessionState->PagePause = 1;
  // A long screen keeps the page prompt away while the count goes from 9 over two lines to 11.
  UserSession.ScreenLength = 100;
  SessionState->LineCount = 9;
  EXPECT_TRUE(DisplayFile(Str(InDir("SCREEN"))));
  EXPECT_EQ(SessionState->LineCount, 11) << "with the pause on the count runs on";
}

TEST_F(DisplayTest, AnsweringNAtThePageStopsThisFileOnly) {
  std::string lines;
  for (int i = 1; i <= 30; ++i) lines += "line " + std::to_string(i) + "\r\n";
  Write("LONG.ANS", lines);
  StartOrFail();
  UserSession.ScreenLength = 10;
  SessionState->PagePause = 1;
  SessionState->LineCount = 1;
  // The answer, N and Enter, is queued before the call so that the prompt finds it waiting.
  pc::PressKey('N');
  pc::PressKey(13, 0x1C);
  ASSERT_FALSE(RunToEnd([] { EXPECT_TRUE(DisplayFile(Str(InDir("LONG")))); }).ended);
  const std::string sent = line->Sent();
  EXPECT_NE(sent.find("line 9\n\r"), std::string::npos);
  EXPECT_EQ(sent.find("line 10"), std::string::npos) << "stopped after the line of the prompt";
  // The stop is cleared once the file has ended; left at 1 it would cut the next file after its
  // first line.
  EXPECT_EQ(SessionState->StopDisplay, 0);
  line->ClearEvents();
  SessionState->PagePause = 0;  // no more prompts: the next file runs through
  EXPECT_TRUE(DisplayFile(Str(InDir("LONG"))));
  EXPECT_NE(line->Sent().find("line 30\n\r"), std::string::npos);
}

TEST_F(DisplayTest, AStopAskedForBetweenFilesStopsTheNextAfterItsFirstLine) {
  Write("SCREEN.ANS", "first\r\nsecond\r\n");
  StartOrFail();
  SessionState->StopDisplay = 1;
  EXPECT_TRUE(DisplayFile(Str(InDir("SCREEN"))));
  EXPECT_EQ(line->Sent(), "first\n\r");
  line->ClearEvents();
  // Set again for the raw display, since a stopped DisplayFile leaves the switch at 0.
  SessionState->StopDisplay = 1;
  EXPECT_TRUE(DisplayFileRaw(Str(InDir("SCREEN.ANS"))));
  EXPECT_EQ(line->Sent(), "first\n\r");
}

// The result still tells whether the file was found, and the page pause is still switched on; only
// the output is missing.
TEST_F(DisplayTest, SuppressedFilesAreOpenedButNotShown) {
  Write("SCREEN.ANS", "text\r\n");
  StartOrFail();
  SessionState->SuppressDisplay = 1;
  SessionState->PagePause = 0;
  EXPECT_TRUE(DisplayFile(Str(InDir("SCREEN"))));
  EXPECT_TRUE(DisplayFileRaw(Str(InDir("SCREEN"))));
  EXPECT_EQ(line->Sent(), "");
  EXPECT_EQ(SessionState->PagePause, 1);
}

// A screen length of 1 with the pause on would prompt at once if raw lines were paged, and no key
// is queued here. The count goes from 5 to 8 for three lines, the cut one counting once.
TEST_F(DisplayTest, RawLinesAreUnexpandedCutTo255AndNeverPause) {
  Write("RAW.ANS", "@X1F@USERNAME@\r\n" + std::string(300, 'r') + "\r\nlast");
  StartOrFail();
  UserSession.ScreenLength = 1;
  SessionState->PagePause = 1;
  SessionState->LineCount = 5;
  EXPECT_TRUE(DisplayFileRaw(Str(InDir("RAW"))));
  EXPECT_EQ(line->Sent(), "@X1F@USERNAME@\n\r" + std::string(255, 'r') + "\n\rlast\n\r");
  EXPECT_EQ(SessionState->LineCount, 8) << "three raw lines counted, not reset";
  EXPECT_EQ(SessionState->PagePause, 1);
}

// Unlike DisplayFile, the raw display leaves the count at 9 when it switches the pause on.
TEST_F(DisplayTest, RawPagePauseIsSwitchedOnEvenWhenMissing) {
  StartOrFail();
  SessionState->PagePause = 0;
  SessionState->LineCount = 9;
  EXPECT_FALSE(DisplayFileRaw(Str(InDir("NOSUCH"))));
  EXPECT_EQ(SessionState->PagePause, 1);
  EXPECT_EQ(SessionState->LineCount, 9);
}

}  // namespace
