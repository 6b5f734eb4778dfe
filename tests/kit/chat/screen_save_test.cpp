/*
 * Exercises the saving and restoring of local text video memory, first directly on a simulated
 * machine, then through the two features built on it: the sysop's local file viewer and the switch
 * between 25 and 50 rows. The direct tests fill video memory with byte patterns, save, overwrite
 * and restore, then measure how much of the first pattern came back. The viewer tests run a
 * session twice, once with the plain display steps and once through the viewer, and expect the
 * same screen, sent text and capture file. The row tests start a session, number its rows, switch,
 * and compare cells, window, cursor and flags. NodeConfig, ScreenSaveSlot and the session state
 * are globals, so the direct tests reset the kit around each run.
 */
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "kit/chat/screen_save.h"
#include "kit/console/ansi.h"
#include "kit/console/status_line.h"
#include "kit/output/display.h"
#include "kit/output/output.h"
#include "kit/output/prompts.h"
#include "kit/records/records.h"
#include "kit/session/startup.h"
#include "kit/session/string_table.h"
#include "pc/console.h"
#include "pc/dos.h"
#include "pc/memory.h"
#include "pc/video.h"
#include "tests/kit/chat/chat_fixture.h"

namespace chattest {
namespace {

// --- SaveScreen and RestoreScreen on a bare machine ---

void SetRows(int rows) {
  // Sets the one flag that matches and clears the other five, so 0 or an unlisted number leaves no
  // flag set.
  NodeConfig.Lines25 = rows == 25;
  NodeConfig.Lines30 = rows == 30;
  NodeConfig.Lines34 = rows == 34;
  NodeConfig.Lines43 = rows == 43;
  NodeConfig.Lines50 = rows == 50;
  NodeConfig.Lines60 = rows == 60;
}

// Byte i gets seed + 7i modulo 256. At a given offset two different seeds never give the same
// byte, so a pattern written over another differs from it everywhere and the edge of a partial
// copy shows exactly. The 10000 bytes reach past the largest size tested, 60 rows or 9600 bytes.
void Fill(uint16_t seg, uint8_t seed) {
  for (uint16_t i = 0; i < 10000; ++i) pc::MemWrite(seg, i, static_cast<uint8_t>(seed + i * 7));
}

// How many bytes from the start of video memory hold the seed's pattern.
std::size_t PatternLength(uint16_t seg, uint8_t seed) {
  // The count stops at the first foreign byte, so later matches don't add to it. A result of 10000
  // means the whole filled area still holds the pattern.
  std::size_t n = 0;
  while (n < 10000 && pc::MemRead(seg, static_cast<uint16_t>(n)) == static_cast<uint8_t>(seed + n * 7)) ++n;
  return n;
}

// The row flags and the real text mode vary separately, because a set flag decides the size even
// when the mode has another row count. A row is 80 cells of 2 bytes, 160 in all, and the smaller
// of the two sizes comes back: 30 rows saved and 43 restored give 30 * 160 = 4800.
struct SizeCase {
  const char* title;
  int savedRows;     // the first flag set at the save; 0: none
  int savedMode;     // rows of the text mode at the save
  int restoreRows;   // at the restore
  int restoreMode;
  std::size_t restored;  // bytes that come back
};
// GoogleTest finds this by argument-dependent lookup and prints the title for a failing case
// instead of the struct's raw bytes.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.title; }

class ScreenSaveSizes : public ::testing::TestWithParam<SizeCase> {
 protected:
  // The member machine is built before this body runs and destroyed after the destructor's body,
  // so both resets happen while a machine exists.
  ScreenSaveSizes() : machine(Config()) { KitResetGlobals(); }
  ~ScreenSaveSizes() override { KitResetGlobals(); }
  static pc::MachineConfig Config() {
    pc::MachineConfig c;
    c.adapterRows = 50;
    return c;
  }
  // Only 50 selects the small font; any other number gives the 25-row mode. The 30, 34 and 60 row
  // cases therefore rely on their flag alone.
  static void Mode(int rows) { pc::crt::TextMode(pc::crt::kModeCo80 + (rows == 50 ? pc::crt::kFont8x8 : 0)); }
  pc::Machine machine;
};

TEST_P(ScreenSaveSizes, RestoreCopiesWhatBothSizesHold) {
  const SizeCase& c = GetParam();
  // The mode is set before the fill, since a text mode switch clears the screen and would wipe the
  // pattern.
  Mode(c.savedMode);
  SetRows(c.savedRows);
  Fill(pc::kColourVideoSeg, 1);
  const std::size_t freeBefore = pc::MemAvail();
  SaveScreen(ScreenSaveSlot);
  ASSERT_NE(ScreenSaveSlot, nullptr);
  // The heap hands out whole 8-byte units.
  EXPECT_GE(freeBefore - pc::MemAvail(), sizeof(ScreenSave)) << "one 10002-byte save on the heap";
  // Allows for rounding up to the next unit: 10002 bytes take 10008, which is below 10002 + 8.
  EXPECT_LT(freeBefore - pc::MemAvail(), sizeof(ScreenSave) + 8);

  Mode(c.restoreMode);
  SetRows(c.restoreRows);
  // The second seed marks the memory the restore must leave alone, so both a copy that is too
  // short and one that is too long are noticed.
  Fill(pc::kColourVideoSeg, 100);
  RestoreScreen(ScreenSaveSlot);
  EXPECT_EQ(ScreenSaveSlot, nullptr);
  EXPECT_EQ(pc::MemAvail(), freeBefore) << "the save is freed";
  EXPECT_EQ(PatternLength(pc::kColourVideoSeg, 1), c.restored) << "the saved cells";
  // Checks from the expected end of the copy onwards and stops at the first wrong byte, so that
  // one overrun doesn't report thousands of failures.
  for (std::size_t i = c.restored; i < 10000; ++i) {
    if (pc::MemRead(pc::kColourVideoSeg, static_cast<uint16_t>(i)) != static_cast<uint8_t>(100 + i * 7)) {
      ADD_FAILURE() << "byte " << i << " beyond the copy was changed";
      break;
    }
  }
}

// The last case has no flag to go by: 50 rows are in force at the save, but only 25 * 160 = 4000
// bytes fit the mode at the restore.
const SizeCase kSizeCases[] = {
    {"25 rows saved and restored: 4000 bytes", 25, 25, 25, 25, 4000},
    {"Saved at 25, restored at 50: rows 1-25 only", 25, 25, 50, 50, 4000},
    {"Saved at 50, restored at 25: its first 25 rows", 50, 50, 25, 25, 4000},
    {"50 rows both times: 8000 bytes", 50, 50, 50, 50, 8000},
    {"30 rows saved, 43 restored: 4800 bytes", 30, 25, 43, 25, 4800},
    {"34 rows: 5440 bytes", 34, 25, 34, 25, 5440},
    {"60 rows: 9600 bytes", 60, 50, 60, 50, 9600},
    {"No flag set: the size of the mode in force, at save and restore alike", 0, 25, 0, 25, 4000},
    {"No flag set, saved at 50 and restored at 25 rows", 0, 50, 0, 25, 4000},
};
// Test names may hold only letters, digits and underscores, so the cases are named by index and
// the readable title is left to PrintTo.
INSTANTIATE_TEST_SUITE_P(Sizes, ScreenSaveSizes, ::testing::ValuesIn(kSizeCases),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(ScreenSave, TheFirstFlagSetGivesTheSize) {
  pc::Machine m;
  KitResetGlobals();
  NodeConfig.Lines25 = 1;
  // With both flags set the 25-row one wins, giving 4000 bytes and not 8000.
  NodeConfig.Lines50 = 1;
  Fill(pc::kColourVideoSeg, 1);
  SaveScreen(ScreenSaveSlot);
  Fill(pc::kColourVideoSeg, 100);
  RestoreScreen(ScreenSaveSlot);
  EXPECT_EQ(PatternLength(pc::kColourVideoSeg, 1), 4000u);
  KitResetGlobals();
}

TEST(ScreenSave, TheCursorComesBackInTheWindowInForce) {
  pc::Machine m;
  KitResetGlobals();
  NodeConfig.Lines25 = 1;
  // The window starts at row 3, so window row 7 is screen row 9. The save must hold the 7, because
  // the restore places the cursor relative to the window.
  pc::crt::Window(1, 3, 80, 25);
  pc::crt::GotoXY(5, 7);
  SaveScreen(ScreenSaveSlot);
  EXPECT_EQ(ScreenSaveSlot->CursorCol, 5);
  EXPECT_EQ(ScreenSaveSlot->CursorRow, 7);
  // Moves the cursor away first; otherwise a restore that ignored it would pass too.
  pc::crt::GotoXY(1, 1);
  RestoreScreen(ScreenSaveSlot);
  EXPECT_EQ(pc::crt::WhereX(), 5);
  EXPECT_EQ(pc::crt::WhereY(), 7);
  KitResetGlobals();
}

TEST(ScreenSave, AMonochromeScreenIsSavedFromB000) {
  pc::Machine m;
  KitResetGlobals();
  NodeConfig.Lines25 = 1;
  NodeConfig.MonoScreen = 1;
  pc::crt::TextMode(pc::crt::kModeBw80);
  Fill(pc::kMonoVideoSeg, 1);
  // A third seed in colour memory reveals a stray write there, whether by the save or by the
  // restore.
  Fill(pc::kColourVideoSeg, 50);
  SaveScreen(ScreenSaveSlot);
  Fill(pc::kMonoVideoSeg, 100);
  RestoreScreen(ScreenSaveSlot);
  EXPECT_EQ(PatternLength(pc::kMonoVideoSeg, 1), 4000u);
  EXPECT_EQ(PatternLength(pc::kColourVideoSeg, 50), 10000u) << "colour memory untouched";
  KitResetGlobals();
}

TEST(ScreenSave, NoRoomOnTheHeapIsRunTimeError203) {
  // Tries a full heap and one that is a single byte short of a save. A new machine in each pass
  // gives back the heap used up in the one before.
  for (std::size_t spare : {std::size_t{0}, sizeof(ScreenSave) - 1}) {
    SCOPED_TRACE(spare);
    pc::Machine m;
    KitResetGlobals();
    NodeConfig.Lines25 = 1;
    pc::GetMem(pc::MaxAvail() - spare);
    try {
      SaveScreen(ScreenSaveSlot);
      ADD_FAILURE() << "the save went on without memory";
    } catch (const pc::ProgramEnd& e) {
      EXPECT_EQ(e.code, 203);
      EXPECT_TRUE(e.runError);
    }
    // The failed save must leave the slot null, so that nothing later takes it for a valid save.
    EXPECT_EQ(ScreenSaveSlot, nullptr);
    KitResetGlobals();
  }
}

// --- The local file viewer ---

// The whole local screen and the console's state.
struct LocalState {
  // Character and attribute bytes in turn, 160 for a row, so a change of colour alone makes two
  // states unequal.
  std::vector<uint8_t> cells;
  int x, y;
  pc::crt::WindowRect window;
  uint8_t attr;
  bool operator==(const LocalState& o) const {
    return cells == o.cells && x == o.x && y == o.y && window.x1 == o.window.x1 && window.y1 == o.window.y1 &&
           window.x2 == o.window.x2 && window.y2 == o.window.y2 && attr == o.attr;
  }
};
LocalState Local() {
  LocalState s;
  // The bytes are copied out of video memory, so the snapshot keeps its value when the screen
  // changes or the session stops.
  const uint8_t* p = pc::MemPtr(pc::kColourVideoSeg, 0);
  s.cells.assign(p, p + 80 * 2 * pc::crt::ScreenRows());
  s.x = pc::crt::WhereX();
  s.y = pc::crt::WhereY();
  s.window = pc::crt::GetWindow();
  s.attr = pc::crt::GetTextAttr();
  return s;
}
// Shows characters but not cell colours: two states that differ only in a cell's attribute print
// alike although they compare unequal.
std::string Describe(const LocalState& s) {
  std::string r = "cursor " + std::to_string(s.x) + "," + std::to_string(s.y) + " window " +
                  std::to_string(s.window.y1) + "-" + std::to_string(s.window.y2) + " attr " +
                  std::to_string(s.attr) + "\n";
  for (std::size_t row = 0; row * 160 < s.cells.size(); ++row) {
    std::string line;
    for (std::size_t c = 0; c < 80; ++c) line += static_cast<char>(s.cells[row * 160 + c * 2]);
    r += Trim(line) + "\n";
  }
  return r;
}

struct ViewCase {
  const char* title;
  std::vector<Event> typed;  // at the prompt
};
void PrintTo(const ViewCase& c, std::ostream* os) { *os << c.title; }

// Compares the viewer with a run that makes the same display calls directly. Whatever the prompt
// or the typed name leaves behind on the screen, on the line to the caller or in the capture file
// then shows as a difference.
class Viewer : public ChatFixture, public ::testing::WithParamInterface<ViewCase> {
 protected:
  Viewer() {
    caller.StatusLineOn = 1;
    caller.CaptureOn = 1;
    bbs.WriteDisplay("C:\\VIEW.TXT", "@X1Fthe viewed file\r\nits second line\r\n");
  }
  // Some text on the screen, a colour, the cursor in the middle of a row.
  void Scene() {
    DoorWriteLn("@X0Aa first line");
    DoorWriteLn("@X1Ba second line");
    DoorWrite("@X0Chalfway");
  }
  std::string Capture() const { return bbs.ReadFile(bbs.layout.logDir + "\\TAVCAP.1"); }
  void Begin() {
    // A test may run several sessions, and the text captured by an earlier one must not count in
    // the next comparison.
    bbs.Remove(bbs.layout.logDir + "\\TAVCAP.1");
    Start();
    Scene();
  }
  struct Outcome {
    LocalState local;
    std::string sent, capture;
  };
  // What the viewer's steps give without the prompt and the name.
  Outcome Reference(const std::string& name) {
    Begin();
    // The single Enter answers PressEnterPause(); this run has no prompt that takes a key.
    Run(Sysop("\r"), [&] {
      DoorWriteLn(StringEntry(73));
      DoorWriteLn(StringEntry(74));
      SessionState->PagePause = 1;
      DisplayFile(Str(name));
      PressEnterPause();
    });
    // Screen and sent text are taken while the session is still up, the capture file only after
    // Stop(). Viewed() keeps the same order, so the two outcomes can be compared.
    Outcome o{Local(), Sent(), ""};
    Stop();
    o.capture = Capture();
    return o;
  }
  // The viewer with the name typed, then Enter at its press-Enter pause.
  Outcome Viewed(const std::vector<Event>& typed) {
    Begin();
    // The typed events must include the Enter that ends the name; the one added here answers the
    // pause after the file.
    Run(typed + Sysop("\r"), [] { ViewLocalFile(); });
    Outcome o{Local(), Sent(), ""};
    Stop();
    o.capture = Capture();
    return o;
  }
};

TEST_P(Viewer, LeavesTheLocalScreenAsItWasApartFromTheTextsThatFollow) {
  Outcome want = Reference("\\VIEW.TXT");
  // Without this check two runs that both failed to show the file would agree and pass.
  ASSERT_NE(want.sent.find("the viewed file"), std::string::npos) << "the reference shows the file";
  Outcome got = Viewed(GetParam().typed);
  EXPECT_TRUE(got.local == want.local) << "viewer:\n" << Describe(got.local) << "reference:\n" << Describe(want.local);
  EXPECT_EQ(got.sent, want.sent) << "the caller sees neither the prompt nor the name";
  EXPECT_EQ(got.capture, want.capture) << "nor does the capture file";
}

// All of these must end up as \VIEW.TXT. In the second, \VIEW.TXX loses two characters to become
// \VIEW.T, and XT completes it.
const ViewCase kViewCases[] = {
    {"The name typed straight", Sysop("\\VIEW.TXT\r")},
    {"Backspace removes the last character", Sysop("\\VIEW.TXX\b\bXT\r")},
    {"Backspace on an empty line does nothing", Sysop("\b\b\\VIEW.TXT\r")},
    {"ESC clears the line", Sysop("\\JUNK.TXT\x1b\\VIEW.TXT\r")},
    {"An extended key types nothing", Sysop("\\VIEW") + Extended(kScanF1) + Sysop(".TXT\r")},
};
INSTANTIATE_TEST_SUITE_P(Editing, Viewer, ::testing::ValuesIn(kViewCases),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(Viewer, ThePromptAndItsEditingShowOnTheLocalScreenOnly) {
  const std::string prompt = "Enter local filename to view:";
  // The prompt row, from the prompt on, as the sysop sees it while typing.
  auto expectRow = [&](const std::string& typed) {
    // The probe runs later, between keystrokes, when the argument typed may be gone; it therefore
    // captures copies.
    return Probe([=] {
      int y = CursorY();
      std::string row = Trim(WindowRow(y));
      std::size_t at = row.find(prompt);
      ASSERT_NE(at, std::string::npos) << row;
      EXPECT_EQ(row.substr(at), prompt + typed);
      // The string index counts from 0 and the cursor column from 1. With the 29-character prompt
      // at index 0 and \VIX typed, the cursor belongs in column 0 + 29 + 4 + 1 = 34.
      EXPECT_EQ(CursorX(), static_cast<int>(at + prompt.size() + typed.size()) + 1);
      for (std::size_t col = at + 1; col <= at + prompt.size(); ++col)
        EXPECT_EQ(WindowAttr(static_cast<int>(col), y), 0x07) << "light grey on black, column " << col;
      EXPECT_EQ(Sent().find("Enter local"), std::string::npos) << "never to the caller";
    });
  };
  // Each probe sits right after the keys it checks: \VIX, then \VI after Backspace, then nothing
  // after ESC. A valid name follows so that the viewer can finish.
  Viewed(Sysop("\\VIX") + expectRow("\\VIX") + Sysop("\b") + expectRow("\\VI") + Sysop("\x1b") + expectRow("") +
         Sysop("\\VIEW.TXT\r"));
}

TEST_F(Viewer, TheNameStopsAt126Characters) {
  // A file whose path is exactly 126 characters: the extra letters typed after
  // them are not part of the name.
  std::string name = "\\V\\" + std::string(119, 'A') + ".TXT";
  // 3 + 119 + 4 characters. The test means something only if the name fills the limit exactly.
  ASSERT_EQ(name.size(), 126u);
  bbs.WriteDisplay("C:" + name, "the long one\r\n");
  // The probe comes before Enter, while the typed name is still on the screen. Prompt and name
  // need more than one row, so the rows are joined before the search, which also finds letters
  // split by a wrap.
  Outcome o = Viewed(Sysop(name + "ZZZ") + Probe([&] {
                       std::string screen;
                       for (int row = 1; row <= 25; ++row) screen += Trim(ScreenRow(row));
                       EXPECT_EQ(screen.find("ZZZ"), std::string::npos) << "nothing is echoed past the limit";
                     }) + Sysop("\r"));
  // The file is found only if the name was cut at exactly 126 characters; one Z more would name
  // another file.
  EXPECT_NE(o.sent.find("the long one"), std::string::npos);
}

TEST_F(Viewer, ANameThatLeadsNowhereShowsNothingAndTheDoorGoesOn) {
  // A missing file, an empty line, a path ending in a backslash and a wildcard must all act like
  // the missing file of the reference run.
  for (const char* typed : {"\\NOPE.TXT\r", "\r", "\\V\\\r", "*.*\r"}) {
    SCOPED_TRACE(typed);
    Outcome want = Reference("\\NOPE.TXT");
    Outcome got = Viewed(Sysop(typed));
    EXPECT_EQ(got.sent, want.sent);
    EXPECT_TRUE(got.local == want.local) << Describe(got.local);
    EXPECT_NE(got.sent.find("Back to you"), std::string::npos);
    EXPECT_NE(got.sent.find("Press Enter"), std::string::npos) << "and waits for Enter as after a file";
  }
}

// --- 25 and 50 rows ---

struct ToggleCase {
  const char* title;
  bool statusLine;
  int y;         // window row of the cursor before the switch
  int wantY;     // after it (column kept), or 0: where the restore left it
};
void PrintTo(const ToggleCase& c, std::ostream* os) { *os << c.title; }

class Toggle : public ChatFixture, public ::testing::WithParamInterface<ToggleCase> {
 protected:
  // Takes effect at Start(), so a test can still choose another adapter before it starts the
  // session.
  Toggle() { adapterRows = 50; }
  // Every window row numbered, in a colour of its own.
  static void NumberRows() {
    // Writes the cells directly, which leaves the cursor and the current colour alone, and skips
    // the rows above the window where the status line stands. The colour runs from 1 to 7 and is
    // never 0, which would be black on black.
    pc::crt::WindowRect w = pc::crt::GetWindow();
    for (int row = w.y1; row <= w.y2; ++row) {
      std::string text = "row " + std::to_string(row);
      for (std::size_t i = 0; i < text.size(); ++i)
        pc::Current().video().PutCell(static_cast<int>(i), row - 1, static_cast<uint8_t>(text[i]),
                                      static_cast<uint8_t>(1 + row % 7));
    }
  }
  static std::vector<uint8_t> Cells(int firstRow, int lastRow) {
    const uint8_t* p = pc::MemPtr(pc::kColourVideoSeg, static_cast<uint16_t>((firstRow - 1) * 160));
    return std::vector<uint8_t>(p, p + (lastRow - firstRow + 1) * 160);
  }
};

// A session already on 50 rows, as the switch leaves it.
void Go50() {
  // Needs a started session, as it changes the session's state and redraws the status line.
  NodeConfig.Lines25 = 0;
  NodeConfig.Lines50 = 1;
  SessionState->LocalLines = 50;
  ResetLocalVideoMode();
  // A shown status line keeps rows 1 and 2, leaving a 48-row window; without it the window has all
  // 50.
  pc::crt::Window(1, UserSession.StatusLineOn ? 3 : 1, 80, 50);
  DrawStatusLine();
}

// To50 and To25 are separate suites so that each runs only its own table of cases.
class To50 : public Toggle {};

TEST_P(To50, KeepsTheOld25RowsOnTopAndTheCursor) {
  const ToggleCase& c = GetParam();
  caller.StatusLineOn = c.statusLine;
  Start();
  NumberRows();
  pc::crt::GotoXY(7, c.y);
  // Taken after the rows are numbered and before the switch. It covers the full width with colours
  // and includes the status line rows.
  std::vector<uint8_t> before = Cells(1, 25);
  ToggleScreenLines();
  EXPECT_EQ(NodeConfig.Lines50, 1);
  EXPECT_EQ(NodeConfig.Lines25, 0);
  EXPECT_EQ(SessionState->LocalLines, 50);
  EXPECT_EQ(pc::crt::ScreenRows(), 50);
  EXPECT_TRUE(Cells(1, 25) == before) << "the old screen stands on top";
  for (int row = 26; row <= 50; ++row) EXPECT_EQ(Trim(ScreenRow(row)), "") << "row " << row;
  pc::crt::WindowRect w = pc::crt::GetWindow();
  EXPECT_EQ(w.y1, c.statusLine ? 3 : 1);
  EXPECT_EQ(w.y2, 50);
  EXPECT_EQ(pc::crt::WhereX(), 7);
  EXPECT_EQ(pc::crt::WhereY(), c.wantY);
  EXPECT_EQ(pc::CurrentVideoState().cursorShape, 0x0506) << "the normal cursor";
}

// On 25 rows the window has 23 rows with the status line, from screen row 3 to 25. All these rows
// also exist in the taller window, so the cursor must not move.
const ToggleCase kTo50Cases[] = {
    {"Status line shown, cursor on the window's first row", true, 1, 1},
    {"Status line shown, cursor on its last row", true, 23, 23},
    {"Status line hidden, cursor on row 23", false, 23, 23},
};
INSTANTIATE_TEST_SUITE_P(Rows, To50, ::testing::ValuesIn(kTo50Cases),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

class To25 : public Toggle {};

// The cursor keeps its row if that fits the smaller window, and otherwise moves up by 25. With the
// status line the window has 23 rows: 23 stays, 48 becomes 23, while 24 and 25 would become -1 and
// 0 and fit neither way. Without it there are 25 rows, so no such gap exists.
TEST_P(To25, KeepsTheTop25RowsAndMovesACursorBelowThemUp) {
  const ToggleCase& c = GetParam();
  caller.StatusLineOn = c.statusLine;
  Start();
  Go50();
  NumberRows();
  pc::crt::GotoXY(7, c.y);
  // GotoXY ignores a position outside the window, so this confirms that the 50-row window is
  // really in force before the switch is tested.
  ASSERT_EQ(pc::crt::WhereY(), c.y);
  std::vector<uint8_t> before = Cells(1, 25);
  ToggleScreenLines();
  EXPECT_EQ(NodeConfig.Lines25, 1);
  EXPECT_EQ(NodeConfig.Lines50, 0);
  EXPECT_EQ(SessionState->LocalLines, 25);
  EXPECT_EQ(pc::crt::ScreenRows(), 25);
  EXPECT_TRUE(Cells(1, 25) == before) << "the top 25 rows";
  pc::crt::WindowRect w = pc::crt::GetWindow();
  EXPECT_EQ(w.y1, c.statusLine ? 3 : 1);
  EXPECT_EQ(w.y2, 25);
  if (c.wantY) {
    EXPECT_EQ(pc::crt::WhereX(), 7);
    EXPECT_EQ(pc::crt::WhereY(), c.wantY);
  } else {
    // Neither the kept row nor 25 rows up fits: the restore could not place
    // the cursor, so it stays at the top left where the mode switch put it.
    EXPECT_EQ(pc::crt::WhereX(), 1);
    EXPECT_EQ(pc::crt::WhereY(), 1);
  }
}

const ToggleCase kTo25Cases[] = {
    {"Status line shown, row 10 stays", true, 10, 10},
    {"Status line shown, row 23 is the last that stays", true, 23, 23},
    {"Status line shown, row 24 cannot stay nor move up 25", true, 24, 0},
    {"Status line shown, row 25 cannot either", true, 25, 0},
    {"Status line shown, row 26 moves up to row 1", true, 26, 1},
    {"Status line shown, row 30 moves up to row 5", true, 30, 5},
    {"Status line shown, row 48 moves up to row 23", true, 48, 23},
    {"Status line hidden, row 25 stays", false, 25, 25},
    {"Status line hidden, row 26 moves up to row 1", false, 26, 1},
    {"Status line hidden, row 50 moves up to row 25", false, 50, 25},
};
INSTANTIATE_TEST_SUITE_P(Rows, To25, ::testing::ValuesIn(kTo25Cases),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(Toggle, TwiceGivesThe25RowsBackAndTheFlagsStaySwitched) {
  caller.StatusLineOn = 1;
  // Set in the configuration before Start(), so the session begins with two row flags on; the
  // switch may change only the 25 and 50 ones.
  config.Lines43 = 1;  // the other flags are not touched
  Start();
  NumberRows();
  pc::crt::GotoXY(9, 12);
  std::vector<uint8_t> before = Cells(1, 25);
  ToggleScreenLines();
  ToggleScreenLines();
  EXPECT_TRUE(Cells(1, 25) == before);
  EXPECT_EQ(pc::crt::WhereX(), 9);
  EXPECT_EQ(pc::crt::WhereY(), 12);
  EXPECT_EQ(NodeConfig.Lines25, 1);
  EXPECT_EQ(NodeConfig.Lines50, 0);
  EXPECT_EQ(NodeConfig.Lines43, 1);
  // The top row must still be the status line, not text that moved up into it.
  EXPECT_EQ(ScreenRow(1).substr(0, 6), " User:");
}

TEST_F(Toggle, OnAnAdapterWithout50RowsTheSwitchDoesNotTake) {
  // Replaces the fixture's 50 and must come before Start().
  adapterRows = 25;
  caller.StatusLineOn = 1;
  Start();
  NumberRows();
  pc::crt::GotoXY(9, 12);
  std::vector<uint8_t> before = Cells(1, 25);
  ToggleScreenLines();
  // A mode that can't be had must leave flags, line count, window, cells and cursor as they were,
  // or the settings would describe a screen that isn't there.
  EXPECT_EQ(NodeConfig.Lines25, 1);
  EXPECT_EQ(NodeConfig.Lines50, 0);
  EXPECT_EQ(SessionState->LocalLines, 25);
  EXPECT_TRUE(Cells(1, 25) == before);
  pc::crt::WindowRect w = pc::crt::GetWindow();
  EXPECT_EQ(w.y1, 3);
  EXPECT_EQ(w.y2, 25);
  EXPECT_EQ(pc::crt::WhereX(), 9);
  EXPECT_EQ(pc::crt::WhereY(), 12);
}

}  // namespace
}  // namespace chattest
