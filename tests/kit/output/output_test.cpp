/*
 * Drives the door's output calls in a started session and compares the places text ends up: the
 * serial line, the local screen and the capture file. A text is scanned live for line and screen
 * and again in capture mode for the file, which is why the expected results often differ. Tests
 * prepare the caller and the board's files before StartOrFail and change the session records after
 * it. Where a prompt will come up, the answering key is queued before the call that raises it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kit/output/output.h"
#include "kit/output/scanner.h"
#include "kit/records/records.h"
#include "kit/session/log_capture.h"
#include "pc/console.h"
#include "pc/keyboard.h"
#include "pc/video.h"
#include "tests/kit/session/kit_session.h"

namespace {

using sessiontest::Ended;
using sessiontest::KitSession;
using sessiontest::RunToEnd;
using sessiontest::ScreenRow;

const std::string kEsc = "\x1b";

// The search resumes one character past each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
std::size_t Count(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

// Looks at one row at a time, so a text that wraps onto the next row is not found; long texts have
// to be checked by a piece that fits in a row.
bool ScreenShows(const std::string& text) {
  for (int row = 1; row <= pc::crt::ScreenRows(); ++row) {
    if (ScreenRow(row).find(text) != std::string::npos) return true;
  }
  return false;
}

// A remote ANSI caller on the UART, the prompt texts in the string table.
class OutputTest : public KitSession {
 protected:
  void SetUp() override {
    KitSession::SetUp();
    UseRemoteNode();
    WritePromptStrings();
  }
  std::string Captured() {
    // Closing first brings text still in the file's buffer to disk. With the flag cleared, a
    // second call skips the close and just reads the file again.
    if (UserSession.CaptureOn) {
      CaptureClose();
      UserSession.CaptureOn = 0;
    }
    return LogDirFile("TAVCAP.1");
  }
  void CaptureOn() {
    UserSession.CaptureOn = 1;
    CaptureOpen();
  }
  // Enter on the local keyboard answers the next prompt.
  static void AnswerPrompt() { pc::PressKey(13, 0x1C); }
};

TEST_F(OutputTest, TheLocalScreenGetsTheTextBeforeTheLine) {
  StartOrFail();
  bool shownFirst = false;
  bool seen = false;
  // The hook runs for each byte sent, but only the first one samples the screen, so the whole text
  // must already be there before anything is transmitted.
  line->onTransmit = [&](uint8_t) {
    if (!seen) shownFirst = ScreenShows("screen first");
    seen = true;
  };
  DoorWrite("screen first");
  // The hook refers to locals of this test, so it has to be gone before they are.
  line->onTransmit = nullptr;
  EXPECT_TRUE(seen);
  EXPECT_TRUE(shownFirst);
}

TEST_F(OutputTest, TheCaptureFileIsWrittenBeforeTheLine) {
  // A full disk under the capture file: its failure ends the program before
  // a byte goes to the caller, but after the local screen. The capture pass
  // sees 79 characters of the text; the macros make it more than the file's
  // buffer holds.
  caller.SentBy = std::string_view(std::string(99, 'c'));
  StartOrFail();
  // The link must exist before CaptureOn() opens the file, so that the open follows it to the
  // device that refuses every write.
  std::filesystem::create_symlink("/dev/full", bbs.HostPath(bbs.layout.logDir + "\\TAVCAP.1"));
  CaptureOn();
  Ended e = RunToEnd([] { DoorWrite("@SENTBY@@SENTBY@"); });
  EXPECT_TRUE(e.runError);
  EXPECT_EQ(e.code, 101);
  EXPECT_EQ(line->Sent(), "");
  // Two macros of 99 characters give 198, which wrap over several rows; 40 of them are sure to be
  // found within one row.
  EXPECT_TRUE(ScreenShows(std::string(40, 'c')));
  // Captured() is not used here, so the test has to clear the flag itself.
  UserSession.CaptureOn = 0;
}

TEST_F(OutputTest, ExpandedTextGoesToEverySink) {
  StartOrFail();
  CaptureOn();
  // Background 1 is blue (44) and foreground F is bright white (1;37). The capture pass drops the
  // colour code but still expands the name.
  DoorWrite("@X1FHello @USERNAME@");
  EXPECT_EQ(line->Sent(), kEsc + "[1;37;44mHello Test Caller");
  EXPECT_TRUE(ScreenShows("Hello Test Caller"));
  EXPECT_EQ(Captured(), "Hello Test Caller") << "no colour codes, no line end";
}

TEST_F(OutputTest, ThreeChunksAreThreeSendsAndThreeCaptureLines) {
  caller.SentBy = std::string_view(std::string(99, 's'));
  StartOrFail();
  const std::string text = "@SENTBY@@SENTBY@@SENTBY@@SENTBY@@SENTBY@@SENTBY@";
  Str p1, p2, p3;
  // A chunk takes only whole values: two of 99 make 198, and a third would make 297, so it opens
  // the next chunk. Six values therefore fill three chunks evenly.
  ExpandText(Str(text), p1, p2, p3, ExpandMode::Live);
  ASSERT_EQ(p1.Length(), 198u);
  ASSERT_EQ(p2.Length(), 198u);
  ASSERT_EQ(p3.Length(), 198u);
  CaptureOn();
  DoorWriteLn(Str(text));
  // The caller gets one line end after the last chunk, while the capture file gets one after each
  // chunk.
  EXPECT_EQ(line->Sent(), std::string(594, 's') + "\n\r");
  const std::string lineOf198 = std::string(198, 's') + "\r\n";
  // The capture pass sees only the first 79 characters of the stripped text,
  // which still hold all six macros.
  EXPECT_EQ(Captured(), lineOf198 + lineOf198 + lineOf198);
}

TEST_F(OutputTest, EmptyTexts) {
  StartOrFail();
  CaptureOn();
  const uint8_t count = SessionState->LineCount;
  const int row = pc::crt::WhereY();
  DoorWrite("");
  EXPECT_EQ(line->Sent(), "");
  EXPECT_EQ(SessionState->LineCount, count);
  EXPECT_EQ(pc::crt::WhereY(), row);
  // Even an empty line counts and moves the cursor down. The single line end in the capture file
  // is this call's; the empty DoorWrite above leaves nothing there.
  DoorWriteLn("");
  EXPECT_EQ(line->Sent(), "\n\r") << "the UART driver's line end";
  EXPECT_EQ(SessionState->LineCount, count + 1);
  EXPECT_EQ(pc::crt::WhereY(), row + 1);
  EXPECT_EQ(pc::crt::WhereX(), 1);
  EXPECT_EQ(Captured(), "\r\n");
}

TEST_F(OutputTest, PagePauseComesWhenTheCountReachesTheScreenLength) {
  StartOrFail();
  UserSession.ScreenLength = 24;
  SessionState->PagePause = 1;
  SessionState->LineCount = 1;
  // Starting from 1, 22 lines bring the count to 23, one short of the screen length. The next line
  // makes it 24, which raises the prompt and sets the count back to 1.
  for (int i = 1; i <= 22; ++i) DoorWriteLn("line");
  EXPECT_EQ(Count(line->Sent(), "MORE?"), 0u);
  EXPECT_EQ(SessionState->LineCount, 23);
  // The key is queued first because the prompt comes up inside DoorWriteLn and waits there for an
  // answer.
  AnswerPrompt();
  ASSERT_FALSE(RunToEnd([] { DoorWriteLn("line 23"); }).ended);
  EXPECT_EQ(Count(line->Sent(), "MORE? "), 1u);
  EXPECT_EQ(SessionState->LineCount, 1);
  EXPECT_LT(line->Sent().find("line 23"), line->Sent().find("MORE?")) << "the prompt follows the line";
}

TEST_F(OutputTest, ScreenLengthZeroPausesAfterEveryLine) {
  StartOrFail();
  // Each count is at or above 0, so the pause is due after every line, even right after a prompt
  // has reset the count.
  UserSession.ScreenLength = 0;
  SessionState->PagePause = 1;
  for (int i = 0; i < 3; ++i) {
    AnswerPrompt();
    ASSERT_FALSE(RunToEnd([] { DoorWriteLn("x"); }).ended);
  }
  EXPECT_EQ(Count(line->Sent(), "MORE?"), 3u);
}

TEST_F(OutputTest, WithoutThePagePauseTheCountWrapsAndNeverPrompts) {
  StartOrFail();
  UserSession.ScreenLength = 10;
  SessionState->PagePause = 0;
  SessionState->LineCount = 1;
  // The count is a single byte and passes the screen length of 10 on its way round; with PagePause
  // off nothing resets it or asks.
  for (int i = 0; i < 255; ++i) DoorWriteLn("x");
  EXPECT_EQ(SessionState->LineCount, 0) << "1 + 255 wraps to 0";
  DoorWriteLn("x");
  EXPECT_EQ(SessionState->LineCount, 1);
  EXPECT_EQ(Count(line->Sent(), "MORE?"), 0u);
}

TEST_F(OutputTest, RawLinesCountButNeverPromptTheNextLinePromptsAtOnce) {
  StartOrFail();
  UserSession.ScreenLength = 5;
  SessionState->PagePause = 1;
  SessionState->LineCount = 1;
  // Ten raw lines take the count from 1 to 11, well past the length of 5. The next normal line
  // makes it 12 and still prompts, so the check is for reached or passed; a test for equality
  // would miss it.
  for (int i = 0; i < 10; ++i) DoorWriteRawLn("raw");
  EXPECT_EQ(SessionState->LineCount, 11);
  EXPECT_EQ(Count(line->Sent(), "MORE?"), 0u);
  AnswerPrompt();
  ASSERT_FALSE(RunToEnd([] { DoorWriteLn("next"); }).ended);
  EXPECT_EQ(Count(line->Sent(), "MORE?"), 1u);
}

TEST_F(OutputTest, LocalOnlySessionStillShowsCapturesAndCounts) {
  StartOrFail();
  UserSession.LocalOnly = 1;
  CaptureOn();
  const uint8_t count = SessionState->LineCount;
  DoorWriteLn("only here");
  DoorWriteRawLn("raw here");
  DoorWrite("and here");
  EXPECT_EQ(line->Sent(), "");
  EXPECT_TRUE(ScreenShows("only here"));
  EXPECT_TRUE(ScreenShows("raw here"));
  // Two of the three calls end a line; DoorWrite leaves the count alone.
  EXPECT_EQ(SessionState->LineCount, count + 2);
  EXPECT_EQ(Captured(), "only here\r\nraw here\r\nand here");
}

TEST_F(OutputTest, PauseMacroShowsItsPromptBeforeAnyOfTheText) {
  StartOrFail();
  CaptureOn();
  AnswerPrompt();
  // The macro acts while the text is being expanded, and the text is sent only afterwards, so the
  // prompt precedes even the "Hello" written in front of the macro.
  ASSERT_FALSE(RunToEnd([] { DoorWrite("Hello @PAUSE@World"); }).ended);
  const std::string sent = line->Sent();
  const std::size_t prompt = sent.find("PRESS-ENTER ");
  ASSERT_NE(prompt, std::string::npos);
  // A missing "Hello" would give npos and pass here; the comparison of the last 11 characters
  // catches that case.
  EXPECT_LT(prompt, sent.find("Hello"));
  EXPECT_EQ(sent.substr(sent.size() - 11), "Hello World");
  // The prompt's erasure goes to the capture file unchanged; the text keeps
  // the macro as written.
  const std::string captured = Captured();
  // Only the last 18 characters are compared, because the prompt and its erasure stand before them
  // in the file.
  EXPECT_EQ(captured.substr(captured.size() - 18), "Hello @PAUSE@World");
}

TEST_F(OutputTest, ControlAPromptsInLiveModeAndIsNeverOutput) {
  StartOrFail();
  CaptureOn();
  AnswerPrompt();
  // The literal is split because "b" is a hexadecimal digit: written as one, \x01b would be the
  // single character 1Bh.
  ASSERT_FALSE(RunToEnd([] { DoorWrite("a\x01" "b"); }).ended);
  const std::string sent = line->Sent();
  EXPECT_NE(sent.find("PRESS-ENTER"), std::string::npos);
  EXPECT_EQ(sent.find('\x01'), std::string::npos);
  EXPECT_EQ(sent.substr(sent.size() - 2), "ab");
  const std::string captured = Captured();
  EXPECT_EQ(captured.substr(captured.size() - 2), "ab");
  EXPECT_EQ(captured.find('\x01'), std::string::npos);
}

TEST_F(OutputTest, HangUpMacroHangsUpLiveAndStaysTextInTheCapture) {
  StartOrFail();
  CaptureOn();
  DoorWrite("x");
  // Drops the "x" and whatever the start sent, so the events below belong to the second call
  // alone.
  line->ClearEvents();
  DoorWrite("bye@HANGUP@");
  EXPECT_EQ(line->Events(), "<DTR-off><DTR-on>bye") << "the hang-up comes before the text";
  EXPECT_EQ(Captured(), "xbye@HANGUP@");
}

TEST_F(OutputTest, CaptureGetsTheFirst79CharactersOfTheStrippedText) {
  StartOrFail();
  CaptureOn();
  // 100 characters as written, 96 once the colour code is stripped. The cut to 79 comes after the
  // stripping; the other way round only 75 would be left.
  const std::string text = "@X1F" + std::string(96, 'a');
  DoorWriteLn(Str(text));
  EXPECT_EQ(line->Sent(), kEsc + "[1;37;44m" + std::string(96, 'a') + "\n\r");
  EXPECT_EQ(Captured(), std::string(79, 'a') + "\r\n");
}

TEST_F(OutputTest, RawVariantsPassTextUnchanged) {
  StartOrFail();
  CaptureOn();
  const uint8_t count = SessionState->LineCount;
  DoorWriteRaw("@X1F[2J@USERNAME@");
  DoorWriteRawLn(Str(kEsc + "[2Jraw line"));
  EXPECT_EQ(line->Sent(), "@X1F[2J@USERNAME@" + kEsc + "[2Jraw line\n\r");
  EXPECT_TRUE(ScreenShows("@X1F[2J@USERNAME@")) << "the local console shows the bytes, no emulator";
  EXPECT_TRUE(ScreenShows("[2Jraw line")) << "an escape sequence does not clear the local screen";
  EXPECT_EQ(SessionState->LineCount, count + 1);
  EXPECT_EQ(Captured(), "@X1F[2J@USERNAME@" + kEsc + "[2Jraw line\r\n");
}

TEST_F(OutputTest, CursorSequences) {
  StartOrFail();
  // The call takes column then row, while the sequence carries row then column.
  DoorGotoXY(10, 5);
  EXPECT_EQ(line->Sent(), kEsc + "[5;10H");
  line->ClearEvents();
  DoorCursorLeft(78);
  EXPECT_EQ(line->Sent(), kEsc + "[78D");
  line->ClearEvents();
  // A negative count goes into the sequence as it is, neither clamped nor dropped.
  DoorCursorLeft(-3);
  EXPECT_EQ(line->Sent(), kEsc + "[-3D");
}

TEST_F(OutputTest, GotoXYMacroGoesOutAheadOfTheWholeText) {
  StartOrFail();
  CaptureOn();
  // The cursor move is sent during the live scan, ahead of the collected "abcd". In capture mode
  // the macro yields nothing, so the file holds the sequence once, from the live move.
  DoorWrite("ab@GOTOXY:1,1@cd");
  EXPECT_EQ(line->Sent(), kEsc + "[1;1Habcd");
  EXPECT_EQ(pc::crt::WhereY(), 1);
  EXPECT_EQ(pc::crt::WhereX(), 5) << "the local cursor went home before ab and cd";
  EXPECT_EQ(Captured(), kEsc + "[1;1Habcd");
}

TEST_F(OutputTest, ConferenceMacrosReadTheBoardsFiles) {
  caller.Conference = 0x0105;  // the lookups take the low byte: conference 5
  caller.ConfAccess = "A";
  bbs.WriteConfCfg(1, {fixtures::ConferenceLine(5, "FILE BASE", "C:\\CONF5")});
  bbs.WriteConfData("C:\\CONF5", 1, {"CONF_FILEPATH 4", "CONF_FILEPATH 9"});
  bbs.WriteNfo("A", {"CONFERENCE 2", "CONFERENCE 5"});
  StartOrFail();
  DoorWrite("@CONFNAME@|@LASTDIR@|@CONFNUM@");
  EXPECT_EQ(line->Sent(), "FILE BASE|9|261") << "without ordinals CONFNUM is the low 16 bits";
  line->ClearEvents();
  NodeConfig.ConferenceOrdinals = 1;
  // Conference 5 is the second entry in the list for access "A", hence 2 in place of 0x0105 = 261.
  DoorWrite("@CONFNUM@");
  EXPECT_EQ(line->Sent(), "2");
}

TEST_F(OutputTest, EscapeSequencesMayBeSplitAcrossLocalEchoes) {
  StartOrFail();
  pc::crt::Write("to be cleared");
  ASSERT_TRUE(ScreenShows("to be cleared"));
  // The emulator has to remember the unfinished sequence between the two calls; otherwise "2J"
  // would show up as text and the screen would stay.
  LocalEcho(Str(kEsc + "["));
  LocalEcho(Str("2J"));
  EXPECT_FALSE(ScreenShows("to be cleared"));
  EXPECT_EQ(line->Sent(), "") << "local echo never reaches the line";
}

}  // namespace
