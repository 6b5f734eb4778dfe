#include "kit/console/local_write.h"

#include "kit/console/ansi.h"
#include "pc/console.h"

namespace {

// A hexadecimal digit as the colour code knows it (upper case only); -1 else.
int HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void LocalWrite(const Str& text) {
  const Str t = text;
  const std::size_t len = t.Length();
  // Before the first colour code the text takes the console's colours.
  const uint8_t start = pc::crt::GetTextAttr();
  int fore = start & 15;
  int back = (start >> 4) & 7;
  std::size_t i = 1;
  while (i <= len) {
    const uint8_t c = t.At(i);
    if (c != '@') {
      // Up to the next @ every character takes the same colours.
      const std::size_t at = t.View().find('@', i);
      const std::size_t end = at == std::string_view::npos ? len : at;
      pc::crt::SetTextAttr(static_cast<uint8_t>(fore | ((back & 7) << 4)));
      pc::crt::Write(t.View().substr(i - 1, end - (i - 1)));
      i = end + 1;
    } else if (i + 4 <= len && t.View().substr(i, 4) == "CLS@") {
      ClearLocalScreen();
      i += 5;
    } else if (t.At(i + 1) == 'X') {
      // A digit past the end of the text counts as a wrong one.
      int b = HexValue(t.At(i + 2));
      int f = HexValue(t.At(i + 3));
      back = b < 0 ? 7 : b;
      fore = f < 0 ? 3 : f;
      i += 4;
    } else {
      pc::crt::SetTextAttr(static_cast<uint8_t>(fore | ((back & 7) << 4)));
      pc::crt::WriteChar(c);
      ++i;
    }
  }
}
