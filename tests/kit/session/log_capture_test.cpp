/*
 * Runs the event log and the capture file in a started session and reads the resulting files back
 * from the board's log directory. LogLine appends timed lines to a log, while the Capture
 * functions hold a file open that also receives door output while capture is on. The two treat
 * failure differently: a log line that can't be written is dropped and the door goes on, but a
 * capture failure ends the program with a run-time error unless the quiet close is used.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kit/output/output.h"
#include "kit/records/records.h"
#include "kit/session/log_capture.h"
#include "tests/kit/session/kit_session.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/test_clock.h"

namespace {

using sessiontest::Ended;
using sessiontest::KitSession;
using sessiontest::RunToEnd;

class LogCaptureTest : public KitSession {
 protected:
  // Needs a started session, because the clock belongs to the machine that Start builds. A time
  // set before a second Start would be lost with the old machine.
  void SetClock(int year, int month, int day, int hour, int minute, int second) {
    pc::DateTime t;
    t.year = static_cast<uint16_t>(year);
    t.month = static_cast<uint8_t>(month);
    t.day = static_cast<uint8_t>(day);
    t.hour = static_cast<uint8_t>(hour);
    t.minute = static_cast<uint8_t>(minute);
    t.second = static_cast<uint8_t>(second);
    static_cast<pc::TestClock&>(machine->clock()).Set(t);
  }
};

TEST_F(LogCaptureTest, EventLineIsTheTimeTwoBlanksAndTheText) {
  UseRemoteNode();
  // The session still starts from the files of node 1, so the 3 in LOG3.TXT can only come from
  // this field.
  caller.DropNode = 3;
  StartOrFail();
  SetClock(1996, 12, 21, 14, 5, 9);
  LogLine("Sysop started linechat.");
  EXPECT_EQ(LogDirFile("LOG3.TXT"), "14:05:09  Sysop started linechat.\r\n");
}

TEST_F(LogCaptureTest, EmptyTextWritesTheSeparatorAndLinesAppend) {
  UseRemoteNode();
  StartOrFail();
  SetClock(1996, 12, 21, 1, 47, 0);
  LogLine("");
  LogLine("Sysop ended linechat.");
  // 29 dashes, 17 characters of date and time and 29 dashes again make the 75 checked below.
  const std::string dashes(29, '-');
  const std::string separator = dashes + "12-21-96 01:47:00" + dashes;
  ASSERT_EQ(separator.size(), 75u);
  EXPECT_EQ(LogDirFile("LOG1.TXT"), separator + "\r\n01:47:00  Sysop ended linechat.\r\n");
}

TEST_F(LogCaptureTest, ALongTextIsWrittenWhole) {
  UseRemoteNode();
  StartOrFail();
  const std::string text(255, 'L');
  LogLine(Str(text));
  // The clock was not set, so the time is midnight. The whole line is 8 + 2 + 255 + 2 = 267 bytes.
  EXPECT_EQ(LogDirFile("LOG1.TXT"), "00:00:00  " + text + "\r\n");
}

TEST_F(LogCaptureTest, LocalSessionWritesNoLogAtAll) {
  UseLocalNode();
  StartOrFail();
  LogLine("Sysop started linechat.");
  EXPECT_FALSE(bbs.Exists(bbs.layout.logDir + "\\LOG1.TXT"));
}

TEST_F(LogCaptureTest, MissingLogDirectoryLosesTheLineAndTheDoorGoesOn) {
  UseRemoteNode();
  StartOrFail();
  // Changed only after the start, so DoorInit still ran with a directory that exists.
  NodeConfig.LogDir = "C:\\NOWHERE";
  LogLine("lost");
  EXPECT_FALSE(bbs.Exists("C:\\NOWHERE\\LOG1.TXT"));
  DoorWriteLn("still here");
  EXPECT_EQ(line->Sent(), "still here\n\r");
}

// The disk fills while a line is appended (the file-size limit stands for
// it) and frees again: the line is absent, the next one whole after the last.
TEST_F(LogCaptureTest, ALineTheDiskCutIsTakenBackAndTheNextIsWhole) {
  UseRemoteNode();
  StartOrFail();
  LogLine("before");
  const std::string before = LogDirFile("LOG1.TXT");
  ASSERT_EQ(before, "00:00:00  before\r\n");
  // Cut in the first and in the second of the 128-byte writes of a long line.
  for (std::size_t room : {std::size_t{20}, std::size_t{140}}) {
    SCOPED_TRACE(room);
    // The long line needs 8 + 2 + 200 + 2 = 212 bytes. With 18 bytes in the file already, the
    // limits are 38 and 158: the first stops inside bytes 1 to 128 of the line, the second 12
    // bytes into the rest. The limit lasts for one pass of the loop.
    support::FileSizeLimit limit(before.size() + room);
    ASSERT_TRUE(limit.ok());
    LogLine(Str(std::string(200, 'c')));
  }
  LogLine("after");
  EXPECT_EQ(LogDirFile("LOG1.TXT"), before + "00:00:00  after\r\n");
  DoorWriteLn("still here");
  EXPECT_EQ(line->Sent(), "still here\n\r");
}

TEST_F(LogCaptureTest, CaptureSwitchedOnAndOffAppendsEveryPieceInOrder) {
  bbs.WriteFile(bbs.layout.logDir + "\\TAVCAP.1", "from before\r\n");
  StartOrFail();
  DoorWriteLn("not captured");
  for (const char* piece : {"first piece", "second piece"}) {
    UserSession.CaptureOn = 1;
    CaptureOpen();
    DoorWriteLn(piece);
    UserSession.CaptureOn = 0;
    CaptureClose();
    // Written with the flag off and the file closed, so this text must be absent from the capture.
    DoorWriteLn("between");
  }
  EXPECT_EQ(LogDirFile("TAVCAP.1"), "from before\r\nfirst piece\r\nsecond piece\r\n");
  EXPECT_EQ(pc::GetFileMode(), 0x42);
}

TEST_F(LogCaptureTest, CaptureCreatesAMissingFile) {
  StartOrFail();
  ASSERT_FALSE(bbs.Exists(bbs.layout.logDir + "\\TAVCAP.1"));
  CaptureOpen();
  CaptureWrite("abc");
  CaptureWriteLn("def");
  CaptureClose();
  EXPECT_EQ(LogDirFile("TAVCAP.1"), "abcdef\r\n");
}

TEST_F(LogCaptureTest, CaptureFailuresAreRunTimeErrorsWithTheDosError) {
  StartOrFail();
  {
    SCOPED_TRACE("the log directory is missing");
    NodeConfig.LogDir = "C:\\NOWHERE";
    Ended e = RunToEnd([] { CaptureOpen(); });
    EXPECT_TRUE(e.runError);
    // DOS error 3 is "path not found".
    EXPECT_EQ(e.code, 3);
  }
  {
    SCOPED_TRACE("the disk is full");
    NodeConfig.LogDir = std::string_view(bbs.layout.logDir);
    std::filesystem::create_directories(bbs.HostPath(bbs.layout.logDir));
    // Opening /dev/full succeeds and writing to it fails with "no space", so CaptureOpen passes
    // and the error comes from a later call.
    std::filesystem::create_symlink("/dev/full", bbs.HostPath(bbs.layout.logDir + "\\TAVCAP.1"));
    CaptureOpen();
    Ended e = RunToEnd([] {
      // 64 lines of 202 bytes are 12,928 bytes. The close is inside the same run, so the error is
      // caught whether a write or the final flush meets it.
      for (int i = 0; i < 64; ++i) CaptureWriteLn(Str(std::string(200, 'x')));
      CaptureClose();
    });
    EXPECT_TRUE(e.runError);
    EXPECT_EQ(e.code, 101);
  }
}

TEST_F(LogCaptureTest, QuietCloseIgnoresAFailure) {
  StartOrFail();
  std::filesystem::create_directories(bbs.HostPath(bbs.layout.logDir));
  std::filesystem::create_symlink("/dev/full", bbs.HostPath(bbs.layout.logDir + "\\TAVCAP.1"));
  // Outside RunToEnd on purpose: the open and the short write must succeed, leaving the close as
  // the one call that meets the full disk.
  CaptureOpen();
  CaptureWrite("held in the buffer");
  EXPECT_FALSE(RunToEnd([] { CaptureCloseQuietly(); }).ended);
}

}  // namespace
