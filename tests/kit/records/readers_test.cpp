// ReadNodeConfig and ReadDropFile: missing files, short files, and the rule
// that picks between TAVDOOR and SXDOOR.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "kit/records/records.h"
#include "kit/session/startup.h"
#include "pc/dos.h"
#include "tests/fixtures/bbs.h"

namespace {

// Fixture that calls the two readers directly, without DoorInit, so SetUp puts in place by hand
// the globals they work on. Node 3 is used throughout: in NodeNumber, in the machine's parameter
// and in the file names below.
class Readers : public testing::Test {
 protected:
  void SetUp() override {
    // The reset has to come first, or it would undo the values set here. SessionState points into
    // the fixture, which lets a test inspect or preset DropStamp through state_.
    KitResetGlobals();
    SessionState = &state_;
    NodeNumber = 3;
    NodeConfig = bbs_.Config();
  }
  void TearDown() override { KitResetGlobals(); }

  std::string ConfigPath() const { return bbs_.layout.home + "\\CONFIG.3"; }
  std::string TavDoor() const { return bbs_.layout.dataDir + "\\TAVDOOR.3"; }
  std::string SxDoor() const { return bbs_.layout.dataDir + "\\SXDOOR.3"; }

  // The program end a reader caused, or nothing.
  template <typename F>
  std::optional<pc::ProgramEnd> EndOf(F f) {
    // Only pc::ProgramEnd is caught; any other exception goes on to the test framework. An empty
    // result means that f returned normally.
    try {
      f();
    } catch (const pc::ProgramEnd& e) {
      return e;
    }
    return std::nullopt;
  }

  // Sets a file's modification time (local time), which the directory
  // search reports as its packed DOS date and time.
  void Touch(const std::string& dosPath, int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A negative tm_isdst lets mktime work out whether summer time applies on that date. With a
    // fixed 0, a summer date could come out an hour off.
    tm.tm_isdst = -1;
    timespec times[2] = {{std::mktime(&tm), 0}, {std::mktime(&tm), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, bbs_.HostPath(dosPath).c_str(), times, 0), 0);
  }

  // Compares raw bytes, so a leftover byte behind a short text counts as well, which comparing the
  // texts would not show.
  static bool IsZero(const UserSessionRecord& u) {
    static const UserSessionRecord zero{};
    return std::memcmp(&u, &zero, sizeof u) == 0;
  }

  // The order of these members matters: machine_ is built from bbs_, so bbs_ must be declared
  // before it, and it is then also destroyed after it.
  fixtures::TempBbs bbs_;
  pc::Machine machine_{bbs_.MachineConfig({"3"})};
  SessionStateRecord state_{};
};

TEST_F(Readers, ConfigRead) {
  NodeConfigRecord c = bbs_.Config();
  c.BoardName = "Harbour";
  c.ComSpeed = 38400;
  bbs_.WriteConfig(3, c);
  // SetUp already filled NodeConfig from the same board, so without this clearing the DataDir
  // check would pass even if nothing had been read.
  NodeConfig = NodeConfigRecord{};
  ReadNodeConfig(ConfigPath());
  EXPECT_EQ(NodeConfig.BoardName, "Harbour");
  EXPECT_EQ(NodeConfig.ComSpeed.Get(), 38400);
  EXPECT_EQ(NodeConfig.DataDir, std::string_view(bbs_.layout.dataDir));
}

// A configuration that cannot be opened is passed over silently: no program end, and the record
// keeps what it held, here zeros. A file that opens but is too short is treated differently, as
// the table of short files shows.
TEST_F(Readers, ConfigThatCannotBeOpenedLeavesTheRecordZero) {
  NodeConfig = NodeConfigRecord{};
  EXPECT_FALSE(EndOf([&] { ReadNodeConfig(ConfigPath()); }));
  static const NodeConfigRecord zero{};
  EXPECT_EQ(std::memcmp(&NodeConfig, &zero, sizeof zero), 0);
}

TEST_F(Readers, ConfigLongerThanOneRecordGivesTheFirst) {
  NodeConfigRecord c{};
  c.BoardName = "First";
  bbs_.WriteFile(ConfigPath(), fixtures::Bytes(c) + std::string(500, '\xff'));
  ReadNodeConfig(ConfigPath());
  EXPECT_EQ(NodeConfig.BoardName, "First");
}

// Once a file opens, it must hold a whole record; one byte less, or none at all, ends the program
// with run-time error 100, the Pascal code for reading past the end of a file.
TEST_F(Readers, ShortFilesAreRunTimeError100) {
  struct Row {
    const char* what;
    std::string path;
    std::size_t bytes;
    bool sxDoor;
  } rows[] = {
      {"configuration one byte short", ConfigPath(), sizeof(NodeConfigRecord) - 1, false},
      {"empty configuration", ConfigPath(), 0, false},
      {"drop file one byte short", TavDoor(), sizeof(UserSessionRecord) - 1, false},
      {"empty drop file", TavDoor(), 0, false},
      {"second drop file one byte short", SxDoor(), sizeof(UserSessionRecord) - 1, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Each row must see only its own file. A short TAVDOOR left over from the fourth row could
    // raise error 100 by itself in the fifth and hide whether SXDOOR was checked.
    bbs_.Remove(ConfigPath());
    bbs_.Remove(TavDoor());
    bbs_.Remove(SxDoor());
    // Rows that read the configuration may leave filler in NodeConfig, and ReadDropFile needs a
    // valid DataDir, so the record is rebuilt each time.
    NodeConfig = bbs_.Config();
    NodeConfig.ReadSxDoor = r.sxDoor;
    bbs_.WriteFile(r.path, std::string(r.bytes, 'x'));
    std::optional<pc::ProgramEnd> end = EndOf([&] {
      if (r.path == ConfigPath())
        ReadNodeConfig(ConfigPath());
      else
        ReadDropFile();
    });
    // Has to be an ASSERT, because the next lines dereference the optional.
    ASSERT_TRUE(end);
    EXPECT_EQ(end->code, 100);
    EXPECT_TRUE(end->runError);
  }
}

TEST_F(Readers, NoDropFileLeavesTheSessionZero) {
  NodeConfig.ReadSxDoor = 1;
  EXPECT_FALSE(EndOf([] { ReadDropFile(); }));
  EXPECT_TRUE(IsZero(UserSession));
  EXPECT_EQ(state_.DropStamp.Get(), 0);
}

// The file for node 7 is a decoy: a reader that kept only the last digit of 107 would return
// "Seven". The machine was started with "3", so the number comes from the NodeNumber global.
TEST_F(Readers, DropFileUsesTheNodeNumberInDecimal) {
  NodeNumber = 107;
  bbs_.WriteFile(bbs_.layout.dataDir + "\\TAVDOOR.107", fixtures::Bytes(fixtures::Caller(107, "Hundred Seven")));
  bbs_.WriteDropFile(7, fixtures::Caller(7, "Seven"));
  ReadDropFile();
  EXPECT_EQ(UserSession.UserName, "Hundred Seven");
}

// Which record ends up in UserSession, for the combinations that matter.
TEST_F(Readers, WhichDropFileWins) {
  struct Row {
    const char* what;
    bool readSxDoor;
    bool tavDoor;
    bool sxDoor;
    const char* want;  // UserName, "" for none
  } rows[] = {
      {"second drop file off: TAVDOOR even with SXDOOR there", false, true, true, "Tav"},
      {"off, only SXDOOR: nothing", false, false, true, ""},
      {"on, both: SXDOOR replaces TAVDOOR", true, true, true, "Sx"},
      {"on, TAVDOOR absent: SXDOOR", true, false, true, "Sx"},
      {"on, SXDOOR absent: TAVDOOR", true, true, false, "Tav"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    bbs_.Remove(TavDoor());
    bbs_.Remove(SxDoor());
    // ReadDropFile leaves the session alone when it finds no file, so the "Tav" of the first row
    // would otherwise still be there in the second. The stamp must go too: DOS times step by two
    // seconds, so an SXDOOR rewritten at once may carry the stamp of the previous row and be
    // passed by.
    UserSession = UserSessionRecord{};
    state_ = SessionStateRecord{};
    NodeConfig.ReadSxDoor = r.readSxDoor;
    if (r.tavDoor) bbs_.WriteDropFile(3, fixtures::Caller(3, "Tav"));
    if (r.sxDoor) bbs_.WriteSxDoor(3, fixtures::Caller(3, "Sx"));
    ReadDropFile();
    EXPECT_EQ(UserSession.UserName, r.want);
    EXPECT_EQ(state_.DropStamp.Get() != 0, std::string(r.want) == "Sx") << "stamp is set when SXDOOR is read";
  }
}

TEST_F(Readers, SecondDropFileStampIsItsPackedDosTime) {
  NodeConfig.ReadSxDoor = 1;
  bbs_.WriteSxDoor(3, fixtures::Caller(3, "Sx"));
  Touch(SxDoor(), 1996, 3, 5, 14, 30, 20);
  ReadDropFile();
  EXPECT_EQ(UserSession.UserName, "Sx");
  // DOS packing: years since 1980 from bit 9, month from bit 5, then the day; hours from bit 11,
  // minutes from bit 5, then seconds halved. Here the date is 8192 + 96 + 5 = 8293 (2065h) and the
  // time 28672 + 960 + 10 = 29642 (73CAh), so the stamp is 206573CAh.
  const uint32_t date = (1996 - 1980) << 9 | 3 << 5 | 5;
  const uint32_t time = 14 << 11 | 30 << 5 | 20 / 2;
  EXPECT_EQ(static_cast<uint32_t>(state_.DropStamp.Get()), date << 16 | time);
}

TEST_F(Readers, SecondDropFileWithTheStampAlreadyReadIsPassedBy) {
  NodeConfig.ReadSxDoor = 1;
  bbs_.WriteDropFile(3, fixtures::Caller(3, "Tav"));
  bbs_.WriteSxDoor(3, fixtures::Caller(3, "Sx"));
  Touch(SxDoor(), 1996, 3, 5, 14, 30, 20);
  const uint32_t stamp = ((1996 - 1980) << 9 | 3 << 5 | 5) << 16 | (14 << 11 | 30 << 5 | 10);
  // Presetting the file's own stamp makes SXDOOR look already read, so TAVDOOR supplies the
  // session although ReadSxDoor is on. The stamp must then stay as it was, or the second half of
  // the test would start from a wrong value.
  state_.DropStamp = static_cast<int32_t>(stamp);
  ReadDropFile();
  EXPECT_EQ(UserSession.UserName, "Tav");
  EXPECT_EQ(static_cast<uint32_t>(state_.DropStamp.Get()), stamp);

  Touch(SxDoor(), 1996, 3, 5, 14, 31, 0);  // a newer one is read again
  ReadDropFile();
  EXPECT_EQ(UserSession.UserName, "Sx");
}

// The directory search does not match hidden files, so a hidden SXDOOR counts as absent and the
// stamp stays 0.
TEST_F(Readers, HiddenSecondDropFileIsNotFound) {
  NodeConfig.ReadSxDoor = 1;
  bbs_.WriteDropFile(3, fixtures::Caller(3, "Tav"));
  bbs_.WriteSxDoor(3, fixtures::Caller(3, "Sx"));
  if (!bbs_.SetHidden(SxDoor())) GTEST_SKIP() << "no user extended attributes on this file system";
  ReadDropFile();
  EXPECT_EQ(UserSession.UserName, "Tav");
  EXPECT_EQ(state_.DropStamp.Get(), 0);
}

TEST_F(Readers, HiddenFirstDropFileIsStillRead) {
  // Only the second drop file is searched for; the first is simply opened.
  bbs_.WriteDropFile(3, fixtures::Caller(3, "Tav"), true);
  ReadDropFile();
  EXPECT_EQ(UserSession.UserName, "Tav");
}

// With mode 0 the directory search still finds SXDOOR, but opening it fails. That must neither end
// the program nor disturb the record from TAVDOOR. The stamp stays 0, so the file is not marked as
// read.
TEST_F(Readers, SecondDropFileFoundButUnreadableKeepsTheFirst) {
  if (geteuid() == 0) GTEST_SKIP() << "root opens any file";
  NodeConfig.ReadSxDoor = 1;
  bbs_.WriteDropFile(3, fixtures::Caller(3, "Tav"));
  bbs_.WriteSxDoor(3, fixtures::Caller(3, "Sx"));
  ASSERT_EQ(chmod(bbs_.HostPath(SxDoor()).c_str(), 0), 0);
  EXPECT_FALSE(EndOf([] { ReadDropFile(); }));
  EXPECT_EQ(UserSession.UserName, "Tav");
  EXPECT_EQ(state_.DropStamp.Get(), 0);
}

TEST_F(Readers, DirectoriesWithoutTrailingBackslash) {
  // DataDir "C:\TAVROX\DATA" + "\TAVDOOR.3"; an empty DataDir means the root.
  NodeConfig.DataDir.Clear();
  bbs_.WriteFile("C:\\TAVDOOR.3", fixtures::Bytes(fixtures::Caller(3, "Root")));
  ReadDropFile();
  EXPECT_EQ(UserSession.UserName, "Root");
}

}  // namespace
