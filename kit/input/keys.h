// The one wait for a key, from the caller or the local keyboard.
#pragma once

#include <cstdint>

namespace pc {
struct DateTime;
}
struct WaitMinutes;

constexpr uint8_t kKeySourceLocal = 1;
constexpr uint8_t kKeySourceRemote = 2;

uint8_t DoorReadKey();
// A plain read of the local keyboard (the scan code after an extended key).
uint8_t LocalReadKey();
// The inactivity limit of one wait: counts the clock's minute changes and
// ends the door ("User timeout") after more than five.
void CountIdleMinute(WaitMinutes& minutes, const pc::DateTime& now);
