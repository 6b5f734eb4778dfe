#include "kit/input/events.h"

#include <cstdint>
#include <string>

#include "kit/comm/port.h"
#include "kit/console/status_line.h"
#include "kit/output/display.h"
#include "kit/records/records.h"
#include "kit/util/helpers.h"
#include "pc/dos.h"

namespace {

constexpr int32_t kNever = 2147483647;
constexpr uint8_t kBorderEvent = 0x04;
constexpr uint8_t kBorderNone = 0x00;

// Action byte: bits 0-3 the kind, 10h/20h the description's last field,
// 40h on hook, 80h off hook.
constexpr uint8_t kField10 = 0x10;
constexpr uint8_t kField20 = 0x20;
constexpr uint8_t kOnHook = 0x40;
constexpr uint8_t kOffHook = 0x80;

constexpr uint32_t kBeepGapMs = 50;
constexpr uint32_t kBeepLengthMs = 100;
constexpr uint16_t kBeepHz = 1000;

Str EventsPath() { return NodeConfig.DataDir + "\\EVENTS." + IntToStr(UserSession.DropNode); }

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// HH:MM on a 24-hour clock. SecondsBetween copies the separators of its end
// text, so "12.00" would look reachable to it; such a line must never be the
// soonest event, or it would hold back every real one behind it.
bool IsClockTime(const Str& t) {
  if (t.Length() != 5 || t.At(3) != ':') return false;
  for (std::size_t i : {1, 2, 4, 5})
    if (!IsDigit(t.At(i))) return false;
  int hour = (t.At(1) - '0') * 10 + (t.At(2) - '0');
  int minute = (t.At(4) - '0') * 10 + (t.At(5) - '0');
  return hour <= 23 && minute <= 59;
}

bool AllSet(uint8_t a, uint8_t bits) { return (a & bits) == bits; }

void ApplyKeywords(const Str& line) {
  uint8_t k = 0;
  Str time = WordAt(line, 1).Copy(1, 5);
  for (int w = 2; w <= 255; ++w) {
    Str word = UpCaseStr(WordAt(line, static_cast<uint8_t>(w)));
    if (word.Empty()) break;
    SessionState->NextEventTime = time;
    if (word == "RESET") {
      k = kField10;
      SessionState->EventAction = static_cast<uint8_t>(k + 0x01);
    } else if (word == "OFFHOOK") {
      SessionState->EventAction = static_cast<uint8_t>(k + kOffHook);
    } else if (word == "LOGOFF") {
      k = static_cast<uint8_t>((k | kField20) & ~kField10);
      SessionState->EventAction = static_cast<uint8_t>(k + 0x09);
    } else if (word == "ONHOOK") {
      SessionState->EventAction = static_cast<uint8_t>(k + kOnHook);
    } else if (word == "RUNDOOR") {
      k = static_cast<uint8_t>((k | kField20) & ~kField10);
      SessionState->EventAction = static_cast<uint8_t>(k + 0x03);
      SessionState->EventArgument = WordAt(line, 3);
    } else if (word == "RUN") {
      k = static_cast<uint8_t>((k | kField10) & ~kField20);
      SessionState->EventAction = static_cast<uint8_t>(k + 0x07);
      SessionState->EventArgument = WordAt(line, 3);
    } else if (word == "TYPE") {
      k = static_cast<uint8_t>((k | kField20) & ~kField10);
      SessionState->EventAction = static_cast<uint8_t>(k + 0x06);
      SessionState->EventArgument = WordAt(line, 3);
    } else if (word == "CDPLAY") {
      SessionState->EventAction = static_cast<uint8_t>(k + 0x04);
      SessionState->EventArgument = WordAt(line, 3);
    } else if (word == "CDSTOP") {
      SessionState->EventAction = static_cast<uint8_t>(k + 0x05);
    } else if (word == "BEEP") {
      SessionState->EventAction = static_cast<uint8_t>(k + 0x08);
      SessionState->EventArgument = WordAt(line, 3);
    }
  }
}

}  // namespace

void LoadNextEvent() {
  Str path = EventsPath();
  if (!FileFound(path)) return;

  int32_t best = kNever;
  int chosen = 0;
  Str now = TimeNow();
  Str nowShort = TimeNowShort();
  std::string raw;

  pc::TextFile f;
  pc::Check(pc::ResetText(f, path.View()));
  for (int number = 1; !pc::Eof(f); ++number) {
    pc::Check(pc::ReadLine(f, raw));
    Str line(raw);
    if (line.At(1) == ';') continue;
    // A longer first word is its first five characters, for choosing as for running.
    Str time = WordAt(line, 1).Copy(1, 5);
    int32_t d = IsClockTime(time) ? SecondsBetween(now, time + ":59") : kNever;
    if (d <= best && !(time == SessionState->LastEventTime) && !(time == nowShort)) {
      best = d;
      chosen = number;
    }
  }
  pc::Check(pc::CloseText(f));
  if (chosen == 0) return;

  pc::Check(pc::ResetText(f, path.View()));
  for (int number = 1; number <= chosen && !pc::Eof(f); ++number) {
    pc::Check(pc::ReadLine(f, raw));
    if (number == chosen) ApplyKeywords(Str(raw));
  }
  pc::Check(pc::CloseText(f));
}

void RunEvent() {
  uint8_t a = SessionState->EventAction;
  SetBorderColour(kBorderEvent);
  SessionState->LastEventTime = SessionState->NextEventTime;
  SessionState->LastEventAction = SessionState->EventAction;
  SessionState->LastEventArgument = SessionState->EventArgument;

  if (a & kOffHook) PortSendText(NodeConfig.OffHookCommand + "\r");
  if (a & kOnHook) PortHangUp();

  if (AllSet(a, 0x09)) {
    SessionState->LogoffPending = 1;
  } else if (a & 0x08) {
    int16_t n = StrToInt(SessionState->EventArgument);
    for (int16_t i = 1; i <= n; ++i) {
      pc::Delay(kBeepGapMs);
      pc::Sound(kBeepHz);
      pc::Delay(kBeepLengthMs);
      pc::NoSound();
    }
  } else if (AllSet(a, 0x06) && (a & kField20) && !(a & kField10)) {
    DisplayFile(LanguageDir(NodeConfig, UserSession.Language) + "\\" + SessionState->EventArgument);
  } else if (AllSet(a, 0x05) || (a & 0x04)) {
    // CD events and offline doors leave the border red.
  } else {
    SetBorderColour(kBorderNone);
  }
}
