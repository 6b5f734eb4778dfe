#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include "pc/dos.h"
#include "tests/pc/dos/dos_support.h"
#include "tests/support/file_size_limit.h"

namespace {

using dostest::DosTest;

constexpr char kCtrlZ = 26;

// Reads every line the way the conference lookups do: ReadLine until Eof.
std::vector<std::string> ReadAllLines(pc::TextFile& f, std::size_t maxLen = 255) {
  std::vector<std::string> lines;
  // The guard turns an Eof that never comes true into a wrong list of lines instead of a test that
  // hangs.
  for (int guard = 0; !pc::Eof(f) && guard < 10000; ++guard) {
    std::string line;
    // ASSERT can't be used here, because it returns without a value and this function must return
    // its lines.
    EXPECT_EQ(pc::ReadLine(f, line, maxLen), 0);
    lines.push_back(line);
  }
  return lines;
}

// The bytes are a std::string, not a C string, so that a row can hold a NUL.
struct LineCase {
  const char* what;
  std::string bytes;
  std::vector<std::string> lines;
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.what; }

// Each case runs with buffers of 1, 2 and 3 bytes (every line end split
// across refills), the default 128 and the kit's 4000.
class ReadLineTest : public DosTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(ReadLineTest, GivesTheLines) {
  const LineCase& c = GetParam();
  dostest::WriteFile(dir / "d/FILE.TXT", c.bytes);
  // Zero stands for not calling SetTextBuf at all, which leaves the default buffer in use.
  for (std::size_t buf : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{0}, std::size_t{4000}}) {
    SCOPED_TRACE(buf ? "buffer " + std::to_string(buf) : std::string("default buffer"));
    pc::TextFile f;
    if (buf) pc::SetTextBuf(f, buf);
    ASSERT_EQ(pc::ResetText(f, "D:\\FILE.TXT"), 0);
    EXPECT_EQ(ReadAllLines(f), c.lines);
    // At the end a read gives an empty line and no error, and Eof stays.
    std::string line = "junk";
    // Starting from "junk" shows that the read at the end clears the caller's string and doesn't
    // just leave it untouched.
    EXPECT_EQ(pc::ReadLine(f, line), 0);
    EXPECT_EQ(line, "");
    EXPECT_TRUE(pc::Eof(f));
    EXPECT_TRUE(pc::Eoln(f));
    EXPECT_EQ(pc::CloseText(f), 0);
  }
}

// Only a CR ends a line, and one LF straight after it is swallowed. For "A\r\n\nB" the first LF
// goes with the CR and the second opens the next line. A cut line is still read through its line
// end: of 300 bytes 255 are kept, 45 are dropped and NEXT follows. The explicit length 5 in the
// last row keeps the NUL and leaves off the LF, so that line ends on a lone CR.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadLineTest,
    ::testing::Values(
        LineCase{"CR LF lines", "ONE\r\nTWO\r\n", {"ONE", "TWO"}},
        LineCase{"no final CR: the last line still counts", "ONE\r\nTWO", {"ONE", "TWO"}},
        LineCase{"a lone CR ends a line", "A\rB\r", {"A", "B"}},
        LineCase{"two CRs are an empty line between", "A\r\rB", {"A", "", "B"}},
        LineCase{"CR LF LF: the second LF starts the next line", "A\r\n\nB", {"A", "\nB"}},
        LineCase{"LF-only lines are one line, LFs kept", "A\nB\nC\n", {"A\nB\nC\n"}},
        LineCase{"empty lines in CR LF", "\r\n\r\nX\r\n", {"", "", "X"}},
        LineCase{"Ctrl-Z ends the file, what follows is never read",
                 std::string("A\r\nB") + kCtrlZ + "C\r\nD\r\n",
                 {"A", "B"}},
        LineCase{"Ctrl-Z right after a line end", std::string("A\r\n") + kCtrlZ + "junk", {"A"}},
        LineCase{"Ctrl-Z first: an empty file", std::string(1, kCtrlZ) + "A\r\n", {}},
        LineCase{"an empty file", "", {}},
        LineCase{"a 300-byte line is cut to 255 and its rest skipped",
                 std::string(300, 'x') + "\r\nNEXT\r\n",
                 {std::string(255, 'x'), "NEXT"}},
        LineCase{"exactly 255 bytes are kept whole", std::string(255, 'y') + "\r\nZ", {std::string(255, 'y'), "Z"}},
        LineCase{"a 5000-byte line, longer than any buffer", std::string(5000, 'w') + "\r\nEND",
                 {std::string(255, 'w'), "END"}},
        LineCase{"bytes above 127 and NUL are text",
                 std::string("\xC4\xFE\0A\r\n", 5),
                 {std::string("\xC4\xFE\0A", 4)}}));

// A CR at the last byte of one buffer fill and its LF at the first of the
// next: the LF must not appear at the head of the following line.
class BufferBoundaryTest : public DosTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(BufferBoundaryTest, CrLfSplitAcrossRefills) {
  std::size_t buf = GetParam();
  // With 128 the a's fill bytes 0 to 126, the CR is byte 127 and the LF opens the second fill.
  // That LF and "NEXT\r\n" take 7 bytes, so buf - 7 b's run exactly to the end of the second fill
  // and their CR opens the third.
  std::string first(buf - 1, 'a');
  dostest::WriteFile(dir / "d/SPLIT", first + "\r\nNEXT\r\n" + std::string(buf - 7, 'b') + "\r\nLAST");
  pc::TextFile f;
  // The 128 case sets no buffer, so it also fails if the default size changes.
  if (buf != 128) pc::SetTextBuf(f, buf);
  ASSERT_EQ(pc::ResetText(f, "D:\\SPLIT"), 0);
  // Lines are cut at 255: the 127 a's and 121 b's of the small case stay whole, while the 4000
  // case keeps 255 of each.
  std::vector<std::string> want = {first.substr(0, 255), "NEXT", std::string(std::min<std::size_t>(buf - 7, 255), 'b'),
                                   "LAST"};
  EXPECT_EQ(ReadAllLines(f), want);
  pc::CloseText(f);

  // The same file read by character: Eoln sees the CR at the boundary.
  ASSERT_EQ(pc::ResetText(f, "D:\\SPLIT"), 0);
  for (std::size_t i = 0; i < buf - 1; ++i) {
    uint8_t ch;
    // Eoln must look ahead without using up the byte, or the ReadChar after it would skip one.
    ASSERT_FALSE(pc::Eoln(f));
    ASSERT_EQ(pc::ReadChar(f, ch), 0);
  }
  EXPECT_TRUE(pc::Eoln(f));
  uint8_t cr, lf, n;
  ASSERT_EQ(pc::ReadChar(f, cr), 0);
  // The LF does not count as a line end, and ReadChar hands it over as an ordinary byte, where
  // ReadLine would have swallowed it.
  EXPECT_FALSE(pc::Eoln(f));
  ASSERT_EQ(pc::ReadChar(f, lf), 0);
  ASSERT_EQ(pc::ReadChar(f, n), 0);
  EXPECT_EQ(cr, '\r');
  EXPECT_EQ(lf, '\n');
  EXPECT_EQ(n, 'N');
  pc::CloseText(f);
}

INSTANTIATE_TEST_SUITE_P(DefaultAndKitBuffer, BufferBoundaryTest, ::testing::Values(128, 4000));

TEST_F(DosTest, ReadCharGivesLineEndsAsBytesAndCtrlZAtTheEnd) {
  dostest::WriteFile(dir / "d/C.TXT", "AB\r\nC");
  pc::TextFile f;
  ASSERT_EQ(pc::ResetText(f, "D:\\C.TXT"), 0);
  // Before each read: Eoln, Eof, then the byte read.
  struct Step {
    bool eoln, eof;
    uint8_t ch;
  };
  // Five bytes but seven steps: the last two read past the end, where each read gives 26 without
  // an error and both tests stay true.
  std::vector<Step> want = {{false, false, 'A'}, {false, false, 'B'}, {true, false, '\r'},
                            {false, false, '\n'}, {false, false, 'C'}, {true, true, 26},
                            {true, true, 26}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(pc::Eoln(f), want[i].eoln);
    EXPECT_EQ(pc::Eof(f), want[i].eof);
    // Reset each time, so a read that stored nothing can't pass on the byte of the step before.
    uint8_t ch = 0;
    ASSERT_EQ(pc::ReadChar(f, ch), 0);
    EXPECT_EQ(ch, want[i].ch);
  }
  pc::CloseText(f);
}

TEST_F(DosTest, ReadCharStopsAtCtrlZAndKeepsIt) {
  dostest::WriteFile(dir / "d/Z", std::string("A") + kCtrlZ + "B");
  pc::TextFile f;
  ASSERT_EQ(pc::ResetText(f, "D:\\Z"), 0);
  uint8_t ch;
  ASSERT_EQ(pc::ReadChar(f, ch), 0);
  EXPECT_EQ(ch, 'A');
  EXPECT_TRUE(pc::Eof(f));
  EXPECT_TRUE(pc::Eoln(f));
  // Repeated reads show that the Ctrl-Z is not used up: going past it would bring out the B.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(pc::ReadChar(f, ch), 0);
    EXPECT_EQ(ch, 26);
  }
  pc::CloseText(f);
}

TEST_F(DosTest, MaxLenShorterThanTheLine) {
  dostest::WriteFile(dir / "d/M", "HH:MM:SS rest\r\nNEXT");
  pc::TextFile f;
  ASSERT_EQ(pc::ResetText(f, "D:\\M"), 0);
  // The first line keeps 5 bytes, and ":SS rest" is skipped with its line end, so the second read
  // starts at NEXT.
  EXPECT_EQ(ReadAllLines(f, 5), (std::vector<std::string>{"HH:MM", "NEXT"}));
  pc::CloseText(f);
}

TEST_F(DosTest, ReadErrorIsDiskReadErrorAlsoWhenEofMetItFirst) {
  // Reading /proc/self/mem at offset 0 fails with EIO: a file that opens
  // and then cannot be read.
  machine->config().drives['P'] = "/proc/self";
  pc::TextFile f;
  ASSERT_EQ(pc::ResetText(f, "P:\\mem"), 0);
  // Eof has no way to return an error code, so it answers true and leaves the error for the next
  // ReadLine. A loop that runs until Eof therefore stops here just as at a real end.
  EXPECT_TRUE(pc::Eof(f));  // the error is kept, not lost
  std::string line;
  EXPECT_EQ(pc::ReadLine(f, line), pc::kErrDiskRead);
  uint8_t ch;
  EXPECT_EQ(pc::ReadChar(f, ch), pc::kErrDiskRead);  // the read itself fails again
  pc::CloseText(f);

  pc::RecordFile r;
  // The record size given here must match the 16 bytes of rec that ReadRecord is to fill.
  ASSERT_EQ(pc::Reset(r, "P:\\mem", 16), 0);
  uint8_t rec[16];
  EXPECT_EQ(pc::ReadRecord(r, rec), pc::kErrDiskRead);
  pc::Close(r);
}

// Writing.

std::size_t HostSize(const std::string& path) { return std::filesystem::file_size(path); }

TEST_F(DosTest, WritesAreBufferedUntilTheBufferIsFullOrTheClose) {
  pc::TextFile f;
  ASSERT_EQ(pc::RewriteText(f, "D:\\Tavcap.1"), 0);
  std::string path = dir / "d/Tavcap.1";
  ASSERT_EQ(pc::WriteText(f, std::string(127, 'a')), 0);
  EXPECT_EQ(HostSize(path), 0u);
  // This is byte 128, which fills the default buffer and sends it out at once. The five bytes of
  // "end\r\n" then wait for the close.
  ASSERT_EQ(pc::WriteText(f, "b"), 0);
  EXPECT_EQ(HostSize(path), 128u);  // the full buffer went out
  ASSERT_EQ(pc::WriteLine(f, "end"), 0);
  EXPECT_EQ(HostSize(path), 128u);
  ASSERT_EQ(pc::CloseText(f), 0);
  EXPECT_EQ(dostest::ReadFile(path), std::string(127, 'a') + "bend\r\n");
}

TEST_F(DosTest, SetTextBufChangesTheWriteBuffer) {
  pc::TextFile f;
  pc::SetTextBuf(f, 4000);
  ASSERT_EQ(pc::RewriteText(f, "D:\\OUT"), 0);
  ASSERT_EQ(pc::WriteText(f, std::string(3999, 'x')), 0);
  EXPECT_EQ(HostSize(dir / "d/OUT"), 0u);
  // The first y completes the 4000 bytes and sends them out; the other 2000 stay back until the
  // close brings the file to 6000.
  ASSERT_EQ(pc::WriteText(f, std::string(2001, 'y')), 0);  // one full buffer, 2000 left
  EXPECT_EQ(HostSize(dir / "d/OUT"), 4000u);
  ASSERT_EQ(pc::CloseText(f), 0);
  EXPECT_EQ(HostSize(dir / "d/OUT"), 6000u);
}

// Only the last 128 bytes are searched for a Ctrl-Z, and the new text starts at the first one
// found, with the rest of the old file cut off. In the fourth row the file has 201 bytes, so the
// search starts at byte 73 and the mark at byte 0 stays.
TEST_F(DosTest, AppendWritesAfterTheOldTextAndOverAFinalCtrlZ) {
  struct Row {
    const char* what;
    std::string before, after;
  };
  for (const Row& r : std::vector<Row>{
           {"plain file", "OLD\r\n", "OLD\r\nNEW\r\n"},
           {"a final Ctrl-Z is replaced", std::string("OLD\r\n") + kCtrlZ, "OLD\r\nNEW\r\n"},
           {"the first Ctrl-Z of the last 128 bytes", "OLD\r\n" + std::string(2, kCtrlZ), "OLD\r\nNEW\r\n"},
           {"a Ctrl-Z further back stays", std::string(1, kCtrlZ) + std::string(200, 'x'),
            std::string(1, kCtrlZ) + std::string(200, 'x') + "NEW\r\n"},
           {"an empty file", "", "NEW\r\n"}}) {
    SCOPED_TRACE(r.what);
    dostest::WriteFile(dir / "d/LOG1.TXT", r.before);
    pc::TextFile f;
    // The lower-case path must find the upper-case host file and not create a second one.
    ASSERT_EQ(pc::AppendText(f, "d:\\log1.txt"), 0);
    ASSERT_EQ(pc::WriteLine(f, "NEW"), 0);
    ASSERT_EQ(pc::CloseText(f), 0);
    EXPECT_EQ(dostest::ReadFile(dir / "d/LOG1.TXT"), r.after);
  }
}

TEST_F(DosTest, AppendToAFileThatMayBeWrittenButNotRead) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
  dostest::WriteFile(dir / "d/LOG1.TXT", "OLD\r\n");
  // Write permission only, so the old end can't be searched for a Ctrl-Z; the append has to go on
  // without that and write after the last byte.
  chmod((dir / "d/LOG1.TXT").c_str(), 0200);
  pc::TextFile f;
  ASSERT_EQ(pc::AppendText(f, "D:\\LOG1.TXT"), 0);
  ASSERT_EQ(pc::WriteLine(f, "NEW"), 0);
  ASSERT_EQ(pc::CloseText(f), 0);
  // Read permission has to be back before the test itself can read the result.
  chmod((dir / "d/LOG1.TXT").c_str(), 0600);
  EXPECT_EQ(dostest::ReadFile(dir / "d/LOG1.TXT"), "OLD\r\nNEW\r\n");
}

class FileSizeLimitTest : public DosTest {
 protected:
  void Limit(rlim_t bytes) {
    limit_.reset();
    limit_.emplace(bytes);
    ASSERT_TRUE(limit_->ok());
  }
  void Unlimit() { limit_.reset(); }
  void TearDown() override {
    limit_.reset();
    DosTest::TearDown();
  }
  std::optional<support::FileSizeLimit> limit_;
};

TEST_F(FileSizeLimitTest, TheWriteThatFlushesPastTheLimitGivesDiskWriteError) {
  pc::TextFile f;
  ASSERT_EQ(pc::RewriteText(f, "D:\\TAVCAP.1"), 0);
  Limit(1000);
  ASSERT_EQ(pc::WriteText(f, std::string(900, 'a')), 0);   // 896 on disk, 4 buffered
  EXPECT_EQ(pc::WriteText(f, std::string(200, 'b')), pc::kErrDiskWrite);
  // The process lives on and the file can still be closed.
  EXPECT_EQ(pc::CloseText(f), 0);
  EXPECT_EQ(HostSize(dir / "d/TAVCAP.1"), 0u) << "the line that did not fit is taken back";
}

TEST_F(FileSizeLimitTest, TheCloseThatFlushesPastTheLimitGivesDiskWriteError) {
  pc::TextFile f;
  ASSERT_EQ(pc::RewriteText(f, "D:\\TAVCAP.1"), 0);
  Limit(100);
  ASSERT_EQ(pc::WriteText(f, std::string(120, 'a')), 0);  // all in the buffer
  // 120 bytes are less than a buffer, so nothing reaches the host before the close, and only its
  // result tells the caller that text was lost.
  EXPECT_EQ(pc::CloseText(f), pc::kErrDiskWrite);
  // The handle is given up even though the flush failed.
  EXPECT_EQ(f.fd, -1);
}

// The lines appended to a log when the disk fills (the limit stands for it),
// then frees: each line is there whole or not at all.
TEST_F(FileSizeLimitTest, AppendedLinesAreWholeOrAbsent) {
  struct Row {
    const char* what;
    std::string before;
    std::size_t buffer;
    std::vector<std::string> lines;  // written with WriteLine while limited
    std::size_t room;                // bytes the limit leaves after `before`
    std::string after;               // the file when the last line is closed
    bool fails;                      // a write or the close gives 101
  };
  const std::string l20(20, 'x');
  const std::vector<Row> rows = {
      {"cut inside the line", "OLD\r\n", 128, {"0123456789"}, 5, "OLD\r\n", true},
      {"cut between CR and LF", "OLD\r\n", 128, {"0123456789"}, 11, "OLD\r\n", true},
      {"room for it exactly", "OLD\r\n", 128, {"0123456789"}, 12, "OLD\r\n0123456789\r\n", false},
      {"cut in the line's second flush", "OLD\r\n", 8, {l20}, 12, "OLD\r\n", true},
      {"the earlier line of the same buffer stays", "OLD\r\n", 128, {"aaa", "bbbbbbbb"}, 8, "OLD\r\naaa\r\n", true},
      {"a line the file had unended is left as it was", "OLD", 128, {"0123456789"}, 4, "OLD", true},
      {"a new file", "", 8, {l20}, 17, "", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const std::string path = dir / "d/LOG1.TXT";
    std::filesystem::remove(path);
    if (!r.before.empty()) dostest::WriteFile(path, r.before);
    pc::TextFile f;
    pc::SetTextBuf(f, r.buffer);
    ASSERT_EQ(r.before.empty() ? pc::RewriteText(f, "D:\\LOG1.TXT") : pc::AppendText(f, "D:\\LOG1.TXT"), 0);
    Limit(r.before.size() + r.room);
    uint16_t err = 0;
    for (const std::string& line : r.lines)
      if (!err) err = pc::WriteLine(f, line);
    if (!err) err = pc::CloseText(f);
    Unlimit();
    EXPECT_EQ(err, r.fails ? pc::kErrDiskWrite : 0);
    if (f.fd >= 0) {
      EXPECT_EQ(pc::CloseText(f), 0);
    }
    EXPECT_EQ(dostest::ReadFile(path), r.after);
  }
}

// A program that writes on after the failure: the rest of the cut line is
// not written, the next line is.
TEST_F(FileSizeLimitTest, TheRestOfACutLineIsDroppedAndTheNextLineWritten) {
  dostest::WriteFile(dir / "d/LOG1.TXT", "OLD\r\n");
  pc::TextFile f;
  pc::SetTextBuf(f, 8);
  ASSERT_EQ(pc::AppendText(f, "D:\\LOG1.TXT"), 0);
  Limit(5 + 4);
  EXPECT_EQ(pc::WriteText(f, "first half, "), pc::kErrDiskWrite);
  Unlimit();
  EXPECT_EQ(pc::WriteText(f, "second half of the cut line"), 0);
  EXPECT_EQ(pc::WriteLine(f, ", its end"), 0);
  EXPECT_EQ(pc::WriteLine(f, "NEXT LINE"), 0);
  EXPECT_EQ(pc::CloseText(f), 0);
  EXPECT_EQ(dostest::ReadFile(dir / "d/LOG1.TXT"), "OLD\r\nNEXT LINE\r\n");
}

// Another process appended to the file after the line began: what is there
// is not the door's alone to take back.
TEST_F(FileSizeLimitTest, ALineAnotherWriterAppendedAfterIsNotTakenBack) {
  const std::string path = dir / "d/LOG1.TXT";
  dostest::WriteFile(path, "OLD\r\n");
  pc::TextFile f;
  pc::SetTextBuf(f, 8);
  ASSERT_EQ(pc::AppendText(f, "D:\\LOG1.TXT"), 0);
  ASSERT_EQ(pc::WriteText(f, "12345678"), 0);  // on disk
  {
    std::FILE* other = std::fopen(path.c_str(), "ab");
    ASSERT_NE(other, nullptr);
    std::fputs("OTHER\r\n", other);
    std::fclose(other);
  }
  Limit(HostSize(path) + 3);
  EXPECT_EQ(pc::WriteLine(f, "abcdefgh"), pc::kErrDiskWrite);
  Unlimit();
  EXPECT_EQ(pc::CloseText(f), 0);
  EXPECT_EQ(dostest::ReadFile(path), "OLD\r\n12345678OTHER\r\nabc");
}

TEST_F(DosTest, AFileLeftOpenIsClosedWhenItGoesAwayAndAMovedFileKeepsItsHandle) {
  // Listing the directory opens a descriptor of its own, but it is in each count and so cancels
  // out.
  auto openFds = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator{});
  };
  dostest::WriteFile(dir / "d/F", "LINE\r\n");
  auto before = openFds();
  {
    pc::TextFile a;
    ASSERT_EQ(pc::ResetText(a, "D:\\F"), 0);
    pc::TextFile b = std::move(a);
    // The moved-from file must give up the handle, or its destructor would close the one b now
    // uses.
    EXPECT_EQ(a.fd, -1);
    std::string line;
    ASSERT_EQ(pc::ReadLine(b, line), 0);
    EXPECT_EQ(line, "LINE");
    pc::TextFile c;
    ASSERT_EQ(pc::ResetText(c, "D:\\F"), 0);
    c = std::move(b);  // c's own file is closed
    // Of three objects only c still holds a file: a and b were moved from, and c's first one was
    // closed by the assignment.
    EXPECT_EQ(openFds(), before + 1);
  }
  EXPECT_EQ(openFds(), before);
}

}  // namespace
