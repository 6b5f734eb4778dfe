// The door's text type: a length byte and up to N bytes of code page 437 text.
// Assignment and concatenation cut at the capacity; the 255 limit is behaviour.
// The layout is the on-disk image, so record fields use it directly.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

template <std::size_t N>
struct CountedString {
  static_assert(N >= 1 && N <= 255, "capacity is 1..255");
  static constexpr std::size_t kCapacity = N;

  uint8_t len = 0;
  uint8_t text[N] = {};

  constexpr CountedString() = default;
  CountedString(const char* s) { Assign(std::string_view(s)); }  // NOLINT: texts read naturally
  CountedString(std::string_view s) { Assign(s); }                // NOLINT
  template <std::size_t M>
  CountedString(const CountedString<M>& o) { Assign(o.View()); }  // NOLINT: cuts at N
  static CountedString Of(uint8_t ch) {
    CountedString r;
    r.len = 1;
    r.text[0] = ch;
    return r;
  }

  // A length byte read from a file may claim more than the field holds.
  std::size_t Length() const { return std::min<std::size_t>(len, N); }
  bool Empty() const { return Length() == 0; }
  std::string_view View() const { return {reinterpret_cast<const char*>(text), Length()}; }
  const uint8_t* Data() const { return text; }

  // 1-based, as the algorithms count; outside the text gives 0.
  uint8_t At(std::size_t i) const { return (i >= 1 && i <= Length()) ? text[i - 1] : 0; }
  void Set(std::size_t i, uint8_t ch) {
    if (i >= 1 && i <= Length()) text[i - 1] = ch;
  }

  void Clear() { len = 0; }
  void Assign(std::string_view s) {
    std::size_t n = std::min(s.size(), N);
    if (n) std::memmove(text, s.data(), n);
    len = static_cast<uint8_t>(n);
  }
  CountedString& Append(std::string_view s) {
    std::size_t have = Length();
    std::size_t n = std::min(s.size(), N - have);
    if (n) std::memmove(text + have, s.data(), n);
    len = static_cast<uint8_t>(have + n);
    return *this;
  }
  CountedString& Append(uint8_t ch) {
    if (Length() < N) {
      text[Length()] = ch;
      len = static_cast<uint8_t>(Length() + 1);
    }
    return *this;
  }
  template <std::size_t M>
  CountedString& Append(const CountedString<M>& o) { return Append(o.View()); }

  // Removes the last k characters (all of them when k exceeds the length).
  void DropLast(std::size_t k) { len = static_cast<uint8_t>(Length() - std::min(k, Length())); }
  // The text from position `from` (1-based), at most `count` characters.
  CountedString<255> Copy(std::size_t from, std::size_t count) const;

  CountedString& operator+=(std::string_view s) { return Append(s); }
  CountedString& operator+=(uint8_t ch) { return Append(ch); }
  template <std::size_t M>
  CountedString& operator+=(const CountedString<M>& o) { return Append(o.View()); }

  friend bool operator==(const CountedString& a, const CountedString& b) { return a.View() == b.View(); }
  friend bool operator==(const CountedString& a, std::string_view b) { return a.View() == b; }
  friend bool operator==(const CountedString& a, const char* b) { return a.View() == std::string_view(b); }
};

using Str = CountedString<255>;

template <std::size_t N>
CountedString<255> CountedString<N>::Copy(std::size_t from, std::size_t count) const {
  CountedString<255> r;
  if (from < 1) from = 1;
  if (from > Length()) return r;
  r.Assign(View().substr(from - 1, count));
  return r;
}

// Texts of different capacities compare by their characters.
template <std::size_t N, std::size_t M>
bool operator==(const CountedString<N>& a, const CountedString<M>& b) {
  return a.View() == b.View();
}

// Concatenation always yields a 255-capacity text, cut at 255.
template <std::size_t N, std::size_t M>
Str operator+(const CountedString<N>& a, const CountedString<M>& b) {
  Str r(a.View());
  r.Append(b.View());
  return r;
}
template <std::size_t N>
Str operator+(const CountedString<N>& a, std::string_view b) {
  Str r(a.View());
  r.Append(b);
  return r;
}
template <std::size_t N>
Str operator+(const CountedString<N>& a, const char* b) { return a + std::string_view(b); }
template <std::size_t N>
Str operator+(std::string_view a, const CountedString<N>& b) {
  Str r(a);
  r.Append(b.View());
  return r;
}
template <std::size_t N>
Str operator+(const char* a, const CountedString<N>& b) { return std::string_view(a) + b; }

static_assert(sizeof(CountedString<30>) == 31);
static_assert(sizeof(Str) == 256);
