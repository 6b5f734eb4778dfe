// The text scanner: colour codes, clear screen, macros, width codes, pause byte.
#pragma once

#include <cstdint>

#include "kit/util/counted_string.h"

enum class ExpandMode { Live, Capture };

void ExpandText(const Str& text, Str& p1, Str& p2, Str& p3, ExpandMode mode);
