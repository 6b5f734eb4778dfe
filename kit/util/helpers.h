// Text, number, time and file helpers shared by the whole door.
#pragma once

#include <cstdint>

#include "kit/util/counted_string.h"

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
int16_t StrToInt(const Str& s);

Str TimeNow();       // HH:MM:SS
Str TimeNowShort();  // HH:MM
Str DateNow();       // MM-DD-YY
int32_t SecondsBetween(const Str& start, const Str& end);

bool FileExists(const Str& path);
bool FileFound(const Str& path);
// Local screen only: clears the window, the banner, the rule, and
// "■ File not found [path]".
void ShowFileNotFound(const Str& path);
