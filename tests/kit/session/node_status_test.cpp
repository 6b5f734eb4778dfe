/*
 * Checks the NODE.<n> file that WriteNodeStatus leaves in the data directory. The first tests
 * compare its 106 bytes with expected values: fixed offsets, length-prefixed texts and
 * little-endian numbers taken from the caller, the node's configuration and the arguments. The
 * later ones check that the file is replaced as a whole, first with a thread reading during
 * rewrites, then with child processes killed in the middle of them. Both recognise a whole record
 * by its size and its status text.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include <string>

#include "kit/output/output.h"
#include "kit/records/records.h"
#include "kit/session/log_capture.h"
#include "kit/session/node_status.h"
#include "tests/kit/session/kit_session.h"
#include "tests/support/run.h"

namespace {

using sessiontest::KitSession;

class NodeStatusTest : public KitSession {
 protected:
  // Lowest byte first, so 0x11223344 is stored as 44 33 22 11.
  static void Put32(std::string& r, std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) r[at + i] = static_cast<char>(v >> (8 * i));
  }
  // A length byte, then the characters. The rest of the field keeps the zeros the record was
  // filled with.
  static void PutText(std::string& r, std::size_t at, const std::string& s) {
    r[at] = static_cast<char>(s.size());
    r.replace(at + 1, s.size(), s);
  }
};

TEST_F(NodeStatusTest, RecordByteForByte) {
  UseRemoteNode();
  caller = fixtures::Caller(12, "Alice");
  caller.Location = "Bergen";
  caller.NodeInfo1 = static_cast<int32_t>(0x11223344);
  caller.Who1 = 1;
  caller.SecondsLeft = 1800;
  caller.NodeInfo2 = static_cast<int32_t>(0xA1B2C3D4);
  caller.Conference = 0x00010203;
  caller.NodeInfo3 = 0x5A;
  // Bytes after the texts in the drop file must not travel into the record.
  caller.UserName.text[20] = 'X';
  StartOrFail(12);
  WriteNodeStatus(17, "in chat");

  // The fields add up without padding: two texts of 31 bytes, two numbers of 4, two single bytes,
  // a text of 21, three numbers of 4 and a last byte make 106.
  std::string expected(106, '\0');
  PutText(expected, 0, "Alice");
  PutText(expected, 31, "Bergen");
  Put32(expected, 62, 0x11223344);
  Put32(expected, 66, 38400);
  expected[70] = 1;
  expected[71] = 17;
  PutText(expected, 72, "in chat");
  Put32(expected, 93, 1800);
  Put32(expected, 97, 0xA1B2C3D4);
  Put32(expected, 101, 0x00010203);
  expected[105] = 0x5A;
  EXPECT_EQ(DataDirFile("NODE.12"), expected);
}

TEST_F(NodeStatusTest, TextsAreCutToTheirFields) {
  // 30 characters exactly fill the name field, so only the status text below is really cut.
  caller.UserName = Str(std::string(30, 'N'));
  StartOrFail();
  WriteNodeStatus(0, Str(std::string(25, 't')));
  const std::string r = DataDirFile("NODE.1");
  ASSERT_EQ(r.size(), 106u);
  EXPECT_EQ(r[0], 30);
  EXPECT_EQ(r.substr(1, 30), std::string(30, 'N'));
  EXPECT_EQ(r[72], 20) << "a 25-character text keeps its first 20";
  EXPECT_EQ(r.substr(73, 20), std::string(20, 't'));
  // 3600 is 0x0E10, and its low byte comes first.
  EXPECT_EQ(r[93], 0x10) << "SecondsLeft 3600 follows the text field at once";
}

TEST_F(NodeStatusTest, EachWriteReplacesTheWholeFile) {
  StartOrFail();
  WriteNodeStatus(17, "a longer text here");
  WriteNodeStatus(0, "");
  const std::string r = DataDirFile("NODE.1");
  ASSERT_EQ(r.size(), 106u);
  EXPECT_EQ(r[71], 0);
  // The length byte and all 20 characters must be zero, so nothing of the longer text before it
  // remains.
  EXPECT_EQ(r.substr(72, 21), std::string(21, '\0'));
}

TEST_F(NodeStatusTest, LocalNodeWritesSpeedZero) {
  UseLocalNode();
  StartOrFail();
  WriteNodeStatus(0, "");
  EXPECT_EQ(DataDirFile("NODE.1").substr(66, 4), std::string(4, '\0'));
}

TEST_F(NodeStatusTest, MissingDataDirectoryFailsSilentlyAndLeavesLaterFilesAlone) {
  // Set before the start, because the test never calls CaptureOpen itself and relies on the
  // session having the capture open.
  caller.CaptureOn = 1;
  StartOrFail();
  NodeConfig.DataDir = "C:\\NO\\SUCH\\DIR";
  WriteNodeStatus(17, "");
  EXPECT_FALSE(bbs.Exists("C:\\NO\\SUCH\\DIR\\NODE.1"));
  // The capture file, a checked file, goes on working.
  DoorWriteLn("after the failed write");
  CaptureClose();
  UserSession.CaptureOn = 0;
  EXPECT_EQ(LogDirFile("TAVCAP.1"), "after the failed write\r\n");
}

// --- Replaced whole ---

// The status text of a record ("" when it is not a whole record).
std::string TextOf(const std::string& r) {
  // The size check comes first so that byte 72 exists. An empty status also gives "", which is why
  // the tests below write texts that start with "status ".
  if (r.size() != sizeof(NodeStatusRecord)) return "";
  const auto len = static_cast<unsigned char>(r[72]);
  return len <= 20 ? r.substr(73, len) : "";
}

// A reader polls NODE.1 while the door rewrites it again and again: each
// look finds a whole record, one the door wrote.
TEST_F(NodeStatusTest, AReaderNeverFindsItEmptyOrPartWritten) {
  StartOrFail();
  // Written before the reader starts, so that its first look already has a file to find.
  WriteNodeStatus(1, "status 0");
  const std::string path = bbs.HostPath(bbs.layout.dataDir + "\\NODE.1").string();
  // The rewrites wait for `looked`, so the reader is running before they begin. `wrong` needs no
  // lock: the reader alone touches it until the join.
  std::atomic<bool> looked{false}, done{false};
  std::atomic<int> looks{0};
  std::vector<std::string> wrong;
  std::thread reader([&] {
    while (!done) {
      const std::string r = support::ReadFile(path);
      const std::string text = TextOf(r);
      if (text.rfind("status ", 0) != 0 && wrong.size() < 5) wrong.push_back(std::to_string(r.size()) + " bytes");
      ++looks;
      looked = true;
    }
  });
  while (!looked) std::this_thread::yield();
  for (int i = 1; i <= 3000; ++i) WriteNodeStatus(1, Str("status " + std::to_string(i)));
  done = true;
  reader.join();
  EXPECT_EQ(wrong, std::vector<std::string>{});
  EXPECT_GT(looks.load(), 1);
  EXPECT_EQ(TextOf(support::ReadFile(path)), "status 3000");
}

// A door killed at a random moment of its rewrites (SIGKILL: nothing of it
// runs) leaves NODE.1 whole, the last record or the one before.
TEST_F(NodeStatusTest, AKillAtAnyMomentLeavesItWhole) {
  StartOrFail();
  WriteNodeStatus(1, "status 0");
  const std::string path = bbs.HostPath(bbs.layout.dataDir + "\\NODE.1").string();
  std::mt19937_64 rng = support::Rng("NodeStatus.Kill");
  int empty = 0;
  for (int run = 0; run < 40; ++run) {
    // The child sends one byte through this pipe after its first rewrite, so the kill can't come
    // before it has begun writing.
    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 1;; ++i) {
        WriteNodeStatus(1, Str("status " + std::to_string(i)));
        // _exit leaves at once, without running the parent's test code or exit handlers in the
        // child.
        if (i == 1 && ::write(ready[1], "r", 1) != 1) _exit(2);
      }
    }
    ::close(ready[1]);
    char c;
    // With the parent's write end closed, a child that dies early makes this read return 0 instead
    // of blocking for ever.
    const bool started = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    // Somewhere in the rewrites that follow, each some tens of microseconds.
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(rng)));
    ::kill(child, SIGKILL);
    int status = 0;
    // Once the child is reaped it can write no more, so the file read below is final. `started` is
    // checked only afterwards, so a failure there leaves no child running.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(started);
    // Rules out a child that left through _exit(2) and was not killed.
    ASSERT_TRUE(WIFSIGNALED(status));
    // Any status number is accepted, since the moment of the kill decides which record was the
    // last.
    if (TextOf(support::ReadFile(path)).rfind("status ", 0) != 0) ++empty;
  }
  EXPECT_EQ(empty, 0) << "runs of 40 that left NODE.1 empty or part written";
}

}  // namespace
