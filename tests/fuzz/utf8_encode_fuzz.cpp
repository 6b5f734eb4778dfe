// The door's code page 437 bytes, written in arbitrary pieces, as a UTF-8
// terminal gets them: never anything but well-formed UTF-8, the same
// whatever the split, and every glyph byte read back as itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/charset.h"
#include "tests/fuzz/split_input.h"

namespace {

std::string Encode(const uint8_t* p, std::size_t n, const std::vector<std::size_t>& cuts) {
  host::Utf8Encoder e;
  std::string out;
  fuzz::InPieces(p, n, cuts, [&](const uint8_t* q, std::size_t m) { e.Encode(q, m, out); });
  return out;
}

// Strict UTF-8: shortest forms, no surrogates, nothing past U+10FFFF.
bool WellFormed(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<uint8_t>(s[i]);
    int len = b < 0x80 ? 1 : (b >= 0xC2 && b <= 0xDF) ? 2 : (b >= 0xE0 && b <= 0xEF) ? 3 : (b >= 0xF0 && b <= 0xF4) ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    uint32_t c = len == 1 ? b : b & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
      const auto cb = static_cast<uint8_t>(s[i + k]);
      if ((cb & 0xC0) != 0x80) return false;
      c = (c << 6) | (cb & 0x3F);
    }
    static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (len > 1 && c < kLeast[len]) return false;
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::SplitInput split;
  if (!fuzz::ReadSplitInput(data, size, 1, split)) return 0;
  const uint8_t* in = split.data;
  const std::size_t n = split.size;
  const std::vector<std::size_t>& cuts = split.cuts;

  const std::string whole = Encode(in, n, {});
  if (!WellFormed(whole)) std::abort();
  if (Encode(in, n, cuts) != whole) std::abort();

  // The glyph bytes alone (no ESC, so no sequence; no control, whose glyph
  // typed back is no control key) come back through the decoder as sent.
  std::vector<uint8_t> glyphs;
  for (std::size_t i = 0; i < n; ++i)
    if (in[i] >= 0x20 && in[i] != 0x7F) glyphs.push_back(in[i]);
  const std::string shown = Encode(glyphs.data(), glyphs.size(), {});
  host::Utf8Decoder d;
  std::vector<uint8_t> back;
  d.Decode(reinterpret_cast<const uint8_t*>(shown.data()), shown.size(), back);
  if (back != glyphs || d.Partial()) std::abort();
  return 0;
}
