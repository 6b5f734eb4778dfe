// Hot-key and line input with the sysop's function keys.
#pragma once

#include <cstdint>

#include "kit/util/counted_string.h"

uint8_t DoorHotKey();
Str DoorInputLine(int16_t maxLength);
uint8_t ChatReadKey();
