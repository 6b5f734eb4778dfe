// Code page 437 as the PC shows it: every byte is a glyph, the control range
// included (iconv would map those to control characters instead).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace host {

// The Unicode character of a byte's glyph (byte 0 shows as a blank).
char32_t Cp437ToUnicode(uint8_t b);
// The byte whose glyph is this character; false when there is none.
bool UnicodeToCp437(char32_t c, uint8_t& b);
// Appends the character as UTF-8.
void AppendUtf8(std::string& out, char32_t c);
// Every byte as its glyph, in UTF-8.
std::string Cp437ToUtf8(std::string_view bytes);

}  // namespace host
