/*
 * Writes string table files into the temporary BBS tree, starts the door, which loads them, and
 * reads the texts back through StringEntry. The start does not show the result of the load, so the
 * tests call LoadStringBase again to see it: 0 for a full table, 1 for a short one, otherwise the
 * DOS error. A table may lack records beyond the 150th or be missing altogether, but one that
 * breaks off earlier ends the program.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "kit/records/records.h"
#include "kit/session/string_table.h"
#include "tests/kit/session/kit_session.h"

namespace {

using sessiontest::Ended;
using sessiontest::KitSession;
using sessiontest::RunToEnd;

// Numbered counts records from 0 and StringEntry counts from 1, so entry 51 must read "record 50".
class StringTableTest : public KitSession {
 protected:
  // Record k holds "record k", so an entry shows which record it came from.
  static std::vector<std::string> Numbered(int records) {
    std::vector<std::string> t;
    for (int k = 0; k < records; ++k) t.push_back("record " + std::to_string(k));
    return t;
  }
};

TEST_F(StringTableTest, FileNameTakesLanguageAndNodeInPlainDecimal) {
  // Numbers of one, two and three digits, which would show any padding in the file name.
  struct Row {
    int language, node;
  } rows[] = {{0, 5}, {12, 101}};
  for (const Row& row : rows) {
    SCOPED_TRACE("STRS" + std::to_string(row.language) + "." + std::to_string(row.node));
    caller = fixtures::Caller(row.node);
    caller.Language = static_cast<uint8_t>(row.language);
    bbs.WriteStrings(row.language, row.node, fixtures::StringTable({{1, "mine"}}));
    // A table of another language on the same node must not be taken.
    bbs.WriteStrings(row.language + 1, row.node, fixtures::StringTable({{1, "other language"}}));
    ASSERT_FALSE(Start(row.node).ended);
    EXPECT_EQ(StringEntry(1), "mine");
    KitResetGlobals();
  }
}

TEST_F(StringTableTest, EntriesComeFromTheirRecordsAcrossTheChunkBoundaries) {
  bbs.WriteStrings(0, 1, Numbered(200));
  StartOrFail();
  // The first and last entry of every chunk: 1-50, 51-99, 100-150, 151-200.
  for (int n : {1, 50, 51, 99, 100, 150, 151, 200}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(StringEntry(static_cast<int16_t>(n)), "record " + std::to_string(n - 1));
  }
  // The neighbours of both ends, a negative index and the largest 16-bit one. Outside 1 to 200 the
  // caller gets this text; a valid entry that the table lacks is empty instead.
  for (int n : {0, 201, -1, 32767}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(StringEntry(static_cast<int16_t>(n)), "STRINGBASE ERROR! INDEX OUT OF RANGE!");
  }
  EXPECT_EQ(LoadStringBase(), 0) << "a full table loads with result 0";
}

TEST_F(StringTableTest, ShortTablesLeaveTheMissingEntriesEmpty) {
  struct Row {
    const char* title;
    int records;
    uint16_t result;
  } rows[] = {
      {"one record short", 199, 1},
      {"half of the last chunk", 175, 1},
      {"exactly the first three chunks", 150, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.title);
    bbs.WriteStrings(0, 1, Numbered(row.records));
    ASSERT_FALSE(Start().ended);
    // The record count is also the number of the last entry: with 175 records entry 175 reads
    // "record 174" and entry 176 is empty.
    EXPECT_EQ(StringEntry(static_cast<int16_t>(row.records)), "record " + std::to_string(row.records - 1));
    EXPECT_EQ(StringEntry(static_cast<int16_t>(row.records + 1)), "");
    EXPECT_EQ(StringEntry(200), "");
    // The result is 1 however many records are missing, from one up to the whole last chunk.
    EXPECT_EQ(LoadStringBase(), row.result);
    KitResetGlobals();
  }
}

// A table cut inside a record: the part is no entry, and leaves nothing of
// itself in the entry's slot.
TEST_F(StringTableTest, APartOfARecordAtTheEndIsNoEntry) {
  struct Row {
    const char* title;
    int records;
    // Whether the cut falls in a chunk that must be complete; then the start itself fails.
    bool runError;
  } rows[] = {
      {"in the last chunk", 175, false},
      {"in the first chunk", 20, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.title);
    bbs.WriteStrings(0, 1, Numbered(row.records));
    {
      // Adds 1 + 5 + 90 = 96 bytes, too few for a record. The inner block closes the stream, so
      // the tail is in the file before the door reads it.
      std::ofstream tail(bbs.HostPath(bbs.layout.systemDir + "\\STRS0.1"), std::ios::binary | std::ios::app);
      tail << "\x05ghost" << std::string(90, 'g');
    }
    Ended e = Start();
    if (row.runError) {
      EXPECT_TRUE(e.ended && e.runError);
      EXPECT_EQ(e.code, 100);
    } else {
      ASSERT_FALSE(e.ended);
      EXPECT_EQ(StringEntry(static_cast<int16_t>(row.records)), "record " + std::to_string(row.records - 1));
      // Would read "ghost" if the partial record had been left in the slot.
      EXPECT_EQ(StringEntry(static_cast<int16_t>(row.records + 1)), "");
      EXPECT_EQ(LoadStringBase(), 1);
    }
    KitResetGlobals();
  }
}

// One record fewer than the shortest table accepted above: the first three chunks, entries 1 to
// 150, have to be complete.
TEST_F(StringTableTest, FewerThan150RecordsIsRunTimeError100) {
  bbs.WriteStrings(0, 1, Numbered(149));
  Ended e = Start();
  EXPECT_TRUE(e.ended);
  EXPECT_TRUE(e.runError);
  EXPECT_EQ(e.code, 100);
}

// Writes no table at all. Unlike a table that is too short, this does not stop the start.
TEST_F(StringTableTest, MissingTableLeavesEveryEntryEmptyAndGivesTheDosError) {
  StartOrFail();
  EXPECT_EQ(StringEntry(71), "");
  EXPECT_EQ(StringEntry(200), "");
  EXPECT_EQ(LoadStringBase(), pc::kErrFileNotFound);
}

TEST_F(StringTableTest, A255ByteEntryIsKeptWhole) {
  const std::string full(255, 'z');
  // 255 is the most a one-byte length can hold. The entry after it shows that the long text does
  // not run into its neighbour.
  bbs.WriteStrings(0, 1, fixtures::StringTable({{72, full}, {73, "next"}}));
  StartOrFail();
  EXPECT_EQ(StringEntry(72).Length(), 255u);
  EXPECT_EQ(StringEntry(72), full);
  EXPECT_EQ(StringEntry(73), "next");
}

}  // namespace
