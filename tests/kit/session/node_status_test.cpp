/*
 * Checks the 106-byte record that WriteNodeStatus puts into NODE.<n> in the data directory.
 * Session fields come from the drop file, so tests set them on caller before the start, while the
 * status number and text are passed in the call. The file is then read back and compared at fixed
 * offsets, which makes any change to the record's layout show up here.
 */
#include <gtest/gtest.h>

#include <string>

#include "kit/output/output.h"
#include "kit/records/records.h"
#include "kit/session/log_capture.h"
#include "kit/session/node_status.h"
#include "tests/kit/session/kit_session.h"

namespace {

using sessiontest::KitSession;

class NodeStatusTest : public KitSession {
 protected:
  // Stores the low byte first, whatever the host's own order: 0x11223344 becomes 44 33 22 11.
  static void Put32(std::string& r, std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) r[at + i] = static_cast<char>(v >> (8 * i));
  }
  // Writes a length byte and then the characters, leaving the rest of the field at zero. The
  // replaced part is as long as s, so the record keeps its size as long as the text fits behind
  // at.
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

  // The fields follow each other without padding: two texts of 1 + 30 bytes put the first number
  // at 62, and the status text of 1 + 20 bytes at 72 puts the next one at 93.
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
  caller.UserName = Str(std::string(30, 'N'));
  StartOrFail();
  WriteNodeStatus(0, Str(std::string(25, 't')));
  const std::string r = DataDirFile("NODE.1");
  ASSERT_EQ(r.size(), 106u);
  EXPECT_EQ(r[0], 30);
  EXPECT_EQ(r.substr(1, 30), std::string(30, 'N'));
  EXPECT_EQ(r[72], 20) << "a 25-character text keeps its first 20";
  EXPECT_EQ(r.substr(73, 20), std::string(20, 't'));
  // 3600 is 0E10h, so its low byte 10h comes first.
  EXPECT_EQ(r[93], 0x10) << "SecondsLeft 3600 follows the text field at once";
}

TEST_F(NodeStatusTest, EachWriteReplacesTheWholeFile) {
  StartOrFail();
  WriteNodeStatus(17, "a longer text here");
  WriteNodeStatus(0, "");
  const std::string r = DataDirFile("NODE.1");
  ASSERT_EQ(r.size(), 106u);
  EXPECT_EQ(r[71], 0);
  // All 21 bytes of the text field, length included, must be zero; anything else would be left
  // over from the longer first text.
  EXPECT_EQ(r.substr(72, 21), std::string(21, '\0'));
}

TEST_F(NodeStatusTest, LocalNodeWritesSpeedZero) {
  UseLocalNode();
  StartOrFail();
  WriteNodeStatus(0, "");
  EXPECT_EQ(DataDirFile("NODE.1").substr(66, 4), std::string(4, '\0'));
}

// The status write is unchecked, and its failure must not linger as a pending error that the next
// checked file operation would report as its own.
TEST_F(NodeStatusTest, MissingDataDirectoryFailsSilentlyAndLeavesLaterFilesAlone) {
  caller.CaptureOn = 1;
  StartOrFail();
  NodeConfig.DataDir = "C:\\NO\\SUCH\\DIR";
  WriteNodeStatus(17, "");
  EXPECT_FALSE(bbs.Exists("C:\\NO\\SUCH\\DIR\\NODE.1"));
  // The capture file, a checked file, goes on working.
  DoorWriteLn("after the failed write");
  // Closing brings the buffered text into the file before it is read back.
  CaptureClose();
  UserSession.CaptureOn = 0;
  EXPECT_EQ(LogDirFile("TAVCAP.1"), "after the failed write\r\n");
}

}  // namespace
