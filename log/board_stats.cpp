// The footer: statistics summed over BBS<n>.DAT, and the legend.
#include <algorithm>
#include <cmath>

#include "kit/output/output.h"
#include "kit/records/records.h"
#include "kit/util/helpers.h"
#include "log/viewer.h"
#include "pc/dos.h"

namespace {

struct StatTotals {
  int16_t callsToday = 0, callsYesterday = 0, uploads = 0, downloads = 0;  // wrap at 16 bits
  int32_t uploadBytes = 0, downloadBytes = 0, onlineSeconds = 0;
  // Largest value found in a single file, not a sum. Starting from 0 means a negative field cannot
  // become a record.
  int16_t recordCalls = 0, recordUploads = 0, recordDownloads = 0;
  int32_t recordUploadBytes = 0, recordDownloadBytes = 0, recordOnlineSeconds = 0;
};

Str StatsPath(int n) { return Str(NodeConfig.DataDir) + "\\BBS" + IntToStr(n) + ".DAT"; }

// The BBS's sums are 16 and 32 bits wide and wrap; so do ours.
int16_t Add16(int16_t a, int16_t b) { return static_cast<int16_t>(static_cast<uint16_t>(a) + static_cast<uint16_t>(b)); }
// Added as unsigned because signed overflow is undefined in C++; 2147483647 + 1 comes out as
// -2147483648.
int32_t Add32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }

void AddFile(StatTotals& t, const BoardStats& s) {
  t.callsToday = Add16(t.callsToday, s.CallsToday);
  t.callsYesterday = Add16(t.callsYesterday, s.CallsYesterday);
  t.uploads = Add16(t.uploads, s.UploadsToday);
  t.downloads = Add16(t.downloads, s.DownloadsToday);
  t.uploadBytes = Add32(t.uploadBytes, s.UploadBytesToday);
  t.downloadBytes = Add32(t.downloadBytes, s.DownloadBytesToday);
  t.onlineSeconds = Add32(t.onlineSeconds, s.OnlineSecondsToday);
  // The template argument is spelled out because the field is a LeValue, and std::max needs both
  // sides to be of one type.
  t.recordCalls = std::max<int16_t>(t.recordCalls, s.RecordCalls);
  t.recordUploads = std::max<int16_t>(t.recordUploads, s.RecordUploads);
  t.recordDownloads = std::max<int16_t>(t.recordDownloads, s.RecordDownloads);
  t.recordUploadBytes = std::max<int32_t>(t.recordUploadBytes, s.RecordUploadBytes);
  t.recordDownloadBytes = std::max<int32_t>(t.recordDownloadBytes, s.RecordDownloadBytes);
  t.recordOnlineSeconds = std::max<int32_t>(t.recordOnlineSeconds, s.RecordOnlineSeconds);
}

// PadLeft keeps the rightmost characters of a number that is too long, so the columns never shift:
// 12345 in width 4 shows as 2345.
Str Num(int32_t n, int width) { return PadLeft(IntToStr(n), width); }
// Rounds to whole hours with halves going up: 5400 seconds are 1.5 hours and show as 2, while 5399
// show as 1.
Str Hours(int32_t seconds) { return IntToStr(static_cast<int32_t>(std::lround(seconds / 3600.0))); }

// f: BBS1.DAT, open. Each file is opened once: the open that finds it is
// the one read from.
void ShowStatLines(pc::RecordFile& f) {
  StatTotals t;
  // The counter is a byte in the BBS's own tools: BBS255.DAT is the last.
  for (int n = 1; n <= 255; ++n) {
    // The first file arrives already open. The first number that fails to open ends the count, so
    // with BBS1, BBS2 and BBS4 present, BBS4 is not included.
    if (n > 1 && pc::Reset(f, StatsPath(n).View(), sizeof(BoardStats)) != 0) break;
    BoardStats s;
    pc::Check(pc::ReadRecord(f, &s));
    // Closed on each pass because the next Reset uses the same f; this also closes the file the
    // caller opened.
    pc::Check(pc::Close(f));
    AddFile(t, s);
  }
  // Each screen line is sent in pieces, and only the last one ends it. A piece is a Str and is cut
  // silently at 255 characters, colour codes included, which matters when lengthening one.
  DoorWrite(Palette[13] + " Calls: " + Num(t.callsToday, 4) + " / Y" + "'" + "day: " + Num(t.callsYesterday, 4) +
            " | U:");
  DoorWrite(" " + Num(t.uploads, 5) + " / " + PadLeft(SizeText(t.uploadBytes), 7) + " | D: " + Num(t.downloads, 5));
  DoorWriteLn(" / " + PadLeft(SizeText(t.downloadBytes), 6) + " | Hrs: " + PadLeft(Hours(t.onlineSeconds), 3) + " ");
  DoorWrite(Palette[13] + " The Records - Calls: " + Num(t.recordCalls, 4) + " | U: " + Num(t.recordUploads, 5) +
            " / ");
  DoorWrite(PadLeft(SizeText(t.recordUploadBytes), 7) + " | D: " + Num(t.recordDownloads, 5) + " / " +
            PadLeft(SizeText(t.recordDownloadBytes), 6));
  DoorWriteLn(" | Hrs: " + PadLeft(Hours(t.recordOnlineSeconds), 3) + " ");
}

}  // namespace

void ShowBoardStats() {
  DoorWriteLn(Palette[3] + Str(std::string_view(
                               "-------------------------------------------------------------------------------")));
  DoorWriteLn("@X07" + Str("                     ") + Palette[2] + kAdvert);
  // 74 blanks and the five characters of the version end at column 79. The blanks are wrapped in
  // Str because two plain literals cannot be joined with +.
  DoorWriteLn("@X07" + Str(std::string(74, ' ')) + Palette[7] + "v1.00");
  pc::RecordFile first;
  // This open decides between real totals and the zero lines; on success the open file is handed
  // over and closed there.
  if (pc::Reset(first, StatsPath(1).View(), sizeof(BoardStats)) == 0) {
    ShowStatLines(first);
  } else {
    // Spaced by hand to match the field widths in ShowStatLines (4 for calls, 5 for transfers, 7
    // and 6 for sizes, 3 for hours), so a width changed there must change here too.
    DoorWriteLn(Palette[13] + " Calls:    0 / Y" + "'" +
                "day:    0 | U:     0 /      0k | D:     0 /     0k | Hrs:   0 ");
    DoorWriteLn(Palette[13] + " The Records - Calls:    0 | U:     0 /      0k | D:     0 /     0k | Hrs:   0 ");
  }
  DoorWriteLn("@X07");
  DoorWrite(Palette[14] + " The Actions: " + Palette[15] + "[-" + Palette[16] + "W" + Palette[15] + "-] " +
            Palette[17] + "Wanted Chat!   " + Palette[15] + "[-" + Palette[16] + "C" + Palette[15] + "-] ");
  DoorWriteLn(Palette[17] + "Chat Sysop!    " + Palette[15] + "[-" + Palette[16] + "R" + Palette[15] + "-] " +
              Palette[17] + "Read Msgs...");
  // Capital D and U mark a completed transfer, the small letters a failed one. As in the rows
  // above, entry 15 colours the brackets, 16 the letter and 17 the text.
  DoorWrite(Palette[2] + " ------------ " + Palette[15] + "[" + Palette[16] + "D" + Palette[15] + "/" +
            Palette[16] + "d" + Palette[15] + "] " + Palette[17] + "Download/Fail  " + Palette[15] + "[" +
            Palette[16] + "U");
  DoorWriteLn(Palette[15] + "/" + Palette[16] + "u" + Palette[15] + "] " + Palette[17] + "Upload/Fail..  " +
              Palette[15] + "[-" + Palette[16] + "L" + Palette[15] + "-] " + Palette[17] + "Lost Carrier");
  // Puts the colour back to 07 so later output does not inherit the legend's.
  DoorWriteLn("@X07");
}
