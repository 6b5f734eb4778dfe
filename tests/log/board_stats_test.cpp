// The footer: statistics over BBS<n>.DAT, the fixed zero lines, the legend.
#include <functional>
#include <map>

#include "log/viewer.h"
#include "tests/log/viewer_support.h"

namespace viewer_test {
namespace {

// The footer as a plain-text caller gets it; lines 3 and 4 are the figures.
const char* const kRuleLine = "-------------------------------------------------------------------------------";
// This text and the legends are spelled out again, with colour codes between the words, in the
// ANSI test below; a change of wording belongs in both places.
const char* const kAdvertLine = "                     \"The Morvante Base +49 555 0147 2323\"";
const char* const kLegend1 = " The Actions: [-W-] Wanted Chat!   [-C-] Chat Sysop!    [-R-] Read Msgs...";
const char* const kLegend2 = " ------------ [D/d] Download/Fail  [U/u] Upload/Fail..  [-L-] Lost Carrier";
// Numbers are right-aligned in fixed columns: four for calls, five for uploads and downloads,
// three for hours. The size after U has one column more than the size after D.
const char* const kZeroCalls = " Calls:    0 / Y'day:    0 | U:     0 /      0k | D:     0 /     0k | Hrs:   0 ";
const char* const kZeroRecords = " The Records - Calls:    0 | U:     0 /      0k | D:     0 /     0k | Hrs:   0 ";

// One footer to check: the statistics files to write beforehand and the two lines of figures they
// must produce.
struct StatsCase {
  const char* what;
  // Keyed by the n of the file name. Each function receives a zeroed record and sets only the
  // fields its row is about; an empty map means no files at all.
  std::map<int, std::function<void(BoardStats&)>> files;  // BBS<n>.DAT
  const char* calls;
  const char* records;
};

// Failures name the row, not its bytes.
void PrintTo(const StatsCase& c, std::ostream* os) { *os << c.what; }

const StatsCase kStatsCases[] = {
    {"no BBS1.DAT: the fixed zero lines", {}, kZeroCalls, kZeroRecords},
    {"no BBS1.DAT: a BBS2.DAT alone is not looked for",
     {{2, [](BoardStats& s) { s.CallsToday = 7; }}},
     kZeroCalls,
     kZeroRecords},
    {"one file: 20480 bytes are 20k, 2000000 are 1953k, 5400 seconds round to 2 hours",
     {{1,
       [](BoardStats& s) {
         s.CallsToday = 12;
         s.CallsYesterday = 9;
         s.UploadsToday = 3;
         // 20480 / 1024 = 20 exactly, while the 2000000 below gives 1953.1 and loses its fraction.
         s.UploadBytesToday = 20480;
         s.DownloadsToday = 1;
         s.DownloadBytesToday = 2000000;
         // 5400 / 3600 is 1.5 hours, shown as 2.
         s.OnlineSecondsToday = 5400;
       }}},
     " Calls:   12 / Y'day:    9 | U:     3 /     20k | D:     1 /  1953k | Hrs:   2 ",
     kZeroRecords},
    {"an all-zero file reads as zeros", {{1, [](BoardStats&) {}}}, kZeroCalls, kZeroRecords},
    {"sums over two files; the records take the greater of each",
     {{1,
       [](BoardStats& s) {
         s.CallsToday = 10;
         s.CallsYesterday = 20;
         s.UploadsToday = 1;
         s.DownloadsToday = 2;
         // With the second file's 2048 this makes 3072 bytes, or 3k; the downloads add up to 4096
         // + 1024 = 5120, or 5k.
         s.UploadBytesToday = 1024;
         s.DownloadBytesToday = 4096;
         // 3600 + 1800 = 5400 seconds in all, which rounds to 2 hours.
         s.OnlineSecondsToday = 3600;
         // The greater value is taken field by field, not file by file: the calls (55), downloads
         // and hours of the records line come from BBS2.DAT, the 9 uploads and the upload bytes
         // from this file.
         s.RecordCalls = 40;
         s.RecordUploads = 9;
         s.RecordDownloads = 1;
         // 15 * 1024 * 1024, shown as 15mb. The unit changes with the size: the 2000000 bytes of
         // an earlier row are still given in k.
         s.RecordUploadBytes = 15728640;
         s.RecordDownloadBytes = 2048;
         s.RecordOnlineSeconds = 7200;
       }},
      {2,
       [](BoardStats& s) {
         s.CallsToday = 5;
         s.CallsYesterday = 6;
         s.UploadsToday = 7;
         s.DownloadsToday = 8;
         s.UploadBytesToday = 2048;
         s.DownloadBytesToday = 1024;
         s.OnlineSecondsToday = 1800;
         s.RecordCalls = 55;
         s.RecordUploads = 3;
         s.RecordDownloads = 4;
         s.RecordUploadBytes = 1024;
         s.RecordDownloadBytes = 3072;
         s.RecordOnlineSeconds = 36000;
       }}},
     " Calls:   15 / Y'day:   26 | U:     8 /      3k | D:    10 /     5k | Hrs:   2 ",
     " The Records - Calls:   55 | U:     9 /    15mb | D:     4 /     3k | Hrs:  10 "},
    {"today's calls 30000 + 3000 wrap at 16 bits to -32536, cut to its last four characters",
     {{1, [](BoardStats& s) { s.CallsToday = 30000; }}, {2, [](BoardStats& s) { s.CallsToday = 3000; }}},
     " Calls: 2536 / Y'day:    0 | U:     0 /      0k | D:     0 /     0k | Hrs:   0 ",
     kZeroRecords},
    {"five-digit figures keep their last digits: 12345 calls show 2345",
     {{1,
       [](BoardStats& s) {
         s.CallsToday = 12345;
         // Cut to four columns this shows 0000, where a true zero is padded with blanks.
         s.CallsYesterday = 10000;
         // Five digits fit the upload column, so this figure is shown whole.
         s.UploadsToday = 32000;
         s.RecordCalls = 12345;
         // 1234 hours in a column of three, so 234 is shown.
         s.RecordOnlineSeconds = 3600 * 1234;
       }}},
     " Calls: 2345 / Y'day: 0000 | U: 32000 /      0k | D:     0 /     0k | Hrs:   0 ",
     " The Records - Calls: 2345 | U:     0 /      0k | D:     0 /     0k | Hrs: 234 "},
    {"a record value below zero never replaces the start value 0",
     {{1,
       [](BoardStats& s) {
         s.RecordCalls = -5;
         // The upload bytes follow the same rule as the calls: the line must show 0k, not a
         // negative size.
         s.RecordUploadBytes = -100000;
       }}},
     kZeroCalls,
     kZeroRecords},
    {"a gap in the numbering ends the search: BBS3.DAT is not read",
     {{1, [](BoardStats& s) { s.CallsToday = 1; }}, {3, [](BoardStats& s) { s.CallsToday = 100; }}},
     " Calls:    1 / Y'day:    0 | U:     0 /      0k | D:     0 /     0k | Hrs:   0 ",
     kZeroRecords},
    {"fields outside the read ones are not counted",
     {{1,
       [](BoardStats& s) {
         // Sets the first byte of each pad field. If a figure were read from one of these bytes,
         // it would no longer be zero.
         s.pad0[0] = 0xFF;
         s.pad12[0] = 0xFF;
         s.pad26[0] = 0xFF;
         s.pad106[0] = 0xFF;
         s.pad132[0] = 0xFF;
         s.pad148[0] = 0xFF;
       }}},
     kZeroCalls,
     kZeroRecords},
    {"hours round to the nearest: 2700 seconds give 1, 1799 give 0",
     {{1,
       [](BoardStats& s) {
         // 2700 / 3600 is 0.75 and rounds up; 1799 lies one second below half an hour and rounds
         // down. Today's hours and the record hours thus go through the same rounding.
         s.OnlineSecondsToday = 2700;
         s.RecordOnlineSeconds = 1799;
       }}},
     " Calls:    0 / Y'day:    0 | U:     0 /      0k | D:     0 /     0k | Hrs:   1 ",
     kZeroRecords},
};

// The TEST_F tests below share this fixture but run without a parameter, so they must not call
// GetParam().
class BoardStatsTest : public ViewerTest, public ::testing::WithParamInterface<StatsCase> {};

TEST_P(BoardStatsTest, Figures) {
  for (const auto& [n, change] : GetParam().files) {
    // The braces zero the whole record, so a figure that the row does not set counts as 0.
    BoardStats s{};
    change(s);
    // The files have to be in place before ShowBoardStats runs, since it is what reads them.
    bbs.WriteStats(n, s);
  }
  StartKit();
  // -1 is the result when the footer runs to its end; a run-time error gives its number instead,
  // as the short file below does with 100.
  ASSERT_EQ(RunPiece(ShowBoardStats), -1);
  std::vector<std::string> lines = SentLines();
  // Nine line ends make ten pieces, the last of them the empty rest after the final one. The check
  // is fatal because the lines below index up to 9.
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], kRuleLine);
  EXPECT_EQ(lines[1], kAdvertLine);
  // 74 blanks and the five characters of the version make 79 columns.
  EXPECT_EQ(lines[2], std::string(74, ' ') + "v1.00");
  EXPECT_EQ(lines[3], GetParam().calls);
  EXPECT_EQ(lines[4], GetParam().records);
  EXPECT_EQ(lines[5], "");
  EXPECT_EQ(lines[6], kLegend1);
  EXPECT_EQ(lines[7], kLegend2);
  EXPECT_EQ(lines[8], "");
  EXPECT_EQ(lines[9], "");  // nothing after the last line end
}

INSTANTIATE_TEST_SUITE_P(Files, BoardStatsTest, ::testing::ValuesIn(kStatsCases));

TEST_F(BoardStatsTest, AnsiFooterCarriesThePaletteColours) {
  // Set before StartKit, like the files. The other tests leave the terminal type alone and get
  // plain text.
  caller.TerminalType = "ANS";
  BoardStats s{};
  s.CallsToday = 3;
  bbs.WriteStats(1, s);
  StartKit();
  ASSERT_EQ(RunPiece(ShowBoardStats), -1);
  // Compares the whole stream, colour codes included. A colour is expected even where it repeats
  // the current one, as the two greys around the blanks of the advert line show, so leaving out a
  // needless colour change would fail here. Each line of figures has a single colour throughout.
  EXPECT_EQ(Sent(),
            kBlueOnBlack + kRuleLine + kEol +                                                    //
                kGreyOnBlack + std::string(21, ' ') + kGreyOnBlack + "\"The Morvante Base +49 555 0147 2323\"" +  //
                kEol + kGreyOnBlack + std::string(74, ' ') + kBrownOnBlack + "v1.00" + kEol +       //
                kBrownOnBlue + " Calls:    3 / Y'day:    0 | U:     0 /      0k | D:     0 /     0k | Hrs:   0 " +
                kEol + kBrownOnBlue +
                " The Records - Calls:    0 | U:     0 /      0k | D:     0 /     0k | Hrs:   0 " + kEol +
                kGreyOnBlack + kEol +                                                                             //
                kRedOnBlack + " The Actions: " + kBlueOnBlack + "[-" + kCyanOnBlack + "W" + kBlueOnBlack + "-] " +
                kGreenOnBlack + "Wanted Chat!   " + kBlueOnBlack + "[-" + kCyanOnBlack + "C" + kBlueOnBlack +
                "-] " + kGreenOnBlack + "Chat Sysop!    " + kBlueOnBlack + "[-" + kCyanOnBlack + "R" +
                kBlueOnBlack + "-] " + kGreenOnBlack + "Read Msgs..." + kEol +  //
                kGreyOnBlack + " ------------ " + kBlueOnBlack + "[" + kCyanOnBlack + "D" + kBlueOnBlack + "/" +
                kCyanOnBlack + "d" + kBlueOnBlack + "] " + kGreenOnBlack + "Download/Fail  " + kBlueOnBlack + "[" +
                kCyanOnBlack + "U" + kBlueOnBlack + "/" + kCyanOnBlack + "u" + kBlueOnBlack + "] " +
                kGreenOnBlack + "Upload/Fail..  " + kBlueOnBlack + "[-" + kCyanOnBlack + "L" + kBlueOnBlack +
                "-] " + kGreenOnBlack + "Lost Carrier" + kEol +  //
                kGreyOnBlack + kEol);
}

TEST_F(BoardStatsTest, ShortStatisticsFileIsRunTimeError100) {
  // A missing BBS1.DAT gives the zero lines, but one that exists and is too short for a whole
  // record must stop the footer with an error.
  bbs.WriteFile(bbs.layout.dataDir + "\\BBS1.DAT", std::string(349, '\0'));
  StartKit();
  EXPECT_EQ(RunPiece(ShowBoardStats), 100);
}

TEST_F(BoardStatsTest, AtMostBbs255IsRead) {
  BoardStats one{};
  one.CallsToday = 1;
  // Each file adds one call, so today's calls tell how many files were read. 255 means that
  // BBS256.DAT was left out although the numbering has no gap there.
  for (int n = 1; n <= 256; ++n) bbs.WriteStats(n, one);
  // BBS0.DAT exists too and must not be counted: the search begins at 1, and reading this file as
  // well would make the sum 256.
  bbs.WriteStats(0, one);
  StartKit();
  ASSERT_EQ(RunPiece(ShowBoardStats), -1);
  std::vector<std::string> lines = SentLines();
  // Fatal, because the next line reads lines[3].
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[3], " Calls:  255 / Y'day:    0 | U:     0 /      0k | D:     0 /     0k | Hrs:   0 ");
}

}  // namespace
}  // namespace viewer_test
