// The door's normal exit and its one orderly forced end.
#pragma once

#include <cstdint>

#include "kit/util/counted_string.h"

void DoorExit();
[[noreturn]] void DoorShutdown(uint8_t code, const Str& reason, bool hangUp);
