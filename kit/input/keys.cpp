#include "kit/input/keys.h"

#include "kit/comm/port.h"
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

uint8_t DoorReadKey() {
  int32_t minuteChanges = 0;
  uint16_t lastMinute = 0;
  for (;;) {
    // One reading of the clock for the pass: the minute and the time limit.
    const pc::DateTime now = pc::Now();
    if (now.minute != lastMinute) {
      lastMinute = now.minute;
      if (++minuteChanges > kIdleMinuteChanges) DoorShutdown(0, "User timeout", true);
    }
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
