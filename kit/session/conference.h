// Lookups in the BBS's conference files.
#pragma once

#include <cstdint>

#include "kit/util/counted_string.h"

Str ConferencePath(int16_t n);
Str ConferenceName(uint8_t n);
uint8_t ConferenceLastDir(uint8_t n);
int16_t ConferenceOrdinal(uint8_t n);
