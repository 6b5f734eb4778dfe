#include "kit/session/log_capture.h"

#include <string>

#include "kit/records/records.h"
#include "kit/util/helpers.h"
#include "pc/dos.h"

namespace {

constexpr uint8_t kSharedReadWrite = 0x42;
constexpr int kSeparatorDashes = 29;

pc::TextFile CaptureFile;

Str LogName() { return NodeConfig.LogDir + "\\LOG" + IntToStrWidth(UserSession.DropNode, 0) + ".TXT"; }
Str CaptureName() { return NodeConfig.LogDir + "\\TAVCAP." + IntToStrWidth(UserSession.DropNode, 0); }

// Appends to an existing file, creates a missing one.
uint16_t OpenForAppend(pc::TextFile& f, const Str& name) {
  return FileFound(name) ? pc::AppendText(f, name.View()) : pc::RewriteText(f, name.View());
}

}  // namespace

void LogLine(const Str& text) {
  if (UserSession.LocalOnly) return;
  // Every step is tested and ignored: a lost log line must not disturb the door.
  pc::TextFile f;
  if (OpenForAppend(f, LogName()) != 0) return;
  std::string line;
  if (text.Empty()) {
    const std::string dashes(kSeparatorDashes, '-');
    line = dashes + std::string(DateNow().View()) + " " + std::string(TimeNow().View()) + dashes;
  } else {
    // Written whole, not cut at 255 as a concatenated text would be.
    line = std::string(TimeNow().View()) + "  " + std::string(text.View());
  }
  pc::WriteLine(f, line);
  pc::CloseText(f);
}

void CaptureOpen() {
  pc::SetFileMode(kSharedReadWrite);
  pc::Check(OpenForAppend(CaptureFile, CaptureName()));
}

void CaptureClose() { pc::Check(pc::CloseText(CaptureFile)); }

void CaptureWrite(const Str& text) { pc::Check(pc::WriteText(CaptureFile, text.View())); }

void CaptureWriteLn(const Str& text) { pc::Check(pc::WriteLine(CaptureFile, text.View())); }

void CaptureCloseQuietly() {
  if (CaptureFile.fd >= 0) pc::CloseText(CaptureFile);
  CaptureFile = pc::TextFile{};
}
