// The host log on standard error when that is the journal's stream, as
// systemd says with JOURNAL_STREAM=DEVICE:INODE: the journal stamps each line
// and names the program, so the door's lines leave both out and mark a
// warning's priority; a JOURNAL_STREAM that is not standard error (a script
// redirected it) changes nothing. DOOR_LOG keeps its stamps either way.
#include <gtest/gtest.h>

#include "tests/support/door.h"

namespace e2e {
namespace {

using namespace support;

struct JournalCase {
  const char* name;
  const char* stream;  // what JOURNAL_STREAM becomes, by the shell
  bool journal;        // standard error is taken for the journal
};

class JournalStream : public ::testing::TestWithParam<JournalCase> {};

// A remote node with no line set: it runs without a carrier and warns.
TEST_P(JournalStream, LinesCarryStampAndNameOnlyOffTheJournal) {
  const JournalCase& c = GetParam();
  Board board;
  board.UseUart();
  board.calls = {fixtures::Call("Ann Example")};
  board.Write();
  const std::string log = board.Path("host.log");
  Launch l = LaunchOn(board, LineKind::kPipes, {"1", "10", "N"});
  l.env = board.Env({{"DOOR_LOG", log}});
  l.program = "/bin/sh";
  l.args = {"-c", std::string("JOURNAL_STREAM=") + c.stream + " exec \"$0\" 1 10 N", BuildPath("morvante")};
  Door door(l);
  ASSERT_EQ(door.Wait(seconds(20)), 0) << door.Errors();
  const std::string errors = door.Errors();
  const std::string warning = "warning: the node is a remote node on COM1 but DOOR_COM1 is not set:";
  if (c.journal) {
    EXPECT_EQ(errors.find("morvante["), std::string::npos) << errors;
    EXPECT_EQ(errors.rfind("node 1: start: ", 0), 0u) << errors;
    EXPECT_NE(errors.find("\n<4>node 1: " + warning), std::string::npos) << errors;
    EXPECT_NE(errors.find("\nnode 1: end: exit code 0"), std::string::npos) << errors;
  } else {
    EXPECT_NE(errors.find(" morvante[" + std::to_string(door.pid()) + "] node 1: " + warning), std::string::npos)
        << errors;
    EXPECT_EQ(errors.find("<4>"), std::string::npos) << errors;
  }
  // The file's lines are whole whatever standard error is.
  const std::string file = ReadFile(log);
  EXPECT_NE(file.find(" morvante[" + std::to_string(door.pid()) + "] node 1: " + warning), std::string::npos) << file;
  EXPECT_EQ(file.find("<4>"), std::string::npos) << file;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JournalStream,
    ::testing::Values(JournalCase{"StandardErrorIsTheStream", "$(stat -L -c %d:%i /proc/self/fd/2)", true},
                      JournalCase{"AnotherFile", "$(stat -L -c %d:%i /dev/null)", false},
                      JournalCase{"NotDeviceColonInode", "journal", false},
                      JournalCase{"TrailingGarbage", "$(stat -L -c %d:%i /proc/self/fd/2)x", false}),
    [](const ::testing::TestParamInfo<JournalCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace e2e
