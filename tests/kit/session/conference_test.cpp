/*
 * Checks the conference lookups against small board files: name and path from the conference
 * table, the highest file path number from a conference's CONFDATA file, and a conference's place
 * in the caller's NFO list. A test sets the caller's fields before starting, because Start writes
 * them to the drop file and then runs DoorInit; the lookups come after that. Tests that start more
 * than once call KitResetGlobals in between. Several expectations pin differences between lookups
 * that look alike, so making the lookups uniform would break them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/records/records.h"
#include "kit/session/conference.h"
#include "kit/session/startup.h"
#include "tests/kit/session/kit_session.h"

namespace {

using sessiontest::Ended;
using sessiontest::KitSession;
using sessiontest::RunToEnd;

class ConferenceTest : public KitSession {};

// Conference 2 is left out on purpose: its digit also ends "12", so a lookup matching part of the
// number would wrongly return FILES.
TEST_F(ConferenceTest, NameAndPathOfAListedConference) {
  bbs.WriteConfCfg(1, {
                          "; the board's conferences",
                          fixtures::ConferenceLine(1, "MAIN BOARD", "C:\\BBS\\MAIN"),
                          fixtures::ConferenceLine(12, "FILES", "C:\\BBS\\FILES"),
                      });
  StartOrFail();
  EXPECT_EQ(ConferenceName(1), "MAIN BOARD");
  EXPECT_EQ(ConferencePath(1), "C:\\BBS\\MAIN");
  EXPECT_EQ(ConferenceName(12), "FILES");
  EXPECT_EQ(ConferencePath(12), "C:\\BBS\\FILES");
  EXPECT_EQ(ConferenceName(2), "");
  EXPECT_EQ(ConferencePath(2), "");
}

TEST_F(ConferenceTest, NameReadsTheColumnsWhilePathComparesTheWord) {
  // "001" in columns 14-16: the name lookup reads it as 1, the path lookup
  // compares the word with "1" and does not find it.
  bbs.WriteConfCfg(1, {"CONFERENCE   001   PADDED_NUMBER        C:\\PADDED"});
  StartOrFail();
  // Underscores in the table's name column come back as blanks.
  EXPECT_EQ(ConferenceName(1), "PADDED NUMBER");
  EXPECT_EQ(ConferencePath(1), "");
}

// The number stands in column 16 as in a regular line, so the lower-case keyword alone makes the
// name lookup skip the entry. Finding UPPER afterwards shows that a rejected line does not end the
// search.
TEST_F(ConferenceTest, NameNeedsTheExactWordConferenceAtTheStart) {
  bbs.WriteConfCfg(1, {
                          "conference     1   LOWER_CASE           C:\\LOWER",
                          fixtures::ConferenceLine(2, "UPPER", "C:\\UPPER"),
                      });
  StartOrFail();
  EXPECT_EQ(ConferenceName(1), "");
  EXPECT_EQ(ConferencePath(1), "C:\\LOWER") << "the path lookup does not look at word 1";
  EXPECT_EQ(ConferenceName(2), "UPPER");
}

// Both lookups stop at the first empty line, so an entry below it does not exist for them. The
// CONFDATA reader behaves differently and reads on past empty lines.
TEST_F(ConferenceTest, AnEmptyLineEndsTheTable) {
  struct Row {
    const char* title;
    std::vector<std::string> lines;
  } rows[] = {
      {"first line empty", {"", fixtures::ConferenceLine(1, "MAIN", "C:\\MAIN")}},
      {"empty line before the entry", {fixtures::ConferenceLine(2, "OTHER", "C:\\O"), "", fixtures::ConferenceLine(1, "MAIN", "C:\\MAIN")}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.title);
    bbs.WriteConfCfg(1, row.lines);
    ASSERT_FALSE(Start().ended);
    EXPECT_EQ(ConferenceName(1), "");
    EXPECT_EQ(ConferencePath(1), "");
    // Clears the globals while this row's machine still exists, because the next Start destroys
    // that machine before building its own.
    KitResetGlobals();
  }
}

TEST_F(ConferenceTest, NameUsesTheDropFilesNodePathTheCommandLines) {
  // The drop file is still TAVDOOR.1, but the record inside it names node 2. The name therefore
  // comes from node 2's table and the path from node 1's.
  caller.DropNode = 2;
  bbs.WriteConfCfg(1, {fixtures::ConferenceLine(1, "BY COMMAND LINE", "C:\\CMD")});
  bbs.WriteConfCfg(2, {fixtures::ConferenceLine(1, "BY DROP FILE", "C:\\DROP")});
  StartOrFail();
  EXPECT_EQ(ConferenceName(1), "BY DROP FILE");
  EXPECT_EQ(ConferencePath(1), "C:\\CMD");
}

TEST_F(ConferenceTest, MissingTable) {
  StartOrFail();
  EXPECT_EQ(ConferencePath(1), "") << "the path lookup gives nothing";
  // An unopenable table is harmless to the path lookup but ends the program in the name lookup,
  // with code 2, DOS's "file not found".
  Ended e = RunToEnd([] { ConferenceName(1); });
  EXPECT_TRUE(e.runError) << "the name lookup is a checked read";
  EXPECT_EQ(e.code, 2);
}

// The lookup goes from the conference's path in the table to the CONFDATA file in that directory,
// and takes the highest number rather than the last one. In the final row 300 is 256 + 44, so 44
// remains and still beats 5.
TEST_F(ConferenceTest, LastDirIsTheHighestFilePathNumber) {
  struct Row {
    const char* title;
    std::vector<std::string> lines;
    int expected;
  } rows[] = {
      {"any letter case, the highest wins", {"CONF_FILEPATH 3", "conf_filepath 7", "CONF_FILEPATH 5"}, 7},
      {"comments are skipped", {"CONF_FILEPATH 3", ";CONF_FILEPATH 9"}, 3},
      {"an empty line does not end the file", {"CONF_FILEPATH 3", "", "CONF_FILEPATH 4"}, 4},
      {"no such line", {"CONF_OTHER 9", "FILEPATH 8"}, 0},
      {"above 255 only its low byte is kept", {"CONF_FILEPATH 300", "CONF_FILEPATH 5"}, 44},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.title);
    bbs.WriteConfCfg(1, {fixtures::ConferenceLine(3, "THREE", "C:\\CONF3")});
    bbs.WriteConfData("C:\\CONF3", 1, row.lines);
    ASSERT_FALSE(Start().ended);
    EXPECT_EQ(ConferenceLastDir(3), row.expected);
    KitResetGlobals();
  }
}

// Conference 9 has no entry, so its path is empty and the file name becomes "\CONFDATA.1" in the
// root directory. The first half has no such file and ends with code 2; the second half supplies
// one and gets its number.
TEST_F(ConferenceTest, LastDirOfAnUnlistedConferenceReadsTheRootAndEndsWhenItIsMissing) {
  bbs.WriteConfCfg(1, {fixtures::ConferenceLine(3, "THREE", "C:\\CONF3")});
  StartOrFail();
  Ended e = RunToEnd([] { ConferenceLastDir(9); });
  EXPECT_TRUE(e.runError);
  EXPECT_EQ(e.code, 2);
  KitResetGlobals();
  bbs.WriteFile("C:\\CONFDATA.1", "CONF_FILEPATH 6\r\n");
  ASSERT_FALSE(Start().ended);
  EXPECT_EQ(ConferenceLastDir(9), 6);
}

// Places count from 1 in file order: 1 is first, the 0 line takes no place, the lower-case line
// makes 5 second, OTHER is ignored, and 2 is third. The empty line ends the list, so 9 gives -1
// just like the unlisted 7. Conference 0 gives 0.
TEST_F(ConferenceTest, OrdinalCountsListedConferencesSkippingZero) {
  caller.ConfAccess = "A";
  bbs.WriteNfo("A", {"CONFERENCE 1", "CONFERENCE 0", "conference 5", "OTHER 7", "CONFERENCE 2", "", "CONFERENCE 9"});
  StartOrFail();
  struct Row {
    int conference, ordinal;
  } rows[] = {{1, 1}, {5, 2}, {2, 3}, {9, -1}, {0, 0}, {7, -1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.conference);
    EXPECT_EQ(ConferenceOrdinal(static_cast<uint8_t>(row.conference)), row.ordinal);
  }
}

// The search does not stop at the first match: 4 is found at place 1 and again at place 3, and the
// later one wins. The repeated line takes up a place of its own.
TEST_F(ConferenceTest, OrdinalOfAConferenceListedTwiceIsTheLaterPlace) {
  caller.ConfAccess = "B";
  bbs.WriteNfo("B", {"CONFERENCE 4", "CONFERENCE 6", "CONFERENCE 4"});
  StartOrFail();
  EXPECT_EQ(ConferenceOrdinal(4), 3);
}

TEST_F(ConferenceTest, OrdinalWithoutItsFileEndsTheProgram) {
  caller.ConfAccess = "Z";
  StartOrFail();
  // Conference 0 is tried as well because its answer does not spare the file: returning 0 early,
  // before the open, would fail here.
  for (int n : {0, 1}) {
    SCOPED_TRACE(n);
    Ended e = RunToEnd([n] { ConferenceOrdinal(static_cast<uint8_t>(n)); });
    EXPECT_TRUE(e.runError);
    EXPECT_EQ(e.code, 2);
  }
}

}  // namespace
