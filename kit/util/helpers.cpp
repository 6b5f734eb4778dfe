#include "kit/util/helpers.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "pc/dos.h"

namespace {

constexpr uint8_t kBlank = ' ';

Str Blanks(int n) {
  Str r;
  for (int i = 0; i < n && r.Length() < Str::kCapacity; ++i) r.Append(kBlank);
  return r;
}

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

int HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Str UpCaseStr(const Str& s) {
  Str r = s;
  for (std::size_t i = 1; i <= r.Length(); ++i) {
    uint8_t c = r.At(i);
    if (c >= 'a' && c <= 'z') r.Set(i, static_cast<uint8_t>(c - 'a' + 'A'));
  }
  return r;
}

Str PadRight(const Str& s, int n) {
  if (n <= 0) return Str();
  if (s.Length() >= static_cast<std::size_t>(n)) return s.Copy(1, static_cast<std::size_t>(n));
  return s + Blanks(n - static_cast<int>(s.Length()));
}

Str PadLeft(const Str& s, int n) {
  if (n <= 0) return Str();
  std::size_t len = s.Length();
  if (len >= static_cast<std::size_t>(n)) return s.Copy(len - static_cast<std::size_t>(n) + 1, static_cast<std::size_t>(n));
  return Blanks(n - static_cast<int>(len)) + s;
}

Str FitText(const Str& s, int width, bool pad) {
  if (width < 0) width = 0;
  if (s.Length() > static_cast<std::size_t>(width)) return s.Copy(1, static_cast<std::size_t>(width));
  if (pad) return PadRight(s, width);
  return s;
}

Str WordAt(const Str& s, uint8_t n) {
  const std::size_t len = s.Length();
  std::size_t i = 1;
  // Never past the last character: a text of blanks yields that last blank.
  while (i < len && s.At(i) == kBlank) ++i;
  for (int k = 1; k < n; ++k) {
    while (i <= len && s.At(i) != kBlank) ++i;
    while (i <= len && s.At(i) == kBlank) ++i;
  }
  Str r;
  if (i > len) return r;
  do {
    r.Append(s.At(i));
    ++i;
  } while (i <= len && s.At(i) != kBlank);
  return r;
}

Str StripTrailingBackslash(const Str& path) {
  Str r = path;
  if (r.Length() > 0 && r.At(r.Length()) == '\\') r.DropLast(1);
  return r;
}

Str StripColourCodes(const Str& s) {
  constexpr std::size_t kMaxKept = 79;
  Str r;
  std::size_t i = 1;
  const std::size_t len = s.Length();
  while (i <= len && r.Length() < kMaxKept) {
    uint8_t c = s.At(i);
    uint8_t next = s.At(i + 1);
    if (c == '@' && (next == 'X' || next == 'x')) {
      i += 4;  // "@X" and two digits, even when the text ends sooner
      continue;
    }
    r.Append(c);
    ++i;
  }
  return r;
}

Str IntToStr(int32_t n) {
  // to_chars, not printf: the list converts a few hundred numbers, and
  // printf's format parsing cost more than the conversion.
  char buf[12];
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  return Str(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

Str IntToStrWidth(int32_t n, int width) {
  Str digits = IntToStr(n);
  int len = static_cast<int>(digits.Length());
  if (width <= len) return digits;
  return Blanks(width - len) + digits;
}

// Halves are rounded away from zero (2.5 -> 3, -2.5 -> -3), like the run
// time's Round; printf's own rounding would go to the even neighbour.
Str RealToStrWidth(double x, int width) {
  char buf[400];
  if (std::isnan(x)) {
    std::snprintf(buf, sizeof buf, "NAN");
  } else if (std::isinf(x)) {
    std::snprintf(buf, sizeof buf, "%s", x < 0 ? "-INF" : "INF");
  } else {
    double r = std::round(x);
    if (r == 0) r = 0;  // no "-0"
    std::snprintf(buf, sizeof buf, "%.0f", r);
  }
  Str digits(buf);
  int len = static_cast<int>(digits.Length());
  if (width <= len) return digits;
  return Blanks(width - len) + digits;
}

Str TwoDigits(int32_t n) {
  Str r = IntToStr(n);
  if (r.Length() == 1) return "0" + r;
  return r;
}

bool RunTimeVal(const Str& s, int32_t& value) {
  value = 0;
  const std::size_t len = s.Length();
  std::size_t i = 1;
  while (i <= len && s.At(i) == kBlank) ++i;
  bool negative = false;
  if (i <= len && (s.At(i) == '+' || s.At(i) == '-')) {
    negative = s.At(i) == '-';
    ++i;
  }
  const bool hex = i <= len && s.At(i) == '$';
  if (hex) ++i;
  if (i > len) return false;
  int64_t v = 0;
  for (; i <= len; ++i) {
    const uint8_t c = s.At(i);
    const int d = hex ? HexValue(c) : IsDigit(c) ? c - '0' : -1;
    if (d < 0) return false;
    v = v * (hex ? 16 : 10) + d;
    if (v > 0xFFFFFFFFll) return false;
  }
  // Hexadecimal is a 32-bit pattern: $FFFFFFFF reads as -1.
  if (hex) v = static_cast<int32_t>(static_cast<uint32_t>(v));
  if (negative) v = -v;
  if (v > std::numeric_limits<int32_t>::max() || v < std::numeric_limits<int32_t>::min()) return false;
  value = static_cast<int32_t>(v);
  return true;
}

int16_t StrToInt(const Str& s) {
  int32_t value = 0;
  RunTimeVal(s, value);
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFFu));
}

namespace {

// The clock's reading as HH:MM:SS and HH:MM, formatted once a second: the
// key loops ask for it on every pass (the time limit, the blanker).
struct ClockText {
  int hour = -1, minute = -1, second = -1;
  Str full, hoursMinutes;
};

const ClockText& ClockTextOf(const pc::DateTime& t) {
  thread_local ClockText cache;
  if (t.hour != cache.hour || t.minute != cache.minute || t.second != cache.second) {
    cache.hoursMinutes = TwoDigits(t.hour) + ":" + TwoDigits(t.minute);
    cache.full = cache.hoursMinutes + ":" + TwoDigits(t.second);
    cache.hour = t.hour;
    cache.minute = t.minute;
    cache.second = t.second;
  }
  return cache;
}

}  // namespace

Str TimeNow() { return ClockTextOf(pc::Now()).full; }

Str TimeText(const pc::DateTime& t) { return ClockTextOf(t).full; }

Str TimeNowShort() { return ClockTextOf(pc::Now()).hoursMinutes; }

Str DateNow() {
  pc::DateTime t = pc::Now();
  int year = t.year < 2000 ? t.year - 1900 : t.year - 2000;
  return TwoDigits(t.month) + "-" + TwoDigits(t.day) + "-" + TwoDigits(year);
}

namespace {

// Whether TwoDigits(v) is the two characters c1 c2; v is -9..99 here.
bool TwoDigitsAre(int32_t v, uint8_t c1, uint8_t c2) {
  if (v >= 0 && v <= 9) return c1 == '0' && c2 == '0' + v;
  if (v >= 10 && v <= 99) return c1 == '0' + v / 10 && c2 == '0' + v % 10;
  if (v >= -9 && v < 0) return c1 == '-' && c2 == '0' - v;
  return false;
}

}  // namespace

namespace {

int32_t CountSecondsBetween(const Str& start, const Str& end) {
  constexpr int32_t kUnreachable = 2147483647;
  // A reachable end is at most one day of minutes away; after that the count
  // is back where it began and would only go round again.
  constexpr int32_t kMaxSteps = 1440;
  if (end.Length() != 8) return kUnreachable;
  Str running = start.Copy(1, 6) + end.Copy(7, 2);
  if (running == end) return 0;
  int32_t hour = StrToInt(running.Copy(1, 2));
  int32_t minute = StrToInt(running.Copy(4, 2));
  // Each step rebuilds the running time as TwoDigits(hour), end's third
  // character, TwoDigits(minute) and end's last three. Read from two
  // characters, the hour stays within -9..23 and the minute within -8..59,
  // both two characters wide, so the rebuilt text equals end exactly when its
  // two number fields do, and reading them back gives the same numbers.
  for (int32_t count = 1; count <= kMaxSteps; ++count) {
    if (++minute >= 60) {
      minute = 0;
      ++hour;
    }
    if (hour >= 24) hour = 0;
    if (TwoDigitsAre(hour, end.At(1), end.At(2)) && TwoDigitsAre(minute, end.At(4), end.At(5))) return count * 60;
  }
  return kUnreachable;
}

}  // namespace

int32_t SecondsBetween(const Str& start, const Str& end) {
  // The key loop asks with the same two texts until the clock's second
  // changes: the last answer is kept, by the texts it was for.
  struct Last {
    Str start, end;
    int32_t seconds = 0;
    bool valid = false;
  };
  thread_local Last last;
  if (last.valid && last.end == end && last.start == start) return last.seconds;
  last.seconds = CountSecondsBetween(start, end);
  last.start = start;
  last.end = end;
  last.valid = true;
  return last.seconds;
}

bool FileExists(const Str& path) {
  pc::RecordFile f;
  if (pc::Reset(f, path.View(), 1) != 0) return false;
  return pc::Close(f) == 0;
}

bool FileFound(const Str& path) {
  pc::SearchRec found;
  return pc::FindFirst(path.View(), pc::kAttrArchive, found) == 0;
}
