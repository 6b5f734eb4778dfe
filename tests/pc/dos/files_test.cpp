/*
 * Exercises the DOS-style record and text file calls against real host files, on the machine whose
 * drive D the DosTest fixture points at a temporary folder. Results are checked from both sides:
 * through the calls themselves and through the host's view of bytes, names, modes and descriptors.
 * Two tables cover the failures, one for error numbers handed back to the caller, the other for
 * the same numbers passed to pc::Check, which ends the program by throwing ProgramEnd. The last
 * group shows when the bytes of a rewritten file become visible under its name, and what remains
 * when the writing fails.
 */
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>

#include "pc/dos.h"
#include "pc/dos_files.h"
#include "pc/memory.h"
#include "tests/pc/dos/dos_support.h"
#include "tests/support/file_size_limit.h"

namespace {

using dostest::DosTest;
using support::FileSizeLimit;

// Ten plain bytes without padding, the same size as the record length given to most opens here. A
// differing size would make ReadRecord overrun the struct or fill only part of it.
struct Rec {
  uint8_t bytes[10];
};

class RecordFileTest : public DosTest {};

TEST_F(RecordFileTest, WriteSeekReadRoundTrip) {
  pc::RecordFile f;
  ASSERT_EQ(pc::Rewrite(f, "D:\\Recs.Dat", 10), 0);
  // Each record is filled with its own number, so checking its first and last byte shows both
  // which record came back and that it came back whole.
  for (uint8_t i = 0; i < 5; ++i) {
    Rec r;
    std::fill(std::begin(r.bytes), std::end(r.bytes), i);
    ASSERT_EQ(pc::WriteRecord(f, &r), 0);
  }
  // Starts at a value no file can have, so a call that returned 0 without setting n would be
  // noticed.
  int32_t n = -1;
  ASSERT_EQ(pc::FileSize(f, n), 0);
  EXPECT_EQ(n, 5);
  // Record numbers start at 0: record 3 begins at byte 30. The read moves on by one record, so the
  // next one yields record 4 without another seek.
  ASSERT_EQ(pc::Seek(f, 3), 0);
  Rec r{};
  ASSERT_EQ(pc::ReadRecord(f, &r), 0);
  EXPECT_EQ(r.bytes[0], 3);
  EXPECT_EQ(r.bytes[9], 3);
  ASSERT_EQ(pc::ReadRecord(f, &r), 0);
  EXPECT_EQ(r.bytes[0], 4);
  EXPECT_EQ(pc::ReadRecord(f, &r), pc::kErrDiskRead);  // past the end
  EXPECT_EQ(pc::Close(f), 0);
  // A closed file has descriptor -1; the helpers further down use fd >= 0 to decide whether there
  // is anything to close.
  EXPECT_EQ(f.fd, -1);
  // The new file has the name as written.
  EXPECT_TRUE(dostest::Exists(dir / "d/Recs.Dat"));
}

TEST_F(RecordFileTest, ResetFindsTheFileWhateverTheCaseAndReadsFromTheStart) {
  dostest::WriteFile(dir / "d/CONFIG.1", "0123456789abcdefghij");
  pc::RecordFile f;
  ASSERT_EQ(pc::Reset(f, "d:\\config.1", 10), 0);
  Rec r{};
  ASSERT_EQ(pc::ReadRecord(f, &r), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(r.bytes), 10), "0123456789");
  EXPECT_EQ(pc::Close(f), 0);
}

TEST_F(RecordFileTest, ShortRecordIsAnErrorAndLeavesThePosition) {
  // A drop file of 1452 bytes where 1453 are needed.
  dostest::WriteFile(dir / "d/TAVDOOR.1", std::string(1452, 'x'));
  pc::RecordFile f;
  // One byte short of a record: 1452 / 1453 leaves no whole record, so the size is 0 and the very
  // first read fails.
  ASSERT_EQ(pc::Reset(f, "D:\\TAVDOOR.1", 1453), 0);
  int32_t n = -1;
  ASSERT_EQ(pc::FileSize(f, n), 0);
  EXPECT_EQ(n, 0);  // a trailing partial record is not counted
  std::vector<uint8_t> buf(1453);
  EXPECT_EQ(pc::ReadRecord(f, buf.data()), pc::kErrDiskRead);
  // Asks the host directly: the failed read has put the position back to 0 instead of leaving it
  // at the end of the 1452 bytes.
  EXPECT_EQ(lseek(f.fd, 0, SEEK_CUR), 0);
  pc::Close(f);
}

TEST_F(RecordFileTest, ReadRecordsTakesTheWholeRecordsThereAndLeavesAPart) {
  std::string bytes;
  // Each byte equals its offset. With records of 10, record 0 holds 0 to 9, record 1 holds 10 to
  // 19, and 20 to 24 are a part of record 2.
  for (int i = 0; i < 25; ++i) bytes += static_cast<char>(i);
  dostest::WriteFile(dir / "d/R", bytes);
  pc::RecordFile f;
  ASSERT_EQ(pc::Reset(f, "D:\\R", 10), 0);
  Rec recs[4]{};
  uint16_t got = 99;
  ASSERT_EQ(pc::ReadRecords(f, recs, 1, got), 0);
  EXPECT_EQ(got, 1);
  // Fifteen bytes remain for the four records asked for. One whole record is delivered and the
  // position ends at 20, not 25, so the cut record is not consumed.
  ASSERT_EQ(pc::ReadRecords(f, recs, 4, got), 0);
  EXPECT_EQ(got, 1);  // record 1; record 2 is cut short
  EXPECT_EQ(recs[0].bytes[0], 10);
  EXPECT_EQ(recs[0].bytes[9], 19);
  EXPECT_EQ(lseek(f.fd, 0, SEEK_CUR), 20);
  // Having no whole record left is success with a count of 0 here, whereas ReadRecord reports a
  // disk read error in the same place.
  ASSERT_EQ(pc::ReadRecords(f, recs, 4, got), 0);
  EXPECT_EQ(got, 0);
  pc::Close(f);
  EXPECT_EQ(pc::ReadRecords(f, recs, 4, got), pc::kErrFileNotOpen);
  dostest::WriteFile(dir / "d/W", "");
  ASSERT_EQ(pc::Reset(f, "D:\\W", 10), 0);
  // Swaps the descriptor underneath the open file. The first one is closed by hand so that it does
  // not leak, and pc::Close later closes the replacement.
  close(f.fd);
  f.fd = open((dir / "d/W").c_str(), O_WRONLY);  // a handle the host opened for writing only
  EXPECT_EQ(pc::ReadRecords(f, recs, 4, got), pc::kErrNotOpenForInput);
  pc::Close(f);
}

TEST_F(RecordFileTest, FileSizeCountsWholeRecordsOnly) {
  dostest::WriteFile(dir / "d/X", std::string(25, 'x'));
  pc::RecordFile f;
  ASSERT_EQ(pc::Reset(f, "D:\\X", 10), 0);
  int32_t n = -1;
  ASSERT_EQ(pc::FileSize(f, n), 0);
  EXPECT_EQ(n, 2);
  // Seeking to the end of the whole records (2 * 10 = byte 20) is allowed; only the read there
  // fails, as just 5 bytes follow.
  ASSERT_EQ(pc::Seek(f, 2), 0);
  Rec r{};
  EXPECT_EQ(pc::ReadRecord(f, &r), pc::kErrDiskRead);
  pc::Close(f);
}

TEST_F(RecordFileTest, RewriteTruncatesTheExistingFileOfAnyCase) {
  dostest::WriteFile(dir / "d/NODE.1", std::string(300, 'x'));
  pc::RecordFile f;
  // The name differs from the existing NODE.1 only in case. It must reach that file rather than
  // create a second one beside it, which a host with case-sensitive names would permit.
  ASSERT_EQ(pc::Rewrite(f, "D:\\node.1", 106), 0);
  pc::Close(f);
  EXPECT_EQ(dostest::ReadFile(dir / "d/NODE.1"), "");
  EXPECT_FALSE(dostest::Exists(dir / "d/node.1"));
}

TEST_F(RecordFileTest, ReopeningAnOpenFileClosesItFirst) {
  dostest::WriteFile(dir / "d/A", std::string(10, 'a'));
  dostest::WriteFile(dir / "d/B", std::string(10, 'b'));
  // Counts the process's descriptors. Walking the folder opens one itself, but that one is in both
  // counts and cancels out.
  auto openFds = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator{});
  };
  auto before = openFds();
  pc::RecordFile f;
  ASSERT_EQ(pc::Reset(f, "D:\\A", 10), 0);
  ASSERT_EQ(pc::Reset(f, "D:\\B", 10), 0);
  // One more than before, not two: the second Reset gave back the descriptor of A before taking
  // one for B.
  EXPECT_EQ(openFds(), before + 1);
  Rec r{};
  ASSERT_EQ(pc::ReadRecord(f, &r), 0);
  EXPECT_EQ(r.bytes[0], 'b');
  pc::Close(f);
}

// While open the file has the records that fit; the rewrite could not be
// written whole, so the old file stays.
TEST_F(RecordFileTest, FileSizeLimitGivesDiskWriteErrorAndKeepsWholeRecordsAndTheOldFile) {
  dostest::WriteFile(dir / "d/BIG", "the old records");
  pc::RecordFile f;
  ASSERT_EQ(pc::Rewrite(f, "D:\\BIG", 300), 0);
  std::vector<uint8_t> rec(300, 7);
  {
    // Three records take 900 bytes and fit; the fourth would end at 1200. The block ends the limit
    // before the size is asked for and the file is closed.
    FileSizeLimit limit(1000);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(pc::WriteRecord(f, rec.data()), 0);
    EXPECT_EQ(pc::WriteRecord(f, rec.data()), pc::kErrDiskWrite);
  }
  int32_t n = -1;
  ASSERT_EQ(pc::FileSize(f, n), 0);
  // Whatever part of the fourth record may have reached the disk, only whole records are counted.
  EXPECT_EQ(n, 3);
  pc::Close(f);
  EXPECT_EQ(dostest::ReadFile(dir / "d/BIG"), "the old records");
}

TEST_F(RecordFileTest, FullDiskGivesDiskWriteError) {
  // Makes F:\full stand for the host's /dev/full, a device that can be opened but refuses every
  // write for lack of space.
  machine->config().drives['F'] = "/dev";
  pc::RecordFile f;
  ASSERT_EQ(pc::Rewrite(f, "F:\\full", 16), 0);
  uint8_t rec[16] = {};
  // The error comes from the write itself: a caller need not wait for the close to learn that a
  // record was not stored.
  EXPECT_EQ(pc::WriteRecord(f, rec), pc::kErrDiskWrite);
  pc::Close(f);
}

// The tested kind: each operation's error number, for the caller to handle.
struct ErrorCase {
  const char* what;
  // Receives the temporary directory for cases that need host paths. The cases in this table name
  // their files through drive letters and ignore it.
  std::function<uint16_t(const dostest::TempDir&)> op;
  uint16_t error;
};
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.what; }

// DosTest is already a testing::Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class TestedErrorTest : public DosTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(TestedErrorTest, GivesTheDosError) {
  // Each case finds a file FILE of 20 bytes and a folder SUB on drive D. NOFILE and NODIR are
  // never made, so they serve as the missing names.
  dostest::WriteFile(dir / "d/FILE", std::string(20, 'x'));
  dostest::MakeDir(dir / "d/SUB");
  EXPECT_EQ(GetParam().op(dir), GetParam().error);
}

uint16_t ResetRec(std::string_view name, uint16_t size = 10) {
  pc::RecordFile f;
  uint16_t err = pc::Reset(f, name, size);
  // Closes only what was opened, and drops the result of the close so that the error of Reset is
  // what the table compares.
  if (f.fd >= 0) pc::Close(f);
  return err;
}

// Takes the opening call as a pointer, so that one helper serves ResetText, AppendText and
// RewriteText, which share a signature.
uint16_t OpenText(uint16_t (*open)(pc::TextFile&, std::string_view), std::string_view name) {
  pc::TextFile f;
  uint16_t err = open(f, name);
  if (f.fd >= 0) pc::CloseText(f);
  return err;
}

// A missing file and a missing folder on the way to it have different numbers, and so do a file
// never opened and one opened for the other direction. Callers can tell these apart, so each pair
// needs its own cases.
INSTANTIATE_TEST_SUITE_P(
    Table, TestedErrorTest,
    ::testing::Values(
        ErrorCase{"Reset of a missing file in an existing directory",
                  [](auto&) { return ResetRec("D:\\NOFILE"); }, pc::kErrFileNotFound},
        ErrorCase{"Reset in a missing directory", [](auto&) { return ResetRec("D:\\NODIR\\FILE"); },
                  pc::kErrPathNotFound},
        ErrorCase{"Reset through a file as if it were a directory",
                  [](auto&) { return ResetRec("D:\\FILE\\X"); }, pc::kErrPathNotFound},
        ErrorCase{"Reset on an unmapped drive", [](auto&) { return ResetRec("Q:\\FILE"); }, pc::kErrPathNotFound},
        ErrorCase{"Reset of a directory", [](auto&) { return ResetRec("D:\\SUB"); }, pc::kErrAccessDenied},
        ErrorCase{"Reset of an empty name", [](auto&) { return ResetRec(""); }, pc::kErrFileNotFound},
        ErrorCase{"Reset with record size 0", [](auto&) { return ResetRec("D:\\FILE", 0); }, pc::kErrInvalidHandle},
        ErrorCase{"Rewrite in a missing directory",
                  [](auto&) {
                    pc::RecordFile f;
                    return pc::Rewrite(f, "D:\\NODIR\\NEW", 10);
                  },
                  pc::kErrPathNotFound},
        ErrorCase{"Rewrite of a directory",
                  [](auto&) {
                    pc::RecordFile f;
                    return pc::Rewrite(f, "D:\\SUB", 10);
                  },
                  pc::kErrAccessDenied},
        ErrorCase{"ReadRecord of a file never opened",
                  [](auto&) {
                    pc::RecordFile f;
                    Rec r;
                    return pc::ReadRecord(f, &r);
                  },
                  pc::kErrFileNotOpen},
        ErrorCase{"WriteRecord of a file never opened",
                  [](auto&) {
                    pc::RecordFile f;
                    Rec r{};
                    return pc::WriteRecord(f, &r);
                  },
                  pc::kErrFileNotOpen},
        ErrorCase{"WriteRecord to a file opened by Reset (read only)",
                  [](auto&) {
                    pc::RecordFile f;
                    // Reset opens record files for reading only, so the write is refused with
                    // "access denied". Text files answer the same mistake with "not open for
                    // output", as a later case shows.
                    pc::Reset(f, "D:\\FILE", 10);
                    Rec r{};
                    uint16_t err = pc::WriteRecord(f, &r);
                    pc::Close(f);
                    return err;
                  },
                  pc::kErrAccessDenied},
        ErrorCase{"Seek of a file never opened",
                  [](auto&) {
                    pc::RecordFile f;
                    return pc::Seek(f, 0);
                  },
                  pc::kErrFileNotOpen},
        ErrorCase{"Seek to a negative record",
                  [](auto&) {
                    pc::RecordFile f;
                    pc::Reset(f, "D:\\FILE", 10);
                    // The file is open and has two records, so it is the negative number alone
                    // that is refused, with the read error.
                    uint16_t err = pc::Seek(f, -1);
                    pc::Close(f);
                    return err;
                  },
                  pc::kErrDiskRead},
        ErrorCase{"FileSize of a file never opened",
                  [](auto&) {
                    pc::RecordFile f;
                    int32_t n;
                    return pc::FileSize(f, n);
                  },
                  pc::kErrFileNotOpen},
        ErrorCase{"Close twice",
                  [](auto&) {
                    pc::RecordFile f;
                    pc::Reset(f, "D:\\FILE", 10);
                    // The first close succeeds and marks the file closed, so the second meets the
                    // same state as a file never opened.
                    pc::Close(f);
                    return pc::Close(f);
                  },
                  pc::kErrFileNotOpen},
        ErrorCase{"ResetText of a missing file", [](auto&) { return OpenText(pc::ResetText, "D:\\NOFILE"); },
                  pc::kErrFileNotFound},
        ErrorCase{"ResetText of a directory", [](auto&) { return OpenText(pc::ResetText, "D:\\SUB"); },
                  pc::kErrAccessDenied},
        ErrorCase{"AppendText of a missing file", [](auto&) { return OpenText(pc::AppendText, "D:\\NOFILE"); },
                  pc::kErrFileNotFound},
        ErrorCase{"AppendText in a missing directory",
                  [](auto&) { return OpenText(pc::AppendText, "D:\\NODIR\\LOG1.TXT"); }, pc::kErrPathNotFound},
        ErrorCase{"RewriteText in a missing directory",
                  [](auto&) { return OpenText(pc::RewriteText, "D:\\NODIR\\TAVCAP.1"); }, pc::kErrPathNotFound},
        ErrorCase{"ReadLine of a file never opened",
                  [](auto&) {
                    pc::TextFile f;
                    std::string s;
                    return pc::ReadLine(f, s);
                  },
                  pc::kErrFileNotOpen},
        ErrorCase{"ReadLine of a file open for writing",
                  [](auto&) {
                    pc::TextFile f;
                    // The file is open and valid, only in the wrong direction, which separates
                    // this case from reading a file never opened.
                    pc::RewriteText(f, "D:\\OUT");
                    std::string s;
                    uint16_t err = pc::ReadLine(f, s);
                    pc::CloseText(f);
                    return err;
                  },
                  pc::kErrNotOpenForInput},
        ErrorCase{"ReadChar of a file open for writing",
                  [](auto&) {
                    pc::TextFile f;
                    pc::RewriteText(f, "D:\\OUT");
                    uint8_t ch;
                    uint16_t err = pc::ReadChar(f, ch);
                    pc::CloseText(f);
                    return err;
                  },
                  pc::kErrNotOpenForInput},
        ErrorCase{"WriteText of a file open for reading",
                  [](auto&) {
                    pc::TextFile f;
                    pc::ResetText(f, "D:\\FILE");
                    uint16_t err = pc::WriteText(f, "x");
                    pc::CloseText(f);
                    return err;
                  },
                  pc::kErrNotOpenForOutput},
        ErrorCase{"WriteLine of a file never opened",
                  [](auto&) {
                    pc::TextFile f;
                    return pc::WriteLine(f, "x");
                  },
                  pc::kErrFileNotOpen},
        ErrorCase{"CloseText of a file never opened",
                  [](auto&) {
                    pc::TextFile f;
                    return pc::CloseText(f);
                  },
                  pc::kErrFileNotOpen}));

TEST_F(DosTest, NoReadPermissionIsAccessDenied) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
  dostest::WriteFile(dir / "d/SECRET", "x");
  chmod((dir / "d/SECRET").c_str(), 0);
  EXPECT_EQ(ResetRec("D:\\SECRET"), pc::kErrAccessDenied);
}

// How the host's reasons become DOS's: the cases a test cannot bring about
// as root or without a read-only file system.
TEST(DosErrors, HostErrorsMapToDosNumbers) {
  dostest::TempDir dir;
  struct Row {
    int err;
    std::string path;
    uint16_t open;
  };
  // ENOENT alone does not say whether the file or its folder is missing, so the answer depends on
  // the path: the folder of "missing" exists, that of "nodir/missing" does not. The remaining rows
  // are decided by the error alone.
  for (const Row& r : std::vector<Row>{{ENOENT, dir / "missing", pc::kErrFileNotFound},
                                       {ENOENT, dir / "nodir/missing", pc::kErrPathNotFound},
                                       {ENOTDIR, dir / "x", pc::kErrPathNotFound},
                                       {ENAMETOOLONG, dir / "x", pc::kErrPathNotFound},
                                       {EACCES, dir / "x", pc::kErrAccessDenied},
                                       {EPERM, dir / "x", pc::kErrAccessDenied},
                                       {EROFS, dir / "x", pc::kErrAccessDenied},
                                       {EISDIR, dir / "x", pc::kErrAccessDenied},
                                       {EMFILE, dir / "x", pc::kErrTooManyFiles},
                                       {ENFILE, dir / "x", pc::kErrTooManyFiles}}) {
    SCOPED_TRACE(r.err);
    EXPECT_EQ(pc::OpenError(r.err, r.path), r.open);
  }
  // No space, size limit, quota and device failure are all one and the same disk write error to a
  // DOS program.
  for (int err : {ENOSPC, EFBIG, EDQUOT, EIO}) {
    SCOPED_TRACE(err);
    EXPECT_EQ(pc::WriteError(err), pc::kErrDiskWrite);
  }
  // The host gives EBADF for a write to a descriptor opened for reading, which is why writing
  // after Reset comes out as "access denied".
  EXPECT_EQ(pc::WriteError(EBADF), pc::kErrAccessDenied);
}

// The checked kind: the same failures end the program as a run-time error
// with the error number as exit code, after "Runtime error <n>" on the
// local console.
struct CheckedCase {
  const char* what;
  std::function<void()> op;
  int code;
};
void PrintTo(const CheckedCase& c, std::ostream* os) { *os << c.what; }

class CheckedErrorTest : public DosTest, public ::testing::WithParamInterface<CheckedCase> {
 protected:
  std::string ScreenText() {
    std::string s;
    // A screen cell is two bytes, the character and then its colour, so i * 2 picks the characters
    // only. The 25 rows of 80 follow one another without line breaks.
    for (int i = 0; i < 80 * 25; ++i) s += static_cast<char>(machine->memory().Read(pc::kColourVideoSeg, static_cast<uint16_t>(i * 2)));
    return s;
  }
};

TEST_P(CheckedErrorTest, EndsTheProgramWithTheErrorNumber) {
  dostest::WriteFile(dir / "d/SHORT", std::string(5, 'x'));
  dostest::MakeDir(dir / "d/SUB");
  try {
    GetParam().op();
    // FAIL leaves the test at once, so the screen is looked at only after a program end was
    // caught.
    FAIL() << "no run-time error";
  } catch (const pc::ProgramEnd& e) {
    EXPECT_EQ(e.code, GetParam().code);
    EXPECT_TRUE(e.runError);
  }
  EXPECT_NE(ScreenText().find("Runtime error " + std::to_string(GetParam().code)), std::string::npos);
}

// The codes are written as plain numbers rather than the pc constants, so a constant with a
// changed value would fail here. The memory case asks for one byte more than is available.
INSTANTIATE_TEST_SUITE_P(
    Table, CheckedErrorTest,
    ::testing::Values(
        CheckedCase{"file not found",
                    [] {
                      pc::RecordFile f;
                      pc::Check(pc::Reset(f, "D:\\NOFILE", 10));
                    },
                    2},
        CheckedCase{"path not found",
                    [] {
                      pc::TextFile f;
                      pc::Check(pc::ResetText(f, "D:\\NODIR\\CONFCFG.1"));
                    },
                    3},
        CheckedCase{"access denied",
                    [] {
                      pc::RecordFile f;
                      pc::Check(pc::Rewrite(f, "D:\\SUB", 10));
                    },
                    5},
        CheckedCase{"read past the end of a record file",
                    [] {
                      pc::RecordFile f;
                      // Opening the 5-byte file succeeds, so the error that ends the program comes
                      // from reading a record of 10.
                      pc::Check(pc::Reset(f, "D:\\SHORT", 10));
                      uint8_t rec[10];
                      pc::Check(pc::ReadRecord(f, rec));
                    },
                    100},
        CheckedCase{"disk write error",
                    [] {
                      // The cases are built outside the fixture and cannot name its machine, so
                      // they reach it as the current one.
                      pc::Current().config().drives['F'] = "/dev";
                      pc::TextFile f;
                      pc::Check(pc::RewriteText(f, "F:\\full"));
                      // Text passes through a buffer, so four characters need not reach the device
                      // before the close. Both calls are checked, and whichever meets the full
                      // device first raises 101.
                      pc::Check(pc::WriteText(f, "text"));
                      pc::Check(pc::CloseText(f));
                    },
                    101},
        CheckedCase{"file not open",
                    [] {
                      pc::TextFile f;
                      pc::Check(pc::CloseText(f));
                    },
                    103},
        CheckedCase{"out of memory", [] { pc::GetMem(pc::MemAvail() + 1); }, 203}));

TEST_F(DosTest, CheckOfZeroDoesNothing) { EXPECT_NO_THROW(pc::Check(0)); }

// --- Rewrite replaces the file whole ---

namespace replaced {

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Directory order is unspecified, so the names are sorted to compare with fixed lists. Since
  // every entry is listed, a leftover working file would show up too.
  std::sort(names.begin(), names.end());
  return names;
}

// The last two both give a file two names, but differently: kLinkToFile is a symbolic link to
// "real", kSecondName a hard link shared with "other".
enum class Form { kExisting, kNew, kLinkToFile, kSecondName };

// How NODE.1 is there before the rewrite, what a reader finds while the
// rewrite is open, and what the directory holds after the close.
struct Row {
  const char* what;
  Form form;
  std::string whileOpen;  // NODE.1's bytes before the close; "" when absent or empty
  std::vector<std::string> after;
};

TEST_F(RecordFileTest, RewriteReplacesTheFileWholeAtTheClose) {
  const Row rows[] = {
      {"an existing file: the old bytes until the close", Form::kExisting, "old", {"NODE.1"}},
      {"a new file: none until the close", Form::kNew, "", {"NODE.1"}},
      {"a link to a file: the file is replaced, the link stays", Form::kLinkToFile, "old", {"NODE.1", "real"}},
      {"a file with a second name is written in place", Form::kSecondName, "new", {"NODE.1", "other"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string d = dir / "d";
    // Each row starts from an empty folder. Drive D is tied to the path, so the folder made anew
    // in the same place serves it again.
    std::filesystem::remove_all(d);
    dostest::MakeDir(d);
    switch (row.form) {
      case Form::kExisting: dostest::WriteFile(d + "/NODE.1", "old"); break;
      case Form::kNew: break;
      case Form::kLinkToFile:
        dostest::WriteFile(d + "/real", "old");
        std::filesystem::create_symlink("real", d + "/NODE.1");
        break;
      case Form::kSecondName:
        dostest::WriteFile(d + "/other", "old");
        std::filesystem::create_hard_link(d + "/other", d + "/NODE.1");
        break;
    }
    // A mode a new file is unlikely to get by itself. chmod follows the symbolic link, so in that
    // row it is "real" that gets 0640.
    if (row.form != Form::kNew) chmod((d + "/NODE.1").c_str(), 0640);
    pc::RecordFile f;
    ASSERT_EQ(pc::Rewrite(f, "D:\\NODE.1", 3), 0);
    // The record size is 3, so exactly the letters are written, without the literal's closing
    // zero.
    ASSERT_EQ(pc::WriteRecord(f, "new"), 0);
    // The hard-linked file already shows "new" here: swapping in another file would leave "other"
    // with the old bytes, so this one is written directly.
    EXPECT_EQ(dostest::ReadFile(d + "/NODE.1"), row.whileOpen);
    ASSERT_EQ(pc::Close(f), 0);
    EXPECT_EQ(dostest::ReadFile(d + "/NODE.1"), "new");
    EXPECT_EQ(Entries(d), row.after) << "no file left aside";
    if (row.form == Form::kLinkToFile) {
      // Had the replacement taken the place of the link itself, NODE.1 would now be an ordinary
      // file and "real" would still hold "old".
      EXPECT_TRUE(std::filesystem::is_symlink(d + "/NODE.1"));
    }
    if (row.form == Form::kSecondName) {
      EXPECT_EQ(dostest::ReadFile(d + "/other"), "new");
    }
    struct stat st;
    ASSERT_EQ(stat((d + "/NODE.1").c_str(), &st), 0);
    if (row.form != Form::kNew) {
      // The mask removes the file type bits and leaves the permissions. A new file has no former
      // mode to keep, so it is left out.
      EXPECT_EQ(st.st_mode & 07777, 0640u) << "the old file's mode";
    }
  }
}

// A rewrite whose write fails keeps the old file, and a new file stays
// absent rather than empty.
TEST_F(RecordFileTest, ARewriteThatFailsLeavesTheOldFileOrNone) {
  for (bool existed : {true, false}) {
    SCOPED_TRACE(existed ? "existing" : "new");
    const std::string path = dir / "d/NODE.1";
    std::filesystem::remove(path);
    if (existed) dostest::WriteFile(path, "the old record");
    pc::RecordFile f;
    ASSERT_EQ(pc::Rewrite(f, "D:\\NODE.1", 106), 0);
    std::vector<uint8_t> rec(106, 'n');
    {
      // The single record of 106 bytes cannot fit into 50, so the write fails however it is split.
      FileSizeLimit limit(50);
      EXPECT_EQ(pc::WriteRecord(f, rec.data()), pc::kErrDiskWrite);
    }
    // The close reports success although the new contents are discarded. The failure was given by
    // the write alone, so a caller that ignores that result will not hear of it here.
    EXPECT_EQ(pc::Close(f), 0);
    EXPECT_EQ(dostest::Exists(path), existed);
    if (existed) {
      EXPECT_EQ(dostest::ReadFile(path), "the old record");
    }
    EXPECT_EQ(Entries(dir / "d"), existed ? std::vector<std::string>{"NODE.1"} : std::vector<std::string>{});
  }
}

// The DOS attributes a board gave the file go over to its replacement.
TEST_F(RecordFileTest, ARewriteKeepsTheHiddenAttribute) {
  const std::string path = dir / "d/NODE.1";
  dostest::WriteFile(path, "old");
  const char attr[] = "0x2";
  // Stores the three characters without a closing zero. File systems without user attributes
  // refuse the call, and then there is nothing to test.
  if (setxattr(path.c_str(), "user.DOSATTRIB", attr, sizeof attr - 1, 0) != 0)
    GTEST_SKIP() << "no user attributes on this file system";
  pc::RecordFile f;
  ASSERT_EQ(pc::Rewrite(f, "D:\\NODE.1", 3), 0);
  ASSERT_EQ(pc::WriteRecord(f, "new"), 0);
  ASSERT_EQ(pc::Close(f), 0);
  char got[16] = {};
  // The length must be 3 again; the zero-filled buffer ends the text for the comparison that
  // follows.
  EXPECT_EQ(getxattr(path.c_str(), "user.DOSATTRIB", got, sizeof got), 3);
  EXPECT_STREQ(got, "0x2");
}

// RewriteText: an existing file is replaced whole at the close; a new one
// grows in place, for a reader following it.
TEST_F(DosTest, RewriteTextReplacesAnExistingFileAndGrowsANewOne) {
  const std::string path = dir / "d/TAVCAP.1";
  for (bool existed : {true, false}) {
    SCOPED_TRACE(existed ? "existing" : "new");
    std::filesystem::remove(path);
    if (existed) dostest::WriteFile(path, "OLD\r\n");
    pc::TextFile f;
    // With a buffer of 4, the ten bytes of "NEW LINE" and its CR LF go out as 4 + 4, and the last
    // 2 wait for the close. That is why a new file reads "NEW LINE" without its line end while
    // still open.
    pc::SetTextBuf(f, 4);
    ASSERT_EQ(pc::RewriteText(f, "D:\\TAVCAP.1"), 0);
    ASSERT_EQ(pc::WriteLine(f, "NEW LINE"), 0);
    // An existing file shows its old line until the close, even though the buffer has been emptied
    // twice by now.
    EXPECT_EQ(dostest::ReadFile(path), existed ? "OLD\r\n" : "NEW LINE");
    ASSERT_EQ(pc::CloseText(f), 0);
    EXPECT_EQ(dostest::ReadFile(path), "NEW LINE\r\n");
    EXPECT_EQ(Entries(dir / "d"), std::vector<std::string>{"TAVCAP.1"});
  }
}

}  // namespace replaced

}  // namespace
