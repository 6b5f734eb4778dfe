#include "pc/console.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pc/bios_functions.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/video.h"

namespace pc {

Console::Console(int rows) : y2(rows) {}

namespace crt {

namespace {

Console& Con() { return Current().console(); }
Video& Vid() { return Current().video(); }

// `count` cells of one character and attribute.
void StoreCells(uint8_t* cell, std::size_t count, uint8_t ch, uint8_t attr) {
  const uint8_t four[8] = {ch, attr, ch, attr, ch, attr, ch, attr};
  for (; count >= 4; count -= 4, cell += 8) std::memcpy(cell, four, sizeof four);
  for (; count > 0; --count, cell += 2) std::memcpy(cell, four, 2);
}

// Blanks columns from..to of a screen row (1-based), what of them is on
// the screen.
void BlankRow(Video& v, int row, int from, int to, uint8_t attr) {
  from = std::max(from, 1);
  to = std::min(to, kColumns);
  if (row < 1 || row > kMaxRows || from > to) return;
  StoreCells(v.Cells() + ((row - 1) * kColumns + (from - 1)) * 2, static_cast<std::size_t>(to - from + 1), ' ', attr);
}

void Scroll(Console& c, Video& v) {
  uint8_t* base = v.Cells();
  const std::size_t span = static_cast<std::size_t>(c.x2 - c.x1 + 1) * 2;
  uint8_t* top = base + ((c.y1 - 1) * kColumns + (c.x1 - 1)) * 2;
  if (span == kColumns * 2) {
    // The window is whole rows: they lie end to end, so one move does it.
    std::memmove(top, top + kColumns * 2, static_cast<std::size_t>(c.y2 - c.y1) * kColumns * 2);
  } else {
    for (int row = c.y1; row < c.y2; ++row) {
      uint8_t* dst = base + ((row - 1) * kColumns + (c.x1 - 1)) * 2;
      std::memmove(dst, dst + kColumns * 2, span);
    }
  }
  StoreCells(base + ((c.y2 - 1) * kColumns + (c.x1 - 1)) * 2, span / 2, ' ', c.textAttr);
}

// Screen cursor, 1-based.
void GetPos(Video& v, int& col, int& row) {
  v.GetCursor(col, row);
  ++col;
  ++row;
}
void GetPos(int& col, int& row) { GetPos(Vid(), col, row); }
void SetPos(Video& v, int col, int row) { v.SetCursor(col - 1, row - 1); }
void SetPos(int col, int row) { SetPos(Vid(), col, row); }

// The row below, or the window scrolled up on its last row.
void NextRow(Console& c, Video& v, int& row) {
  if (row >= c.y2) {
    Scroll(c, v);
    row = c.y2;
  } else {
    ++row;
  }
}

// A cursor left outside the window (a window changed under it) is brought in.
void IntoWindow(const Console& c, int& col, int& row) {
  if (col < c.x1 || col > c.x2) col = c.x1;
  if (row < c.y1) row = c.y1;
  if (row > c.y2) row = c.y2;
}

// The bytes WriteChar does not show as a glyph: 7, 8, 10 and 13.
bool MovesOnly(uint8_t ch) { return ch <= 13 && ((0x2580u >> ch) & 1) != 0; }

bool WindowOnScreen(const Console& c) {
  return c.x1 >= 1 && c.x1 <= c.x2 && c.x2 <= kColumns && c.y1 >= 1 && c.y1 <= c.y2 && c.y2 <= kMaxRows;
}

// Glyphs from text[i] on, as WriteChar would put them one by one, with the
// cursor read once and stored once; gives the index past the last one.
std::size_t WriteGlyphs(Console& c, Video& v, std::string_view text, std::size_t i) {
  int col, row;
  GetPos(v, col, row);
  IntoWindow(c, col, row);
  uint8_t* const cells = v.Cells();
  const uint8_t attr = c.textAttr;
  const std::size_t n = text.size();
  while (i < n && !MovesOnly(static_cast<uint8_t>(text[i]))) {
    // Up to the window's edge or the next byte that is no glyph.
    const std::size_t limit = std::min(n, i + static_cast<std::size_t>(c.x2 - col + 1));
    uint8_t* cell = cells + ((row - 1) * kColumns + (col - 1)) * 2;
    std::size_t end = i;
#if defined(__SSE2__)
    // Sixteen at a time while none of them is below 14; the rest one by one.
    const __m128i attrs = _mm_set1_epi8(static_cast<char>(attr));
    const __m128i thirteen = _mm_set1_epi8(13);
    for (; end + 16 <= limit; end += 16, cell += 32) {
      const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + end));
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(chars, thirteen), chars)) != 0) break;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(cell), _mm_unpacklo_epi8(chars, attrs));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(cell + 16), _mm_unpackhi_epi8(chars, attrs));
    }
#endif
    for (; end < limit; ++end, cell += 2) {
      const uint8_t ch = static_cast<uint8_t>(text[end]);
      if (MovesOnly(ch)) break;
      cell[0] = ch;
      cell[1] = attr;
    }
    col += static_cast<int>(end - i);
    i = end;
    if (col > c.x2) {
      col = c.x1;
      NextRow(c, v, row);
    }
  }
  SetPos(v, col, row);
  return i;
}

}  // namespace

void Window(int x1, int y1, int x2, int y2) {
  Console& c = Con();
  if (x1 < 1 || y1 < 1 || x1 > x2 || y1 > y2 || x2 > kColumns || y2 > Vid().Rows()) return;
  c.x1 = x1;
  c.y1 = y1;
  c.x2 = x2;
  c.y2 = y2;
  SetPos(x1, y1);
}

WindowRect GetWindow() {
  Console& c = Con();
  return {c.x1, c.y1, c.x2, c.y2};
}

void GotoXY(int x, int y) {
  Console& c = Con();
  int col = c.x1 + x - 1, row = c.y1 + y - 1;
  if (x < 1 || y < 1 || col > c.x2 || row > c.y2) return;
  SetPos(col, row);
}

int WhereX() {
  int col, row;
  GetPos(col, row);
  return col - Con().x1 + 1;
}

int WhereY() {
  int col, row;
  GetPos(col, row);
  return row - Con().y1 + 1;
}

void SetTextAttr(uint8_t attr) { Con().textAttr = attr; }
uint8_t GetTextAttr() { return Con().textAttr; }

void WriteChar(uint8_t ch) {
  Machine& m = Current();
  Console& c = m.console();
  Video& v = m.video();
  int col, row;
  GetPos(v, col, row);
  IntoWindow(c, col, row);
  switch (ch) {
    case 7:
      v.CountBell();
      SetPos(v, col, row);
      return;
    case 8:
      if (col > c.x1) --col;
      SetPos(v, col, row);
      return;
    case 10:
      NextRow(c, v, row);
      SetPos(v, col, row);
      return;
    case 13:
      SetPos(v, c.x1, row);
      return;
    default:
      break;
  }
  v.PutCell(col - 1, row - 1, ch, c.textAttr);
  if (col >= c.x2) {
    NextRow(c, v, row);
    SetPos(v, c.x1, row);
  } else {
    SetPos(v, col + 1, row);
  }
}

void Write(std::string_view text) {
  Machine& m = Current();
  Console& c = m.console();
  Video& v = m.video();
  const bool runs = WindowOnScreen(c);
  std::size_t i = 0;
  while (i < text.size()) {
    const uint8_t ch = static_cast<uint8_t>(text[i]);
    if (MovesOnly(ch) || !runs) {
      WriteChar(ch);
      ++i;
    } else {
      i = WriteGlyphs(c, v, text, i);
    }
  }
}

void WriteLn(std::string_view text) {
  Write(text);
  WriteChar(13);
  WriteChar(10);
}

void ClrScr() {
  Console& c = Con();
  Video& v = Vid();
  for (int row = c.y1; row <= c.y2; ++row) BlankRow(v, row, c.x1, c.x2, c.textAttr);
  SetPos(v, c.x1, c.y1);
}

void ClrEol() {
  Console& c = Con();
  Video& v = Vid();
  int col, row;
  GetPos(v, col, row);
  BlankRow(v, row, col, c.x2, c.textAttr);
}

void TextMode(uint16_t mode) {
  Registers r;
  r.set_ah(bios::video::kSetMode);
  r.set_al(static_cast<uint8_t>(mode & 0xFF));
  Intr(bios::kVideoInt, r);
  if (mode & kFont8x8) {
    Registers f;
    f.set_ah(bios::video::kCharGen);
    f.set_al(bios::video::kCharGen8x8);
    Intr(bios::kVideoInt, f);
  }
  Console& c = Con();
  c.lastMode = mode;
  c.textAttr = 0x07;
  c.x1 = 1;
  c.y1 = 1;
  c.x2 = kColumns;
  c.y2 = Vid().Rows();
  ClrScr();
}

uint16_t LastMode() { return Con().lastMode; }
int ScreenRows() { return Vid().Rows(); }

bool KeyPressed() {
  if (Con().pendingScan) return true;
  Registers r;
  r.set_ah(bios::keyboard::kPeek);
  Intr(bios::kKeyboardInt, r);
  return (r.flags & bios::kZeroFlag) == 0;  // ZF clear: a key waits
}

uint8_t ReadKey() {
  Console& c = Con();
  if (c.pendingScan) {
    uint8_t s = c.pendingScan;
    c.pendingScan = 0;
    return s;
  }
  while (!KeyPressed()) PcIdle(kIdleForever);  // a key wakes it
  Registers r;
  r.set_ah(bios::keyboard::kRead);
  Intr(bios::kKeyboardInt, r);
  if (r.al() == 0) c.pendingScan = r.ah() ? r.ah() : 0;
  return r.al();
}

}  // namespace crt
}  // namespace pc
