// What a send held by the caller (XOFF, or CTS low because the caller does
// not read) still looks at: the caller's time limit and the inactivity
// limit, which end the door as they do in a key wait. The key input, which
// sits above the drivers, fills this in; it is bound when the program loads.
#pragma once

#include <cstdint>

// Minute changes seen in one wait, counted as the key wait counts them.
struct WaitMinutes {
  int32_t changes = 0;
  uint16_t last = 0;
};

struct SendWatchHooks {
  // One pass of a held send; ends the door when a limit is reached.
  void (*pass)(WaitMinutes& minutes);
  // Milliseconds until a pass can come out differently by the clock alone.
  uint32_t (*deadlineMs)();
};
extern const SendWatchHooks SendWatch;

// The door is ending: what it still sends waits for a held line a short
// grace in all, and no longer watches the limits (it is on its way out).
void PortEnding();
