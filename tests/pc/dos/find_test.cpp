/*
 * Checks the DOS file search: which directory entry FindFirst returns for a pattern and a search
 * attribute, and which name, size, time and attribute it reports. The fixture fills drive D's host
 * directory before each test, and the tests search it through DOS patterns and compare the result
 * with the host's spelling. Value tables drive the attribute rule and the time packing, while the
 * stored attribute formats and the wildcard matcher are tested directly, without a search. Cases
 * that need user extended attributes are skipped or left out where the file system refuses them.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <ctime>

#include "pc/dos.h"
#include "pc/dos_find.h"
#include "tests/pc/dos/dos_support.h"

namespace {

using dostest::DosTest;
using pc::kAttrAnyFile;
using pc::kAttrArchive;
using pc::kAttrDirectory;
using pc::kAttrHidden;
using pc::kAttrReadOnly;
using pc::kAttrSystem;

// Appends one char per value, so zeros inside a record are kept; a plain literal turned into a
// std::string would end at its first NUL.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

// Flags of 0 let setxattr create or replace the attribute, so a test can write one file again and
// again. The size is passed separately: inner NULs are stored and no terminator is added. False
// means the host refused, as on a file system without user attributes.
bool SetDosAttrib(const std::string& path, const std::string& value) {
  return setxattr(path.c_str(), "user.DOSATTRIB", value.data(), value.size(), 0) == 0;
}

// The search directory D holds one entry of each kind.
class FindFirstTest : public DosTest {
 protected:
  void SetUp() override {
    DosTest::SetUp();
    // The five bytes are the size that SizeAndNameOfTheHostEntry expects.
    dostest::WriteFile(dir / "d/NORMAL.TXT", "12345");
    dostest::WriteFile(dir / "d/.hidden", "");
    dostest::MakeDir(dir / "d/SUBDIR");
    dostest::MakeDir(dir / "d/.hiddendir");
    dostest::WriteFile(dir / "d/RDONLY.TXT", "");
    // Taking away the write bits is what makes the search report this file as read-only.
    chmod((dir / "d/RDONLY.TXT").c_str(), 0444);
    dostest::WriteFile(dir / "d/SYSTEM.SYS", "");
    dostest::WriteFile(dir / "d/SXDOOR.1", "");
    // 0x26 is archive 0x20, system 0x04 and hidden 0x02; 0x22 lacks the system bit. If either
    // write fails the flag stays false, and the cases that rely on these bits must not run.
    xattrs_ = SetDosAttrib(dir / "d/SYSTEM.SYS", "0x26") && SetDosAttrib(dir / "d/SXDOOR.1", "0x22");
  }
  bool xattrs_ = false;
};

// One search for an entry by its plain name. When found is false the test never looks at attr, so
// those rows leave it 0.
struct AttrCase {
  const char* name;
  uint8_t search;
  bool found;
  uint8_t attr;  // as reported when found
  bool needsXattr;
};
// googletest picks this up to print the parameter. The cast matters: a uint8_t would be streamed
// as a character, so the archive bit, 32, would show as a space.
void PrintTo(const AttrCase& c, std::ostream* os) { *os << c.name << " with attr " << int(c.search); }

// WithParamInterface adds only the parameter; TestWithParam would bring in a second
// ::testing::Test base beside the one the fixture already has.
class AttrRuleTest : public FindFirstTest, public ::testing::WithParamInterface<AttrCase> {};

TEST_P(AttrRuleTest, FollowsTheDosRule) {
  const AttrCase& c = GetParam();
  // Without the stored attributes SYSTEM.SYS and SXDOOR.1 are ordinary files, and the rows that
  // expect them to stay hidden would fail.
  if (c.needsXattr && !xattrs_) GTEST_SKIP() << "no user extended attributes here";
  pc::SearchRec rec;
  uint16_t err = pc::FindFirst(std::string("D:\\") + c.name, c.search, rec);
  // An entry that exists but is refused by its attribute looks the same to the caller as a missing
  // one: a plain name gives file-not-found either way.
  if (!c.found) {
    EXPECT_EQ(err, pc::kErrFileNotFound);
    return;
  }
  ASSERT_EQ(err, 0);
  EXPECT_EQ(rec.name, c.name);
  EXPECT_EQ(rec.attr, c.attr);
}

// The rows fit one rule: each hidden, system or directory bit of the entry must also be in the
// search attribute, while its archive and read-only bits do not count. SYSTEM.SYS searched with
// the hidden bit alone still lacks the system bit, so it is refused. Extra bits in the search do
// no harm, as NORMAL.TXT with the directory bit shows.
INSTANTIATE_TEST_SUITE_P(
    Table, AttrRuleTest,
    ::testing::Values(
        // Normal and archive files are found with any attribute, 0 included.
        AttrCase{"NORMAL.TXT", kAttrArchive, true, kAttrArchive, false},
        AttrCase{"NORMAL.TXT", 0, true, kAttrArchive, false},
        AttrCase{"NORMAL.TXT", kAttrDirectory, true, kAttrArchive, false},
        // Read-only is no reason to hide a file.
        AttrCase{"RDONLY.TXT", kAttrArchive, true, kAttrArchive | kAttrReadOnly, false},
        // A dot name is hidden: found only with the hidden bit.
        AttrCase{".hidden", kAttrArchive, false, 0, false},
        AttrCase{".hidden", kAttrSystem | kAttrDirectory, false, 0, false},
        AttrCase{".hidden", kAttrHidden, true, kAttrHidden | kAttrArchive, false},
        // A directory needs the directory bit.
        AttrCase{"SUBDIR", kAttrArchive, false, 0, false},
        AttrCase{"SUBDIR", kAttrHidden | kAttrSystem, false, 0, false},
        AttrCase{"SUBDIR", kAttrDirectory, true, kAttrDirectory, false},
        // A hidden directory needs both bits.
        AttrCase{".hiddendir", kAttrDirectory, false, 0, false},
        AttrCase{".hiddendir", kAttrHidden, false, 0, false},
        AttrCase{".hiddendir", kAttrDirectory | kAttrHidden, true, kAttrDirectory | kAttrHidden, false},
        // Samba's attribute: 0x26 is hidden, system and archive: both bits needed.
        AttrCase{"SYSTEM.SYS", kAttrArchive, false, 0, true},
        AttrCase{"SYSTEM.SYS", kAttrHidden, false, 0, true},
        AttrCase{"SYSTEM.SYS", kAttrHidden | kAttrSystem, true, kAttrHidden | kAttrSystem | kAttrArchive, true},
        AttrCase{"SYSTEM.SYS", kAttrAnyFile, true, kAttrHidden | kAttrSystem | kAttrArchive, true},
        // A hidden SXDOOR file is not found by the drop-file search.
        AttrCase{"SXDOOR.1", kAttrArchive, false, 0, true},
        AttrCase{"SXDOOR.1", kAttrHidden, true, kAttrHidden | kAttrArchive, true}));

TEST_F(FindFirstTest, DosAttribForms) {
  std::string path = dir / "d/X";
  dostest::WriteFile(path, "");
  // This write only probes for support; the first row replaces its value.
  if (!SetDosAttrib(path, "0x20")) GTEST_SKIP() << "no user extended attributes here";
  struct Row {
    const char* what;
    // A std::string with its own length, because several values hold NULs: the row built with
    // length 4 keeps the NUL after "0x2".
    std::string value;
    uint8_t attr;
  };
  // Numbers in the binary records are little-endian. In the version 4 row, after the empty text
  // and a filler byte, 4 0 is the version, 4 0 0 0 the level, 0x11 the valid flags and 0x22 the
  // attribute, hidden plus archive. Flag bit 0x01 marks the attribute as valid: 0x11 has it, but
  // 0x10 does not, so there the text 0x21 counts instead of the record's 0x02. The version 1 row
  // has no flags, and its 0x06 is the attribute itself.
  for (const Row& r : std::vector<Row>{
           {"text", "0x22", kAttrHidden | kAttrArchive},
           {"text with its NUL", std::string("0x2\0", 4), kAttrHidden},
           {"upper-case digits; a volume bit is dropped", "0X2A", kAttrHidden | kAttrArchive},
           // Version 4 and 5 records as newer Samba writes them: an empty
           // text, version, level, valid flags 0x11, attribute, times.
           {"binary version 4", Bytes({0, 0, 4, 0, 4, 0, 0, 0, 0x11, 0, 0, 0, 0x22, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}),
            kAttrHidden | kAttrArchive},
           {"binary version 5", Bytes({0, 0, 5, 0, 5, 0, 0, 0, 0x11, 0, 0, 0, 0x27, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}),
            kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive},
           {"binary version 1: the attribute comes first",
            Bytes({0, 0, 1, 0, 1, 0, 0, 0, 0x06, 0, 0, 0, 0, 0, 0, 0}), kAttrHidden | kAttrSystem},
           // Older ones put the hex text in front; the binary part decides.
           {"binary after a hex text", Bytes({'0', 'x', '2', '0', 0, 0, 3, 0, 3, 0, 0, 0, 1, 0, 0, 0, 0x02, 0, 0, 0}),
            kAttrHidden},
           {"binary whose attribute is not marked valid: the text stands",
            Bytes({'0', 'x', '2', '1', 0, 0, 5, 0, 5, 0, 0, 0, 0x10, 0, 0, 0, 0x02, 0, 0, 0}),
            kAttrReadOnly | kAttrArchive},
           {"binary cut short: the text stands", Bytes({'0', 'x', '2', '1', 0, 0, 5, 0, 5}),
            kAttrReadOnly | kAttrArchive},
           {"text and NUL, nothing after", Bytes({'0', 'x', '2', '1', 0}), kAttrReadOnly | kAttrArchive},
           {"a directory bit on a file is not believed", "0x30", kAttrArchive},
           {"neither text nor a whole record: the host's attribute stands", Bytes({0, 0, 4, 0, 4}), kAttrArchive},
           {"a record of an unknown version likewise", Bytes({0, 0, 9, 0, 9, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}),
            kAttrArchive},
           {"garbage likewise", "zz", kAttrArchive}}) {
    SCOPED_TRACE(r.what);
    ASSERT_TRUE(SetDosAttrib(path, r.value));
    uint8_t attr = 0;
    struct stat st;
    // X has no leading dot, so a hidden bit in the result can only come from the stored value.
    // Where that value is unusable, the plain host file counts as archive.
    ASSERT_TRUE(pc::HostEntryAttr(path, "X", attr, st));
    EXPECT_EQ(attr, r.attr);
  }
}

TEST_F(FindFirstTest, WildcardsFindTheFirstMatchInNameOrder) {
  // The files are made out of name order, so an answer that followed creation order would be b.dat
  // and fail.
  dostest::WriteFile(dir / "d/b.dat", "");
  dostest::WriteFile(dir / "d/A.DAT", "");
  dostest::WriteFile(dir / "d/c.DAT", "");
  pc::SearchRec rec;
  ASSERT_EQ(pc::FindFirst("D:\\*.DAT", kAttrArchive, rec), 0);
  EXPECT_EQ(rec.name, "A.DAT");
  ASSERT_EQ(pc::FindFirst("D:\\?.dat", kAttrArchive, rec), 0);
  EXPECT_EQ(rec.name, "A.DAT");
  // The capital C in the pattern finds a lower-case host name, and the name comes back in the
  // host's spelling.
  ASSERT_EQ(pc::FindFirst("D:\\C*", kAttrArchive, rec), 0);
  EXPECT_EQ(rec.name, "c.DAT");
  // "*.*" with the archive attribute: the first file, never "." or a hidden one.
  ASSERT_EQ(pc::FindFirst("D:\\*.*", kAttrArchive, rec), 0);
  EXPECT_EQ(rec.name, "A.DAT");
  // With hidden and directory bits the dot names come first in order.
  ASSERT_EQ(pc::FindFirst("D:\\*.*", kAttrHidden | kAttrDirectory, rec), 0);
  // "." and ".." would sort before this name, so the result also shows that they are not returned.
  // Of the two dot names .hidden is first, being a prefix of .hiddendir.
  EXPECT_EQ(rec.name, ".hidden");
}

// A plain name: of its cases on the host the first in order that the
// search's attribute takes, whatever the case of the pattern.
TEST_F(FindFirstTest, APlainNameFindsTheFirstOfItsCasesTheSearchTakes) {
  dostest::WriteFile(dir / "d/node.1", "");
  dostest::WriteFile(dir / "d/Node.1", "");
  dostest::WriteFile(dir / "d/only.lower", "");
  pc::SearchRec rec;
  struct Row {
    const char* pattern;
    uint8_t search;
    const char* name;
  };
  // The second pattern spells node.1 exactly, yet Node.1 is expected: a search goes by byte order,
  // where 'N' (0x4E) precedes 'n' (0x6E). MapDosPath differs here, since it prefers the exact
  // spelling.
  std::vector<Row> rows = {{"D:\\NODE.1", kAttrArchive, "Node.1"},
                           {"D:\\node.1", kAttrArchive, "Node.1"},
                           {"D:\\ONLY.LOWER", kAttrArchive, "only.lower"}};
  // NODE.1 sorts before Node.1, because 'O' precedes 'o'. Once hidden, it must be passed over by
  // the archive searches and found only by the row that adds the hidden bit.
  dostest::WriteFile(dir / "d/NODE.1", "");
  if (SetDosAttrib(dir / "d/NODE.1", "0x22")) {
    rows.push_back({"D:\\NODE.1", kAttrArchive | kAttrHidden, "NODE.1"});
  } else {
    // Left in place without its hidden bit, this file would be the first match for both NODE.1
    // rows above.
    std::remove((dir / "d/NODE.1").c_str());  // no attributes on this file system: no hidden capitals
  }
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.pattern) + " with attr " + std::to_string(r.search));
    ASSERT_EQ(pc::FindFirst(r.pattern, r.search, rec), 0);
    EXPECT_EQ(rec.name, r.name);
  }
}

TEST_F(FindFirstTest, SizeAndNameOfTheHostEntry) {
  pc::SearchRec rec;
  ASSERT_EQ(pc::FindFirst("D:\\normal.txt", kAttrArchive, rec), 0);
  EXPECT_EQ(rec.name, "NORMAL.TXT");
  EXPECT_EQ(rec.size, 5);
  ASSERT_EQ(pc::FindFirst("D:\\SUBDIR", kAttrDirectory, rec), 0);
  // A directory reports size 0, whatever size the host gives for it.
  EXPECT_EQ(rec.size, 0);
}

TEST_F(FindFirstTest, Errors) {
  struct Row {
    const char* pattern;
    uint16_t error;
  };
  // The kind of pattern decides the error. With no match, a plain name gives file-not-found, but
  // one with * or ? gives no-more-files. A missing directory, a file used as a directory or an
  // unknown drive gives path-not-found before any name is compared. The bare root has no name to
  // search for and counts as file-not-found.
  for (const Row& r : std::vector<Row>{{"D:\\NOSUCH.TXT", pc::kErrFileNotFound},
                                       {"D:\\*.XYZ", pc::kErrNoMoreFiles},
                                       {"D:\\N?NE", pc::kErrNoMoreFiles},
                                       {"D:\\NODIR\\*.*", pc::kErrPathNotFound},
                                       {"D:\\NODIR\\X", pc::kErrPathNotFound},
                                       {"D:\\NORMAL.TXT\\X", pc::kErrPathNotFound},
                                       {"Q:\\X", pc::kErrPathNotFound},
                                       {"D:\\", pc::kErrFileNotFound}}) {
    SCOPED_TRACE(r.pattern);
    pc::SearchRec rec;
    // A failed search must clear the record, so a caller cannot mistake an earlier result for a
    // new one.
    rec.name = "stale";
    EXPECT_EQ(pc::FindFirst(r.pattern, kAttrAnyFile, rec), r.error);
    EXPECT_EQ(rec.name, "");
  }
}

TEST_F(FindFirstTest, RelativePatternsAndTheDriveAlone) {
  dostest::WriteFile(dir / "work/LOCAL.INI", "");
  dostest::WriteFile(dir / "d/SUBDIR/IN.SUB", "");
  pc::SearchRec rec;
  // With neither drive nor separator the pattern is looked up in the working directory, here the
  // host's work.
  ASSERT_EQ(pc::FindFirst("local.ini", kAttrArchive, rec), 0);
  EXPECT_EQ(rec.name, "LOCAL.INI");
  // A drive without a separator starts at that drive's root.
  ASSERT_EQ(pc::FindFirst("D:NORMAL.*", kAttrArchive, rec), 0);
  EXPECT_EQ(rec.name, "NORMAL.TXT");
  ASSERT_EQ(pc::FindFirst("D:/subdir/*.SUB", kAttrArchive, rec), 0);
  EXPECT_EQ(rec.name, "IN.SUB");
}

TEST_F(FindFirstTest, TimeIsTheModificationTimeInLocalTimePacked) {
  std::tm tm{};
  tm.tm_year = 1996 - 1900;
  tm.tm_mon = 11;
  tm.tm_mday = 21;
  tm.tm_hour = 1;
  tm.tm_min = 47;
  tm.tm_sec = 33;
  // With -1 mktime works out itself whether daylight time applies, so converting back to local
  // time gives 01:47:33 in the zone the test runs in.
  tm.tm_isdst = -1;
  std::time_t t = mktime(&tm);
  // utimensat takes the access time first and the modification time second; the search reports the
  // second.
  timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir / "d/NORMAL.TXT").c_str(), times, 0), 0);
  pc::SearchRec rec;
  ASSERT_EQ(pc::FindFirst("D:\\NORMAL.TXT", kAttrArchive, rec), 0);
  // 1996-12-21: (16 << 9) | (12 << 5) | 21; 01:47:33: (1 << 11) | (47 << 5) | 16.
  EXPECT_EQ(rec.time >> 16, 0x2195u);
  // Seconds are stored in units of two, so 33 becomes 16 and the odd second is lost.
  EXPECT_EQ(rec.time & 0xFFFF, 0x0DF0u);
}

struct PackCase {
  const char* what;
  pc::DateTime t;
  uint32_t packed;
};
// Prints the description alone, as the packed value already shows in a failed comparison.
void PrintTo(const PackCase& c, std::ostream* os) { *os << c.what; }
class PackTest : public ::testing::TestWithParam<PackCase> {};
TEST_P(PackTest, Packs) { EXPECT_EQ(pc::PackDosTime(GetParam().t), GetParam().packed); }

// Takes plain ints and narrows them without a check, so rows must stay within the field types; a
// year such as 2200 still fits 16 bits.
pc::DateTime At(int y, int mo, int d, int h, int mi, int s) {
  pc::DateTime t;
  t.year = static_cast<uint16_t>(y);
  t.month = static_cast<uint8_t>(mo);
  t.day = static_cast<uint8_t>(d);
  t.hour = static_cast<uint8_t>(h);
  t.minute = static_cast<uint8_t>(mi);
  t.second = static_cast<uint8_t>(s);
  return t;
}

// The date fills the upper 16 bits and the time the lower. For 1999-12-31 23:59:59 the date is (19
// << 9) | (12 << 5) | 31 = 0x279F and the time (23 << 11) | (59 << 5) | 29 = 0xBF7D. The year has
// seven bits, 0 to 127, so 2107 is the last that fits. Moments outside the range are clamped
// whole: the 10:00 of the 1970 row is dropped with its date.
INSTANTIATE_TEST_SUITE_P(
    Table, PackTest,
    ::testing::Values(
        PackCase{"the first DOS moment", At(1980, 1, 1, 0, 0, 0), 0x00210000},
        PackCase{"seconds are halved, an odd one rounds down", At(1996, 12, 21, 1, 47, 59), 0x21950DFD},
        PackCase{"the last second of 1999", At(1999, 12, 31, 23, 59, 59), 0x279FBF7D},
        PackCase{"2000-01-01: year 20", At(2000, 1, 1, 0, 0, 0), 0x28210000},
        PackCase{"a leap day", At(2024, 2, 29, 12, 30, 0), 0x585D63C0},
        PackCase{"before 1980 is 1980-01-01", At(1970, 6, 1, 10, 0, 0), 0x00210000},
        PackCase{"the last DOS year", At(2107, 12, 31, 23, 59, 58), 0xFF9FBF7D},
        PackCase{"after 2107 is its last moment", At(2200, 1, 1, 0, 0, 0), 0xFF9FBF7D}));

TEST(DosNameMatches, Wildcards) {
  struct Row {
    const char* pattern;
    const char* name;
    bool match;
  };
  // Case is ignored, ? takes exactly one character, and * takes any number, none included, and
  // runs across dots. A final ".*" also accepts a name without an extension, so "NAME.*" finds
  // NAME but not NAMES. The last row has a byte above 127, which must still match itself.
  for (const Row& r : std::vector<Row>{{"*.*", "README", true},
                                       {"*.*", "A.B.C", true},
                                       {"*.DAT", "bbs1.dat", true},
                                       {"*.DAT", "BBS1.DATA", false},
                                       {"BBS?.DAT", "BBS1.DAT", true},
                                       {"BBS?.DAT", "BBS12.DAT", false},
                                       {"BBS*.DAT", "BBS.DAT", true},
                                       {"SXDOOR.1", "sxdoor.1", true},
                                       {"SXDOOR.1", "SXDOOR.10", false},
                                       {"NAME.*", "NAME", true},
                                       {"NAME.*", "NAMES", false},
                                       {"*", "ANY.EXT", true},
                                       {"A*B*C", "AxxBxxBxxC", true},
                                       {"A*B*C", "AxxBxxBxxD", false},
                                       {"?", "", false},
                                       {"\xC4*", "\xC4Z", true}}) {
    SCOPED_TRACE(std::string(r.pattern) + " / " + r.name);
    EXPECT_EQ(pc::DosNameMatches(r.pattern, r.name), r.match);
  }
}

}  // namespace
