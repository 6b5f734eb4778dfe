// The program's main routine and the list header.
#include <algorithm>
#include <array>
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

// The records from the end of LASTCALL.DAT, a run of them in one read: as
// many as the list still needs, up to kRun. A run read before a page pause
// is not used after it, so what the caller sees after a wait is read after
// the wait; records the file no longer holds whole count as unread.
class RecordsFromTheEnd {
 public:
  explicit RecordsFromTheEnd(pc::RecordFile& f) : f_(f) {}
  bool Get(int32_t n, int32_t needed, LastCallRecord& r) {
    if (n < first_ || n >= first_ + count_) {
      const int32_t want = std::clamp<int32_t>(needed, 1, kRun);
      first_ = std::max<int32_t>(0, n - want + 1);
      count_ = 0;
      uint16_t got = 0;
      if (pc::Seek(f_, first_) != 0 ||
          pc::ReadRecords(f_, run_.data(), static_cast<uint16_t>(n - first_ + 1), got) != 0)
        return false;
      count_ = got;
      if (n >= first_ + count_) return false;
    }
    r = run_[static_cast<std::size_t>(n - first_)];
    return true;
  }
  void Forget() { count_ = 0; }

 private:
  static constexpr int32_t kRun = 32;
  pc::RecordFile& f_;
  std::array<LastCallRecord, kRun> run_{};
  int32_t first_ = 0, count_ = 0;
};

// f: LASTCALL.DAT, open.
void ShowList(pc::RecordFile& f) {
  ListedCount = 1;
  PageLines = 4;
  BackIndex = 1;
  ShowListHeader();
  int32_t records = 0;
  if (pc::FileSize(f, records) != 0) records = 0;
  if (records > 0) {
    // From the end: the list costs the same however long the file is.
    RecordsFromTheEnd fromEnd(f);
    int32_t recordNumber;
    do {
      recordNumber = records - BackIndex;
      ++BackIndex;
      LastCallRecord r;
      bool read = fromEnd.Get(recordNumber, EntryLimit - ListedCount + 1, r);
      if (read && r.Hidden == 0) {
        ShowCallerLine(r);
        ++ListedCount;
        ++PageLines;
        if (PageLines == UserSession.ScreenLength - 1) {
          PageLines = 1;
          MorePrompt();
          fromEnd.Forget();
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
