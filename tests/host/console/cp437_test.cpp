/*
 * Checks the code page 437 table in both directions: chosen bytes against their known glyphs, then
 * bytes 1 to 255 there and back, then whole strings as UTF-8.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cwchar>
#include <set>

#include "host/cp437.h"

namespace {

TEST(Cp437, GlyphsOfTheControlRangeAndTheUpperHalf) {
  const struct {
    uint8_t byte;
    char32_t glyph;
  } rows[] = {
      {0x00, U' '},      {0x01, U'\u263A'}, {0x07, U'\u2022'}, {0x0A, U'\u25D9'}, {0x0D, U'\u266A'},
      {0x1B, U'\u2190'}, {0x1F, U'\u25BC'}, {0x20, U' '},      {0x41, U'A'},      {0x7E, U'~'},
      {0x7F, U'\u2302'}, {0x80, U'\u00C7'}, {0x82, U'\u00E9'}, {0x9E, U'\u20A7'}, {0xB0, U'\u2591'},
      {0xB3, U'\u2502'}, {0xC4, U'\u2500'}, {0xC9, U'\u2554'}, {0xDB, U'\u2588'}, {0xE1, U'\u00DF'},
      {0xE3, U'\u03C0'}, {0xF9, U'\u2219'}, {0xFA, U'\u00B7'}, {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.byte));
    EXPECT_EQ(host::Cp437ToUnicode(r.byte), r.glyph);
  }
}

TEST(Cp437, EveryByteButZeroHasAGlyphOfItsOwnOneCellWide) {
  // wcwidth answers by the current locale, and in the plain C locale it would reject most of these
  // glyphs.
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  std::set<char32_t> glyphs;
  // Zero is left out because it shows as a space, the glyph 0x20 already has.
  for (int b = 1; b < 256; ++b) {
    SCOPED_TRACE(b);
    char32_t g = host::Cp437ToUnicode(static_cast<uint8_t>(b));
    EXPECT_TRUE(glyphs.insert(g).second) << "glyph shared with another byte";
    EXPECT_EQ(wcwidth(static_cast<wchar_t>(g)), 1);
    uint8_t back = 0;
    ASSERT_TRUE(host::UnicodeToCp437(g, back));
    EXPECT_EQ(back, b);
  }
  std::setlocale(LC_CTYPE, "C");
}

TEST(Cp437, Utf8OfGlyphs) {
  // The literal is split before the A, which would otherwise be read as another digit of the hex
  // escape.
  EXPECT_EQ(host::Cp437ToUtf8("\xC4\xFE" "A\x01"), "\u2500\u25A0A\u263A");
  uint8_t b;
  EXPECT_FALSE(host::UnicodeToCp437(U'\u20AC', b)) << "the euro sign has no byte";
}

}  // namespace
