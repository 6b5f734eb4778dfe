// A copy of text video memory on the heap, the sysop's local file viewer and
// the switch between 25 and 50 rows, which both take the screen over briefly
// and give it back as it was.
#include "kit/chat/screen_save.h"

#include <algorithm>
#include <cstring>

#include "kit/console/ansi.h"
#include "kit/console/local_write.h"
#include "kit/console/status_line.h"
#include "kit/output/display.h"
#include "kit/output/output.h"
#include "kit/output/prompts.h"
#include "kit/records/records.h"
#include "kit/session/string_table.h"
#include "pc/console.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/memory.h"

namespace {

constexpr std::size_t kColumns = 80;
constexpr std::size_t kCellBytes = 2;
constexpr std::size_t kMaxNameLength = 126;
constexpr uint8_t kEnter = 13;
constexpr uint8_t kBackspace = 8;
constexpr uint8_t kEsc = 27;

// How many bytes the saved screen held; one slot, so one value.
std::size_t g_savedBytes = 0;

uint16_t VideoSegment() { return NodeConfig.MonoScreen ? pc::kMonoVideoSeg : pc::kColourVideoSeg; }

// The first screen-length flag that is set; with none, the mode now in force.
std::size_t ScreenBytes() {
  const struct {
    Flag NodeConfigRecord::*flag;
    int rows;
  } sizes[] = {
      {&NodeConfigRecord::Lines25, 25}, {&NodeConfigRecord::Lines30, 30}, {&NodeConfigRecord::Lines34, 34},
      {&NodeConfigRecord::Lines43, 43}, {&NodeConfigRecord::Lines50, 50}, {&NodeConfigRecord::Lines60, 60},
  };
  int rows = pc::crt::ScreenRows();
  for (const auto& s : sizes) {
    if (NodeConfig.*(s.flag)) {
      rows = s.rows;
      break;
    }
  }
  return std::min<std::size_t>(kColumns * kCellBytes * static_cast<std::size_t>(rows), sizeof(ScreenSave::Cells));
}

// The character left of the cursor blanked, as the console's line editing
// does it; at column 1 of a wrapped line that is column 80 of the row above.
void EraseOneLocally() {
  int x = pc::crt::WhereX();
  int y = pc::crt::WhereY();
  if (x > 1) {
    pc::crt::WriteChar(kBackspace);
    pc::crt::WriteChar(' ');
    pc::crt::WriteChar(kBackspace);
  } else if (y > 1) {
    pc::crt::GotoXY(80, y - 1);
    pc::crt::WriteChar(' ');
    pc::crt::GotoXY(80, y - 1);
  }
}

// One line from the local keyboard, echoed on the local screen only.
Str ReadLocalLine() {
  Str name;
  for (;;) {
    if (!pc::crt::KeyPressed()) {
      pc::PcIdle(pc::kIdleForever);  // only a key ends this wait, and it wakes the idler
      continue;
    }
    uint8_t k = pc::crt::ReadKey();
    if (k == 0) {
      pc::crt::ReadKey();  // an extended key types nothing
    } else if (k == kEnter) {
      return name;
    } else if (k == kBackspace) {
      if (!name.Empty()) {
        name.DropLast(1);
        EraseOneLocally();
      }
    } else if (k == kEsc) {
      for (std::size_t i = 0; i < name.Length(); ++i) EraseOneLocally();
      name.Clear();
    } else if (k >= ' ' && name.Length() < kMaxNameLength) {
      name += k;
      pc::crt::WriteChar(k);
    }
  }
}

}  // namespace

void SaveScreen(ScreenSave*& slot) {
  // Never nested; a save still held would otherwise be lost to the heap.
  if (slot) pc::FreeMem(slot, sizeof(ScreenSave));
  auto* save = static_cast<ScreenSave*>(pc::GetMem(sizeof(ScreenSave)));
  g_savedBytes = ScreenBytes();
  std::memcpy(save->Cells, pc::MemPtr(VideoSegment(), 0), g_savedBytes);
  save->CursorCol = static_cast<uint8_t>(pc::crt::WhereX());
  save->CursorRow = static_cast<uint8_t>(pc::crt::WhereY());
  slot = save;
}

void RestoreScreen(ScreenSave*& slot) {
  if (!slot) return;
  std::size_t bytes = std::min(g_savedBytes, ScreenBytes());
  std::memcpy(pc::MemPtr(VideoSegment(), 0), slot->Cells, bytes);
  pc::crt::GotoXY(slot->CursorCol, slot->CursorRow);
  pc::FreeMem(slot, sizeof(ScreenSave));
  slot = nullptr;
}

void ViewLocalFile() {
  DoorWriteLn(StringEntry(73));
  SaveScreen(ScreenSaveSlot);
  LocalWrite("@X07Enter local filename to view:");
  Str name = ReadLocalLine();
  RestoreScreen(ScreenSaveSlot);
  DoorWriteLn(StringEntry(74));
  SessionState->PagePause = 1;
  DisplayFile(name);
  PressEnterPause();
}

void ToggleScreenLines() {
  DrawStatusLine();
  int x = pc::crt::WhereX();
  int y = pc::crt::WhereY();
  SaveScreen(ScreenSaveSlot);
  bool to50 = NodeConfig.Lines25 != 0;
  NodeConfig.Lines25 = to50 ? 0 : 1;
  NodeConfig.Lines50 = to50 ? 1 : 0;
  SessionState->LocalLines = to50 ? 50 : 25;
  ResetLocalVideoMode();
  if (to50 && pc::crt::ScreenRows() < 50) {
    // The adapter shows 25 rows only: 50 counted rows on it would put the
    // window and the status line off the screen, so the switch does not take.
    NodeConfig.Lines25 = 1;
    NodeConfig.Lines50 = 0;
    SessionState->LocalLines = 25;
    to50 = false;
    ResetLocalVideoMode();
  }
  int lines = SessionState->LocalLines;
  pc::crt::Window(1, UserSession.StatusLineOn ? 3 : 1, 80, lines);
  DrawStatusLine();
  RestoreScreen(ScreenSaveSlot);
  if (to50) {
    pc::crt::GotoXY(x, y);
  } else if (y <= (UserSession.StatusLineOn ? 23 : 25)) {
    pc::crt::GotoXY(x, y);
  } else if (y - 25 >= 1) {
    pc::crt::GotoXY(x, y - 25);
  }
  ShowCursor();
}
