#include "kit/session/startup.h"

#include <new>
#include <string>

#include "kit/comm/port.h"
#include "kit/comm/uart.h"
#include "kit/console/ansi.h"
#include "kit/console/status_line.h"
#include "kit/records/event_action.h"
#include "kit/records/records.h"
#include "kit/session/log_capture.h"
#include "kit/session/string_table.h"
#include "kit/session/working_memory.h"
#include "kit/util/banner.h"
#include "kit/util/helpers.h"
#include "pc/console.h"
#include "pc/dos.h"

bool QuickStart = false;
void** KitPointerBlock = nullptr;
ScreenSave* ScreenSaveSlot = nullptr;

namespace {

constexpr int kScreenColumns = 80;
constexpr int kFirstWindowRow = 3;  // below the two status-line rows

int SavedCursorCol = 0;
int SavedCursorRow = 0;

std::string Rule() { return std::string(kRuleLength, static_cast<char>(kRuleChar)); }

// Local screen only: the caller sees nothing of a bad start.
[[noreturn]] void StartupFailure(const Str& message) {
  pc::crt::ClrScr();
  pc::crt::WriteLn(kKitBanner);
  pc::crt::WriteLn(Rule());
  pc::crt::WriteLn((Str::Of(kSquare) + " " + message).View());
  pc::Halt(1, message.View());
}

// A run-time error ends the program from anywhere; the port and its
// interrupt vector must not be left to the dead program.
void GiveBackPortOnRunError() {
  if (UartIsOpen) UartClose();
}

// Allocation and release must agree on the size, so both take it from here: chunk 1 has 49 entries
// of 256 bytes, 12544 in all.
std::size_t ChunkBytes(int chunk) { return static_cast<std::size_t>(kChunkEntries[chunk]) * sizeof(Str); }

// Reads NodeConfig and UserSession and writes through SessionState, so it must follow the
// allocation and both reads in DoorInit.
void SetSessionDefaults() {
  SessionStateRecord& s = *SessionState;
  s.LocalLines = NodeConfig.Lines25 ? 25 : 50;
  s.LineCount = 1;
  s.PagePause = 0;
  s.TimeWarned = 0;
  s.TimeAllowance = UserSession.SecondsLeft.Get();
  s.NextEventTime = "00:00";
  s.LastEventTime = "xx:xx";
  s.EventAction = event_action::kReset;
  s.StatusPage = 1;
  s.InfoPageCycle = 0;
  s.LogoffPending = 0;
  s.StopDisplay = 0;
  s.KeepLine = 0;
  s.SuppressDisplay = 0;
  s.SessionActive = 0;
  s.WatchCarrier = 1;
  s.EnforceTime = 1;
  s.LastLocalKey = TimeNow();
}

}  // namespace

void AllocateWorkingMemory() {
  KitPointerBlock = static_cast<void**>(pc::GetMem(kPointerSlots * sizeof(void*)));
  for (int i = 0; i < kPointerSlots; ++i) KitPointerBlock[i] = nullptr;
  void* state = pc::GetMem(sizeof(SessionStateRecord));
  SessionState = new (state) SessionStateRecord{};
  KitPointerBlock[kSlotSessionState] = SessionState;
  for (int c = 0; c < kStringChunks; ++c) {
    void* mem = pc::GetMem(ChunkBytes(c));
    Str* entries = static_cast<Str*>(mem);
    // GetMem returns raw memory; construction makes each entry an empty text, which is what
    // StringEntry returns when QuickStart skips loading the table.
    for (int i = 0; i < kChunkEntries[c]; ++i) new (entries + i) Str();
    KitPointerBlock[kSlotFirstChunk + c] = entries;
  }
}

Str* StringChunk(int chunk) {
  if (!KitPointerBlock || chunk < 0 || chunk >= kStringChunks) return nullptr;
  return static_cast<Str*>(KitPointerBlock[kSlotFirstChunk + chunk]);
}

void FreeStringChunks() {
  if (!KitPointerBlock) return;
  for (int c = 0; c < kStringChunks; ++c) {
    // A reference, so clearing it empties the slot in the block itself and a second call finds
    // nothing to free.
    void*& slot = KitPointerBlock[kSlotFirstChunk + c];
    if (slot) pc::FreeMem(slot, ChunkBytes(c));
    slot = nullptr;
  }
}

void FreeSessionState() {
  if (SessionState) pc::FreeMem(SessionState, sizeof(SessionStateRecord));
  SessionState = nullptr;
  if (KitPointerBlock) KitPointerBlock[kSlotSessionState] = nullptr;
}

// Must run after FreeStringChunks, which returns at once without the block and could no longer
// find the chunks.
void FreePointerBlock() {
  if (KitPointerBlock) pc::FreeMem(KitPointerBlock, kPointerSlots * sizeof(void*));
  KitPointerBlock = nullptr;
}

void DoorInit() {
  AnsiReset();
  pc::AddRunErrorHook(&GiveBackPortOnRunError);

  const Str home(pc::GetEnv("TAVROX"));
  if (home.Empty()) StartupFailure("Set enviromentstring (e.g. SET TAVROX=C:\\TAVROX)");

  const Str param1(pc::ParamStr(1));
  const int16_t node = StrToInt(param1);
  // Text that is not a number converts to 0 and fails the range test. The limit of 225 also keeps
  // the node within NodeNumber's one byte.
  if (param1.Empty() || node < 1 || node > kMaxNode) StartupFailure("Nodenumber expected on Commandline [1-225]");
  NodeNumber = static_cast<uint8_t>(node);

  // The name searched keeps a trailing backslash of TAVROX; the message does not.
  const Str configName = home + "\\CONFIG." + IntToStrWidth(NodeNumber, 0);
  if (!FileFound(configName)) {
    StartupFailure(StripTrailingBackslash(home) + "\\CONFIG." + IntToStrWidth(NodeNumber, 0) + " does not exist!");
  }

  QuickStart = UpCaseStr(Str(pc::ParamStr(2))) == "QUICK";

  AllocateWorkingMemory();
  ReadNodeConfig(configName.View());
  ReadDropFile();
  // The table's file name is built from SystemDir, Language and NodeNumber, so loading waits until
  // these are set.
  if (!QuickStart) LoadStringBase();

  SetSessionDefaults();
  if (NodeConfig.ComSpeed == 0) UserSession.LocalOnly = 1;

  const Str refused = PortSetUpRefused();
  if (!refused.Empty()) StartupFailure(refused);
  PortOpen();
  if (UserSession.CaptureOn) CaptureOpen();

  // Taken before the status line is drawn, so the cursor can be put back afterwards.
  SavedCursorCol = pc::crt::WhereX();
  SavedCursorRow = pc::crt::WhereY();
  DrawStatusLine();

  // 50 rows asked for on an adapter that shows 25.
  if (SessionState->LocalLines > pc::crt::ScreenRows() + 1) {
    // With ScreenRows() at 24, 50 exceeds 25 and lands here; both configuration flags change too,
    // so they agree with LocalLines.
    SessionState->LocalLines = 25;
    NodeConfig.Lines25 = 1;
    NodeConfig.Lines50 = 0;
  }
  pc::crt::Window(1, kFirstWindowRow, kScreenColumns, SessionState->LocalLines - 2);
  // GotoXY counts from the window's top, which is screen row 3: a saved row of 5 becomes 3 and
  // stays at the same place on screen.
  pc::crt::GotoXY(SavedCursorCol, SavedCursorRow - (kFirstWindowRow - 1));
}

void KitResetGlobals() {
  CaptureCloseQuietly();
  AnsiReset();
  UartReset();
  NodeConfig = NodeConfigRecord{};
  UserSession = UserSessionRecord{};
  // Pointers are only set to null here, so memory still held has to be released before this call.
  SessionState = nullptr;
  ScreenSaveSlot = nullptr;
  KitPointerBlock = nullptr;
  NodeNumber = 0;
  QuickStart = false;
  SavedCursorCol = 0;
  SavedCursorRow = 0;
}
