// Drop files as boards write them: the reader takes what they carry and
// refuses what is not one, and the board part's text and node-lock pieces.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "host/board_part.h"
#include "host/dropfile.h"
#include "host/node_pool.h"
#include "tests/fixtures/bbs.h"

namespace host {
namespace {

std::string Join(const std::vector<std::string>& lines, const std::string& end) {
  std::string s;
  for (const std::string& l : lines) s += l + end;
  return s;
}

// A DOOR.SYS of n lines: line k holds "L<k>" unless set.
std::vector<std::string> DoorSys(int n) {
  std::vector<std::string> lines;
  for (int k = 1; k <= n; ++k) lines.push_back("L" + std::to_string(k));
  lines[0] = "COM1:";
  lines[1] = "38400";
  lines[3] = "3";
  lines[9] = "Robert Harbour";
  lines[10] = "Harbour Town";
  lines[13] = "SECRET";  // the password
  lines[14] = "20";
  lines[15] = "42";
  lines[18] = "45";
  lines[19] = "GR";
  lines[20] = "25";
  if (n >= 36) lines[35] = "Bob";
  return lines;
}

const std::vector<std::string> kDoor32 = {"2", "5", "115200", "Board 2.0", "7", "Robert Harbour", "Bob",
                                          "20", "45", "1", "4"};

TEST(DropFileReader, ReadsWhatEachFormCarries) {
  DropFile d;
  std::string error;
  ASSERT_TRUE(ParseDropFile(Join(kDoor32, "\r\n"), "/bbs/DOOR32.SYS", d, error)) << error;
  EXPECT_EQ(d.kind, DropKind::kDoor32);
  EXPECT_EQ(d.comm, DropFile::kSocket);
  EXPECT_EQ(d.handle, 5);
  EXPECT_EQ(d.speed, 115200);
  EXPECT_EQ(d.name, "Bob");
  EXPECT_EQ(d.realName, "Robert Harbour");
  EXPECT_EQ(d.security, 20);
  EXPECT_EQ(d.minutesLeft, 45);
  EXPECT_EQ(d.ansi, 1);
  EXPECT_EQ(d.node, 4);

  ASSERT_TRUE(ParseDropFile(Join(DoorSys(52), "\r\n"), "DOOR.SYS", d, error)) << error;
  EXPECT_EQ(d.kind, DropKind::kDoorSys);
  EXPECT_EQ(d.comm, DropFile::kSerial);
  EXPECT_EQ(d.comPort, 1);
  EXPECT_EQ(d.node, 3);
  EXPECT_EQ(d.name, "Bob");
  EXPECT_EQ(d.location, "Harbour Town");
  EXPECT_EQ(d.timesOn, 42);
  EXPECT_EQ(d.screenLength, 25);
  EXPECT_EQ(d.ansi, 1);
  // The password is read into nothing.
  for (const std::string* s : {&d.name, &d.realName, &d.location, &d.software}) EXPECT_EQ(s->find("SECRET"), std::string::npos);

  // First and last name stand on lines of their own and are joined with one blank. COM0 means a
  // local caller. The only 3 is in the file's name, as this form has no line for the node.
  const std::vector<std::string> dorinfo = {"The Board", "ADA", "SYSOP", "COM0", "0 BAUD,N,8,1", "0",
                                            "BOB", "HARBOUR", "Harbour Town", "0", "20", "45"};
  ASSERT_TRUE(ParseDropFile(Join(dorinfo, "\n"), "dorinfo3.def", d, error)) << error;
  EXPECT_EQ(d.kind, DropKind::kDorInfo);
  EXPECT_EQ(d.comm, DropFile::kLocal);
  EXPECT_EQ(d.name, "BOB HARBOUR");
  EXPECT_EQ(d.ansi, 0);
  EXPECT_EQ(d.node, 3);
}

// What boards do to the bytes: each row must read as the clean file does.
TEST(DropFileReader, LenientAsBoardsWriteThem) {
  // Here name is the file name handed to the parser; node and caller are what must come out. "1 2"
  // read as 12 shows that a blank inside a number is skipped and does not end it. A file that
  // stops before the node line gives node 0.
  struct Case {
    const char* what;
    std::string text;
    std::string name;
    int node;
    std::string caller;
  } cases[] = {
      {"LF only", Join(kDoor32, "\n"), "DOOR32.SYS", 4, "Bob"},
      {"trailing blanks and tabs", Join({"2 ", "5\t", "115200  ", "B", "7", "Robert Harbour  ", "Bob   ", "20",
                                         "45", "1", " 4 "}, "\r\n"), "DOOR32.SYS", 4, "Bob"},
      {"blanks inside a number", Join({"2", "5", "115 200", "B", "7", "R", "Bob", "20", "45", "1", "1 2"}, "\r\n"),
       "DOOR32.SYS", 12, "Bob"},
      {"lower-case name", Join(kDoor32, "\r\n"), "/x/door32.sys", 4, "Bob"},
      {"no alias: the real name", Join({"0", "0", "0", "B", "1", "Robert Harbour", "", "20", "45", "1", "2"}, "\r\n"),
       "DOOR32.SYS", 2, "Robert Harbour"},
      {"older 31-line DOOR.SYS: no alias line", Join(DoorSys(31), "\r\n"), "DOOR.SYS", 3, "Robert Harbour"},
      {"short DOOR32.SYS: a prefix", Join({"0", "0", "38400", "B", "1", "Robert Harbour", "Bob"}, "\r\n"),
       "DOOR32.SYS", 0, "Bob"},
      {"no final line end, a blank line after", Join(kDoor32, "\r\n") + "\r\n   \r\n", "DOOR32.SYS", 4, "Bob"},
      {"a name that says nothing: by its first line", Join(DoorSys(52), "\r\n"), "guest.3", 3, "Bob"},
  };
  // Each row starts from a new DropFile, so the node 0 expected of the short file cannot be a
  // value left by the row before.
  for (const Case& c : cases) {
    DropFile d;
    std::string error;
    ASSERT_TRUE(ParseDropFile(c.text, c.name, d, error)) << c.what << ": " << error;
    EXPECT_EQ(d.node, c.node) << c.what;
    EXPECT_EQ(d.name, c.caller) << c.what;
  }
}

TEST(DropFileReader, RefusesWhatIsNotOne) {
  // The message need only contain said, so the binary row leaves out the quoted bytes. Its literal
  // is split after \x7f because the E that follows is a hex digit and would be read into the
  // escape.
  struct Case {
    const char* what;
    std::string text, name, said;
  } cases[] = {
      {"empty", "", "DOOR32.SYS", "empty"},
      {"only blank lines", "\r\n  \r\n", "DOOR32.SYS", "empty"},
      {"garbage comm type", "hello\r\n5\r\n", "DOOR32.SYS", "line 1 (comm type) is \"hello\""},
      {"binary", std::string("\x7f" "ELF\x02\x01\x01", 7), "DOOR32.SYS", "line 1 (comm type)"},
      {"garbage port", "modem\r\n", "DOOR.SYS", "line 1 (comm port) is \"modem\""},
      {"unknown kind", "hello\r\n", "notes.txt", "not a drop file"},
      {"node out of range", Join({"0", "0", "0", "B", "1", "R", "A", "1", "1", "1", "300"}, "\r\n"), "DOOR32.SYS",
       "line 11 (node number) is \"300\": it takes a node of 1 to 225"},
      {"node zero", Join({"COM0:", "0", "8", "0"}, "\r\n"), "DOOR.SYS", "line 4 (node number) is \"0\""},
      {"node not a number", Join({"0", "0", "0", "B", "1", "R", "A", "1", "1", "1", "one"}, "\r\n"), "DOOR32.SYS",
       "line 11 (node number) is \"one\""},
  };
  for (const Case& c : cases) {
    DropFile d;
    std::string error;
    EXPECT_FALSE(ParseDropFile(c.text, c.name, d, error)) << c.what;
    EXPECT_NE(error.find(c.said), std::string::npos) << c.what << ": " << error;
  }
  DropFile d;
  std::string error;
  EXPECT_FALSE(ReadDropFile("/nonexistent/DOOR32.SYS", d, error));
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

// C3 BC is ü in UTF-8 and becomes the one byte 81h. In the last case 81h follows a J with no lead
// byte, which is not valid UTF-8, so the string is taken as code page 437 and left alone.
TEST(DropFileText, Utf8BecomesCodePage437AndCodePage437Stays) {
  EXPECT_EQ(RecordText("Bob"), "Bob");
  EXPECT_EQ(RecordText("J\xC3\xBCrgen M\xC3\xBCller"), "J\x81rgen M\x81ller");  // ü is 81h
  EXPECT_EQ(RecordText("\xE2\x82\xAC"), "?");                                   // no euro sign in 437
  EXPECT_EQ(RecordText("J\x81rgen"), "J\x81rgen");                              // already 437
}

TEST(NodePool, RangeForms) {
  NodeRange r;
  std::string error;
  ASSERT_TRUE(ParseNodeRange("1-8", r, error));
  EXPECT_EQ(r.first, 1);
  EXPECT_EQ(r.last, 8);
  // The same NodeRange is used again, so a single number has to set both ends: last goes from 8 to
  // 5.
  ASSERT_TRUE(ParseNodeRange("5", r, error));
  EXPECT_EQ(r.first, 5);
  EXPECT_EQ(r.last, 5);
  for (const char* bad : {"", "0-3", "8-1", "1-226", "a-b", "1-", "-3", "1-2-3", " 1-2"})
    EXPECT_FALSE(ParseNodeRange(bad, r, error)) << bad;
}

// A lock held by another process is refused with that process's number,
// and taken once that process has gone, however it went.
TEST(NodePool, LockNamesItsHolderAndGoesWithIt) {
  fixtures::TempDir dir("morvante-locks");
  // Two pipes set the order: the child writes to ready once it has tried the lock, then blocks on
  // release until the parent has made its checks.
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t child = fork();
  if (child == 0) {
    pid_t holder = 0;
    std::string error;
    auto lock = NodeLock::Take(dir.path().string(), 2, holder, error);
    char c = lock ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    (void)!read(release[0], &c, 1);
    _exit(0);  // no destructor: the kernel lets the lock go
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  pid_t holder = 0;
  std::string error;
  EXPECT_EQ(NodeLock::Take(dir.path().string(), 2, holder, error), nullptr);
  EXPECT_EQ(holder, child);
  // A lock held elsewhere is not an error: the result is null and holder is set, while error stays
  // empty.
  EXPECT_TRUE(error.empty()) << error;
  std::string busy;
  // {2, 3} is a range from 2 to 3. Node 2 is held, so node 3 is taken; {2, 2} leaves nothing to
  // take, and busy then names the node and its holder.
  auto first = TakeFirstFree(dir.path().string(), {2, 3}, busy, error);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->node(), 3);
  EXPECT_EQ(TakeFirstFree(dir.path().string(), {2, 2}, busy, error), nullptr);
  EXPECT_EQ(busy, "node 2 (process " + std::to_string(child) + ")");
  (void)!write(release[1], &c, 1);
  // The child must have ended before the next Take, because its lock goes only as it exits.
  // Without the wait, node 2 could still be found held.
  waitpid(child, nullptr, 0);
  auto taken = NodeLock::Take(dir.path().string(), 2, holder, error);
  EXPECT_NE(taken, nullptr) << error;
}

// A lock file is the group's to lock as well, whatever the umask of the
// door that made it or took it first.
TEST(NodePool, LockFilesAreGroupWritableWhateverTheUmask) {
  fixtures::TempDir dir("morvante-locks");
  const std::string made = dir.path().string() + "/node1.lock", kept = dir.path().string() + "/node2.lock";
  { std::ofstream(kept) << "123\n"; }
  // Set by hand, since the mode the stream creates depends on the umask. Node 1 thus covers a file
  // that Take creates, node 2 one it finds with narrower rights.
  ASSERT_EQ(chmod(kept.c_str(), 0600), 0);
  // Under this umask a file created with 0660 ends up as 0600, so the 0660 expected below cannot
  // come from the creation mode alone.
  const mode_t was = umask(077);
  pid_t holder = 0;
  std::string error;
  auto first = NodeLock::Take(dir.path().string(), 1, holder, error);
  auto second = NodeLock::Take(dir.path().string(), 2, holder, error);
  // Restored before the assertions, because a failing ASSERT returns at once and the umask belongs
  // to the whole process, later tests included.
  umask(was);
  ASSERT_NE(first, nullptr) << error;
  ASSERT_NE(second, nullptr) << error;
  for (const std::string& path : {made, kept}) {
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u) << path;
  }
}

}  // namespace
}  // namespace host
