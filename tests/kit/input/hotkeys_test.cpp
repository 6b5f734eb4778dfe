/*
 * Exercises the two key readers, DoorHotKey and ChatReadKey, and the line editor DoorInputLine,
 * with keys fed to a local keyboard and bytes typed on a caller's line. Sysop keys are table
 * driven: a row prepares the live records, a snapshot is turned into the expected result, and the
 * records are compared byte by byte after the reader returns. Keys that end the door run inside
 * EndCode, which gives back the exit code so that the screen, line and records can still be
 * examined. Configuration and caller data are filled in before Start; changes to UserSession and
 * SessionState come after it.
 */
#include <gtest/gtest.h>
#include <ostream>

#include <functional>
#include <string>
#include <vector>

#include "kit/input/hotkeys.h"
#include "kit/input/keys.h"
#include "kit/records/records.h"
#include "pc/console.h"
#include "pc/keyboard.h"
#include "tests/kit/input/door_fixture.h"

namespace {

using doortest::DoorFixture;

constexpr uint8_t kEnter = 13, kEsc = 27;

// Where two record images differ, as "offset: before -> after" lines.
template <typename Record>
std::string Differences(const Record& want, const Record& got) {
  std::string out;
  // The comparison is on raw bytes, so padding and the unused tail of a text field count as well
  // as the visible values. An empty result means the two images are identical.
  auto* a = reinterpret_cast<const uint8_t*>(&want);
  auto* b = reinterpret_cast<const uint8_t*>(&got);
  for (std::size_t i = 0; i < sizeof(Record); ++i)
    if (a[i] != b[i]) out += "  offset " + std::to_string(i) + ": want " + std::to_string(a[i]) + ", got " + std::to_string(b[i]) + "\n";
  return out;
}

// The records as they stand, for "state before" and "state after".
struct Records {
  NodeConfigRecord config;
  UserSessionRecord user;
  SessionStateRecord state;
  // Copies by value, so a snapshot taken before the key stays as it was while the reader changes
  // the live records. SessionState is dereferenced here and must already point to a record.
  static Records Now() { return {NodeConfig, UserSession, *SessionState}; }
};

// Selects which reader a table row is run through. Each row is tried with both, since the same key
// can act in one and be ignored by the other.
enum class Reader { HotKey, Chat };
void PrintTo(Reader r, std::ostream* os) { *os << (r == Reader::HotKey ? "DoorHotKey" : "ChatReadKey"); }

// What the reader gives back: a value, or (DoorHotKey) the next key typed.
constexpr int kWaitsAgain = -1;

// One sysop key with what both readers make of it. The result is checked whether or not the reader
// acts; the acts flags decide only whether changed records and sent bytes are expected, or none at
// all.
struct SysopKeyRow {
  const char* name;
  uint8_t scan;
  // The chat column has no kWaitsAgain: ChatReadKey returns after a sysop key, while DoorHotKey
  // may go on to the next key within the same call.
  int hotResult;   // kWaitsAgain, 0 or 13
  int chatResult;  // 0 or 27
  bool hotActs, chatActs;
  // Sets the state before the key; turns the records before into the records
  // expected after (applied only for a reader that acts). Null: no change.
  std::function<void()> before;
  // A null function with an acting reader means the records must come out unchanged, unless the
  // row has its own custom check.
  std::function<void(Records&)> expect;
  // Bytes the caller gets when the reader acts; the other reader sends none.
  std::string sent;
  // Further local keys the action itself reads (a chat's ESC, a file name).
  std::string keys;
  // Checks of its own for the actions whose records cannot be foreseen
  // byte for byte (the chats, the viewer); replaces the record comparison.
  std::function<void(DoorFixture&)> custom;
};
// Its row in test names and failures.
void PrintTo(const SysopKeyRow& r, std::ostream* os) { *os << r.name; }

std::vector<SysopKeyRow> Rows() {
  // The rows capture this by copy, because their functions run long after Rows has returned and
  // its locals are gone.
  auto flip = [](Flag& f) { f = f ? 0 : 1; };
  return {
      {"F1_LineChat", 59, kEnter, kEsc, true, false, nullptr, nullptr, "", "\x1b", [](DoorFixture&) {
         EXPECT_EQ(UserSession.ChattedSysop, 1) << "a line chat ran";
       }},
      {"F2_LineChatOtherScreen", 60, kEnter, 0, true, false, nullptr, nullptr, "", "\x1b", [](DoorFixture&) {
         EXPECT_EQ(UserSession.ChattedSysop, 1) << "a line chat ran";
       }},
      {"F3_SplitChat", 61, kEnter, 0, true, false, nullptr, nullptr, "", "\x1b", [](DoorFixture& f) {
         // The log file serves as the evidence that the split chat ran to its end.
         std::string log = f.File(f.bbs.layout.logDir + "\\LOG1.TXT");
         EXPECT_NE(log.find("Sysop ended splitchat."), std::string::npos) << log;
       }},
      {"F10_StatusLineOff", 68, kWaitsAgain, 0, true, true, nullptr,
       [](Records& r) { r.user.StatusLineOn = 0; r.state.LineCount = 0; }, "", "",
       nullptr},
      {"F10_StatusLineOn", 68, kWaitsAgain, 0, true, true, [] { UserSession.StatusLineOn = 0; },
       [](Records& r) { r.user.StatusLineOn = 1; r.state.LineCount = 2; }, "", "", nullptr},
      {"AltA_AnsToAsc", 30, kWaitsAgain, 0, true, true, nullptr, [](Records& r) { r.user.TerminalType = "ASC"; }, "", "",
       nullptr},
      {"AltA_LowerAnsToAsc", 30, kWaitsAgain, 0, true, true, [] { UserSession.TerminalType = "ans"; },
       [](Records& r) { r.user.TerminalType = "ASC"; }, "", "", nullptr},
      {"AltA_OtherToAns", 30, kWaitsAgain, 0, true, true, [] { UserSession.TerminalType = "RIP"; },
       [](Records& r) { r.user.TerminalType = "ANS"; }, "", "", nullptr},
      {"AltC", 46, kWaitsAgain, 0, true, true, nullptr, [=](Records& r) { flip(r.user.FlagC); }, "", "", nullptr},
      {"F7", 65, kWaitsAgain, 0, true, false, nullptr, [=](Records& r) { flip(r.user.FlagC); }, "", "", nullptr},
      {"AltS", 31, 0, 0, false, true, nullptr, [=](Records& r) { flip(r.user.FlagS); }, "", "", nullptr},
      {"AltF", 33, kWaitsAgain, 0, true, true, [] { UserSession.FlagF = 1; }, [=](Records& r) { flip(r.user.FlagF); }, "",
       "", nullptr},
      {"AltG", 34, kWaitsAgain, 0, true, false, nullptr, [=](Records& r) { flip(r.state.SuppressDisplay); }, "", "",
       nullptr},
      {"AltQ_CaptureOn", 16, kWaitsAgain, 0, true, true, nullptr, [=](Records& r) { flip(r.user.CaptureOn); }, "", "",
       nullptr},
      {"AltI", 23, kWaitsAgain, 0, true, false, nullptr,
       [](Records& r) { r.state.StatusPage = 17; r.state.InfoPageCycle = 1; }, "", "", nullptr},
      {"Alt1", 120, kWaitsAgain, 0, true, true, [] { SessionState->StatusPage = 5; },
       [](Records& r) { r.state.StatusPage = 1; }, "", "", nullptr},
      {"Alt9", 128, kWaitsAgain, 0, true, true, nullptr, [](Records& r) { r.state.StatusPage = 9; }, "", "", nullptr},
      {"Alt0", 129, kWaitsAgain, 0, true, true, nullptr, [](Records& r) { r.state.StatusPage = 10; }, "", "", nullptr},
      // The test adapter shows 25 rows, so the switch to 50 does not take
      // (the switch itself, on both adapters, is shown with the chats).
      {"AltM_On25RowAdapter", 50, kWaitsAgain, 0, true, false, nullptr, nullptr, "", "", nullptr},
      {"AltV_ViewsAFile", 47, 0, 0, true, true, nullptr, nullptr, "", "C:\\TAVROX\\LANG0\\NEWS.ASC\r ", [](DoorFixture& f) {
         // The viewed text is looked for in what was sent on the line, so the caller sees the file
         // too, not just the local screen.
         EXPECT_NE(f.line->Sent().find("Todays news"), std::string::npos) << f.line->Sent();
         EXPECT_EQ(f.Screen().find("Enter local filename"), std::string::npos) << "the prompt is gone again";
       }},
      {"PgUp", 73, 0, 0, true, true, nullptr,
       [](Records& r) {
         // The key adds 300 seconds, 3600 to 3900. The time left must already match when the
         // reader returns, not only at some later time check.
         r.state.TimeAllowance = 3600 + 300;
         r.user.SecondsLeft = 3600 + 300;
       },
       "", "", nullptr},
      {"PgDn", 81, 0, 0, true, true, nullptr,
       [](Records& r) {
         // 3600 less 300 leaves 3300, so the session goes on. The case where the same key brings
         // the time down to zero is in EndingKeyTest.
         r.state.TimeAllowance = 3600 - 300;
         r.user.SecondsLeft = 3600 - 300;
       },
       "", "", nullptr},
      {"ShiftF1_Macro1", 84, 0, 0, true, true, nullptr, [](Records&) {}, "first macro", "", nullptr},
      {"CtrlF1_Macro11", 94, 0, 0, true, true, nullptr, [](Records&) {}, "eleventh", "", nullptr},
      {"CtrlF10_Macro20", 103, 0, 0, true, true, nullptr, [](Records&) {}, "last one", "", nullptr},
      {"AltL_InactiveSession", 38, 0, 0, false, false, nullptr, nullptr, "", "", nullptr},
      {"CursorUp", 72, 0, 0, false, false, nullptr, nullptr, "", "", nullptr},
      {"CursorLeft", 75, 0, 0, false, false, nullptr, nullptr, "", "", nullptr},
      {"CursorRight", 77, 0, 0, false, false, nullptr, nullptr, "", "", nullptr},
      {"CursorDown", 80, 0, 0, false, false, nullptr, nullptr, "", "", nullptr},
      {"AltZ_Unknown", 44, 0, 0, false, false, nullptr, nullptr, "", "", nullptr},
      {"Home_Unknown", 71, 0, 0, false, false, nullptr, nullptr, "", "", nullptr},
  };
}

class SysopKeyTest : public DoorFixture, public ::testing::WithParamInterface<std::tuple<SysopKeyRow, Reader>> {
 protected:
  // All of this must be in place before the test calls Start. NEWS.ASC is the file whose path the
  // Alt-V row types.
  void SetUp() override {
    Remote();
    caller.StatusLineOn = 1;
    // Macros are stored from index 0, so the index is the scan code less 84: Shift-F1 is 84 and
    // gives 0, Ctrl-F1 is 94 and gives 10, Ctrl-F10 is 103 and gives 19.
    config.SysopMacros[0] = "first macro";
    config.SysopMacros[10] = "eleventh";
    config.SysopMacros[19] = "last one";
    bbs.WriteDisplay(LanguageFile("NEWS.ASC"), "Todays news\r\n");
  }
};

TEST_P(SysopKeyTest, ActsAsTheTableSays) {
  const auto& [row, reader] = GetParam();
  const bool hot = reader == Reader::HotKey;
  const bool acts = hot ? row.hotActs : row.chatActs;
  Start(12, 0, 0);
  // Runs after Start because it changes the live records, and before the snapshot so that its
  // changes belong to the expected state.
  if (row.before) row.before();
  // Preset to the values the reader will store anyway. Otherwise every row would show these two
  // fields as differences, though they have nothing to do with the key.
  SessionState->LineCount = 1;  // what the reader sets first
  SessionState->KeySource = kKeySourceLocal;
  // Taken as the last step before the key. For a reader that does not act, this snapshot stays
  // untouched and so demands that nothing changes.
  Records want = Records::Now();
  if (acts && row.expect) row.expect(want);

  // Everything is queued before the reader is called, in the order it is to be read: the sysop
  // key, then what its action reads, then a 'z' as marker. A reader that waits again returns the
  // 'z'; one that returns at once leaves it in the keyboard.
  pc::PressExtendedKey(row.scan);
  for (char k : row.keys) pc::PressKey(static_cast<uint8_t>(k));
  pc::PressKey('z');
  int got = hot ? DoorHotKey() : ChatReadKey();

  int expected = hot ? row.hotResult : row.chatResult;
  if (expected == kWaitsAgain) {
    EXPECT_EQ(got, 'z') << "waits for the next key";
    EXPECT_FALSE(pc::crt::KeyPressed());
  } else {
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(pc::crt::KeyPressed()) << "returns without reading another key";
  }

  // Only an acting reader takes this way out. F1 through ChatReadKey, for example, has a custom
  // check but does not act, so it goes on to the full comparison and must leave the records alone.
  if (acts && row.custom) {
    row.custom(*this);
    return;
  }
  Records now = Records::Now();
  EXPECT_EQ(Differences(want.user, now.user), "") << "UserSession";
  EXPECT_EQ(Differences(want.state, now.state), "") << "SessionState";
  EXPECT_EQ(Differences(want.config, now.config), "") << "NodeConfig";
  EXPECT_EQ(line->Sent(), acts ? row.sent : "");
}

// Every row is combined with both readers. The reader's name is appended because googletest needs
// unique test names made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Keys, SysopKeyTest,
                         ::testing::Combine(::testing::ValuesIn(Rows()), ::testing::Values(Reader::HotKey, Reader::Chat)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == Reader::HotKey ? "_DoorHotKey" : "_ChatReadKey");
                         });

class HotKeyFixture : public DoorFixture {
 protected:
  void SetUp() override {
    Remote();
    caller.StatusLineOn = 1;
  }
};

// The status line is redrawn after every sysop key, so the page picked by a
// key is on the screen when the reader returns.
TEST_F(HotKeyFixture, StatusLineShowsThePageAfterTheKey) {
  Start(12, 0, 0);
  pc::PressExtendedKey(128);  // Alt-9: the hidden/lines page
  pc::PressKey('z');
  DoorHotKey();
  // A search with rfind from position 0 can match only at the start, so this asks whether the row
  // begins with the text.
  EXPECT_EQ(Row(2).rfind(" Hidden: ", 0), 0u) << Row(2);
  pc::PressExtendedKey(121);  // Alt-2, in the chat's reader
  // No marker key is queued here: ChatReadKey returns after the sysop key, whereas DoorHotKey
  // above needed the 'z' to come back.
  ChatReadKey();
  EXPECT_EQ(Row(2).rfind(" Location:", 0), 0u) << Row(2);
  EXPECT_NE(Row(2).find(" UL:"), std::string::npos) << Row(2);
}

TEST_F(HotKeyFixture, StatusLineKeyTwiceLeavesTheCursorInPlace) {
  Start(12, 0, 0);
  pc::crt::GotoXY(17, 5);  // window row 5: screen row 7
  // Screen coordinates are kept because window coordinates shift when the bar's rows are given
  // back to the window. With the window starting at row 3, window row 5 is screen row 5 + 3 - 1 =
  // 7.
  int screenX = pc::CurrentVideoState().cursorCol, screenY = pc::CurrentVideoState().cursorRow;
  pc::PressExtendedKey(68);
  pc::PressKey('z');
  DoorHotKey();
  EXPECT_EQ(Row(1), "") << "the bar is gone";
  EXPECT_EQ(pc::CurrentVideoState().cursorCol, screenX);
  EXPECT_EQ(pc::CurrentVideoState().cursorRow, screenY);
  pc::PressExtendedKey(68);
  pc::PressKey('z');
  DoorHotKey();
  EXPECT_EQ(Row(1).rfind(" User:", 0), 0u) << "the bar is back: " << Row(1);
  EXPECT_EQ(pc::CurrentVideoState().cursorCol, screenX);
  EXPECT_EQ(pc::CurrentVideoState().cursorRow, screenY);
  // The window starts below the two bar rows again, so later output cannot overwrite the bar.
  EXPECT_EQ(pc::crt::GetWindow().y1, 3);
}

TEST_F(HotKeyFixture, InfoPageCycle) {
  Start(12, 0, 0);
  // The first press gives 17, but after page 1 the cycle goes on with 18: presses 7 and 8 give 1
  // and 18. Page 17 comes up only once.
  const std::vector<int> pages = {17, 18, 19, 20, 21, 22, 1, 18, 19, 20, 21, 22, 1};
  for (std::size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE("press " + std::to_string(i + 1));
    pc::PressExtendedKey(23);
    pc::PressKey('z');
    DoorHotKey();
    EXPECT_EQ(SessionState->StatusPage, pages[i]);
  }
}

TEST_F(HotKeyFixture, AddedTimeStopsAtTheLargestAllowance) {
  Start(12, 0, 0);
  for (Reader reader : {Reader::HotKey, Reader::Chat}) {
    SCOPED_TRACE(reader == Reader::HotKey ? "DoorHotKey" : "ChatReadKey");
    // The values lie around 2147483647 - 300 = 2147483347. That one reaches the maximum exactly;
    // one more second, 2147483348, would overflow and must stop at the maximum, as must
    // 2147483500.
    for (int32_t before : {2147483500, 2147483347, 2147483348}) {
      SCOPED_TRACE(before);
      SessionState->TimeAllowance = before;
      pc::PressExtendedKey(73);
      reader == Reader::HotKey ? DoorHotKey() : ChatReadKey();
      // Compares before adding, so the test's own arithmetic cannot overflow either.
      int32_t want = before > 2147483347 ? 2147483647 : before + 300;
      EXPECT_EQ(SessionState->TimeAllowance, want);
      EXPECT_GT(UserSession.SecondsLeft, 0);
    }
  }
}

// The sysop's local ESC and BEL are swallowed by the prompt reader and
// passed on by the chat's reader, which ends on ESC.
TEST_F(HotKeyFixture, LocalEscAndBell) {
  Start(12, 0, 0);
  // The 7 is spelled as uint8_t because a braced list in a range-for needs elements of one type.
  for (uint8_t k : {kEsc, uint8_t{7}}) {
    SCOPED_TRACE(k);
    pc::PressKey(k);
    EXPECT_EQ(DoorHotKey(), 0);
    pc::PressKey(k);
    EXPECT_EQ(ChatReadKey(), k);
  }
}

// Both readers set LineCount back to 1 once a key is there, whether it is a local key or a
// caller's byte. SysopKeyTest relies on this when it presets the field.
TEST_F(HotKeyFixture, ReadersCountLinesFromTheAnsweredPrompt) {
  Start(12, 0, 0);
  SessionState->LineCount = 20;
  pc::PressKey('a');
  DoorHotKey();
  EXPECT_EQ(SessionState->LineCount, 1);
  SessionState->LineCount = 20;
  line->Type('b');
  ChatReadKey();
  EXPECT_EQ(SessionState->LineCount, 1);
}

// A key that ends the program: the exit code, the reason shown on the local screen, and whether
// the caller's line is dropped. The before function runs after Start, on the live records.
struct EndingKeyRow {
  const char* name;
  uint8_t scan;
  std::function<void()> before;
  int code;
  const char* reason;
  bool hangsUp;
};
// Its row in test names and failures.
void PrintTo(const EndingKeyRow& r, std::ostream* os) { *os << r.name; }

class EndingKeyTest : public DoorFixture, public ::testing::WithParamInterface<std::tuple<EndingKeyRow, Reader>> {};

TEST_P(EndingKeyTest, EndsTheDoor) {
  const auto& [row, reader] = GetParam();
  Remote();
  caller.UserName = "Mallory";
  bbs.WriteDisplay(LanguageFile("NOTIME.ANS"), "Your time is up\r\n");
  Start(12, 0, 0);
  if (row.before) row.before();
  pc::PressExtendedKey(row.scan);
  // The reader is copied with an initialiser because C++17 does not let a lambda capture a
  // structured binding by its plain name.
  int code = EndCode([reader = reader] { reader == Reader::HotKey ? DoorHotKey() : ChatReadKey(); });
  EXPECT_EQ(code, row.code);
  EXPECT_NE(Screen().find(Message(row.reason)), std::string::npos) << Screen();
  EXPECT_EQ(HungUp(), row.hangsUp);
}

// Scan code 38 ends the door only with SessionActive set; Rows has the same key doing nothing
// without it. The PgDn row starts with 300 seconds, so taking 300 away gives exactly 0, which
// already counts as expired. Alt-X is the one key here that leaves the line up.
INSTANTIATE_TEST_SUITE_P(
    Keys, EndingKeyTest,
    ::testing::Combine(
        ::testing::Values(
            EndingKeyRow{"AltH", 35, nullptr, 0, "Sysop hangup.", true},
            EndingKeyRow{"AltX", 45, nullptr, 100, "Sysop exit.", false},
            EndingKeyRow{"AltL_ActiveSession", 38, [] { SessionState->SessionActive = 1; }, 0, "User lockout.", true},
            EndingKeyRow{"PgDn_UsesUpTheTime", 81, [] { SessionState->TimeAllowance = 300; }, 0, "Usertime expired",
                         true}),
        ::testing::Values(Reader::HotKey, Reader::Chat)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) == Reader::HotKey ? "_DoorHotKey" : "_ChatReadKey");
    });

TEST_F(HotKeyFixture, LockoutWritesTheRecordBeforeTheEnd) {
  caller.UserName = "Mallory";
  caller.SecurityLevel = 50;
  Start(12, 0, 0);
  SessionState->SessionActive = 1;
  pc::PressExtendedKey(38);
  // The program's end is caught here, so the file and the records below show what was done before
  // it.
  EXPECT_EQ(EndCode([] { DoorHotKey(); }), 0);
  EXPECT_EQ(File(bbs.layout.dataDir + "\\BLACKLIS.TXT"), "Mallory\r\n");
  EXPECT_EQ(UserSession.LockedOut, 1);
  EXPECT_EQ(UserSession.Blacklisted, 1);
  EXPECT_EQ(UserSession.SecurityLevel, 0);
}

TEST_F(HotKeyFixture, UsedUpTimeShowsNotimeFirst) {
  bbs.WriteDisplay(LanguageFile("NOTIME.ANS"), "Your time is up\r\n");
  Start(12, 0, 0);
  // 200 less 300 falls below zero, while the PgDn row of EndingKeyTest lands on zero exactly. Both
  // must end the door.
  SessionState->TimeAllowance = 200;
  pc::PressExtendedKey(81);
  EXPECT_EQ(EndCode([] { DoorHotKey(); }), 0);
  EXPECT_NE(line->Sent().find("Your time is up"), std::string::npos) << line->Sent();
  EXPECT_LT(UserSession.SecondsLeft, 1);
}

// ---- The caller's escape sequences and everything else a caller can type.

class CallerKeysTest : public DoorFixture {
 protected:
  void SetUp() override { Remote(); }
};

struct CallerRow {
  const char* why;
  std::string typed;
  std::vector<int> returned;  // DoorHotKey results, in order
};

TEST_F(CallerKeysTest, EscapeSequencesAndControlBytes) {
  // The literal for ESC ESC is split because a hex escape would take the following 'a' as another
  // digit. The last row gives its length because a plain literal would stop at the 0 byte.
  const std::vector<CallerRow> rows = {
      {"cursor up of an ANSI terminal is one 0", "\x1b[A", {0}},
      {"a lone ESC swallows the next byte", "\x1bxy", {0, 'y'}},
      {"ESC [ swallows exactly one more", "\x1b[12", {0, '2'}},
      {"ESC ESC is one sequence", "\x1b\x1b" "a", {0, 'a'}},
      {"BEL never comes back", "\x07q", {0, 'q'}},
      {"other control bytes pass", "\x01\x08\x7f", {1, 8, 127}},
      {"0xFF and a caller's 0 pass as bytes", std::string("\xff\0", 2), {0xFF, 0}},
  };
  Start(12, 0, 0);
  // All rows share one session, so a byte left over from one row would turn up as a wrong result
  // in the next. For "\x1bxy" the first call takes ESC and x and returns 0, the second returns y.
  for (const CallerRow& r : rows) {
    SCOPED_TRACE(r.why);
    line->Type(r.typed);
    for (int want : r.returned) EXPECT_EQ(DoorHotKey(), want);
    EXPECT_FALSE(pc::crt::KeyPressed());
  }
  EXPECT_EQ(line->Sent(), "") << "nothing typed is echoed by the hot-key reader";
}

// A caller's ESC followed by a sysop's extended key takes the whole key: its
// scan code must not come back as a typed character.
TEST_F(CallerKeysTest, EscapeFollowedByALocalExtendedKey) {
  Start(12, 0, 0);
  line->Type(27);
  int idles = 0;
  idler().hook = [&] {
    // The key comes on the third idle pass only, when the reader has taken the ESC and is already
    // waiting for the byte after it.
    if (++idles == 3) pc::PressExtendedKey(59);
  };
  // The caller's ESC arrives first; the local F1 is swallowed as its second byte.
  EXPECT_EQ(DoorHotKey(), 0);
  // A scan code left behind would be read as a typed character: 59 is a semicolon. The check on
  // ChattedSysop below shows that F1 did not start its chat either.
  EXPECT_FALSE(pc::crt::KeyPressed());
  EXPECT_EQ(UserSession.ChattedSysop, 0);
}

// Unlike DoorHotKey, the chat's reader does not gather escape sequences: ESC and the '[' arrive as
// separate keys.
TEST_F(CallerKeysTest, ChatReaderGivesEscAndBellAsTyped) {
  Start(12, 0, 0);
  line->Type("\x1b\x07[");
  EXPECT_EQ(ChatReadKey(), 27);
  EXPECT_EQ(ChatReadKey(), 7);
  EXPECT_EQ(ChatReadKey(), '[');
}

TEST_F(CallerKeysTest, AFloodIsReadByteForByte) {
  Start(12, 0, 0);
  std::string flood;
  // Running through the alphabet makes a dropped, doubled or swapped byte show up as a break in
  // the sequence.
  for (int i = 0; i < 3000; ++i) flood += static_cast<char>('a' + i % 26);
  line->Type(flood);
  std::string got;
  while (got.size() < flood.size()) got += static_cast<char>(DoorHotKey());
  EXPECT_EQ(got, flood);
}

// ---- DoorInputLine

struct InputRow {
  const char* why;
  // The most characters the line may hold. Zero and negative limits are valid and accept nothing.
  int16_t limit;
  std::string typed;  // ends with the Enter
  std::string line;
  // Exactly what goes back to the caller. The closing Enter is part of neither the line nor the
  // echo.
  std::string echo;
};
// Its row in test names and failures.
void PrintTo(const InputRow& r, std::ostream* os) { *os << r.why; }

class InputLineTest : public DoorFixture, public ::testing::WithParamInterface<InputRow> {
 protected:
  void SetUp() override { Remote(); }
};

TEST_P(InputLineTest, EditsAndEchoes) {
  const InputRow& r = GetParam();
  Start(12, 0, 0);
  // Starting in column 1 makes the final column one more than the length of the line, provided
  // that each erased character was also wiped locally.
  pc::crt::GotoXY(1, 5);
  line->Type(r.typed);
  Str got = DoorInputLine(r.limit);
  EXPECT_EQ(std::string(got.View()), r.line);
  EXPECT_EQ(line->Sent(), r.echo);
  EXPECT_EQ(pc::crt::WhereX(), 1 + static_cast<int>(r.line.size())) << "the local echo matches";
}

// With limit 2, "abc", backspace, "c" runs so: a and b are kept and echoed, c is refused silently,
// backspace removes b and sends backspace, space, backspace, and the last c fits again. The line
// is "ac" and the cursor ends in column 3. Tests are named by index because the descriptions
// contain spaces.
INSTANTIATE_TEST_SUITE_P(
    Lines, InputLineTest,
    ::testing::Values(
        InputRow{"typed within the limit", 10, "abc\r", "abc", "abc"},
        InputRow{"past the limit neither kept nor echoed", 2, "abc\r", "ab", "ab"},
        InputRow{"backspace frees a place", 2, "abc\bc\r", "ac", "ab\b \bc"},
        InputRow{"limit 0 takes nothing", 0, "xyz\r", "", ""},
        InputRow{"backspace on an empty line sends nothing", 5, "\b\ba\r", "a", "a"},
        InputRow{"backspace after the line is gone sends nothing", 5, "a\b\b\r", "", "a\b \b"},
        InputRow{"an escape sequence is no input", 5, "a\x1b[Db\r", "ab", "ab"},
        InputRow{"control bytes are taken as typed", 5, "\x01\x02\r", "\x01\x02", "\x01\x02"},
        InputRow{"DEL edits as backspace does", 2, "abc\x7f\x7f\x7f\x7f" "d\r", "d", "ab\b \b\b \bd"},
        InputRow{"a negative limit takes nothing", -3, "ab\r", "", ""},
        InputRow{"Enter alone", 5, "\r", "", ""}),
    [](const auto& info) { return "Row" + std::to_string(info.index); });

// Runs outside the table, so it has no parameter and must not call GetParam. Of 300 typed
// characters 255 fit; the other 45 must be missing from the echo as well, though the limit of 1000
// would allow them.
TEST_F(InputLineTest, ALimitBeyondTheTextsCapacityKeepsWhatItEchoes) {
  Start(12, 0, 0);
  std::string typed(300, 'x');
  line->Type(typed + "\r");
  Str got = DoorInputLine(1000);
  EXPECT_EQ(got.Length(), 255u);
  EXPECT_EQ(line->Sent(), std::string(255, 'x')) << "nothing echoed that the line did not keep";
}

TEST_F(InputLineTest, SysopKeysWorkWhileALineIsTyped) {
  Start(12, 0, 0);
  // The caller's bytes are read before waiting local keys, so "ab" comes first, then Alt-C flips
  // FlagC without adding to the line, and the sysop's c and Enter complete it.
  line->Type("ab");
  pc::PressExtendedKey(46);  // Alt-C
  pc::PressKey('c');
  pc::PressKey(kEnter);
  EXPECT_EQ(std::string(DoorInputLine(5).View()), "abc");
  EXPECT_EQ(UserSession.FlagC, 1);
}

}  // namespace
