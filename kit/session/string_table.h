// The board's string table, 200 entries in four chunks.
#pragma once

#include <cstdint>

#include "kit/util/counted_string.h"

uint16_t LoadStringBase();
Str StringEntry(int16_t n);
