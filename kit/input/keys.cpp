#include "kit/input/keys.h"

#include "kit/comm/port.h"
#include "kit/comm/send_watch.h"
#include "kit/input/supervise.h"
#include "kit/records/records.h"
#include "kit/session/shutdown.h"
#include "pc/console.h"
#include "pc/dos.h"
#include "pc/machine.h"

namespace {
// More minute changes than this in one wait end the call.
constexpr int32_t kIdleMinuteChanges = 5;
}  // namespace

uint8_t LocalReadKey() { return pc::crt::ReadKey(); }

void CountIdleMinute(WaitMinutes& minutes, const pc::DateTime& now) {
  if (now.minute == minutes.last) return;
  minutes.last = now.minute;
  if (++minutes.changes > kIdleMinuteChanges) DoorShutdown(0, "User timeout", true);
}

namespace {

// A send held by the caller ends at the same limits as a key wait, through
// the same shutdowns; the time warning waits for the next key wait.
void SendWatchPass(WaitMinutes& minutes) {
  if (!SessionState) return;  // no session yet: nothing to watch
  const pc::DateTime now = pc::Now();
  CountIdleMinute(minutes, now);
  EndWhenTimeIsUp(now);
}

}  // namespace

constinit const SendWatchHooks SendWatch{&SendWatchPass, &SupervisionDeadlineMs};

uint8_t DoorReadKey() {
  WaitMinutes minutes;
  for (;;) {
    // One reading of the clock for the pass: the minute and the time limit.
    const pc::DateTime now = pc::Now();
    CountIdleMinute(minutes, now);
    CheckTimeLimit(now);
    if (PortCharReady() && PortCarrier()) {
      uint8_t b = PortReadChar();
      SessionState->KeySource = kKeySourceRemote;
      return b;
    }
    if (SuperviseTick()) {
      uint8_t k = LocalReadKey();
      SessionState->KeySource = kKeySourceLocal;
      return k;
    }
    // Nothing came: give the time slice away until something can have changed.
    pc::PcIdle(SupervisionDeadlineMs());
  }
}
