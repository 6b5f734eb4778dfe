// Text and record reading of arbitrary file contents, checked against a
// plain unbuffered reading of the same bytes: any buffer size must give the
// same lines, characters and records.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <cstdio>
#include <string>
#include <vector>

#include "pc/dos.h"
#include "pc/machine.h"

namespace {

constexpr uint8_t kCr = 13, kLf = 10, kCtrlZ = 26;

void Require(bool ok) {
  if (!ok) __builtin_trap();
}

// One World serves the whole fuzzing process: its machine sees a fresh temporary directory as
// drive C, and each input overwrites the same file there.
struct World {
  std::string dir;
  std::unique_ptr<pc::Machine> machine;
  World() {
    char tmpl[] = "/tmp/textfile_fuzz-XXXXXX";
    Require(mkdtemp(tmpl) != nullptr);
    dir = tmpl;
    pc::MachineConfig c;
    c.drives = {{'C', dir}};
    c.workDir = dir;
    machine = std::make_unique<pc::Machine>(std::move(c));
  }
};

// The lines as a DOS run time gives them, read byte by byte.
std::vector<std::string> ReferenceLines(const std::string& s, std::size_t maxLen) {
  std::vector<std::string> lines;
  std::size_t i = 0, n = s.size();
  while (i < n && static_cast<uint8_t>(s[i]) != kCtrlZ) {
    std::string line;
    while (i < n && static_cast<uint8_t>(s[i]) != kCr && static_cast<uint8_t>(s[i]) != kCtrlZ) {
      // Characters past maxLen are dropped but still consumed, so with maxLen 3 the line ABCDE
      // gives ABC and DE does not start another line.
      if (line.size() < maxLen) line += s[i];
      ++i;
    }
    // Only CR ends a line, and an LF is swallowed only directly after it; a lone LF stays in the
    // text. A LF B CR LF C gives two lines, "A LF B" and "C".
    if (i < n && static_cast<uint8_t>(s[i]) == kCr) {
      ++i;
      if (i < n && static_cast<uint8_t>(s[i]) == kLf) ++i;
    }
    // A last line without a CR still counts, but a CR at the very end adds no empty line after it.
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  if (size < 3) return 0;
  // Three bytes of settings, the rest is the file.
  std::size_t bufferSize = data[0] >= 240 ? 4000 : 1 + data[0] % 130;
  uint16_t recordSize = static_cast<uint16_t>(1 + data[1] % 40);
  // Zero is a valid limit: each line then comes back empty but is still counted.
  std::size_t maxLen = data[2] >= 200 ? 255 : data[2];
  std::string content(reinterpret_cast<const char*>(data + 3), size - 3);

  std::string path = world.dir + "/INPUT.TXT";
  FILE* out = fopen(path.c_str(), "wb");
  Require(out != nullptr);
  Require(fwrite(content.data(), 1, content.size(), out) == content.size());
  fclose(out);

  // By line.
  {
    pc::TextFile f;
    pc::SetTextBuf(f, bufferSize);
    // The lower-case name must find INPUT.TXT, as DOS names ignore case.
    Require(pc::ResetText(f, "C:\\input.txt") == 0);
    std::vector<std::string> lines;
    while (!pc::Eof(f)) {
      std::string line;
      Require(pc::ReadLine(f, line, maxLen) == 0);
      Require(line.size() <= maxLen);
      lines.push_back(line);
      // Each line uses up at least one byte, so a reader that stops advancing traps here instead
      // of looping forever.
      Require(lines.size() <= content.size());
    }
    Require(lines == ReferenceLines(content, maxLen));
    std::string line;
    // Reading a line at the end of the file is no error and gives an empty line.
    Require(pc::ReadLine(f, line, maxLen) == 0 && line.empty());
    Require(pc::CloseText(f) == 0);
  }

  // By character, as display files are read.
  {
    pc::TextFile f;
    pc::SetTextBuf(f, bufferSize);
    Require(pc::ResetText(f, "C:\\INPUT.TXT") == 0);
    std::size_t end = content.find(static_cast<char>(kCtrlZ));
    if (end == std::string::npos) end = content.size();
    for (std::size_t i = 0; i < end; ++i) {
      uint8_t next = static_cast<uint8_t>(content[i]);
      Require(!pc::Eof(f));
      // Only CR counts as end of line here; the LF after it is read as an ordinary character.
      Require(pc::Eoln(f) == (next == kCr));
      uint8_t ch = 0;
      Require(pc::ReadChar(f, ch) == 0);
      Require(ch == next);
    }
    Require(pc::Eof(f) && pc::Eoln(f));
    uint8_t ch = 0;
    // At the end, whether a real Ctrl-Z or the last byte, reading a character succeeds and gives
    // Ctrl-Z.
    Require(pc::ReadChar(f, ch) == 0 && ch == kCtrlZ);
    Require(pc::CloseText(f) == 0);
  }

  // By record.
  {
    pc::RecordFile f;
    Require(pc::Reset(f, "C:\\INPUT.TXT", recordSize) == 0);
    int32_t records = -1;
    Require(pc::FileSize(f, records) == 0);
    // A partial record at the end is not counted: 10 bytes in records of 4 make 2.
    Require(static_cast<std::size_t>(records) == content.size() / recordSize);
    std::vector<uint8_t> rec(recordSize);
    for (int32_t r = 0; r < records; ++r) {
      Require(pc::ReadRecord(f, rec.data()) == 0);
      Require(std::equal(rec.begin(), rec.end(), data + 3 + static_cast<std::size_t>(r) * recordSize));
    }
    // Reading past the last whole record fails even when a few bytes remain.
    Require(pc::ReadRecord(f, rec.data()) == pc::kErrDiskRead);
    if (records > 0) {
      int32_t last = records - 1;
      // The failed read must not stick: after a seek the last record reads normally.
      Require(pc::Seek(f, last) == 0);
      Require(pc::ReadRecord(f, rec.data()) == 0);
      Require(std::equal(rec.begin(), rec.end(), data + 3 + static_cast<std::size_t>(last) * recordSize));
    }
    Require(pc::Close(f) == 0);
  }
  return 0;
}
