#include "kit/input/hotkeys.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "kit/console/status_line.h"
#include "kit/input/keys.h"
#include "kit/input/supervise.h"
#include "kit/input/sysop_screens.h"
#include "kit/output/output.h"
#include "kit/records/records.h"
#include "kit/session/log_capture.h"
#include "kit/session/shutdown.h"
#include "kit/util/helpers.h"
#include "pc/console.h"
#include "pc/scan_codes.h"

namespace {

// Scan codes of the sysop's extended keys.
using pc::scan::kAlt0, pc::scan::kAlt1, pc::scan::kAltA, pc::scan::kAltC, pc::scan::kAltF, pc::scan::kAltG,
    pc::scan::kAltH, pc::scan::kAltI, pc::scan::kAltL, pc::scan::kAltM, pc::scan::kAltQ, pc::scan::kAltS,
    pc::scan::kAltV, pc::scan::kAltX, pc::scan::kCtrlF10, pc::scan::kF1, pc::scan::kF10, pc::scan::kF2,
    pc::scan::kF3, pc::scan::kF7, pc::scan::kPgDn, pc::scan::kPgUp, pc::scan::kShiftF1;

constexpr uint8_t kEnter = 13;
constexpr uint8_t kEsc = 27;
constexpr uint8_t kBell = 7;
constexpr uint8_t kBackspace = 8;
constexpr uint8_t kDelete = 127;

constexpr int32_t kTimeStep = 300;
constexpr int32_t kTimeCeiling = 2147483647;
// The highest allowance that can take a whole step without overflow: 2147483647 - 300 =
// 2147483347.
constexpr int32_t kTimeStepLimit = kTimeCeiling - kTimeStep;
constexpr uint8_t kFirstCyclePage = 17;
constexpr uint8_t kLastCycleIndex = 5;

enum class Reader { HotKey, Chat };

// The default values stand for a key that does nothing: the reader returns 0 and does not wait.
struct KeyOutcome {
  uint8_t key = 0;
  bool waitAgain = false;
};

// The flag changes before the draw or erase call because both read it. The cursor is then moved by
// two rows to stay on the same screen line, as the window's first row changes between 1 and 3: row
// 10 of the full screen is row 8 of the lower window.
void ToggleStatusLine() {
  int x = pc::crt::WhereX();
  int y = pc::crt::WhereY();
  if (UserSession.StatusLineOn) {
    UserSession.StatusLineOn = 0;
    SessionState->LineCount = 0;
    EraseStatusLine();
    pc::crt::GotoXY(x, y + 2);
  } else {
    UserSession.StatusLineOn = 1;
    SessionState->LineCount = 2;
    DrawStatusLine();
    pc::crt::GotoXY(x, y - 2);
  }
}

// Any type other than ANS, in whatever case, becomes ANS.
void ToggleTerminalType() {
  if (UpCaseStr(UserSession.TerminalType) == "ANS") {
    UserSession.TerminalType = "ASC";
  } else {
    UserSession.TerminalType = "ANS";
  }
}

// Any nonzero value counts as set, and the result is 0 or 1.
void Invert(Flag& f) { f = f ? 0 : 1; }

void ToggleCapture() {
  Invert(UserSession.CaptureOn);
  if (UserSession.CaptureOn) {
    CaptureOpen();
  } else {
    CaptureClose();
  }
}

// Counter 0 shows page 17 and counter 5 shows page 22. At 6 it goes back to page 1, and since the
// step at the end runs on that path too, the counter is then 1.
void CycleInfoPage() {
  if (SessionState->InfoPageCycle > kLastCycleIndex) {
    SessionState->InfoPageCycle = 0;
    SessionState->StatusPage = 1;
  } else {
    SessionState->StatusPage = static_cast<uint8_t>(SessionState->InfoPageCycle + kFirstCyclePage);
  }
  DrawStatusLine();
  SessionState->InfoPageCycle = static_cast<uint8_t>(SessionState->InfoPageCycle + 1);
}

void AddTime() {
  int32_t t = SessionState->TimeAllowance;
  // The test comes before the sum, so the signed addition cannot overflow; anything above the
  // limit becomes the ceiling.
  SessionState->TimeAllowance = t > kTimeStepLimit ? kTimeCeiling : t + kTimeStep;
  CheckTimeLimit();
  DrawStatusLine();
}

void TakeTime() {
  // No lower bound as such, but never a wrap round to a huge allowance.
  int32_t t = SessionState->TimeAllowance;
  constexpr int32_t kFloor = std::numeric_limits<int32_t>::min();
  // The same guard at the low end. An allowance of 100 simply becomes -200.
  SessionState->TimeAllowance = t < kFloor + kTimeStep ? kFloor : t - kTimeStep;
  CheckTimeLimit();
  DrawStatusLine();
}

// Needs an active session, and does nothing without one. The flag and the lockout record are dealt
// with before the shutdown starts.
void LockOut() {
  if (!SessionState->SessionActive) return;
  UserSession.LockedOut = 1;
  WriteLockoutRecord();
  DoorShutdown(0, "User lockout.", true);
}

// These are bits, so a row can serve one reader or both: 1 | 2 = 3.
enum Readers : uint8_t { kHotKeyReader = 1, kChatReader = 2, kBothReaders = 3 };

// The first row that fits both the scan code and the reader wins. A key that acts differently in
// chat therefore has one row per reader, as F1 does.
struct SysopKeyRow {
  uint8_t first, last;  // a range of scan codes, or one
  uint8_t readers;
  void (*action)(uint8_t scan);  // null: the key only answers
  // DoorHotKey lets only Enter through and ChatReadKey only Esc; any other value here would reach
  // the caller as 0.
  uint8_t key;     // what the reader returns for it
  bool waitAgain;  // DoorHotKey reads the next key; the chat reader never does
};

// Keys not here, or not for the reader, do nothing (cursor keys and the rest).
constexpr SysopKeyRow kSysopKeys[] = {
    {kAlt1, kAlt0, kBothReaders,
     [](uint8_t scan) { SessionState->StatusPage = static_cast<uint8_t>(scan - (kAlt1 - 1)); }, 0, true},
    {kShiftF1, kCtrlF10, kBothReaders, [](uint8_t scan) { DoorWrite(NodeConfig.SysopMacros[scan - kShiftF1]); }, 0,
     false},
    {kF1, kF1, kHotKeyReader, [](uint8_t) { SysopScreens.lineChat(1); }, kEnter, false},
    {kF1, kF1, kChatReader, nullptr, kEsc, false},
    {kF2, kF2, kHotKeyReader, [](uint8_t) { SysopScreens.lineChat(2); }, kEnter, false},
    {kF3, kF3, kHotKeyReader, [](uint8_t) { SysopScreens.splitChat(); }, kEnter, false},
    {kF10, kF10, kBothReaders, [](uint8_t) { ToggleStatusLine(); }, 0, true},
    {kAltA, kAltA, kBothReaders, [](uint8_t) { ToggleTerminalType(); }, 0, true},
    {kAltC, kAltC, kBothReaders, [](uint8_t) { Invert(UserSession.FlagC); }, 0, true},
    {kF7, kF7, kHotKeyReader, [](uint8_t) { Invert(UserSession.FlagC); }, 0, true},
    {kAltS, kAltS, kChatReader, [](uint8_t) { Invert(UserSession.FlagS); }, 0, false},
    {kAltF, kAltF, kBothReaders, [](uint8_t) { Invert(UserSession.FlagF); }, 0, true},
    {kAltG, kAltG, kHotKeyReader,
     [](uint8_t) {
       Invert(SessionState->SuppressDisplay);
       DrawStatusLine();
     },
     0, true},
    {kAltQ, kAltQ, kBothReaders, [](uint8_t) { ToggleCapture(); }, 0, true},
    {kAltI, kAltI, kHotKeyReader, [](uint8_t) { CycleInfoPage(); }, 0, true},
    {kAltM, kAltM, kHotKeyReader, [](uint8_t) { SysopScreens.toggleScreenLines(); }, 0, true},
    {kAltV, kAltV, kBothReaders, [](uint8_t) { SysopScreens.viewLocalFile(); }, 0, false},
    {kPgUp, kPgUp, kBothReaders, [](uint8_t) { AddTime(); }, 0, false},
    {kPgDn, kPgDn, kBothReaders, [](uint8_t) { TakeTime(); }, 0, false},
    {kAltH, kAltH, kBothReaders, [](uint8_t) { DoorShutdown(0, "Sysop hangup.", true); }, 0, false},
    {kAltX, kAltX, kBothReaders, [](uint8_t) { DoorShutdown(100, "Sysop exit.", false); }, 0, false},
    {kAltL, kAltL, kBothReaders, [](uint8_t) { LockOut(); }, 0, false},
};

// One sysop key for either reader.
KeyOutcome SysopKey(uint8_t scan, Reader reader) {
  const uint8_t self = reader == Reader::HotKey ? kHotKeyReader : kChatReader;
  for (const SysopKeyRow& row : kSysopKeys) {
    if (scan < row.first || scan > row.last || (row.readers & self) == 0) continue;
    // The action gets the scan code because range rows work from it: 120 to 129 select pages 1 to
    // 10, and 84 to 103 select macros 0 to 19.
    if (row.action) row.action(scan);
    return {row.key, row.waitAgain && reader == Reader::HotKey};
  }
  return {};
}

// A key swallowed by a caller's escape sequence. A local extended key goes
// whole, so that its scan code does not come back later as a typed key.
uint8_t SwallowKey() {
  uint8_t k = DoorReadKey();
  // KeySource must be read after DoorReadKey, since it is the source of that key which counts.
  if (SessionState->KeySource == kKeySourceLocal && k == 0) LocalReadKey();
  return k;
}

}  // namespace

// Returns 0 when there is nothing for the program to act on, so callers must be ready for it. Keys
// that only change a setting, such as F10, are handled inside the loop and never return.
uint8_t DoorHotKey() {
  SessionState->LineCount = 1;
  for (;;) {
    uint8_t key = DoorReadKey();
    if (SessionState->KeySource == kKeySourceRemote) {
      if (key == kEsc) {
        // A cursor key such as Esc [ A is taken whole, three bytes, and gives 0. After Esc without
        // a bracket just the one following key is dropped.
        if (SwallowKey() == '[') SwallowKey();
        key = 0;
      }
    } else if (key == 0) {
      KeyOutcome r = SysopKey(LocalReadKey(), Reader::HotKey);
      // Actions that merely change a flag or the page rely on this redraw to show it.
      DrawStatusLine();
      key = r.key == kEnter ? kEnter : 0;
      if (r.waitAgain) continue;
    }
    // A local Esc and a bell from either side also read as nothing.
    if (key == kEsc || key == kBell) key = 0;
    return key;
  }
}

// Collects keys until Enter, which is neither stored nor echoed. p is the 1-based place of the
// next character, so the line always holds p - 1 of them; a limit of 0 or less accepts none.
Str DoorInputLine(int16_t maxLength) {
  // The line holds 255 at most; a longer limit must not echo what it drops.
  const int limit = std::min<int>(maxLength, static_cast<int>(Str::kCapacity));
  Str line;
  int p = 1;
  for (;;) {
    uint8_t key = DoorHotKey();
    if (key == kEnter) break;
    if (key == 0) continue;
    // DEL is what most terminals send for the Backspace key.
    if (key == kBackspace || key == kDelete) {
      // At the start of the line p would drop to 0, so it is put back to 1 and nothing is sent,
      // which keeps the text before the input from being rubbed out.
      if (--p < 1) {
        p = 1;
        continue;
      }
      // Step back, overwrite with a blank, step back again: a backspace alone would leave the
      // character on the screen. From AB, p goes from 3 to 2 and A remains.
      DoorWriteRaw(Str::Of(kBackspace));
      DoorWriteRaw(" ");
      DoorWriteRaw(Str::Of(kBackspace));
      line.DropLast(1);
      continue;
    }
    // With a limit of 3 the fourth character finds p at 4 and is dropped without echo, so screen
    // and line agree.
    if (p > limit) continue;
    line.Append(key);
    DoorWriteRaw(Str::Of(key));
    ++p;
  }
  return line;
}

// Unlike DoorHotKey, this returns remote keys untouched, Esc included, and never loops: after a
// sysop key the chat gets 0 and must call again.
uint8_t ChatReadKey() {
  SessionState->LineCount = 1;
  uint8_t key = DoorReadKey();
  // Only a local 0 has a scan code behind it; a remote 0 is returned as it is.
  if (SessionState->KeySource == kKeySourceRemote || key != 0) return key;
  KeyOutcome r = SysopKey(LocalReadKey(), Reader::Chat);
  DrawStatusLine();
  // F1's chat row gives Esc, so the two keys look the same to the chat.
  return r.key == kEsc ? kEsc : 0;
}
