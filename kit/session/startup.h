// The kit's start-up.
#pragma once

#include <cstdint>

#include "kit/util/counted_string.h"

extern bool QuickStart;

// The pointer block of DoorInit: slot 1 the MCI list head, 2..5 the string
// table chunks, 7 SessionState.
extern void** KitPointerBlock;

void DoorInit();
// Every global of the kit back to its start value (tests, and a fresh run).
void KitResetGlobals();
