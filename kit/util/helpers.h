// Text, number, time and file helpers shared by the whole door.
#pragma once

#include <cstdint>

#include "kit/util/counted_string.h"

namespace pc {
struct DateTime;
}

Str UpCaseStr(const Str& s);
Str PadRight(const Str& s, int n);
Str PadLeft(const Str& s, int n);
Str FitText(const Str& s, int width, bool pad);
Str WordAt(const Str& s, uint8_t n);
Str StripTrailingBackslash(const Str& path);
Str StripColourCodes(const Str& s);

Str IntToStr(int32_t n);
Str IntToStrWidth(int32_t n, int width);
Str RealToStrWidth(double x, int width);
Str TwoDigits(int32_t n);
// The run time's one integer conversion, for every number the door reads from
// a text: leading blanks, an optional sign, then decimal digits or "$" and
// hexadecimal digits (either case), and nothing after them. False when the
// text is not such a number or leaves the 32-bit range; the value is then 0.
bool RunTimeVal(const Str& s, int32_t& value);
// The same conversion's low 16 bits; 0 for a text that is not a number.
int16_t StrToInt(const Str& s);

Str TimeNow();       // HH:MM:SS
Str TimeText(const pc::DateTime& t);  // HH:MM:SS of a reading of the clock
Str TimeNowShort();  // HH:MM
Str DateNow();       // MM-DD-YY
int32_t SecondsBetween(const Str& start, const Str& end);

bool FileExists(const Str& path);
bool FileFound(const Str& path);
// Local screen only: clears the window, the banner, the rule, and
// "■ File not found [path]".
void ShowFileNotFound(const Str& path);
