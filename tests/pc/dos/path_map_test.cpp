/*
 * Checks how a DOS path, a drive table and a working directory become a host path. The first tests
 * call pc::MapDosPath directly with a table of their own, so no pc::Machine is needed; later ones
 * build a machine and go through pc::MapPath, which takes the table from it. The cache tests at
 * the end rename and create host entries between DOS calls, so the order of their steps is part of
 * what they check. Upper-case DOS names are set against mixed-case host names throughout, and the
 * tests need a host file system that tells case apart.
 */
#include <unistd.h>

#include <filesystem>

#include "pc/dos.h"
#include "pc/path_map.h"
#include "tests/pc/dos/dos_support.h"

namespace {

using dostest::DosTest;
using dostest::TempDir;

// The host side is relative because the temporary directory does not exist yet when the table is
// built. An empty host means the temporary directory itself, which is not the same as nullptr.
struct MapCase {
  const char* what;
  const char* dos;
  const char* host;  // relative to the temporary directory; nullptr: not mapped
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of MapCase;
// failures then show the case's description instead of raw bytes.
void PrintTo(const MapCase& c, std::ostream* os) { *os << c.what << ": " << c.dos; }

// The tree: BBS/DATA/LASTCALL.DAT, Mixed/file.txt, work/, and drive E's
// directory "e".
class PathMapTest : public ::testing::TestWithParam<MapCase> {
 protected:
  // Runs once before the first case. Sharing one tree is sound because the cases map names without
  // creating or renaming anything.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    dostest::MakeDir(*dir_ / "BBS/DATA");
    dostest::WriteFile(*dir_ / "BBS/DATA/LASTCALL.DAT", "");
    dostest::MakeDir(*dir_ / "Mixed");
    dostest::WriteFile(*dir_ / "Mixed/file.txt", "");
    dostest::MakeDir(*dir_ / "work");
    dostest::MakeDir(*dir_ / "e/sub");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // A pointer, so that the directory is made in SetUpTestSuite and not during static
  // initialisation.
  static TempDir* dir_;
};
TempDir* PathMapTest::dir_ = nullptr;

TEST_P(PathMapTest, Maps) {
  const MapCase& c = GetParam();
  // Drive E lies inside drive C's tree and ends in a slash on purpose: E:\SUB must give e/sub, and
  // a doubled slash would fail the text comparison below.
  std::map<char, std::string> drives = {{'C', dir_->path()}, {'E', *dir_ / "e/"}};
  std::string host;
  bool ok = pc::MapDosPath(c.dos, drives, *dir_ / "work", host);
  // For a refused path the content of host is not checked, just printed if the mapping succeeds
  // after all.
  if (!c.host) {
    EXPECT_FALSE(ok) << host;
    return;
  }
  ASSERT_TRUE(ok);
  std::string want = dir_->path();
  // A drive's root is expected without a trailing slash, so the separator is added just when
  // something follows it.
  if (*c.host) want += std::string("/") + c.host;
  EXPECT_EQ(host, want);
}

// The working directory is work on drive C. From there ..\BBS\..\..\..\Mixed goes up to the root,
// into BBS, back to the root, stays there for the two extra steps and ends at Mixed. C:BBS starts
// at the drive's root, not in work.
INSTANTIATE_TEST_SUITE_P(
    Table, PathMapTest,
    ::testing::Values(
        MapCase{"backslashes under drive C", "C:\\BBS\\DATA\\LASTCALL.DAT", "BBS/DATA/LASTCALL.DAT"},
        MapCase{"forward slashes separate too", "C:/BBS/DATA/LASTCALL.DAT", "BBS/DATA/LASTCALL.DAT"},
        MapCase{"mixed separators and a doubled one", "C:\\BBS//DATA\\LASTCALL.DAT", "BBS/DATA/LASTCALL.DAT"},
        MapCase{"lower-case drive letter", "c:\\BBS\\DATA", "BBS/DATA"},
        MapCase{"each component found whatever its case", "C:\\bbs\\data\\lastcall.dat", "BBS/DATA/LASTCALL.DAT"},
        MapCase{"an upper-case name finds a mixed-case host entry", "C:\\MIXED\\FILE.TXT", "Mixed/file.txt"},
        MapCase{"a missing last component keeps its spelling", "C:\\bbs\\data\\NewFile.Txt", "BBS/DATA/NewFile.Txt"},
        MapCase{"after a missing directory nothing is looked up", "C:\\bbs\\Nope\\mixed", "BBS/Nope/mixed"},
        MapCase{"a leading separator is the root of drive C", "\\BBS\\DATA", "BBS/DATA"},
        MapCase{"a leading slash likewise", "/bbs", "BBS"},
        MapCase{"no drive and no separator: the working directory", "NODE.1", "work/NODE.1"},
        MapCase{"relative names climb with ..", "..\\bbs\\DATA", "BBS/DATA"},
        MapCase{"relative names stop at the root of the working directory's drive", "..\\..\\..\\..\\BBS",
                "BBS"},
        MapCase{"and stay there after a name", "..\\BBS\\..\\..\\..\\Mixed", "Mixed"},
        MapCase{". is skipped", "C:\\.\\BBS\\.\\DATA", "BBS/DATA"},
        MapCase{".. goes up one directory", "C:\\BBS\\DATA\\..\\..\\Mixed", "Mixed"},
        MapCase{".. never leaves a drive's root", "C:\\..\\..\\BBS", "BBS"},
        MapCase{"the drive alone is its root", "C:", ""},
        MapCase{"the drive root with a separator", "C:\\", ""},
        MapCase{"a drive without a separator starts at its root", "C:BBS", "BBS"},
        MapCase{"a trailing separator is dropped", "C:\\BBS\\", "BBS"},
        MapCase{"another letter goes through the table (trailing slash in the table)", "E:\\SUB", "e/sub"},
        MapCase{"an unmapped drive is not mapped", "F:\\BBS", nullptr}));

// ".." from a working directory climbs to the root of the drive it is on,
// the deepest drive that holds it, never above. The tree: top/c is drive C,
// top/c/d drive D, top/c/d/door and top/lone (on no drive) working directories.
TEST(PathMap, DotDotFromTheWorkingDirectoryStopsAtItsDrivesRoot) {
  TempDir top;
  for (const char* d : {"c/d/door", "lone"}) dostest::MakeDir(top / d);
  const std::string t = top.path();
  // Drive D also named through a link to it: getcwd gives the resolved name.
  std::filesystem::create_directory_symlink(top / "c/d", top / "dlink");
  // Resolves every link on the way, including any in the temporary path itself, so the result can
  // differ from t even before c/d.
  const std::string realD = std::filesystem::canonical(top / "c/d");
  struct Row {
    const char* what;
    std::map<char, std::string> drives;
    std::string workDir;
    const char* dos;
    std::string want;
  };
  // With drive C alone, four steps up from c/d/door pass d and reach c, where the rest are held,
  // giving c/X. In the link row the working directory shares no text with dlink, so drive D is
  // recognised by where the link leads, and the resolved name is expected back. The host-root row
  // relies on /tmp existing, since TMP takes its lower case from there.
  const Row rows[] = {
      {"drive C only", {{'C', t + "/c"}}, t + "/c/d/door", "..\\..\\..\\..\\X", t + "/c/X"},
      {"the deeper drive D holds it", {{'C', t + "/c"}, {'D', t + "/c/d/"}}, t + "/c/d/door", "..\\..\\..\\X",
       t + "/c/d/X"},
      {"drive D named through a link", {{'C', t + "/lone"}, {'D', t + "/dlink"}}, realD + "/door",
       "..\\..\\..\\X", realD + "/X"},
      {"on no drive: the working directory is the floor", {{'C', t + "/c"}}, t + "/lone", "..\\..\\X",
       t + "/lone/X"},
      {"no drive at all", {}, t + "/lone", "..\\X", t + "/lone/X"},
      {"drive C is the host's root", {{'C', "/"}}, t + "/lone", "..\\..\\..\\..\\..\\..\\..\\..\\TMP",
       "/tmp"},
      {"a drive's own root cannot be left either", {{'C', t + "/c"}}, t + "/c/d/door", "C:..\\..\\X", t + "/c/X"},
  };
  for (const Row& r : rows) {
    // Names the row in any failure, as all rows report from the same two lines below.
    SCOPED_TRACE(r.what);
    std::string host;
    ASSERT_TRUE(pc::MapDosPath(r.dos, r.drives, r.workDir, host));
    EXPECT_EQ(host, r.want);
  }
}

TEST(PathMap, NulInsideTheName) {
  TempDir dir;
  std::string host;
  // The length 6 counts C, colon, backslash, A, NUL and B. Without it the view would end at the
  // NUL and the test would pass the valid name C:\A.
  EXPECT_FALSE(pc::MapDosPath(std::string_view("C:\\A\0B", 6), {{'C', dir.path()}}, dir.path(), host));
}

TEST(PathMap, LeadingSeparatorFailsWithoutDriveC) {
  std::string host;
  // A leading separator means drive C even when the working directory is on another drive, so D
  // does not stand in for it.
  EXPECT_FALSE(pc::MapDosPath("\\BBS", {{'D', "/tmp"}}, "/tmp", host));
}

TEST(PathMap, OfSeveralCaseVariantsTheFirstInByteOrderIsTaken) {
  TempDir dir;
  dostest::WriteFile(dir / "node.1", "");
  // Upper-case N (0x4E) sorts before lower-case n (0x6E), so Node.1 comes first although it is
  // written second. NODE.1 matches neither file exactly.
  dostest::WriteFile(dir / "Node.1", "");
  std::string host;
  ASSERT_TRUE(pc::MapDosPath("C:\\NODE.1", {{'C', dir.path()}}, "", host));
  EXPECT_EQ(host, dir / "Node.1");
  // The exact spelling wins over any other.
  ASSERT_TRUE(pc::MapDosPath("C:\\node.1", {{'C', dir.path()}}, "", host));
  EXPECT_EQ(host, dir / "node.1");
}

TEST(PathMap, EmptyWorkDirIsTheProcessDirectory) {
  TempDir dir;
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  // The current directory belongs to the whole process, so it is put back before ok is asserted; a
  // failed mapping then does not leave later tests in the temporary directory.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  std::string host;
  bool ok = pc::MapDosPath("FILE", {}, "", host);
  // Taken while still inside the directory, and used instead of dir.path() because the system
  // reports the resolved name if the temporary path runs through a link.
  std::string cwd = std::filesystem::current_path().string();
  ASSERT_EQ(chdir(old), 0);
  ASSERT_TRUE(ok);
  EXPECT_EQ(host, cwd + "/FILE");
}

TEST(PathMap, MapPathUsesTheMachinesTable) {
  TempDir dir;
  dostest::MakeDir(dir / "Door");
  pc::MachineConfig config;
  config.drives = {{'C', dir.path()}};
  config.workDir = dir / "Door";
  // Not named again, but it must stay alive: pc::MapPath takes no machine and uses the table and
  // working directory of this one.
  pc::Machine m(std::move(config));
  std::string host;
  // The leading separator goes to drive C's root, where DOOR finds Door; X does not exist and
  // keeps its spelling. Y below has no separator and starts in workDir.
  ASSERT_TRUE(pc::MapPath("\\DOOR\\X", host));
  EXPECT_EQ(host, dir / "Door/X");
  ASSERT_TRUE(pc::MapPath("Y", host));
  EXPECT_EQ(host, dir / "Door/Y");
  EXPECT_FALSE(pc::MapPath("D:\\X", host));
}

TEST(PathMap, DefaultDriveCIsTheHostRoot) {
  pc::Machine m;
  std::string host;
  // Needs /tmp on the host: its lower-case spelling is found there, while a missing name would
  // have stayed TMP.
  ASSERT_TRUE(pc::MapPath("C:\\TMP", host));
  EXPECT_EQ(host, "/tmp");
  EXPECT_FALSE(pc::MapPath("D:\\", host));
}

// The run's cache of directories: what another process does on the host
// between two DOS calls is seen as an uncached lookup would see it.
class PathCacheTest : public DosTest {
 protected:
  void SetUp() override {
    DosTest::SetUp();
    dostest::MakeDir(dir / "Data");
    dostest::WriteFile(dir / "Data/one.dat", "1");
  }
  // Folds result and error into one string for easy comparison: the first line, or "error 2" for a
  // missing file and "error 3" for a missing directory. After a failed open there is nothing to
  // close.
  std::string Read(const char* dosPath) {
    pc::TextFile f;
    std::string line;
    uint16_t err = pc::ResetText(f, dosPath);
    if (err) return "error " + std::to_string(err);
    pc::ReadLine(f, line);
    pc::CloseText(f);
    return line;
  }
};

TEST_F(PathCacheTest, OnlyDirectoriesAreRemembered) {
  pc::PathCache cache;
  pc::MapOptions o;
  o.cache = &cache;
  std::map<char, std::string> drives = {{'C', dir.path()}};
  std::string host;
  ASSERT_TRUE(pc::MapDosPath("C:\\DATA\\ONE.DAT", drives, "", host, o));
  EXPECT_EQ(host, dir / "Data/one.dat");
  EXPECT_FALSE(o.usedCache);
  // Data is the single entry; the file resolved along with it is not stored, which is why its
  // rename below is noticed.
  EXPECT_EQ(cache.Size(), 1u);
  // A file of another case made since is found, the directory is not looked for again.
  std::filesystem::rename(dir / "Data/one.dat", dir / "Data/ONE.DAT");
  ASSERT_TRUE(pc::MapDosPath("C:\\DATA\\ONE.DAT", drives, "", host, o));
  EXPECT_EQ(host, dir / "Data/ONE.DAT");
  EXPECT_TRUE(o.usedCache);
  // Names the parent, so what is forgotten is the entry for Data inside it.
  cache.ForgetIn(dir.path());
  EXPECT_EQ(cache.Size(), 0u);
}

TEST_F(PathCacheTest, HostChangesBetweenCallsAreSeen) {
  ASSERT_EQ(Read("C:\\DATA\\ONE.DAT"), "1");
  EXPECT_EQ(Read("C:\\DATA\\TWO.DAT"), "error 2");
  // A file made by another process after a miss.
  dostest::WriteFile(dir / "Data/two.dat", "2");
  EXPECT_EQ(Read("C:\\DATA\\TWO.DAT"), "2");
  // The remembered directory renamed to another case (once before a search,
  // once before an open), then removed, then back.
  pc::SearchRec rec;
  std::filesystem::rename(dir / "Data", dir / "DATA");
  EXPECT_EQ(pc::FindFirst("C:\\DATA\\*.DAT", pc::kAttrArchive, rec), 0);
  std::filesystem::rename(dir / "DATA", dir / "dAtA");
  EXPECT_EQ(Read("C:\\DATA\\ONE.DAT"), "1");
  std::filesystem::rename(dir / "dAtA", dir / "Gone");
  // Error 3, not 2: the directory itself is gone, and a stale entry must not make this look like a
  // missing file.
  EXPECT_EQ(Read("C:\\DATA\\ONE.DAT"), "error 3");
  EXPECT_EQ(pc::FindFirst("C:\\DATA\\*.DAT", pc::kAttrArchive, rec), pc::kErrPathNotFound);
  std::filesystem::rename(dir / "Gone", dir / "daTA");
  EXPECT_EQ(Read("C:\\DATA\\TWO.DAT"), "2");
}

TEST_F(PathCacheTest, AFileIsMadeInTheDirectoryAsItIsNow) {
  ASSERT_EQ(Read("C:\\DATA\\ONE.DAT"), "1");
  std::filesystem::rename(dir / "Data", dir / "DATA");
  pc::TextFile f;
  ASSERT_EQ(pc::RewriteText(f, "C:\\DATA\\NEW.TXT"), 0);
  ASSERT_EQ(pc::CloseText(f), 0);
  EXPECT_TRUE(dostest::Exists(dir / "DATA/NEW.TXT"));
  // The old spelling must not come back as a second directory beside DATA.
  EXPECT_FALSE(dostest::Exists(dir / "Data"));
  // A second case of an existing name is never made.
  ASSERT_EQ(pc::RewriteText(f, "C:\\DATA\\one.DAT"), 0);
  ASSERT_EQ(pc::CloseText(f), 0);
  EXPECT_FALSE(dostest::Exists(dir / "DATA/one.DAT"));
  // The rewrite went to the existing file and emptied it; the "1" from SetUp would still be here
  // had another file been made.
  EXPECT_EQ(dostest::ReadFile(dir / "DATA/one.dat"), "");
}

}  // namespace
