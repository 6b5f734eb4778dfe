// The program's main routine and the list header.
#include <string>

#include "kit/comm/uart.h"
#include "kit/output/output.h"
#include "kit/output/prompts.h"
#include "kit/records/records.h"
#include "kit/session/shutdown.h"
#include "kit/session/startup.h"
#include "kit/util/helpers.h"
#include "log/viewer.h"
#include "pc/dos.h"

namespace {

constexpr const char kRule[] = "-------------------------------------------------------------------------------";
static_assert(sizeof(kRule) - 1 == 79);

// f: LASTCALL.DAT, open.
void ShowList(pc::RecordFile& f) {
  ListedCount = 1;
  PageLines = 4;
  BackIndex = 1;
  ShowListHeader();
  int32_t records = 0;
  if (pc::FileSize(f, records) != 0) records = 0;
  if (records > 0) {
    int32_t recordNumber;
    do {
      // One seek per record: the list costs the same however long the file is.
      recordNumber = records - BackIndex;
      ++BackIndex;
      LastCallRecord r;
      bool read = pc::Seek(f, recordNumber) == 0 && pc::ReadRecord(f, &r) == 0;
      if (read && r.Hidden == 0) {
        ShowCallerLine(r);
        ++ListedCount;
        ++PageLines;
        if (PageLines == UserSession.ScreenLength - 1) {
          PageLines = 1;
          MorePrompt();
        }
      }
    } while (ListedCount <= EntryLimit && recordNumber != 0);
  }
  pc::Check(pc::Close(f));
  ShowBoardStats();
}

}  // namespace

void ShowListHeader() {
  DoorWriteLn("@CLS@" + Palette[1] + kTitleLine);
  DoorWriteLn("@X07");
  DoorWriteLn(Palette[2] + "Baud N Name             Group / Location       On-Time  Actions  H:MM Up-K Dn-K");
  DoorWriteLn(Palette[3] + kRule);
}

void MorvanteMain() {
  UartReset();
  DoorInit();
  SetDefaultPalette();
  // Each file is opened once: the open that finds it is the one read from.
  {
    pc::TextFile ini;
    if (pc::ResetText(ini, "MORVANTE.INI") == 0) ReadPaletteFrom(ini);
  }
  int16_t limit = StrToInt(Str(pc::ParamStr(2)));
  EntryLimit = limit >= 1 ? limit : 10;
  Str path = Str(NodeConfig.DataDir) + "\\LASTCALL.DAT";
  pc::RecordFile list;
  if (pc::Reset(list, path.View(), sizeof(LastCallRecord)) != 0) {
    ShowFileNotFound(path);
  } else {
    ShowList(list);
    if (!(UpCaseStr(Str(pc::ParamStr(3))) == "N")) PressEnterPause();
  }
  DoorExit();
}
