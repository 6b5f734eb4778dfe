// ExpandText on any bytes, with one fixed session. The first byte picks the
// caller's terminal and the mode; the rest is the text (up to 255 bytes).
// Live mode skips texts that would wait for a key (control-A, PAUSE).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kit/output/scanner.h"
#include "kit/records/records.h"
#include "kit/session/startup.h"
#include "kit/util/helpers.h"
#include "pc/dos.h"
#include "pc/machine.h"

namespace {

struct Session {
  Session() {
    KitResetGlobals();
    SessionState = &state;
    UserSession.UserName = "JONATHAN SMITH";
    UserSession.SentBy = std::string_view(
        "a text of ninety-nine characters, so that a few macros fill the chunks "
        "and the last one cuts.......");
    UserSession.BaudText = "28800/ARQ/V34";
    UserSession.Phone = "";
    UserSession.Ratio = 3;
    UserSession.UploadBytes = 1000.0;
    UserSession.DownloadBytes = 500.0;
    UserSession.ByteLimit = 10000;
    UserSession.SecondsLeft = 3599;
    UserSession.Protocol = 255;
    UserSession.LocalOnly = 1;
    NodeConfig.BoardName = "Fuzz Board";
  }
  pc::Machine machine;
  SessionStateRecord state{};
};

bool WaitsForAKey(const Str& t) {
  const Str upper = UpCaseStr(t);
  return t.View().find('\x01') != std::string_view::npos || upper.View().find("PAUSE") != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static Session session;
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  Str text;
  text.Assign(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  UserSession.TerminalType = (flags & 1) ? "ANS" : "ASC";
  NodeConfig.ConferenceOrdinals = (flags & 4) ? 1 : 0;
  ExpandMode mode = (flags & 2) ? ExpandMode::Live : ExpandMode::Capture;
  if (mode == ExpandMode::Live && WaitsForAKey(text)) mode = ExpandMode::Capture;

  Str p1, p2, p3;
  try {
    ExpandText(text, p1, p2, p3, mode);
  } catch (const pc::ProgramEnd&) {
    // The conference macros read files this session does not have: a
    // run-time error, which is the kit's answer to a missing checked file.
    return 0;
  }
  // P1 and P2 stop at 254 characters.
  if (p1.Length() > 254 || p2.Length() > 254) __builtin_trap();
  return 0;
}
