#include "kit/input/supervise.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>

#include "kit/comm/port.h"
#include "kit/comm/send_watch.h"
#include "kit/console/status_line.h"
#include "kit/input/events.h"
#include "kit/input/lights.h"
#include "kit/output/display.h"
#include "kit/output/output.h"
#include "kit/records/records.h"
#include "kit/session/shutdown.h"
#include "kit/session/string_table.h"
#include "kit/util/helpers.h"
#include "pc/console.h"
#include "pc/dos.h"
#include "pc/machine.h"

namespace {

constexpr int32_t kWarnBelowSeconds = 180;
constexpr int16_t kTimeWarningEntry = 200;
constexpr uint8_t kIncomingCallPage = 16;
constexpr int kRingSteps = 10;
constexpr uint16_t kRingToneHz = 100;
constexpr uint8_t kBorderBright = 0xFF;
constexpr uint8_t kBorderBlack = 0x00;

Str LanguageFile(const char* name) {
  return LanguageDir(NodeConfig, UserSession.Language) + "\\" + name;
}

void RingAlert() {
  SessionState->StatusPage = kIncomingCallPage;
  DrawStatusLine();
  if (NodeConfig.RingLights) {
    for (int i = 1; i <= kRingSteps; ++i) {
      SetBorderColour(i % 2 == 0 ? kBorderBright : kBorderBlack);
      if (NodeConfig.RingBeep) pc::Sound(kRingToneHz);
      switch (i % 3) {
        case 0: SetNumLock(true); SetScrollLock(false); break;
        case 1: SetCapsLock(true); SetNumLock(false); break;
        default: SetScrollLock(true); SetCapsLock(false); break;
      }
      bool last = pc::crt::KeyPressed();
      pc::NoSound();
      if (last) break;
    }
  }
  SetBorderColour(kBorderBlack);
  SetCapsLock(false);
  SetScrollLock(false);
  SetNumLock(false);
}

}  // namespace

bool SuperviseTick() {
  bool k = pc::crt::KeyPressed();

  if (NodeConfig.ComSpeed != 0 && !PortCarrier() && !UserSession.LocalOnly && SessionState->WatchCarrier) {
    UserSession.LostCarrier = 1;
    DoorShutdown(0, "Lost carrier", true);
  }
  // The host's termination request (SIGTERM) ends the door in the same order
  // as a lost carrier, with a reason of its own for the log and the screen.
  if (pc::TerminationRequested()) DoorShutdown(0, "Host shutdown.", true);

  uint16_t hour, minute, second, hundredths;
  pc::GetTime(hour, minute, second, hundredths);
  if (minute != SessionState->LastMinute) {
    if (SessionState->NextEventTime == TimeNowShort() &&
        !(SessionState->LastEventTime == SessionState->NextEventTime)) {
      RunEvent();
      LoadNextEvent();
      DrawStatusLine();
      if (SessionState->LogoffPending) {
        PortEnding();
        DisplayFile(LanguageFile("LOGOFF"));
        DoorShutdown(0, "Forced logoff", true);
      }
    }
    SessionState->LastMinute = minute;
  }

  if (NodeConfig.BlankerOn && SecondsBetween(SessionState->LastLocalKey, TimeNow()) > NodeConfig.BlankerSeconds) {
    SessionState->ScreenBlanked = 1;
    LocalScreenOff();
  }

  if (UserSession.LocalOnly && PortRinging() && NodeConfig.RingAlert) RingAlert();

  if (k) {
    SessionState->LastLocalKey = TimeNow();
    if (SessionState->ScreenBlanked) {
      LocalScreenOn();
      SessionState->ScreenBlanked = 0;
    }
  }
  return k;
}

uint32_t SupervisionDeadlineMs() { return pc::MsUntilNextMinute(pc::Now()); }

void CheckTimeLimit() { CheckTimeLimit(pc::Now()); }

void EndWhenTimeIsUp(const pc::DateTime& now) {
  // The seconds left follow from the allowance, TimeBase and the clock's
  // HH:MM:SS alone: the key wait checks for every key, so the last answer is
  // kept by what it was for and worked out again only when one of them moved.
  // TimeBase is kept as the field's bytes, the length byte and all: equal
  // bytes are an equal text, and nine of them compare without a call.
  using TimeBaseImage = std::array<uint8_t, sizeof(UserSession.TimeBase)>;
  struct Last {
    bool valid = false;
    int32_t allowance = 0;
    TimeBaseImage timeBase{};
    uint8_t hour = 0, minute = 0, second = 0;
    int32_t secondsLeft = 0;
  };
  thread_local Last last;
  const int32_t allowance = SessionState->TimeAllowance;
  TimeBaseImage timeBase;
  std::memcpy(timeBase.data(), &UserSession.TimeBase, timeBase.size());
  if (!(last.valid && last.allowance == allowance && last.hour == now.hour && last.minute == now.minute &&
        last.second == now.second && last.timeBase == timeBase)) {
    // In 64 bits and saturated: an allowance far below zero, or a TimeBase
    // that SecondsBetween cannot read, must not wrap round into plenty of time.
    int64_t left = int64_t{allowance} - SecondsBetween(UserSession.TimeBase, TimeText(now));
    if (left < std::numeric_limits<int32_t>::min()) left = std::numeric_limits<int32_t>::min();
    last = {true, allowance, timeBase, now.hour, now.minute, now.second, static_cast<int32_t>(left)};
  }
  UserSession.SecondsLeft = last.secondsLeft;

  if (UserSession.SecondsLeft < 1 && SessionState->EnforceTime) {
    PortEnding();
    DisplayFileRaw(LanguageFile("NOTIME"));
    DoorShutdown(0, "Usertime expired", true);
  }
}

void CheckTimeLimit(const pc::DateTime& now) {
  EndWhenTimeIsUp(now);
  if (UserSession.SecondsLeft < kWarnBelowSeconds && !SessionState->TimeWarned) {
    // Marked before it is written: a pause or a page pause in the warning
    // waits for a key, and that wait comes back here.
    SessionState->TimeWarned = 1;
    DoorWriteLn(Str());
    DoorWriteLn(StringEntry(kTimeWarningEntry));
    DoorWrite(SessionState->PromptText + " ");
  }
}

void WriteLockoutRecord() {
  Str path = NodeConfig.DataDir + "\\BLACKLIS.TXT";
  pc::TextFile f;
  if (FileFound(path)) {
    pc::Check(pc::AppendText(f, path.View()));
  } else {
    pc::Check(pc::RewriteText(f, path.View()));
  }
  pc::Check(pc::WriteLine(f, UserSession.UserName.View()));
  pc::Check(pc::CloseText(f));
  UserSession.SecurityLevel = 0;
  UserSession.Blacklisted = 1;
}
