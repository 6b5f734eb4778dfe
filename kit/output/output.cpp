/*
 * Carries each text to the local screen, to the capture when it is on, and to the port unless the
 * session is local only. The plain writes expand macros and colour codes first, into up to three
 * chunks, while the raw ones pass the text on as it is. Line ends are counted, and DoorWriteLn
 * shows the page prompt when the screen is full; that prompt writes through these same functions.
 */
#include "kit/output/output.h"

#include "kit/comm/port.h"
#include "kit/console/ansi.h"
#include "kit/output/prompts.h"
#include "kit/output/scanner.h"
#include "kit/records/records.h"
#include "kit/session/log_capture.h"
#include "kit/util/helpers.h"
#include "pc/console.h"

namespace {

constexpr uint8_t kEsc = 27;

void CaptureExpanded(const Str& text, bool lineEnd) {
  Str c1, c2, c3;
  // Expanded afresh in capture mode, so that pauses and hang-ups from the live pass do not happen
  // again.
  ExpandText(StripColourCodes(text), c1, c2, c3, ExpandMode::Capture);
  if (lineEnd) {
    // A text that needed several chunks becomes several lines.
    CaptureWriteLn(c1);
    if (!c2.Empty()) CaptureWriteLn(c2);
    if (!c3.Empty()) CaptureWriteLn(c3);
  } else {
    CaptureWrite(c1);
    CaptureWrite(c2);
    CaptureWrite(c3);
  }
}

void SendChunks(const Str& p1, const Str& p2, const Str& p3) {
  PortSendText(p1);
  if (!p2.Empty()) PortSendText(p2);
  if (!p3.Empty()) PortSendText(p3);
}

void CountLine() {
  if (SessionState) SessionState->LineCount = static_cast<uint8_t>(SessionState->LineCount + 1);
}

}  // namespace

void LocalEcho(const Str& text) { AnsiPutBytes(text.View()); }

void LocalEchoLn(const Str& text) {
  LocalEcho(text);
  pc::crt::WriteLn();
}

void DoorWrite(const Str& text) {
  // Copied because macro actions can write through this path and change the caller's string during
  // the expansion.
  const Str t = text;
  Str p1, p2, p3;
  // Macro actions (pauses, cursor moves, hang-up) happen here, before any of
  // this text is shown or sent.
  ExpandText(t, p1, p2, p3, ExpandMode::Live);
  LocalEcho(p1);
  LocalEcho(p2);
  LocalEcho(p3);
  if (UserSession.CaptureOn) CaptureExpanded(t, false);
  if (!UserSession.LocalOnly) SendChunks(p1, p2, p3);
}

void DoorWriteLn(const Str& text) {
  const Str t = text;
  Str p1, p2, p3;
  ExpandText(t, p1, p2, p3, ExpandMode::Live);
  LocalEcho(p1);
  LocalEcho(p2);
  LocalEcho(p3);
  LocalEchoLn(Str::Of('\r'));
  if (UserSession.CaptureOn) CaptureExpanded(t, true);
  if (!UserSession.LocalOnly) {
    SendChunks(p1, p2, p3);
    PortSendLine(Str());
  }
  if (!SessionState) return;
  CountLine();
  // Raw lines raise the count without prompting, so it may already be past ScreenLength here.
  if (SessionState->LineCount >= UserSession.ScreenLength && SessionState->PagePause) {
    // The count restarts at 1 before the prompt is shown.
    SessionState->LineCount = 1;
    MorePrompt();
  }
}

void DoorWriteRaw(const Str& text) {
  const Str t = text;
  if (UserSession.CaptureOn) CaptureWrite(t);
  pc::crt::Write(t.View());
  if (!UserSession.LocalOnly) PortSendText(t);
}

void DoorWriteRawLn(const Str& text) {
  const Str t = text;
  if (UserSession.CaptureOn) CaptureWriteLn(t);
  pc::crt::WriteLn(t.View());
  CountLine();
  if (!UserSession.LocalOnly) PortSendLine(t);
}

void DoorCursorLeft(int16_t n) {
  Str s = Str::Of(kEsc);
  s.Append("[");
  s.Append(IntToStrWidth(n, 0));
  s.Append("D");
  DoorWrite(s);
}

// The sequence takes the row first: x = 5, y = 10 sends ESC "[10;5H".
void DoorGotoXY(int16_t x, int16_t y) {
  Str s = Str::Of(kEsc);
  s.Append("[");
  s.Append(IntToStrWidth(y, 0));
  s.Append(";");
  s.Append(IntToStrWidth(x, 0));
  s.Append("H");
  DoorWrite(s);
}
