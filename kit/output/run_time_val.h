// The run time's integer conversion of a text, as the BBS's own tools read
// numbers: leading blanks, an optional sign, then decimal digits or "$" and
// hexadecimal digits, and nothing after them.
#pragma once

#include <cstdint>

#include "kit/util/counted_string.h"

// False when the text is not such a number (the value is then 0).
bool RunTimeVal(const Str& s, int32_t& value);
