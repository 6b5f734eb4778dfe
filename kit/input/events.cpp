#include "kit/input/events.h"

#include <cstdint>
#include <string>

#include "kit/comm/port.h"
#include "kit/console/status_line.h"
#include "kit/output/display.h"
#include "kit/records/event_action.h"
#include "kit/records/records.h"
#include "kit/util/helpers.h"
#include "pc/dos.h"

namespace {

constexpr int32_t kNever = 2147483647;
constexpr uint8_t kBorderEvent = 0x04;
constexpr uint8_t kBorderNone = 0x00;

using namespace event_action;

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

// The keywords of an event line. Each sets the whole action byte anew, from
// the line's field bits K (kept from one keyword to the next) and its code;
// some change K first, and some take word 3 as their argument.
enum class FieldBits { Keep, No, Yes };
struct Keyword {
  const char* word;
  uint8_t code;
  FieldBits field;
  bool argument;
};
constexpr Keyword kKeywords[] = {
    {"RESET", kReset, FieldBits::No, false},
    {"OFFHOOK", kOffHook, FieldBits::Keep, false},
    {"LOGOFF", kForcedLogoff, FieldBits::Yes, false},
    {"ONHOOK", kOnHook, FieldBits::Keep, false},
    {"RUNDOOR", kOnlineDoor, FieldBits::Yes, true},
    {"RUN", kOfflineDoor, FieldBits::No, true},
    {"TYPE", kType, FieldBits::Yes, true},
    {"CDPLAY", kCdStart, FieldBits::Keep, true},
    {"CDSTOP", kCdStop, FieldBits::Keep, false},
    {"BEEP", kBeep, FieldBits::Keep, true},
};

void ApplyKeywords(const Str& line) {
  uint8_t k = 0;
  Str time = WordAt(line, 1).Copy(1, 5);
  for (int w = 2; w <= 255; ++w) {
    Str word = UpCaseStr(WordAt(line, static_cast<uint8_t>(w)));
    if (word.Empty()) break;
    SessionState->NextEventTime = time;
    for (const Keyword& kw : kKeywords) {
      if (!(word == kw.word)) continue;
      if (kw.field == FieldBits::No) k = static_cast<uint8_t>((k | kFieldNo) & ~kFieldYes);
      if (kw.field == FieldBits::Yes) k = static_cast<uint8_t>((k | kFieldYes) & ~kFieldNo);
      SessionState->EventAction = static_cast<uint8_t>(k + kw.code);
      if (kw.argument) SessionState->EventArgument = WordAt(line, 3);
      break;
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

  // The kinds are told apart by their bits, in this order, so a kind above
  // 9 takes the first rule its bits match.
  if (AllSet(a, kForcedLogoff)) {
    SessionState->LogoffPending = 1;
  } else if (a & kBeep) {
    int16_t n = StrToInt(SessionState->EventArgument);
    for (int16_t i = 1; i <= n; ++i) {
      pc::Delay(kBeepGapMs);
      pc::Sound(kBeepHz);
      pc::Delay(kBeepLengthMs);
      pc::NoSound();
    }
  } else if (AllSet(a, kType) && (a & kFieldYes) && !(a & kFieldNo)) {
    DisplayFile(LanguageDir(NodeConfig, UserSession.Language) + "\\" + SessionState->EventArgument);
  } else if (AllSet(a, kCdStop) || (a & kCdStart)) {
    // CD events and offline doors leave the border red.
  } else {
    SetBorderColour(kBorderNone);
  }
}
