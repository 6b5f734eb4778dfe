// The host log's lines: whatever bytes a board's file or a setting puts in
// a message, a line of the log is one line with no control byte in it; and
// a line the disk cut short is never continued by the next.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "board/bbs.h"
#include "host/host_log.h"
#include "pc/path_map.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/run.h"

namespace host {
namespace {

// The file's lines without their "\n"; the last element is what follows
// the last "\n" (empty when the file ends with one).
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
    lines.push_back(text.substr(from, nl - from));
  lines.push_back(text.substr(from));
  return lines;
}

// What a line says after "morvante[pid]: "; the whole line when it has no stamp.
std::string Said(const std::string& line) {
  const std::size_t at = line.find("]: ");
  return line.rfind("20", 0) == 0 && at != std::string::npos ? line.substr(at + 3) : line;
}

// Each test has a log file of its own; nothing goes to standard error.
class HostLogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(HostLogOpen(Path(), false, error)) << error;
    HostLogSetNode(0);
  }
  void TearDown() override {
    pc::SetFileEventHook(nullptr);
    HostLogClose();
  }
  std::string Path() const { return (dir.path() / "host.log").string(); }
  std::string Text() const { return support::ReadFile(Path()); }
  off_t Size() const {
    struct stat st;
    return ::stat(Path().c_str(), &st) == 0 ? st.st_size : -1;
  }
  board::TempDir dir;
};

struct ForgeRow {
  const char* what;
  std::string text;
  std::string shown;
};

TEST_F(HostLogFile, ControlBytesInAnyTextAreShownAsEscapes) {
  const ForgeRow rows[] = {
      {"LF and a forged line after it", "open C:\\BBS\n2027-01-04 10:00:00 morvante[1]: end: exit code 0",
       "open C:\\BBS\\x0A2027-01-04 10:00:00 morvante[1]: end: exit code 0"},
      {"CR back to the start of the terminal's line", "C:\\X\rend: exit code 0", "C:\\X\\x0Dend: exit code 0"},
      {"CR LF", "a\r\nb", "a\\x0D\\x0Ab"},
      {"ANSI sequences for the sysop's terminal", "\x1b[2J\x1b]0;owned\x07", "\\x1B[2J\\x1B]0;owned\\x07"},
      {"backspaces rub out what came before", "ok\b\b\bno", "ok\\x08\\x08\\x08no"},
      {"NUL, tab and DEL", std::string("a\0b\tc\x7f", 6), "a\\x00b\\x09c\\x7F"},
      {"CSI as a C1 control in UTF-8", "\xC2\x9B" "2J", "\\xC2\\x9B2J"},
      {"CSI as a lone byte", "\x9B" "2J", "\\x9B2J"},
      {"an overlong LF", "\xC0\x8A", "\\xC0\\x8A"},
      {"a surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"a sequence cut at the end", "x\xE2\x98", "x\\xE2\\x98"},
      {"a CP437 byte of a DOS path is not UTF-8", "C:\\\x8E" "RGER", "C:\\\\x8ERGER"},
      {"UTF-8 text stays as it is", "\xC3\x85lesund \xE2\x98\xBA\xC2\xA0\xF0\x9F\x98\x80",
       "\xC3\x85lesund \xE2\x98\xBA\xC2\xA0\xF0\x9F\x98\x80"},
  };
  for (const ForgeRow& row : rows) {
    SCOPED_TRACE(row.what);
    const std::size_t before = Text().size();
    HostLog("warning: " + row.text);
    const std::string added = Text().substr(before);
    const std::vector<std::string> lines = Lines(added);
    ASSERT_EQ(lines.size(), 2u) << "one line: " << added;
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(Said(lines[0]), "warning: " + row.shown);
  }
}

// A failed open as the file hook reports it, with a DOS path from a board's
// CONFIG.<n> and the host path it became: one line, the bytes escaped.
TEST_F(HostLogFile, AFileFailureWithControlBytesInItsPathsIsOneLine) {
  HostLogWatchFiles();
  const std::string dos = "C:\\DATA\r\n2027-01-04 10:00:00 morvante[1]: end: exit code 0";
  const std::string hostPath = "/srv/bbs/DATA\x1b[8m";
  pc::ReportFileEvent({"open", dos, hostPath, 5, EACCES});
  HostLog("the last file operation that failed: " + LastFileFailure());
  const std::vector<std::string> lines = Lines(Text());
  ASSERT_EQ(lines.size(), 3u) << Text();
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NE(lines[static_cast<std::size_t>(i)].find(
                  "open C:\\DATA\\x0D\\x0A2027-01-04 10:00:00 morvante[1]: end: exit code 0 as /srv/bbs/DATA\\x1B[8m: "
                  "DOS error 5"),
              std::string::npos)
        << lines[static_cast<std::size_t>(i)];
  }
  EXPECT_EQ(Said(lines[0]).rfind("warning: open ", 0), 0u);
}

// --- Lines cut short ---

TEST_F(HostLogFile, ALineCutShortIsEndedBeforeTheNextOne) {
  HostLog("first");
  const off_t whole = Size();
  {
    support::FileSizeLimit limit(static_cast<rlim_t>(whole + 20));
    ASSERT_TRUE(limit.ok());
    HostLog("second, long enough to be cut by the limit");
    ASSERT_EQ(Size(), whole + 20) << "the write stopped short";
    HostLog("refused whole at the limit");
  }
  HostLog("third");
  const std::vector<std::string> lines = Lines(Text());
  ASSERT_EQ(lines.size(), 4u) << Text();
  EXPECT_EQ(Said(lines[0]), "first");
  EXPECT_EQ(lines[1].size(), 20u) << "the cut line as far as it got";
  EXPECT_EQ(Said(lines[2]), "third");
  EXPECT_EQ(lines[3], "");
}

// A line the file refuses whole leaves no trace: the next follows directly.
TEST_F(HostLogFile, ALineRefusedWholeLeavesNoEmptyLine) {
  HostLog("first");
  {
    support::FileSizeLimit limit(static_cast<rlim_t>(Size()));
    ASSERT_TRUE(limit.ok());
    HostLog("refused");
  }
  HostLog("second");
  const std::vector<std::string> lines = Lines(Text());
  ASSERT_EQ(lines.size(), 3u) << Text();
  EXPECT_EQ(Said(lines[0]), "first");
  EXPECT_EQ(Said(lines[1]), "second");
}

// Another node's process had its line cut in the shared file.
TEST_F(HostLogFile, AnotherWritersCutLineIsEndedFirst) {
  HostLog("mine");
  const int other = ::open(Path().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::write(other, "2027-01-04 10:00:00 morvante[2]: node 2: cut he", 47), 47);
  ::close(other);
  HostLog("after it");
  const std::vector<std::string> lines = Lines(Text());
  ASSERT_EQ(lines.size(), 4u) << Text();
  EXPECT_EQ(lines[1], "2027-01-04 10:00:00 morvante[2]: node 2: cut he");
  EXPECT_EQ(Said(lines[2]), "after it");
}

}  // namespace
}  // namespace host
