/*
 * Drives the line chat through scripts of sysop and caller keys and checks the bytes sent to the
 * caller, both screens, and what is left in the session, node and log files. TypeAndLook is the
 * core of the table tests: it notes how much was sent before and after the keys under test and
 * takes a Snapshot while the chat is still on. The caller's screen is rebuilt from the sent bytes,
 * so equal rows mean that the two sides agree. Start must run before a chat, after the board's
 * files and the caller's fields are set.
 */
#include <optional>
#include <random>
#include <ostream>
#include <string>
#include <vector>

#include "kit/chat/chat.h"
#include "kit/output/output.h"
#include "kit/records/records.h"
#include "tests/kit/chat/chat_fixture.h"
#include "tests/support/test_line.h"

namespace chattest {
namespace {

const std::string kSysop = kSysopColour;
const std::string kCaller = kCallerColour;
std::string Rep(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}
std::string Letters(int n, char c = 'a') { return std::string(static_cast<std::size_t>(n), c); }
// 75 characters: fifteen four-letter words, each followed by a blank.
const std::string kWords = Rep("abcd ", 15);

// Both screens at one moment: the cursor's row, the row above it, the column.
struct Snapshot {
  std::string row, previous, callerRow, callerPrevious;
  int col = 0, callerCol = 0;
  std::vector<uint8_t> attrs, callerAttrs;  // of the row's cells up to its last non-blank
};

class LineChatTest : public ChatFixture {
 protected:
  // The local side counts rows and columns in the chat's window, the caller's in a terminal that
  // replays the sent bytes. On row 1 there is no row above, so it is given as empty.
  Snapshot Take() const {
    Snapshot s;
    int y = CursorY();
    s.row = Trim(WindowRow(y));
    s.previous = y > 1 ? Trim(WindowRow(y - 1)) : "";
    s.col = CursorX();
    for (std::size_t c = 1; c <= s.row.size(); ++c) s.attrs.push_back(WindowAttr(static_cast<int>(c), y));
    Terminal t = CallerScreen();
    s.callerRow = Trim(t.Row(t.row()));
    s.callerPrevious = t.row() > 1 ? Trim(t.Row(t.row() - 1)) : "";
    s.callerCol = t.col();
    for (std::size_t c = 1; c <= s.callerRow.size(); ++c) s.callerAttrs.push_back(t.Attr(static_cast<int>(c), t.row()));
    return s;
  }

  // Types `before`, then `key`; gives what the caller received for `key` and
  // both screens right after it. The sysop's ESC then ends the chat.
  std::string TypeAndLook(const std::vector<Event>& before, const std::vector<Event>& key, Snapshot& after) {
    std::size_t mark = 0, end = 0;
    // A probe is fed only when the keys before it have been read, so mark and end enclose what key
    // caused. The look comes before ESC, because ending the chat may send more.
    Run(before + Probe([&] { mark = Sent().size(); }) + key + Probe([&] {
          end = Sent().size();
          after = Take();
        }) + Sysop("\x1b"),
        [] { LineChat(1); });
    return Sent().substr(mark, end - mark);
  }
};

struct TypedCase {
  const char* title;
  std::vector<Event> before;
  std::vector<Event> key;
  std::string bytes;               // what the caller receives for `key`
  // No value leaves the row above unchecked; an empty string demands that it be blank.
  std::optional<std::string> previous;  // the row above the cursor, when it matters
  std::string row;
  int col;
  uint8_t attr = 0;  // when set, the colour of every character of the row
};

void PrintTo(const TypedCase& c, std::ostream* os) { *os << c.title; }

class LineChatRules : public LineChatTest, public ::testing::WithParamInterface<TypedCase> {};

TEST_P(LineChatRules, ScreensAndBytes) {
  const TypedCase& c = GetParam();
  bbs.WriteWordWrap({"BTW by_the_way"});
  Start();
  Snapshot s;
  std::string bytes = TypeAndLook(c.before, c.key, s);
  EXPECT_EQ(bytes, c.bytes);
  EXPECT_EQ(s.row, c.row) << "local screen";
  EXPECT_EQ(s.callerRow, c.row) << "caller's screen";
  EXPECT_EQ(s.col, c.col) << "local cursor";
  EXPECT_EQ(s.callerCol, c.col) << "caller's cursor";
  if (c.previous) {
    EXPECT_EQ(s.previous, *c.previous) << "local row above";
    EXPECT_EQ(s.callerPrevious, *c.previous) << "caller's row above";
  }
  if (c.attr) {
    EXPECT_EQ(s.attrs, std::vector<uint8_t>(c.row.size(), c.attr)) << "local colours";
    EXPECT_EQ(s.callerAttrs, std::vector<uint8_t>(c.row.size(), c.attr)) << "caller's colours";
  }
}

// In the first case kWords is 75 characters and xyz makes 78, so Q would be the 79th. EraseBack(3)
// takes xyz off, the line end follows, and xyz goes out again with no colour sequence, since the
// sysop's colour is still on; then comes Q, and the cursor stands in column 5. The replacement is
// 10 characters: after 67 letters it ends at 77 and stays, after 68 it would end at 78 and goes
// down. In the 255 case 78 + 180 = 258 characters are typed, of which 3 blanks are not taken.
const TypedCase kTypedCases[] = {
    {"A 79th letter takes the line's last word down and follows it", Sysop(kWords + "xyz"), Sysop("Q"),
     EraseBack(3) + kLineEnd + "xyz" + kSysop + "Q", Trim(kWords), "xyzQ", 5},
    {"A letter after a line that ends in a blank starts the next line alone", Sysop(Letters(77) + " "), Sysop("Q"),
     kLineEnd + kSysop + "Q", Letters(77), "Q", 2},
    {"A blank as the 79th character is simply added", Sysop(kWords + "xyz"), Sysop(" "), kSysop + " ",
     std::nullopt, kWords + "xyz", 80},
    {"A letter after that blank breaks the line hard", Sysop(kWords + "xyz "), Sysop("Q"), kLineEnd + kSysop + "Q",
     kWords + "xyz", "Q", 2},
    {"One word of 78 letters is broken hard: the 79th starts the next line", Sysop(Letters(78)), Sysop("b"),
     kLineEnd + kSysop + "b", Letters(78), "b", 2},
    {"A line that begins with a blank takes its one word down", Sysop(" " + Letters(77)), Sysop("b"),
     EraseBack(77) + kLineEnd + Letters(77) + kSysop + "b", "", Letters(77) + "b", 79},
    {"Backspace in column 1 sends nothing", {}, Sysop("\b"), "", std::nullopt, "", 1},
    {"After a carriage return the line is empty: backspace sends nothing", Sysop("ab\r"), Sysop("\b"), "", "ab",
     "", 1},
    {"Backspace takes the last character off both screens", Sysop("ab"), Sysop("\b"), EraseBack(1), std::nullopt,
     "a", 2},
    {"The caller's DEL takes the last character off as backspace does", Remote("ab"), Remote("\x7f"), EraseBack(1),
     std::nullopt, "a", 2},
    {"A carriage return ends the line", Sysop("ab"), Sysop("\r"), kLineEnd, "ab", "", 1},
    {"The caller's ESC and control bytes are ignored, the rest is typed", Remote("a"),
     Remote(std::string("\x1b\x07\x01\x00", 4) + "b"), kCaller + "b", std::nullopt, "ab", 3},
    {"The colour follows the typist", Sysop("a"), Remote("b") + Sysop("c"), kCaller + "b" + kSysop + "c",
     std::nullopt, "abc", 4},
    // The key reader hands the caller's byte over first; it stays the caller's,
    // and the sysop's key follows on the next pass.
    {"A sysop key and a caller byte in one pass: the caller's first, in the caller's colour", Sysop("a"),
     {Both('x', 'y')}, kCaller + "y" + kSysop + "x", std::nullopt, "ayx", 4},
    {"A moved word with an @ in it stays as typed, never a colour code", Sysop(kWords + "@X1"), Sysop("F"),
     EraseBack(3) + kLineEnd + "@X1" + kSysop + "F", Trim(kWords), "@X1F", 5},
    {"A typed @CLS@ stays as typed on both screens", Sysop("ab@CLS"), Sysop("@"), kSysop + "@", std::nullopt,
     "ab@CLS@", 8},
    {"A typed colour code stays as typed", Remote("@X0"), Remote("C"), kCaller + "C", std::nullopt, "@X0C", 5},
    {"BTW typed by the sysop, in any case, becomes by the way in the sysop's colour", Sysop("bT"), Sysop("W"),
     kSysop + "W" + EraseBack(3) + kSysop + "by the way", std::nullopt, "by the way", 11, kSysopAttr},
    {"btw typed by the caller becomes by the way in the caller's colour", Remote("bt"), Remote("w"),
     kCaller + "w" + EraseBack(3) + kCaller + "by the way", std::nullopt, "by the way", 11, kCallerAttr},
    {"A replacement that just fits ends in column 77 on the same line", Sysop(Letters(67) + "bt"), Sysop("w"),
     kSysop + "w" + EraseBack(3) + kSysop + "by the way", std::nullopt, Letters(67) + "by the way", 78},
    // The line holds 255 characters; blanks past that are not taken, so that
    // backspace empties exactly what the line holds.
    {"Blanks past 255 characters are not taken: 255 backspaces empty the line", Sysop(Letters(78) + Letters(180, ' ') + Letters(255, '\b')),
     Sysop("\b"), "", std::nullopt, "", 1},
    {"A replacement that would pass column 78 starts the next line", Sysop(Letters(68) + "bt"), Sysop("w"),
     kSysop + "w" + EraseBack(3) + kLineEnd + kSysop + "by the way", Letters(68), "by the way", 11},
};

// The titles hold blanks and signs that a test name may not have, so the index names the case and
// PrintTo shows the title.
INSTANTIATE_TEST_SUITE_P(Typed, LineChatRules, ::testing::ValuesIn(kTypedCases),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

// A replacement is the board's text: its colour codes colour it on both
// screens, in the typist's colour up to the code.
TEST_F(LineChatTest, AReplacementsColourCodeColoursBothScreens) {
  bbs.WriteWordWrap({"HEART @X0C<3_@X0Atoo"});
  Start();
  Snapshot s;
  const std::string bytes = TypeAndLook(Sysop("i hear"), Sysop("t"), s);
  // The trigger is 5 letters, so 5 cells are erased. The replacement starts in the sysop's colour,
  // @X0C and @X0A turn into the two colour sequences, and the underscore becomes a blank.
  EXPECT_EQ(bytes, kSysop + "t" + EraseBack(5) + kSysop + "\x1b[1;31;40m<3 \x1b[1;32;40mtoo");
  EXPECT_EQ(s.row, "i <3 too") << "local screen";
  EXPECT_EQ(s.callerRow, "i <3 too") << "caller's screen";
  EXPECT_EQ(s.col, 9);
  EXPECT_EQ(s.callerCol, 9);
  // Eight cells: i and its blank as typed, <3 and the blank after it in 0x0C, too in 0x0A. The
  // codes take no cell, which is why the cursor is in column 9.
  const std::vector<uint8_t> attrs = {kSysopAttr, kSysopAttr, 0x0C, 0x0C, 0x0C, 0x0A, 0x0A, 0x0A};
  EXPECT_EQ(s.attrs, attrs) << "local colours";
  EXPECT_EQ(s.callerAttrs, attrs) << "caller's colours";
}

// WORDWRAP.CFG as the sysop may have written it, and what "btw" (or the
// row's own text) becomes.
struct WordWrapCase {
  const char* title;
  std::optional<std::string> file;  // bytes; none: no file
  std::string typed;
  std::string row;
};

std::string Lines(const std::vector<std::string>& lines) {
  std::string r;
  for (const auto& l : lines) r += l + "\r\n";
  return r;
}
// Valid entries whose triggers, QQ0 and so on, are not in the typed text: they use up lines and
// change nothing. 24 of them put the next line at 25.
std::vector<std::string> Fillers(int n) {
  std::vector<std::string> r;
  for (int i = 0; i < n; ++i) r.push_back("QQ" + std::to_string(i) + " x");
  return r;
}
std::vector<std::string> With(std::vector<std::string> v, const std::string& line) {
  v.push_back(line);
  return v;
}

void PrintTo(const WordWrapCase& c, std::ostream* os) { *os << c.title; }

class WordWrapFile : public LineChatTest, public ::testing::WithParamInterface<WordWrapCase> {};

TEST_P(WordWrapFile, Replacements) {
  const WordWrapCase& c = GetParam();
  if (c.file) bbs.WriteFile(bbs.layout.systemDir + "\\WORDWRAP.CFG", *c.file);
  Start();
  Snapshot s;
  TypeAndLook(Sysop(c.typed), {}, s);
  EXPECT_EQ(s.row, c.row);
  EXPECT_EQ(s.col, static_cast<int>(c.row.size()) + 1) << "the column follows the line";
  EXPECT_EQ(s.callerRow, c.row);
}

// In the 45-character case BTW and 40 blanks take 43, so 2 characters of the replacement are left:
// by. In the file-order case cab ends in ab, which becomes X; the line is then cX, which the
// second entry, matched without regard to case, turns into Y.
const WordWrapCase kWordWrapCases[] = {
    {"No file: no replacements", std::nullopt, "btw", "btw"},
    {"An empty file gives no entries", "", "btw", "btw"},
    {"An empty line ends the list", Lines({"", "BTW by_the_way"}), "btw", "btw"},
    {"A line of blanks is no entry, and the list goes on", Lines({"     ", "BTW by_the_way"}), "btw a", "by the way a"},
    {"Only 45 characters of a line count", Lines({"BTW" + std::string(40, ' ') + "by_the_way"}), "btw", "by"},
    {"A line far longer than 45 characters is cut, the next one still read",
     Lines({"ZZ" + Letters(300, 'z') + " x", "BTW by_the_way"}), "btw", "by the way"},
    {"The 25th line is read", Lines(With(Fillers(24), "BTW by_the_way")), "btw", "by the way"},
    {"The 26th line is not", Lines(With(Fillers(25), "BTW by_the_way")), "btw", "btw"},
    {"An underscore in the trigger stands for a blank", Lines({"I_M I_am"}), "i m", "I am"},
    {"A trigger written in lower case matches too", Lines({"btw by_the_way"}), "BTW", "by the way"},
    {"Entries apply in file order, each on the line the one before left", Lines({"AB X", "CX Y"}), "cab", "Y"},
    {"A trigger without a replacement erases what was typed", Lines({"BTW"}), "abtw", "a"},
    {"A last line without its line end is read", "BTW by_the_way", "btw", "by the way"},
    {"A replacement's colour code takes no columns of the line", Lines({"HEART @X0C<3"}), "heart x", "<3 x"},
};

INSTANTIATE_TEST_SUITE_P(Files, WordWrapFile, ::testing::ValuesIn(kWordWrapCases),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(LineChatTest, StartScreenByChoiceEndScreenStatusLogAndChatTimes) {
  for (uint8_t choice : {1, 2}) {
    SCOPED_TRACE(choice);
    caller.Language = 7;  // out of range: the chat uses language 1
    caller.ChatRequest = 1;
    caller.ChatSeconds = 100;
    caller.LongestChat = 120;
    bbs.WriteDisplay(LanguageFile(1, "CHATSTAR.ANS"), "first start screen\r\n");
    bbs.WriteDisplay(LanguageFile(1, "CHATSTA1.ANS"), "second start screen\r\n");
    bbs.WriteDisplay(LanguageFile(1, "CHATEND.ANS"), "chat is over\r\n");
    Start();
    // The clock moves from 10:00 to 10:03 during the chat: 100 + 180 = 280 chat seconds, and 180
    // beats the longest so far, 120.
    Run(Sysop("hi") + Probe([&] { clock->SetTime(10, 3, 0); }) + Sysop("\x1b"), [&] { LineChat(choice); });

    std::string sent = Sent();
    EXPECT_NE(sent.find(choice == 1 ? "first start screen" : "second start screen"), std::string::npos);
    EXPECT_EQ(sent.find(choice == 1 ? "second start screen" : "first start screen"), std::string::npos);
    // The first key's colour and letter mark where typing began in the sent bytes, so the start
    // screen must come before that point.
    EXPECT_LT(sent.find("start screen"), sent.find(kSysop + "h"));
    EXPECT_GT(sent.find("chat is over"), sent.find(kSysop + "i"));
    EXPECT_EQ(UserSession.Language, 1);
    EXPECT_EQ(UserSession.ChattedSysop, 1);
    EXPECT_EQ(UserSession.ChatRequest, 0);
    EXPECT_EQ(UserSession.ChatSeconds.Get(), 280) << "three minutes added";
    EXPECT_EQ(UserSession.LongestChat.Get(), 180) << "the longest chat so far";
    EXPECT_EQ(SessionState->PagePause, 1);

    std::string node = bbs.ReadFile(std::string(config.DataDir.View()) + "\\NODE.1");
    ASSERT_EQ(node.size(), 106u);
    EXPECT_EQ(static_cast<uint8_t>(node[71]), 17) << "status 17 at the start; the end writes nothing";
    std::string log = bbs.ReadFile(std::string(config.LogDir.View()) + "\\LOG1.TXT");
    EXPECT_NE(log.find("10:00:00  Sysop started linechat.\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("10:03:00  Sysop ended linechat.\r\n"), std::string::npos) << log;
    // Otherwise the second pass would find the first one's lines and prove nothing.
    bbs.Remove(std::string(config.LogDir.View()) + "\\LOG1.TXT");
    Stop();
  }
}

TEST_F(LineChatTest, ALongerChatKeepsTheLongestAndAShorterOneDoesNot) {
  struct Row {
    int32_t longest, minutes, expected;
  };
  // The clock is set 30 seconds past the third minute, and 180 is expected, not 210: whole minutes
  // count. 180 is more than 120, less than 600, and equal to the last row's longest.
  for (Row r : {Row{120, 3, 180}, Row{600, 3, 600}, Row{180, 3, 180}}) {
    SCOPED_TRACE(r.longest);
    caller.ChatSeconds = 0;
    caller.LongestChat = r.longest;
    Start();
    Run(Probe([&] { clock->SetTime(10, r.minutes, 30); }) + Sysop("\x1b"), [] { LineChat(1); });
    EXPECT_EQ(UserSession.ChatSeconds.Get(), r.minutes * 60);
    EXPECT_EQ(UserSession.LongestChat.Get(), r.expected);
    Stop();
  }
}

// The page pause is off during the chat and on afterwards, whatever it was.
TEST_F(LineChatTest, ThePagePauseIsOffDuringTheChatAndWorksAgainAfterIt) {
  for (uint8_t before : {0, 1}) {
    SCOPED_TRACE(before);
    Start();
    // Set after Start, which resets the kit's globals and runs DoorInit.
    SessionState->PagePause = before;
    // 40 lines are more than the 25 rows of the screen, so a page pause that was on would show.
    Run(Sysop(Rep("x\r", 40) + "\x1b"), [] { LineChat(1); });
    EXPECT_EQ(Sent().find("More?"), std::string::npos) << "no page pause in 40 chat lines";

    line->ClearSent();
    // The one Enter is there to answer the pause; without it the door would wait until the script
    // gives up.
    Run(Sysop("\r"), [] {
      for (int i = 0; i < 30; ++i) DoorWriteLn("line");
    });
    EXPECT_NE(Sent().find("More?"), std::string::npos) << "the next page pauses";
    Stop();
  }
}

TEST_F(LineChatTest, TheViewerFromInsideTheChatLeavesThePagePauseOff) {
  bbs.WriteDisplay("C:\\VIEW.TXT", "viewed\r\n");
  Start();
  // Alt-V, the file name and Enter at the viewer, a key at its press-Enter pause.
  Run(Sysop("a") + Extended(kScanAltV) + Sysop("\\VIEW.TXT\r") + Sysop("\r") + Sysop(Rep("x\r", 40) + "\x1b"),
      [] { LineChat(1); });
  std::string sent = Sent();
  // Shows that the viewer really ran; without this the check for no pause would prove nothing
  // about it.
  EXPECT_NE(sent.find("viewed"), std::string::npos);
  EXPECT_EQ(sent.find("More?"), std::string::npos) << "no page pause in the chat lines after the viewer";
}

TEST_F(LineChatTest, F1EndsTheChatLikeESC) {
  bbs.WriteDisplay(LanguageFile(1, "CHATEND.ANS"), "chat is over\r\n");
  Start();
  // The script has no ESC after F1: a chat that went on would run the script dry and fail.
  Run(Sysop("a") + Extended(kScanF1), [] { LineChat(1); });
  EXPECT_NE(Sent().find("chat is over"), std::string::npos);
}

TEST_F(LineChatTest, HangUpKeyAndLostCarrierStillEndTheDoorFromTheChat) {
  struct Row {
    const char* title;
    std::vector<Event> script;
  };
  // The probe captures this and not the line, so it drops the carrier of whichever line the
  // fixture holds when it runs; the loop puts in a new one after each row.
  const Row rows[] = {
      {"Alt-H", Sysop("a") + Extended(35)},
      {"lost carrier", Sysop("a") + Probe([this] { line->SetCarrier(false); })},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.title);
    Start();
    EXPECT_EQ(RunToEnd(r.script, [] { LineChat(1); }), 0);
    std::string node = bbs.ReadFile(std::string(config.DataDir.View()) + "\\NODE.1");
    ASSERT_EQ(node.size(), 106u);
    // The start of a chat writes 17 into this byte, so 0 can only have been written after that.
    EXPECT_EQ(static_cast<uint8_t>(node[71]), 0) << "the shutdown wrote status 0";
    Stop();
    // The old line may have lost its carrier, and the next Start puts this one on COM1.
    line = std::make_shared<pc::TestLine>();
  }
}

TEST_F(LineChatTest, OnALocalNodeTheSysopChatsAloneAndNothingIsLogged) {
  // Speed 0 makes this a local node, as the LocalOnly check confirms before the rest relies on it.
  config.ComSpeed = 0;
  Start();
  ASSERT_EQ(UserSession.LocalOnly, 1);
  Snapshot s;
  TypeAndLook(Sysop("hello"), {}, s);
  EXPECT_EQ(s.row, "hello");
  EXPECT_EQ(Sent(), "");
  EXPECT_FALSE(bbs.Exists(std::string(config.LogDir.View()) + "\\LOG1.TXT"));
  std::string node = bbs.ReadFile(std::string(config.DataDir.View()) + "\\NODE.1");
  ASSERT_EQ(node.size(), 106u);
  EXPECT_EQ(static_cast<uint8_t>(node[71]), 17) << "the node status is written all the same";
}

// Whatever the caller sends, the chat keeps going and only the sysop ends it;
// nothing it sends shows up on the local screen as a broken escape sequence.
TEST_F(LineChatTest, RandomCallerBytesNeverEndOrBreakTheChat) {
  // Besides an ordinary entry, one whose trigger is itself a colour code and whose replacement
  // clears the screen, and one that turns a blank into two, as underscores stand for blanks.
  bbs.WriteWordWrap({"BTW by_the_way", "@X1F @CLS@", "_ __"});
  Start();
  // The fixed seed gives the same bytes on each run: the standard fixes mt19937's output.
  std::mt19937 random(1996);
  std::string bytes;
  for (int i = 0; i < 3000; ++i) {
    // Mostly letters and blanks, so lines fill and wrap; now and then anything.
    int kind = static_cast<int>(random() % 10);
    // Of ten kinds, 0 to 5 give letters, 6 and 7 blanks, 8 and 9 a byte from the full range, ESC
    // and zero included: about 600 of the 3000.
    if (kind < 6) bytes += static_cast<char>('a' + random() % 26);
    else if (kind < 8) bytes += ' ';
    else bytes += static_cast<char>(random() % 256);
  }
  Run(Remote(bytes) + Probe([&] {
        for (int row = 1; row <= 25; ++row)
          EXPECT_EQ(ScreenRow(row).find('\x1b'), std::string::npos) << "row " << row << ": " << ScreenRow(row);
      }) + Sysop("\x1b"),
      [] { LineChat(1); });
  EXPECT_EQ(SessionState->PagePause, 1);
}

}  // namespace
}  // namespace chattest
