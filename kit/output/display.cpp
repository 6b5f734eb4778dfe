#include "kit/output/display.h"

#include <string>

#include "kit/output/output.h"
#include "kit/records/records.h"
#include "kit/util/helpers.h"
#include "pc/dos.h"

namespace {

constexpr uint8_t kCr = 13;
constexpr uint8_t kLf = 10;
constexpr uint8_t kEsc = 27;
constexpr int kPortionCount = 256;

constexpr const char* kRenderings[] = {".PCB", ".ANS", ".ASC"};

bool AnyRendering(const Str& base) {
  for (const char* ext : kRenderings) {
    if (FileFound(base + ext)) return true;
  }
  return false;
}

// The extension is what follows the last dot of the last path component.
bool HasExtension(const Str& name) {
  for (std::size_t i = name.Length(); i >= 1; --i) {
    const uint8_t c = name.At(i);
    if (c == '.') return true;
    if (c == '\\' || c == '/' || c == ':') return false;
  }
  return false;
}

enum class Prefer { GroupFile, AllFile };

Str Resolve(Str name, Prefer prefer) {
  const std::size_t len = name.Length();
  if (len >= 3 && UpCaseStr(name.Copy(len - 2, 3)) == "ALL") {
    const Str group = name.Copy(1, len - 3) + UserSession.ConfAccess;
    if (prefer == Prefer::GroupFile) {
      if (AnyRendering(group)) name = group;
    } else {
      if (!AnyRendering(name)) name = group;
    }
  }
  if (!HasExtension(name)) {
    if (FileFound(name + ".PCB")) {
      name = name + ".PCB";
    } else {
      name = name + "." + UserSession.TerminalType;
    }
  }
  return name;
}

bool Suppressed() { return SessionState && SessionState->SuppressDisplay; }

// Clears a stop request and reports it.
bool TakeStop() {
  if (!SessionState || !SessionState->StopDisplay) return false;
  SessionState->StopDisplay = 0;
  return true;
}

void EndDisplay(bool resetCount) {
  if (!SessionState) return;
  if (resetCount && !SessionState->PagePause) SessionState->LineCount = 1;
  SessionState->PagePause = 1;
}

uint8_t ReadByte(pc::TextFile& f) {
  uint8_t ch = 0;
  pc::Check(pc::ReadChar(f, ch));
  return ch;
}

}  // namespace

bool DisplayFile(const Str& requested) {
  const Str name = Resolve(requested, Prefer::GroupFile);
  pc::TextFile f;
  const bool opened = pc::ResetText(f, name.View()) == 0;
  if (opened) {
    bool stop = false;
    // Each line below begins by reading the end of the line before it. A
    // file whose first line is empty has no line before it: that line's end
    // is its own, and is written here rather than swallowed.
    if (!pc::Eof(f) && pc::Eoln(f) && !Suppressed()) {
      DoorWrite(Str());
      DoorWriteLn(Str());
      if (TakeStop()) stop = true;
    }
    while (!pc::Eof(f) && !stop && !Suppressed()) {
      Str portion;
      int count = 1;
      uint8_t ch = ReadByte(f);
      ++count;
      while (!pc::Eoln(f)) {
        if (ch != kCr && ch != kLf) portion.Append(ch);
        ++count;
        ch = ReadByte(f);
        // Long lines go out in portions, and every escape sequence starts a
        // new one. A portion that is already full goes out before the next
        // character, so that nothing of a long line is lost.
        if (count > kPortionCount || ch == kEsc || portion.Length() == Str::kCapacity) {
          DoorWrite(portion);
          portion.Clear();
          count = 1;
        }
      }
      if (ch != kCr && ch != kLf) portion.Append(ch);
      DoorWrite(portion);
      if (!pc::Eof(f)) DoorWriteLn(Str());
      if (TakeStop()) stop = true;
    }
    pc::Check(pc::CloseText(f));
  }
  EndDisplay(true);
  return opened;
}

bool DisplayFileRaw(const Str& requested) {
  const Str name = Resolve(requested, Prefer::AllFile);
  pc::TextFile f;
  const bool opened = pc::ResetText(f, name.View()) == 0;
  if (opened) {
    bool stop = false;
    std::string line;
    while (!pc::Eof(f) && !stop && !Suppressed()) {
      pc::Check(pc::ReadLine(f, line, Str::kCapacity));
      DoorWriteRawLn(Str(line));
      if (TakeStop()) stop = true;
    }
    pc::Check(pc::CloseText(f));
  }
  EndDisplay(false);
  return opened;
}
