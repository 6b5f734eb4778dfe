// The whole program on a board: header, list, page pauses, footer, final
// pause, and its ends.
#include <algorithm>

#include "kit/session/startup.h"
#include "log/viewer.h"
#include "pc/dos.h"
#include "pc/keyboard.h"
#include "tests/log/viewer_support.h"

namespace viewer_test {
namespace {

// 79 is also the width of a caller line and of the title with its trailing blanks. The headings in
// kColumns start where the matching fields of a caller line start.
const std::string kRule(79, '-');
const std::string kTitle = "Morvante Last Callers v1.00 - (c) 1996 by the Morvante team                    ";
const std::string kColumns = "Baud N Name             Group / Location       On-Time  Actions  H:MM Up-K Dn-K";
// The statistics line for a board with no counts. The upload size field is one character wider
// than the download one, so the two "0k" have different runs of blanks in front.
const std::string kZeroCalls = " Calls:    0 / Y'day:    0 | U:     0 /      0k | D:     0 /     0k | Hrs:   0 ";

// Shared helpers for whole-program runs. Calls are stored oldest first and the program lists them
// from the end, so the highest "Caller" number is expected first.
class ProgramTest : public ViewerTest {
 protected:
  // n visible calls; call i (from 0, the oldest) is named "Caller <i>".
  void AddCalls(int n) {
    // Appends to what is already there. Tests that run several cases in a loop clear calls first,
    // otherwise the file would grow from case to case.
    for (int i = 0; i < n; ++i) calls.push_back(fixtures::Call("Caller " + std::to_string(i)));
  }
  // Names of the listed callers in order, from the caller's plain-text bytes.
  std::vector<std::string> ListedNames() const {
    std::vector<std::string> names;
    for (const std::string& l : SentLines()) {
      // The blank in the search text keeps out the title, which contains "Callers". A match may
      // stand anywhere in the line, so a caller printed behind an answered prompt is still found.
      // The name ends at the first blank after its number: 7 is the length of "Caller ".
      std::size_t at = l.find("Caller ");
      if (at != std::string::npos) names.push_back(l.substr(at, l.find(' ', at + 7) - at));
    }
    return names;
  }
  int Count(const std::string& what) const {
    int n = 0;
    std::string s = Sent();
    // Searches the raw bytes and not the lines, so a prompt counts wherever it stands. The search
    // moves on by one byte, so overlapping matches would count separately.
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
  }
};

// Compares the complete output of a run with two nodes' statistics and a hidden call between two
// visible ones. Eve was stored last and so comes first; the hidden record leaves no trace in the
// list.
TEST_F(ProgramTest, AnsiCallerGetsTheWholeScreenByteForByte) {
  caller.TerminalType = "ANS";
  LastCallRecord carol = fixtures::Call("Carol Deck", "Lighthouse", "09:12:40", "14400", 1);
  carol.TimesOn = 12;
  carol.ReadMessages = carol.DidDownload = 1;
  carol.DownloadBytes = 204800;
  carol.OnlineSeconds = 1260;
  LastCallRecord hidden = fixtures::Call("Hidden Sysop", "", "10:30:00", "0", 1);
  hidden.Hidden = 1;
  LastCallRecord eve = fixtures::Call("Eve @X0Fat sea", "Open Water", "11:45:10", "28800", 2);
  eve.TimesOn = 1;
  eve.WantedChat = 1;
  eve.UploadBytes = 15728640;
  eve.OnlineSeconds = 5400;
  calls = {carol, hidden, eve};
  // The braces zero every counter, so a field not set below counts as 0. The expected footer adds
  // up today's figures over the nodes, 12 + 4 = 16 calls, but takes the higher value for records:
  // 55 calls and not 95. Records are chosen field by field, since the 55 comes from node 2 and the
  // 15mb from node 1.
  BoardStats node1{};
  node1.CallsToday = 12;
  node1.CallsYesterday = 9;
  node1.UploadsToday = 3;
  node1.UploadBytesToday = 20480;
  node1.DownloadsToday = 1;
  node1.DownloadBytesToday = 2000000;
  // 5400 s are one and a half hours, and the footer shows 2: the hours are rounded, not cut.
  node1.OnlineSecondsToday = 5400;
  node1.RecordCalls = 40;
  node1.RecordUploadBytes = 15728640;
  node1.RecordOnlineSeconds = 36000;
  BoardStats node2{};
  node2.CallsToday = 4;
  node2.RecordCalls = 55;
  node2.RecordDownloads = 2;
  node2.RecordDownloadBytes = 3072;
  bbs.WriteStats(1, node1);
  bbs.WriteStats(2, node2);
  keys = "\r";

  EXPECT_EQ(RunDoor(), 0);
  EXPECT_FALSE(ended);

  // Four lines: title, empty line, headings and rule. The empty line still sends its colour code,
  // so the constant is needed even where nothing is visible.
  std::string header = "\x1b[2J" + kBrownOnBlue + kTitle + kEol +  //
                       kGreyOnBlack + kEol +                         //
                       kGreyOnBlack + kColumns + kEol +              //
                       kBlueOnBlack + kRule + kEol;
  std::string list = kRedOnBlack + "28.8 " + kRedOnBlack + "2 " + kGreenOnBlack + "Eve @X0Fat sea   " + kBrownOnBlack +
                     "Open Water             " + kBlueOnBlack + "11:45:10 " + kMagentaOnBlack + "[>NEW!<] " +
                     kCyanOnBlack + "1:30" + kGreyOnBlack + " 15mb" + kGreyOnBlack + "    0" + kEol +  //
                     kRedOnBlack + "14.4 " + kRedOnBlack + "1 " + kGreenOnBlack + "Carol Deck       " +
                     kBrownOnBlack + "Lighthouse             " + kBlueOnBlack + "09:12:40 " + kMagentaOnBlack +
                     "[--RD--] " + kCyanOnBlack + "0:21" + kGreyOnBlack + "    0" + kGreyOnBlack + "  200" + kEol;
  // Nine lines, from the rule to a last empty line. In the legend each bracket, letter and
  // description has its own colour code, which is why the pieces are so short. The version is
  // right-aligned: 74 blanks and 5 characters make 79.
  std::string footer =
      kBlueOnBlack + kRule + kEol +                                                                    //
      kGreyOnBlack + std::string(21, ' ') + kGreyOnBlack + "\"The Morvante Base +49 555 0147 2323\"" + kEol +  //
      kGreyOnBlack + std::string(74, ' ') + kBrownOnBlack + "v1.00" + kEol +                             //
      kBrownOnBlue + " Calls:   16 / Y'day:    9 | U:     3 /     20k | D:     1 /  1953k | Hrs:   2 " + kEol +
      kBrownOnBlue + " The Records - Calls:   55 | U:     0 /    15mb | D:     2 /     3k | Hrs:  10 " + kEol +
      kGreyOnBlack + kEol +  //
      kRedOnBlack + " The Actions: " + kBlueOnBlack + "[-" + kCyanOnBlack + "W" + kBlueOnBlack + "-] " +
      kGreenOnBlack + "Wanted Chat!   " + kBlueOnBlack + "[-" + kCyanOnBlack + "C" + kBlueOnBlack + "-] " +
      kGreenOnBlack + "Chat Sysop!    " + kBlueOnBlack + "[-" + kCyanOnBlack + "R" + kBlueOnBlack + "-] " +
      kGreenOnBlack + "Read Msgs..." + kEol +  //
      kGreyOnBlack + " ------------ " + kBlueOnBlack + "[" + kCyanOnBlack + "D" + kBlueOnBlack + "/" + kCyanOnBlack +
      "d" + kBlueOnBlack + "] " + kGreenOnBlack + "Download/Fail  " + kBlueOnBlack + "[" + kCyanOnBlack + "U" +
      kBlueOnBlack + "/" + kCyanOnBlack + "u" + kBlueOnBlack + "] " + kGreenOnBlack + "Upload/Fail..  " +
      kBlueOnBlack + "[-" + kCyanOnBlack + "L" + kBlueOnBlack + "-] " + kGreenOnBlack + "Lost Carrier" + kEol +  //
      kGreyOnBlack + kEol;
  EXPECT_EQ(Sent(), header + list + footer + AnsweredPrompt(kEnterPrompt));
}

TEST_F(ProgramTest, PlainCallerGetsNoColourCodesAndAFormFeed) {
  calls = {fixtures::Call("Bob", "Oslo", "08:00:00", "2400", 4)};
  keys = "\r";
  EXPECT_EQ(RunDoor(), 0);
  std::vector<std::string> lines = SentLines();
  // 4 header lines, 1 caller and 9 footer lines make 14, and the prompt is the fifteenth because
  // it follows the last line end. The indexes below rest on this: the footer starts at 5, so its
  // fourth line, the statistics, is 8.
  ASSERT_EQ(lines.size(), 15u);
  EXPECT_EQ(lines[0], "\f" + kTitle);
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], kColumns);
  EXPECT_EQ(lines[3], kRule);
  EXPECT_EQ(lines[4], "24.0 4 Bob              Oslo                   08:00:00 [------] 0:00    0    0");
  EXPECT_EQ(lines[5], kRule);
  EXPECT_EQ(lines[8], kZeroCalls);
  EXPECT_EQ(lines[14], AnsweredPrompt(kEnterPrompt));
}

// The FOSSIL driver ends a line with CR LF where the UART driver sends LF CR.
TEST_F(ProgramTest, FossilPortEndsLinesWithCrLf) {
  config.ComDriver = 1;
  calls = {fixtures::Call("Bob", "Oslo", "08:00:00", "2400", 4)};
  // The third parameter, N, drops the final pause, so this run needs no key and ends with the
  // footer's last line end.
  EXPECT_EQ(RunDoor({"1", "10", "N"}), 0);
  std::string sent = Sent();
  std::string head = "\f" + kTitle + "\r\n\r\n" + kColumns + "\r\n" + kRule + "\r\n" +
                     "24.0 4 Bob              Oslo                   08:00:00 [------] 0:00    0    0\r\n";
  EXPECT_EQ(sent.substr(0, head.size()), head);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), '\n'), 14);  // 4 header, 1 caller, 9 footer lines
  // Checks every line feed in the output, not only those in the part compared above, so a line
  // written by another route would be caught too.
  for (std::size_t at = sent.find('\n'); at != std::string::npos; at = sent.find('\n', at + 1))
    EXPECT_EQ(sent[at - 1], '\r') << "at " << at;
}

TEST_F(ProgramTest, MissingLastCallersFileShowsThreeLocalLinesAndSendsNothing) {
  // Keeps the last-callers file off the board. With no list there is no final pause either, so the
  // test supplies no key.
  writeCalls = false;
  EXPECT_EQ(RunDoor(), 0);
  EXPECT_FALSE(ended);
  EXPECT_EQ(Sent(), "");
  int banner = FindRow("Morvante Door Kit v1.00 - (c) 1996 by the Morvante kit team  ");
  ASSERT_NE(banner, 0);
  // The rule is 76 line-drawing characters followed by 4 blanks, because ScreenRow gives the full
  // 80 columns. The message below is padded to 80 for the same reason.
  EXPECT_EQ(ScreenRow(banner + 1), std::string(76, '\xC4') + std::string(4, ' '));
  std::string notFound = "\xFE File not found [C:\\TAVROX\\DATA\\LASTCALL.DAT]";
  EXPECT_EQ(ScreenRow(banner + 2), notFound + std::string(80 - notFound.size(), ' '));
}

TEST_F(ProgramTest, EmptyFileShowsHeaderAndFooterWithoutCallers) {
  keys = "\r";
  EXPECT_EQ(RunDoor(), 0);
  std::vector<std::string> lines = SentLines();
  // One line less than with a single caller: 4 + 9 and the prompt. The statistics therefore stand
  // at index 7.
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_EQ(lines[3], kRule);
  EXPECT_EQ(lines[4], kRule);  // the footer's rule right under the header's
  EXPECT_EQ(lines[7], kZeroCalls);
}

TEST_F(ProgramTest, FileOfPartRecordsListsItsWholeRecords) {
  AddCalls(2);
  WriteBoard();
  std::string bytes = bbs.ReadFile(bbs.layout.dataDir + "\\LASTCALL.DAT");
  // Two records of 170 bytes. This pins the record size, so that the 100 bytes added below are
  // sure to be only part of a third record: 440 bytes hold two whole ones.
  ASSERT_EQ(bytes.size(), 340u);
  LastCallRecord torn = fixtures::Call("Torn Record");
  bbs.WriteFile(bbs.layout.dataDir + "\\LASTCALL.DAT", bytes + fixtures::Bytes(torn).substr(0, 100));
  // The board has already been written and its file then lengthened by hand. Clearing the flag
  // makes the run use that file as it is.
  writeCalls = false;
  keys = "\r";
  EXPECT_EQ(RunDoor(), 0);
  EXPECT_EQ(ListedNames(), (std::vector<std::string>{"Caller 1", "Caller 0"}));
  EXPECT_EQ(Count("Torn"), 0);
}

TEST_F(ProgramTest, HiddenRecordsTakeNoEntry) {
  // From the end backwards: hidden, visible, hidden, visible, visible, then
  // two more visible ones that a limit of 3 never reaches.
  AddCalls(7);
  // The two hidden records use different values, 1 and 0x80, since any non-zero byte hides a call.
  // From the end the walk meets 6 hidden, 5 listed, 4 hidden, 3 listed and 2 listed, where the
  // limit of 3 is reached.
  calls[6].Hidden = 1;
  calls[4].Hidden = 0x80;
  keys = "\r";
  EXPECT_EQ(RunDoor({"1", "3"}), 0);
  EXPECT_EQ(ListedNames(), (std::vector<std::string>{"Caller 5", "Caller 3", "Caller 2"}));
  EXPECT_EQ(BackIndex, 6);  // the fifth record from the end was the last read
}

TEST_F(ProgramTest, FewerVisibleCallersThanTheLimitListsAllDownToRecordZero) {
  AddCalls(4);
  calls[0].Hidden = 1;
  keys = "\r";
  EXPECT_EQ(RunDoor(), 0);
  EXPECT_EQ(ListedNames(), (std::vector<std::string>{"Caller 3", "Caller 2", "Caller 1"}));
  // All four records were read, and the index stands one past the last one read, as in the test
  // above.
  EXPECT_EQ(BackIndex, 5);
}

// A 16-bit back index wraps after record 32767 from the end and the walk
// never reaches record 0: the one visible call at the start must be found.
TEST_F(ProgramTest, FileOfMoreThan32767RecordsIsWalkedToItsFirstRecord) {
  LastCallRecord hidden = fixtures::Call("Nobody");
  hidden.Hidden = 1;
  // Fill first, then replace record 0: assign overwrites the whole list. The default limit of 10
  // is never reached with one visible call, so the walk has to go through all 40000 records and
  // leaves the index at 40001.
  calls.assign(40000, hidden);
  calls[0] = fixtures::Call("Caller 0");
  keys = "\r";
  EXPECT_EQ(RunDoor(), 0);
  EXPECT_EQ(ListedNames(), (std::vector<std::string>{"Caller 0"}));
  EXPECT_EQ(BackIndex, 40001);
}

// With 24 screen lines, the 4 header lines and 19 callers make 23, which leaves the last line for
// the prompt. Later pages hold 22 callers, so the second pause follows caller 19 + 22 = 41. A
// third would need 63 callers, more than the 50 asked for. Two keys answer these prompts and the
// third ends the final pause.
TEST_F(ProgramTest, PagePauseAfterThe19thCallerThenEvery22nd) {
  AddCalls(60);
  caller.ScreenLength = 24;
  keys = "\r\r\r";
  EXPECT_EQ(RunDoor({"1", "50"}), 0);
  std::vector<std::string> lines = SentLines();
  // Lines 0-3 are the header; caller line k (from 1) is line 3 + k. A prompt
  // shows at the end of the line it follows, so the caller line after it
  // starts with the answered prompt.
  std::vector<int> pausedBefore;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind(AnsweredPrompt(kMorePrompt), 0) == 0) pausedBefore.push_back(static_cast<int>(i) - 3);
  }
  EXPECT_EQ(pausedBefore, (std::vector<int>{20, 42}));
  EXPECT_EQ(Count(kMorePrompt), 2);
  EXPECT_EQ(ListedNames().size(), 50u);
  EXPECT_EQ(ListedNames().front(), "Caller 59");
  EXPECT_EQ(ListedNames().back(), "Caller 10");
}

// With 30 callers only the pause after the 19th falls inside the list. It is answered with N, and
// all 30 must still be listed: the answer continues the list like any other.
TEST_F(ProgramTest, PageAnswerDoesNotShortenTheList) {
  AddCalls(30);
  caller.ScreenLength = 24;
  keys = "N\r\r";
  EXPECT_EQ(RunDoor({"1", "30"}), 0);
  EXPECT_EQ(ListedNames().size(), 30u);
  EXPECT_EQ(Count(kMorePrompt), 1);
}

TEST_F(ProgramTest, ShortOrZeroScreenLengthNeverPauses) {
  // At 24 lines the first pause comes after 19 callers, five fewer than the screen has lines. A
  // length of 5 would leave none, and 0 or 1 would go below zero, so these values have to turn
  // paging off.
  for (int length : {0, 1, 5}) {
    SCOPED_TRACE(length);
    calls.clear();
    AddCalls(40);
    caller.ScreenLength = static_cast<uint8_t>(length);
    keys = "\r";
    EXPECT_EQ(RunDoor({"1", "40"}), 0);
    EXPECT_EQ(Count(kMorePrompt), 0);
    EXPECT_EQ(ListedNames().size(), 40u);
  }
}

TEST_F(ProgramTest, EntryCountFromParameter2) {
  struct Case {
    const char* param;
    std::size_t listed;
  };
  // Anything that is not a whole number above 0 falls back to 10, including "3 " with its trailing
  // blank. "$0C" is read as hexadecimal, 12. The board has 20 calls, more than any of these
  // limits, so the length of the list is the limit itself.
  for (Case c : {Case{"3", 3}, Case{"15", 15}, Case{"x", 10}, Case{"0", 10}, Case{"-3", 10}, Case{"3 ", 10},
                 Case{"QUICK", 10}, Case{"$0C", 12}}) {
    SCOPED_TRACE(c.param);
    calls.clear();
    AddCalls(20);
    keys = "\r";
    EXPECT_EQ(RunDoor({"1", c.param}), 0);
    EXPECT_EQ(ListedNames().size(), c.listed);
  }
}

TEST_F(ProgramTest, QuickStartLeavesThePromptWithoutText) {
  AddCalls(1);
  keys = "\r";
  // The lower-case spelling must work as well. The pause itself remains and still takes a key;
  // only its text is missing.
  EXPECT_EQ(RunDoor({"1", "quick"}), 0);
  EXPECT_TRUE(QuickStart);
  EXPECT_EQ(SentLines().back(), AnsweredPrompt(""));
}

TEST_F(ProgramTest, FinalPauseUnlessParameter3IsN) {
  struct Case {
    std::vector<std::string> params;
    bool pause;
  };
  // Only the single letter N, in either case, turns the pause off; "NO" does not. The last row
  // shows that QUICK as the second parameter does not get in the way of the third.
  for (const Case& c : {Case{{"1"}, true}, Case{{"1", "5", "N"}, false}, Case{{"1", "5", "n"}, false},
                        Case{{"1", "5", "NO"}, true}, Case{{"1", "5", "Y"}, true}, Case{{"1", "QUICK", "N"}, false}}) {
    SCOPED_TRACE(c.params.size() > 2 ? c.params[2] : "none");
    calls.clear();
    AddCalls(2);
    // A key is offered in every case, so whether it is left over afterwards tells if the program
    // paused.
    keys = "\r";
    EXPECT_EQ(RunDoor(c.params), 0);
    EXPECT_EQ(Count(kEnterPrompt), c.pause ? 1 : 0);
    // Without a pause the output ends with the footer's last line end, so the last piece after
    // splitting is empty.
    EXPECT_EQ(SentLines().back(), c.pause ? AnsweredPrompt(kEnterPrompt) : "");
    EXPECT_EQ(keys, c.pause ? "" : "\r");  // no pause: the key was never asked for
  }
}

TEST_F(ProgramTest, LocalNodeShowsTheListOnTheScreenOnly) {
  // A speed of 0 makes the node local: nothing may go out to a caller, and the list has to be
  // looked for on the screen.
  config.ComSpeed = 0;
  calls = {fixtures::Call("Bob", "Oslo", "08:00:00", "0", 1)};
  // A local node takes the sysop's Enter from the keyboard.
  WriteBoard();
  // Start-up is done by hand instead of through RunDoor, so that the hook below can be put in
  // place between booting and the main program.
  Boot({"1"});
  bool pressed = false;
  idler->hook = [&pressed] {
    // Pressed from the idle hook, so the key arrives while the program is waiting. The flag limits
    // it to one press however often the hook is called.
    if (!pressed) pc::PressKey('\r', 0x1C);
    pressed = true;
  };
  // Stays 0 if the main program simply returns, so a normal return and an end with code 0 both
  // pass.
  int code = 0;
  try {
    MorvanteMain();
  } catch (const pc::ProgramEnd& e) {
    code = e.code;
  }
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Sent(), "");
  EXPECT_NE(FindRow("00.0 1 Bob              Oslo                   08:00:00 [------] 0:00    0    0"), 0);
}

}  // namespace
}  // namespace viewer_test
