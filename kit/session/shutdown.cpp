#include "kit/session/shutdown.h"

#include <string>

#include "kit/comm/port.h"
#include "kit/comm/send_watch.h"
#include "kit/records/records.h"
#include "kit/session/log_capture.h"
#include "kit/session/node_status.h"
#include "kit/session/working_memory.h"
#include "kit/util/banner.h"
#include "kit/util/helpers.h"
#include "pc/console.h"
#include "pc/dos.h"

namespace {

constexpr uint8_t kCodeNormal = 0;
constexpr uint8_t kCodeLikeNormal = 27;
constexpr uint8_t kCodeOffHook = 99;
constexpr uint8_t kCodeKeepCaller = 100;

Str Square(const Str& text) { return Str::Of(kSquare) + " " + text; }

Str ErrorLine(uint8_t code) {
  const Str n = IntToStrWidth(code, 0);
  switch (code) {
    case 2: return Square("BBS closed with error: (" + n + ") file not found.");
    case 3: return Square("BBS closed with error: (" + n + ") path not found.");
    case 5: return Square("BBS closed with error: (" + n + ") access denied.");
    case 11: return Square("Stringtable STRSx.x invalid! ");
    case 12: return Square("Use VORLIX.EXE to convert STR.TXT to STRSx.x !");
    case 13: return Square("Error creating directory! ");
    default: return Square("BBS closed with error: " + n);
  }
}

void ConsoleLine(const Str& text) { pc::crt::WriteLn(text.View()); }

}  // namespace

void DoorExit() {
  if (UserSession.CaptureOn) CaptureClose();
  FreeSessionState();
  FreeStringChunks();
  FreePointerBlock();
  PortClose();
}

void DoorShutdown(uint8_t code, const Str& reasonText, bool hangUp) {
  PortEnding();
  const Str reason = reasonText;  // may live in memory released below
  const uint8_t exitCode = code;
  uint8_t counts = code == kCodeLikeNormal ? kCodeNormal : code;

  const bool sessionActive = SessionState && SessionState->SessionActive;
  const bool keepLine = SessionState && SessionState->KeepLine;
  if (counts == kCodeNormal && sessionActive && (!UserSession.LocalOnly || UserSession.LogWhenLocal)) {
    LogLine("BBS Closed (" + reason + ")");
  }

  WriteNodeStatus(0, Str());

  if (NodeConfig.ComSpeed != 0) {
    if ((hangUp || counts == kCodeOffHook) && !keepLine) {
      Str text = NodeConfig.PreHangupText;
      text.Append("\r\r");
      PortSendText(text);
      PortHangUp();
    } else if (counts == kCodeKeepCaller) {
      // The caller stays connected for the BBS.
      counts = kCodeNormal;
    } else if (!keepLine) {
      PortHangUp();
    }
    if (counts == kCodeOffHook) {
      Str command = NodeConfig.OffHookCommand;
      command.Append(uint8_t{'\r'});
      PortSendText(command);
      counts = kCodeNormal;
    }
  }

  // File errors are returned to their callers here, never left pending, so
  // there is nothing to clear before the console lines.
  pc::crt::TextMode(pc::crt::kModeCo80);
  pc::crt::WriteLn(kClosingBanner);
  pc::crt::WriteLn(std::string(kRuleLength, static_cast<char>(kRuleChar)));
  ConsoleLine(Square("Closing Comport."));

  PortFlush();
  PortClose();

  if (UserSession.CaptureOn) CaptureCloseQuietly();

  FreeStringChunks();
  FreeSessionState();
  if (ScreenSaveSlot) {
    pc::FreeMem(ScreenSaveSlot, sizeof(ScreenSave));
    ScreenSaveSlot = nullptr;
  }
  FreePointerBlock();

  if (!reason.Empty()) ConsoleLine(Square(reason));
  if (counts != kCodeNormal) ConsoleLine(ErrorLine(counts));
  pc::Halt(exitCode, reason.View());
}
