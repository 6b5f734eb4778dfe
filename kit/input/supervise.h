// Carrier, time limit, events, blanker and incoming calls while keys are awaited.
#pragma once

#include <cstdint>

namespace pc {
struct DateTime;
}

bool SuperviseTick();
// Milliseconds until the next moment a check of SuperviseTick or of the key
// wait can come out differently by the clock alone: the inactivity count, the
// time limit and its warning, the next event, the blanker and the status
// line's minutes all read the clock as HH:MM, so that is the next minute.
// Everything else they look at (carrier, ring, keys, bytes, a termination
// request) wakes the idle wait itself.
uint32_t SupervisionDeadlineMs();
void CheckTimeLimit();
// The same with a reading of the clock the caller has just taken: the key
// wait reads the clock once a pass and checks the time limit with it.
void CheckTimeLimit(const pc::DateTime& now);
// Steps 1 and 2 of the check alone: the seconds left brought up to date, and
// the door ended (NOTIME, "Usertime expired") when they are used up.
void EndWhenTimeIsUp(const pc::DateTime& now);
void WriteLockoutRecord();
