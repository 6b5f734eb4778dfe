// FileExists and FileFound on a temporary BBS tree.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "kit/util/helpers.h"
#include "pc/dos.h"
#include "tests/fixtures/bbs.h"

namespace {

class FileHelpers : public testing::Test {
 protected:
  void SetUp() override {
    bbs_.WriteFile("C:\\TAVROX\\DATA\\LASTCALL.DAT", "x");
    bbs_.WriteFile("C:\\TAVROX\\DATA\\EMPTY.DAT", "");
    bbs_.WriteFile("C:\\TAVROX\\DATA\\SUB\\INNER.TXT", "y");
  }

  fixtures::TempBbs bbs_;
  pc::Machine machine_{bbs_.MachineConfig()};
};

TEST_F(FileHelpers, Exists) {
  struct Row {
    const char* path;
    bool want;
  } rows[] = {
      {"C:\\TAVROX\\DATA\\LASTCALL.DAT", true},
      {"c:\\tavrox\\data\\lastcall.dat", true},  // DOS names ignore case
      {"C:\\TAVROX\\DATA\\EMPTY.DAT", true},     // opening is enough, there is nothing to read
      {"C:\\TAVROX\\DATA\\MISSING.DAT", false},
      {"C:\\TAVROX\\NODIR\\LASTCALL.DAT", false},
      {"C:\\TAVROX\\DATA\\SUB", false},          // a directory is no file
      {"C:\\TAVROX\\DATA\\*.DAT", false},        // no wildcards when opening
      {"Q:\\LASTCALL.DAT", false},               // an unmapped drive
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(FileExists(Str(r.path)), r.want);
  }
}

TEST_F(FileHelpers, ExistsLeavesNoFileOpen) {
  // A test that left its handle open would run out of handles long before this.
  for (int i = 0; i < 5000; ++i) ASSERT_TRUE(FileExists(Str("C:\\TAVROX\\DATA\\LASTCALL.DAT"))) << i;
  // And the next checked operation sees no stale error.
  pc::RecordFile f;
  EXPECT_EQ(pc::Reset(f, "C:\\TAVROX\\DATA\\LASTCALL.DAT", 1), 0);
  EXPECT_EQ(pc::Close(f), 0);
}

TEST_F(FileHelpers, ExistsWithoutReadPermission) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
  std::string host = bbs_.HostPath("C:\\TAVROX\\DATA\\LASTCALL.DAT").string();
  ASSERT_EQ(chmod(host.c_str(), 0), 0);
  EXPECT_FALSE(FileExists(Str("C:\\TAVROX\\DATA\\LASTCALL.DAT")));
}

TEST_F(FileHelpers, Found) {
  struct Row {
    const char* pattern;
    bool want;
  } rows[] = {
      {"C:\\TAVROX\\DATA\\LASTCALL.DAT", true},
      {"C:\\TAVROX\\DATA\\*.DAT", true},
      {"C:\\TAVROX\\DATA\\LAST????.DAT", true},
      {"C:\\TAVROX\\DATA\\*.PCB", false},
      {"C:\\TAVROX\\DATA\\SUB", false},  // directories are not searched for
      {"C:\\TAVROX\\NODIR\\*.*", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.pattern);
    EXPECT_EQ(FileFound(Str(r.pattern)), r.want);
  }
}

TEST_F(FileHelpers, FoundPassesHiddenFilesBy) {
  bbs_.WriteFile("C:\\TAVROX\\DATA\\SECRET.DAT", "z");
  if (!bbs_.SetHidden("C:\\TAVROX\\DATA\\SECRET.DAT")) GTEST_SKIP() << "no user extended attributes here";
  EXPECT_FALSE(FileFound(Str("C:\\TAVROX\\DATA\\SECRET.DAT")));
  EXPECT_TRUE(FileExists(Str("C:\\TAVROX\\DATA\\SECRET.DAT")));  // opening does not care
  ASSERT_TRUE(bbs_.SetHidden("C:\\TAVROX\\DATA\\SECRET.DAT", false));
  EXPECT_TRUE(FileFound(Str("C:\\TAVROX\\DATA\\SECRET.DAT")));
}

}  // namespace
