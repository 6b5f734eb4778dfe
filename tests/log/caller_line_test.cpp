// One line of the list per record: every column, worked out by hand.
#include <filesystem>
#include <functional>

#include "kit/records/records.h"
#include "kit/session/shutdown.h"
#include "log/viewer.h"
#include "tests/log/viewer_support.h"

namespace viewer_test {
namespace {

// One row of the table: change turns a fresh copy of the base record into the case, and expected
// is the complete line for it. The line is 79 characters wide: speed 5, node 2, name 17, location
// 23, time 9, actions 9, H:MM 4 and two sizes of 5. The text fields and the actions count their
// separating blank in that width, while the sizes are right-aligned and have none, so a wide value
// touches its neighbour.
struct LineCase {
  const char* what;
  std::function<void(LastCallRecord&)> change;
  // The line as a plain-text caller gets it, without the line end. The base
  // record reads:
  // "28.8 1 Test Name        Place                  12:00:00 [------] 0:00    0    0"
  const char* expected;
};

// Failures name the row, not its bytes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.what; }

// The arguments are name, location, time of call, speed and node, in that order. Speed is text, so
// "28800" gives 28.8 from its first three characters. Each test gets a new record by value, so a
// change made for one row can't reach the next.
LastCallRecord BaseCall() { return fixtures::Call("Test Name", "Place", "12:00:00", "28800", 1); }

// Worked numbers for the rows. Online time is rounded to minutes before hours are split off: 3599
// s is 59.98 minutes, becomes 60 and shows as 1:00, while 3569 s is 59.48 and stays 0:59. Only the
// last digit of the hours fits, so 45000 s, which is 12:30, shows as 2:30. Sizes above 10000000
// bytes are divided by 1048576, others by 1024, and the fraction is dropped: 10000000 gives 9765
// and 10000001 gives 9mb. 2147483647 gives 2047mb, which is cut on the left to 047mb.
const LineCase kLineCases[] = {
    {"the base record: every column at its place, all flags clear", [](LastCallRecord&) {},
     "28.8 1 Test Name        Place                  12:00:00 [------] 0:00    0    0"},
    // Speed field.
    {"a local call shows 00.0", [](LastCallRecord& r) { r.ConnectSpeed = "0"; },
     "00.0 1 Test Name        Place                  12:00:00 [------] 0:00    0    0"},
    {"a local call shows 00.0 even with old digits behind the length byte",
     [](LastCallRecord& r) {
       // The value "0" has to be recognised through its length before the digits are taken. The
       // next two lines plant a 9 and a 6 behind it, and a formatter that simply took three
       // characters would let them into the field instead of printing 00.0.
       r.ConnectSpeed = "0";
       r.ConnectSpeed.text[1] = '9';
       r.ConnectSpeed.text[2] = '6';
     },
     "00.0 1 Test Name        Place                  12:00:00 [------] 0:00    0    0"},
    {"five digits read as kilobits with one decimal", [](LastCallRecord& r) { r.ConnectSpeed = "14400"; },
     "14.4 1 Test Name        Place                  12:00:00 [------] 0:00    0    0"},
    {"four digits: the first three with the point after the second",
     [](LastCallRecord& r) { r.ConnectSpeed = "9600"; },
     "96.0 1 Test Name        Place                  12:00:00 [------] 0:00    0    0"},
    {"three digits", [](LastCallRecord& r) { r.ConnectSpeed = "300"; },
     "30.0 1 Test Name        Place                  12:00:00 [------] 0:00    0    0"},
    {"the three characters are taken whatever the length byte says",
     [](LastCallRecord& r) {
       // The opposite of the local call above: length 2 covers only "33", yet the third character,
       // 6, must still appear as the decimal. The assignment comes first because it sets the
       // length that the next line then shortens.
       r.ConnectSpeed = "33600";
       r.ConnectSpeed.len = 2;
     },
     "33.6 1 Test Name        Place                  12:00:00 [------] 0:00    0    0"},
    // Node.
    {"node 12 shows its first digit", [](LastCallRecord& r) { r.Node = 12; },
     "28.8 1 Test Name        Place                  12:00:00 [------] 0:00    0    0"},
    {"node 7", [](LastCallRecord& r) { r.Node = 7; },
     "28.8 7 Test Name        Place                  12:00:00 [------] 0:00    0    0"},
    {"node 225 shows 2", [](LastCallRecord& r) { r.Node = 225; },
     "28.8 2 Test Name        Place                  12:00:00 [------] 0:00    0    0"},
    // Name, location, time of call.
    {"a 20-character name is cut to its first 16", [](LastCallRecord& r) { r.UserName = "ABCDEFGHIJKLMNOPQRST"; },
     "28.8 1 ABCDEFGHIJKLMNOP Place                  12:00:00 [------] 0:00    0    0"},
    {"a 3-character location gets 19 blanks and the separating blank",
     [](LastCallRecord& r) { r.Location = "Ulm"; },
     "28.8 1 Test Name        Ulm                    12:00:00 [------] 0:00    0    0"},
    {"a 30-character location is cut to 22",
     [](LastCallRecord& r) { r.Location = "abcdefghijklmnopqrstuvwxyz0123"; },
     "28.8 1 Test Name        abcdefghijklmnopqrstuv 12:00:00 [------] 0:00    0    0"},
    {"the time of call is printed as stored, however long",
     [](LastCallRecord& r) { r.LogonTime = "9:05"; },
     "28.8 1 Test Name        Place                  9:05 [------] 0:00    0    0"},
    {"codes, macros and width codes in the record texts are shown as they are",
     [](LastCallRecord& r) {
       // Each text holds something that looks like a code or a macro. None may be expanded or
       // swallowed, and the padding must count the raw characters: this name has 14, so it gets
       // two blanks to reach 16 and one more as separator.
       r.UserName = "@USER@:A5@ @X1F";
       r.Location = "@CLS@ me@home :B3@";
       r.LogonTime = "@TIME@";
     },
     "28.8 1 @USER@:A5@ @X1F  @CLS@ me@home :B3@     @TIME@ [------] 0:00    0    0"},
    {"a control-A in a name is a byte of the name, not a pause",
     [](LastCallRecord& r) { r.UserName = "Al\x01" "ice"; },
     "28.8 1 Al\x01ice           Place                  12:00:00 [------] 0:00    0    0"},
    // Actions.
    {"a new caller shows >NEW!< whatever the flags say",
     [](LastCallRecord& r) {
       // The value 1 replaces the whole set of letters. All six flags are set on the next line, so
       // a line that put the letters first would read [WCRDUL] here.
       r.TimesOn = 1;
       r.WantedChat = r.ChattedSysop = r.ReadMessages = r.DidDownload = r.DidUpload = r.LostCarrier = 1;
     },
     "28.8 1 Test Name        Place                  12:00:00 [>NEW!<] 0:00    0    0"},
    {"TimesOn 0 shows the letters",
     [](LastCallRecord& r) {
       // Together with the next row this fixes the new-caller test to exactly 1: neither 0 nor 2
       // may show >NEW!<. One flag is set in each row so that the brackets hold a letter and not
       // just dashes.
       r.TimesOn = 0;
       r.WantedChat = 1;
     },
     "28.8 1 Test Name        Place                  12:00:00 [W-----] 0:00    0    0"},
    {"TimesOn 2 shows the letters",
     [](LastCallRecord& r) {
       r.TimesOn = 2;
       r.LostCarrier = 1;
     },
     "28.8 1 Test Name        Place                  12:00:00 [-----L] 0:00    0    0"},
    {"letters W, R, U from their own bytes, in the order W C R D U L",
     [](LastCallRecord& r) { r.WantedChat = r.ReadMessages = r.DidUpload = 1; },
     "28.8 1 Test Name        Place                  12:00:00 [W-R-U-] 0:00    0    0"},
    {"letters C, D, L; any non-zero byte counts as set",
     [](LastCallRecord& r) {
       // The three values are chosen to fail narrower tests: 0x80 and 0xFF are negative when read
       // as signed bytes, and 2 fails a comparison with 1 and a test of the lowest bit.
       r.ChattedSysop = 0x80;
       r.DidDownload = 2;
       r.LostCarrier = 0xFF;
     },
     "28.8 1 Test Name        Place                  12:00:00 [-C-D-L] 0:00    0    0"},
    {"the bytes between the flags are not flags",
     [](LastCallRecord& r) {
       // These bytes sit between the real flags in the record. Setting all of them while the flags
       // stay clear shows that the six letters come from their own fields and not from a run of
       // neighbouring bytes.
       r.pad144 = 1;
       r.pad148 = 1;
       r.pad150[0] = r.pad150[1] = 1;
     },
     "28.8 1 Test Name        Place                  12:00:00 [------] 0:00    0    0"},
    // H:MM.
    {"89 seconds round to one minute", [](LastCallRecord& r) { r.OnlineSeconds = 89; },
     "28.8 1 Test Name        Place                  12:00:00 [------] 0:01    0    0"},
    {"90 seconds: a half rounds up", [](LastCallRecord& r) { r.OnlineSeconds = 90; },
     "28.8 1 Test Name        Place                  12:00:00 [------] 0:02    0    0"},
    {"twelve and a half hours show the last digit of the hours", [](LastCallRecord& r) { r.OnlineSeconds = 45000; },
     "28.8 1 Test Name        Place                  12:00:00 [------] 2:30    0    0"},
    {"a remainder that rounds to 60 minutes shows as the next hour", [](LastCallRecord& r) { r.OnlineSeconds = 3599; },
     "28.8 1 Test Name        Place                  12:00:00 [------] 1:00    0    0"},
    {"59.5 minutes after one hour also carry", [](LastCallRecord& r) { r.OnlineSeconds = 7170; },
     "28.8 1 Test Name        Place                  12:00:00 [------] 2:00    0    0"},
    {"3569 seconds stay in the hour", [](LastCallRecord& r) { r.OnlineSeconds = 3569; },
     "28.8 1 Test Name        Place                  12:00:00 [------] 0:59    0    0"},
    // Sizes.
    {"exactly 10000000 bytes still take the kilobyte form", [](LastCallRecord& r) { r.UploadBytes = 10000000; },
     "28.8 1 Test Name        Place                  12:00:00 [------] 0:00 9765    0"},
    {"one byte more takes megabytes", [](LastCallRecord& r) { r.UploadBytes = 10000001; },
     "28.8 1 Test Name        Place                  12:00:00 [------] 0:00  9mb    0"},
    {"123456789 bytes down", [](LastCallRecord& r) { r.DownloadBytes = 123456789; },
     "28.8 1 Test Name        Place                  12:00:00 [------] 0:00    0117mb"},
    {"1023 bytes are 0 k; minus 2048 bytes are -2",
     [](LastCallRecord& r) {
       // Division by 1024 drops the fraction toward zero, so 1023 gives 0 and not 1. A negative
       // count keeps its sign and is right-aligned like the others: -2048 / 1024 is -2.
       r.UploadBytes = 1023;
       r.DownloadBytes = -2048;
     },
     "28.8 1 Test Name        Place                  12:00:00 [------] 0:00    0   -2"},
    {"a size wider than its cell keeps its last five characters",
     [](LastCallRecord& r) { r.UploadBytes = 2147483647; },
     "28.8 1 Test Name        Place                  12:00:00 [------] 0:00047mb    0"},
    {"up and down go to their own columns",
     [](LastCallRecord& r) {
       // Two different values, so swapped columns would show. 20480 / 1024 is 20, and 2000000 /
       // 1024 is 1953.1, printed as 1953 because the value is below the megabyte limit.
       r.UploadBytes = 20480;
       r.DownloadBytes = 2000000;
     },
     "28.8 1 Test Name        Place                  12:00:00 [------] 0:00   20 1953"},
};

// The parameter interface lets the table drive this fixture through TEST_P, while the TEST_F tests
// below reuse the same set-up. GetParam() is valid only inside the TEST_P body, as a TEST_F test
// has no row attached.
class CallerLineTest : public ViewerTest, public ::testing::WithParamInterface<LineCase> {};

// The row's change is applied after the kit has started and before the line is printed. A run
// result other than -1 stops the test before the bytes are compared.
TEST_P(CallerLineTest, PlainCallerGetsTheLine) {
  StartKit();
  LastCallRecord r = BaseCall();
  GetParam().change(r);
  ASSERT_EQ(RunPiece([&] { ShowCallerLine(r); }), -1);
  // The table leaves out the line end, so it is added here for all rows at once. The comparison
  // covers everything sent, so a stray colour code or an extra blank fails the row as well.
  EXPECT_EQ(Sent(), std::string(GetParam().expected) + kEol);
}

// Without this line the table would never be run. Test names end in the row's position, counted
// from 0, so a row inserted in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Columns, CallerLineTest, ::testing::ValuesIn(kLineCases));

// Every column sends its own colour code, even when the colour does not change: red comes twice
// for speed and node, grey twice for the two sizes. The name holds "@X0F", which has to arrive as
// text. In numbers, 5400 s is 1:30, 15728640 bytes are 15mb and 204800 bytes are 200.
TEST_F(CallerLineTest, AnsiCallerGetsEachColumnInItsPaletteColour) {
  caller.TerminalType = "ANS";
  StartKit();
  LastCallRecord r = fixtures::Call("Eve @X0Fat sea", "Open Water", "11:45:10", "28800", 2);
  r.WantedChat = r.ReadMessages = 1;
  r.OnlineSeconds = 5400;
  r.UploadBytes = 15728640;
  r.DownloadBytes = 204800;
  ASSERT_EQ(RunPiece([&] { ShowCallerLine(r); }), -1);
  EXPECT_EQ(Sent(), kRedOnBlack + "28.8 " + kRedOnBlack + "2 " + kGreenOnBlack + "Eve @X0Fat sea   " + kBrownOnBlack +
                        "Open Water             " + kBlueOnBlack + "11:45:10 " + kMagentaOnBlack + "[W-R---] " +
                        kCyanOnBlack + "1:30" + kGreyOnBlack + " 15mb" + kGreyOnBlack + "  200" + kEol);
}

// The record texts go out as data, but the local screen must show them in
// their column's colour like the rest of the line.
TEST_F(CallerLineTest, LocalScreenShowsRecordTextsInTheirColumnColours) {
  // The location holds an "@" here as well, so both text columns carry a character that could be
  // taken for the start of a code.
  caller.TerminalType = "ANS";
  StartKit();
  LastCallRecord r = fixtures::Call("Eve @X0Fat sea", "Open@Water", "11:45:10", "14400", 3);
  r.TimesOn = 1;
  ASSERT_EQ(RunPiece([&] { ShowCallerLine(r); }), -1);
  // A result of 0 means that no row matched, so it is ruled out before the attributes are read.
  // The match also proves that "@X0F" was not swallowed, since that would have shortened the text.
  int row = FindRow("14.4 3 Eve @X0Fat sea   Open@Water             11:45:10 [>NEW!<] 0:00    0    0");
  ASSERT_NE(row, 0);
  // Columns count from 1. The attribute is a text-mode byte with the foreground in the low half
  // and the background in the high half, so 0x04 is red on black.
  struct Cell {
    int col;
    uint8_t attr;
  };
  // The cells are picked at the edges of the columns and at the risky places inside them. 12 and
  // 29 are the "@" in the name and in the location (8 + 4 and 25 + 4), while 24, 56 and 65 are
  // separating blanks, which belong to the column on their left. 70 and 79 are the first and last
  // cells of the two sizes.
  for (Cell c : {Cell{1, 0x04}, Cell{5, 0x04}, Cell{6, 0x04}, Cell{8, 0x02}, Cell{12, 0x02}, Cell{24, 0x02},
                 Cell{25, 0x06}, Cell{29, 0x06}, Cell{48, 0x01}, Cell{56, 0x01}, Cell{57, 0x05}, Cell{58, 0x05},
                 Cell{65, 0x05}, Cell{66, 0x03}, Cell{70, 0x07}, Cell{79, 0x07}}) {
    SCOPED_TRACE(c.col);
    EXPECT_EQ(Attr(c.col, row), c.attr);
  }
}

// The capture file gets the palette codes stripped but the record texts as
// they are, codes and all.
TEST_F(CallerLineTest, CaptureFileGetsTheRecordTextsUnchanged) {
  caller.TerminalType = "ANS";
  caller.CaptureOn = 1;
  // The test makes the log directory itself, before the kit starts with capture turned on, so the
  // capture file has a place to go.
  std::filesystem::create_directories(bbs.HostPath(bbs.layout.logDir));
  StartKit();
  LastCallRecord r = fixtures::Call("Eve @X0Fat sea", "Open Water", "11:45:10", "28800", 2);
  r.WantedChat = r.ReadMessages = 1;
  // DoorExit runs inside the same piece, after the line, so the file is read in the state the exit
  // leaves it in.
  ASSERT_EQ(RunPiece([&] {
              ShowCallerLine(r);
              DoorExit();
            }),
            -1);
  // The whole file is compared, so nothing but this one line may be in it. The terminal type is
  // ANS, yet no escape sequence appears, and "@X0F" survives as part of the name.
  EXPECT_EQ(bbs.ReadFile(bbs.layout.logDir + "\\TAVCAP.1"),
            "28.8 2 Eve @X0Fat sea   Open Water             11:45:10 [W-R---] 0:00    0    0\r\n");
}

// A plain TEST with no fixture: both formatters are called without a started kit. They share the
// number and differ only in the "k", which the text form adds when there is no "mb".
TEST(SizeFormatters, CellHasNoUnitTextHasK) {
  struct Case {
    int32_t bytes;
    const char* cell;
    const char* text;
  };
  // -1023 gives 0 because the division drops the fraction toward zero, where a shift would give
  // -1. -20000000 stays in kilobytes since the megabyte limit is compared with the sign. Its cell
  // text has six characters, so SizeCell itself does not cut to five; that happens when the line
  // is built.
  for (Case c : {Case{0, "0", "0k"}, Case{1023, "0", "0k"}, Case{1024, "1", "1k"}, Case{-2048, "-2", "-2k"},
                 Case{-1023, "0", "0k"}, Case{10000000, "9765", "9765k"}, Case{10000001, "9mb", "9mb"},
                 Case{15728640, "15mb", "15mb"}, Case{-20000000, "-19531", "-19531k"}}) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(std::string(SizeCell(c.bytes).View()), c.cell);
    EXPECT_EQ(std::string(SizeText(c.bytes).View()), c.text);
  }
}

}  // namespace
}  // namespace viewer_test
