// The drop files boards write: any bytes under any of the names the door
// takes. What a file gives is within the fields' ranges, no text field
// holds a line end or the blanks around it, DOOR.SYS's password line shows
// up in no field, a refusal says why, and the file read from disk gives the
// same as its bytes.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "host/dropfile.h"

namespace {

void Require(bool ok) {
  if (!ok) __builtin_trap();
}

constexpr const char* kNames[] = {"DOOR32.SYS", "door.sys", "DORINFO1.DEF", "DORINFO.DEF", "dorinfo225.def",
                                  "DORINFO999.DEF", "CALLINFO.BBS", "DOOR32"};

// The lines as boards end them (LF, CR LF or a lone CR), each trimmed.
std::vector<std::string> ReferenceLines(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; };
  std::vector<std::string> lines;
  std::string cur;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      lines.push_back(cur);
      cur.clear();
    } else {
      cur += text[i];
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  for (std::string& l : lines) {
    while (!l.empty() && blank(l.back())) l.pop_back();
    std::size_t lead = 0;
    while (lead < l.size() && blank(l[lead])) ++lead;
    l.erase(0, lead);
  }
  return lines;
}

bool TextField(const std::string& s) {
  if (s.find_first_of("\r\n") != std::string::npos) return false;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; };
  return s.empty() || (!blank(s.front()) && !blank(s.back()));
}

bool InRange(int v) { return v >= -1 && v <= 1000000000; }

bool Same(const host::DropFile& a, const host::DropFile& b) {
  return a.kind == b.kind && a.comm == b.comm && a.handle == b.handle && a.handleGiven == b.handleGiven &&
         a.comPort == b.comPort && a.speed == b.speed && a.name == b.name && a.realName == b.realName &&
         a.location == b.location && a.security == b.security && a.minutesLeft == b.minutesLeft &&
         a.screenLength == b.screenLength && a.timesOn == b.timesOn && a.ansi == b.ansi && a.node == b.node &&
         a.software == b.software;
}

struct Dir {
  std::string path;
  Dir() {
    char tmpl[] = "/tmp/dropfile_fuzz-XXXXXX";
    Require(mkdtemp(tmpl) != nullptr);
    path = tmpl;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Dir dir;
  if (size < 1) return 0;
  const std::string name = kNames[data[0] % (sizeof kNames / sizeof kNames[0])];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  host::DropFile out;
  std::string error;
  const bool ok = host::ParseDropFile(text, name, out, error);

  // From disk, under a directory, the same.
  const std::string path = dir.path + "/" + name;
  FILE* f = fopen(path.c_str(), "wb");
  Require(f != nullptr);
  Require(fwrite(text.data(), 1, text.size(), f) == text.size());
  fclose(f);
  host::DropFile fromDisk;
  std::string diskError;
  const bool diskOk = host::ReadDropFile(path, fromDisk, diskError);
  unlink(path.c_str());
  Require(diskOk == ok);
  if (!ok) {
    Require(!error.empty());
    Require(diskError == error);
    return 0;
  }
  Require(Same(out, fromDisk));

  Require(out.node >= 0 && out.node <= host::kMaxNodeNumber);
  Require(out.comPort >= 0 && out.comPort <= 99);
  Require(out.speed >= 0 && out.speed <= 1000000000);
  Require(out.ansi >= -1 && out.ansi <= 1);
  Require(InRange(out.security) && InRange(out.minutesLeft) && InRange(out.screenLength) && InRange(out.timesOn));
  Require(out.handleGiven || out.handle == -1);
  if (out.kind != host::DropKind::kDoor32) Require((out.comm == host::DropFile::kLocal) == (out.comPort == 0));
  Require(out.comm != host::DropFile::kSocket || out.kind == host::DropKind::kDoor32);
  for (const std::string* s : {&out.name, &out.realName, &out.location, &out.software}) Require(TextField(*s));

  // DOOR.SYS line 14 is the caller's password: none of it is taken, unless
  // the same text is on a line that is read.
  const std::vector<std::string> lines = ReferenceLines(text);
  if (out.kind == host::DropKind::kDoorSys && lines.size() >= 14 && lines[13].size() >= 3) {
    const std::string& secret = lines[13];
    bool elsewhere = false;
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (i != 13 && lines[i].find(secret) != std::string::npos) elsewhere = true;
    if (!elsewhere)
      for (const std::string* s : {&out.name, &out.realName, &out.location, &out.software})
        Require(s->find(secret) == std::string::npos);
  }
  return 0;
}
