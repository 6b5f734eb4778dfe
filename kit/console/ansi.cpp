#include "kit/console/ansi.h"

#include <algorithm>
#include <cstring>

#include "kit/console/status_line.h"
#include "kit/records/records.h"
#include "pc/console.h"

AnsiStateRecord AnsiState;

namespace {

constexpr uint8_t kEsc = 27;
constexpr std::size_t kMaxPending = 50;
constexpr int kColumns = 80;
constexpr uint8_t kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

int LocalLinesL() { return SessionState ? SessionState->LocalLines : 25; }
int PageLengthP() { return UserSession.ScreenLength; }
bool StatusShown() { return UserSession.StatusLineOn != 0; }

bool IsDigit(uint8_t b) { return b >= '0' && b <= '9'; }

bool IsParamByte(uint8_t b) { return IsDigit(b) || b == ';'; }

bool IsFinalLetter(uint8_t b) {
  switch (b) {
    case 'A': case 'B': case 'C': case 'D': case 'H': case 'J': case 'K':
    case 'f': case 'm': case 's': case 'u':
      return true;
    default:
      return false;
  }
}

uint8_t ScreenAttr() {
  uint8_t attr = static_cast<uint8_t>(AnsiState.Fore & 15);
  if (AnsiState.Fore >= 16) attr |= 0x80;
  attr |= static_cast<uint8_t>((AnsiState.Back & 7) << 4);
  return attr;
}

// Black background for the cell attribute only; Back keeps its value.
void BlackBackground() { pc::crt::SetTextAttr(pc::crt::GetTextAttr() & 0x8F); }

void ResetRendition() {
  AnsiState.Fore = 7;
  AnsiState.Back = 0;
  AnsiState.Bold = AnsiState.Blink = AnsiState.Reverse = false;
}

void SelectRendition() {
  if (AnsiState.Pending.Length() == 2) ResetRendition();
  for (;;) {
    int16_t n = AnsiNextParam('m');
    if (n == -1) break;
    if (n == 0) {
      ResetRendition();
    } else if (n == 1) {
      AnsiState.Bold = true;
    } else if (n == 5) {
      AnsiState.Blink = true;
    } else if (n == 7) {
      AnsiState.Reverse = true;
    } else if (n >= 30 && n <= 37) {
      AnsiState.Fore = kAnsiToPc[n - 30];
    } else if (n >= 40 && n <= 47) {
      AnsiState.Back = kAnsiToPc[n - 40];
    }
    if (n == 1 || n == 5 || n == 7 || (n >= 30 && n <= 47)) AnsiState.AttrDirty = true;
  }
}

// Blanks cells of the window in the current attribute; the cursor stays.
void BlankCells(int x, int y, int count) {
  int keepX = pc::crt::WhereX(), keepY = pc::crt::WhereY();
  pc::crt::GotoXY(x, y);
  if (x + count - 1 >= kColumns) {
    pc::crt::ClrEol();
  } else {
    for (int i = 0; i < count; ++i) pc::crt::WriteChar(' ');
  }
  pc::crt::GotoXY(keepX, keepY);
}

// ESC[0J and ESC[1J: erase below or above the cursor inside the window, so
// the status line above it is never touched and the window stays the same.
void EraseInDisplay(int16_t n) {
  BlackBackground();
  pc::crt::WindowRect w = pc::crt::GetWindow();
  int height = w.y2 - w.y1 + 1;
  int x = pc::crt::WhereX(), y = pc::crt::WhereY();
  if (n == 0) {
    BlankCells(x, y, kColumns - x + 1);
    for (int row = y + 1; row <= height; ++row) BlankCells(1, row, kColumns);
  } else {
    for (int row = 1; row < y; ++row) BlankCells(1, row, kColumns);
    BlankCells(1, y, x);
  }
}

// ESC[nA, B, C and D: n rows or columns (1 when n is missing) up, down,
// right or left, stopping at the edge moved toward; the other coordinate
// stays as it is.
struct CursorMove {
  uint8_t final;
  bool vertical;
  int step;  // -1 toward row or column 1, +1 toward the last
};
constexpr CursorMove kCursorMoves[] = {{'A', true, -1}, {'B', true, +1}, {'C', false, +1}, {'D', false, -1}};

void MoveCursor(const CursorMove& m) {
  int16_t n = AnsiNextParam(m.final);  // may show the sequence, and so move the cursor
  if (n == -1) n = 1;
  int col = pc::crt::WhereX();
  int row = pc::crt::WhereY();
  int& moved = m.vertical ? row : col;
  moved += m.step * n;
  if (m.step < 0) {
    moved = std::max(moved, 1);
  } else {
    moved = std::min(moved, m.vertical ? LocalLinesL() : kColumns);
  }
  pc::crt::GotoXY(col, row);
}

void Execute(uint8_t final) {
  for (const CursorMove& m : kCursorMoves) {
    if (m.final == final) {
      MoveCursor(m);
      return;
    }
  }
  int16_t n;
  switch (final) {
    case 'H':
    case 'f': {
      int row = AnsiNextParam(final);
      int col = AnsiNextParam(final);
      if (row < 1) row = 1;
      if (col < 1) col = 1;
      if (col <= kColumns && row <= PageLengthP()) pc::crt::GotoXY(col, row);
      break;
    }
    case 'J':
      n = AnsiNextParam(final);
      if (n == 2) {
        BlackBackground();
        ClearLocalScreen();
      } else if (n == 0 || n == 1) {
        EraseInDisplay(n);
      }
      break;
    case 'K':
      BlackBackground();
      pc::crt::ClrEol();
      break;
    case 'm':
      SelectRendition();
      break;
    case 's':
      AnsiState.SavedRow = static_cast<int16_t>(pc::crt::WhereY());
      AnsiState.SavedCol = static_cast<int16_t>(pc::crt::WhereX());
      break;
    case 'u':
      if (AnsiState.SavedRow >= 0) pc::crt::GotoXY(AnsiState.SavedCol, AnsiState.SavedRow);
      AnsiState.SavedRow = -1;
      AnsiState.SavedCol = -1;
      break;
    default:
      break;
  }
}

// Removes `count` bytes of parameter text, the first being the third byte.
void DropParamText(std::size_t count) {
  Str& pending = AnsiState.Pending;
  const std::size_t len = pending.Length();
  if (len <= 2) return;
  count = std::min(count, len - 2);
  std::memmove(pending.text + 2, pending.text + 2 + count, len - 2 - count);
  pending.len = static_cast<uint8_t>(len - count);
}

// The colours a byte is shown in, from the rendition selected so far.
void TakeRendition() {
  if (AnsiState.AttrDirty) {
    if (AnsiState.Bold) AnsiState.Fore |= 8;
    if (AnsiState.Blink) AnsiState.Fore |= 16;
    if (AnsiState.Reverse) std::swap(AnsiState.Fore, AnsiState.Back);
    AnsiState.AttrDirty = false;
  }
  pc::crt::SetTextAttr(ScreenAttr());
}

// Bytes LocalPutChar hands to the console as they are, outside a sequence.
bool Glyph(uint8_t b) { return b >= 32 ? true : (b < 7 || b > 13) && b != kEsc; }

// Shows what was collected plus the byte that ended it, and closes it.
void ShowPendingWith(uint8_t b) {
  Str text = AnsiState.Pending;
  text.Append(b);
  AnsiState.Pending.Clear();
  AnsiShowLiteral(text);
}

}  // namespace

void AnsiReset() { AnsiState = AnsiStateRecord{}; }

void AnsiPutByte(uint8_t b) {
  Str& pending = AnsiState.Pending;
  if (b != kEsc && pending.Empty()) {
    LocalPutChar(b);
  } else if (b == kEsc) {
    if (pending.Empty()) {
      pending.Append(kEsc);
    } else {
      ShowPendingWith(b);
    }
  } else if (pending.Length() == 1) {
    if (b == '[') {
      pending.Append(b);
    } else {
      ShowPendingWith(b);
    }
  } else if (b == '[') {
    ShowPendingWith(b);
  } else if (!IsDigit(b) && b != ';' && !IsFinalLetter(b)) {
    ShowPendingWith(b);
  } else if (IsFinalLetter(b)) {
    Execute(b);
    pending.Clear();
  } else {
    pending.Append(b);
    if (pending.Length() > kMaxPending) {
      Str text = pending;
      pending.Clear();
      AnsiShowLiteral(text);
    }
  }
}

int16_t AnsiNextParam(uint8_t finalLetter) {
  Str& pending = AnsiState.Pending;
  const std::size_t len = pending.Length();
  bool anyDigit = false;
  for (std::size_t i = 3; i <= len; ++i) anyDigit = anyDigit || IsDigit(pending.At(i));
  if (!anyDigit) return -1;

  // The parameter text starts at the third byte, after ESC[.
  if (pending.At(3) == ';') {
    DropParamText(1);
    return 0;
  }
  std::size_t digits = 0;
  int value = 0;
  while (digits < 3 && IsDigit(pending.At(digits + 3))) {
    value = value * 10 + (pending.At(digits + 3) - '0');
    ++digits;
  }
  if (digits == 3) {
    ShowPendingWith(finalLetter);
    return -1;
  }
  std::size_t drop = digits;
  if (pending.At(drop + 3) == ';') ++drop;
  DropParamText(drop);
  return static_cast<int16_t>(value);
}

void AnsiShowLiteral(const Str& text) {
  for (std::size_t i = 1; i <= text.Length(); ++i) LocalPutChar(text.At(i));
}

void AnsiPutBytes(std::string_view bytes) {
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  Str& pending = AnsiState.Pending;
  while (i < n) {
    if (pending.Length() >= 2 && IsParamByte(static_cast<uint8_t>(bytes[i]))) {
      // Parameter bytes of an open ESC[ sequence are only collected, as long
      // as the sequence stays within its limit; the byte past it goes the
      // byte-by-byte way, which shows the sequence.
      std::size_t j = i;
      const std::size_t room = kMaxPending - std::min(kMaxPending, pending.Length());
      while (j < n && j - i < room && IsParamByte(static_cast<uint8_t>(bytes[j]))) ++j;
      if (j == i) {
        AnsiPutByte(static_cast<uint8_t>(bytes[i++]));
      } else {
        pending.Append(bytes.substr(i, j - i));
        i = j;
      }
      continue;
    }
    if (!pending.Empty() || !Glyph(static_cast<uint8_t>(bytes[i]))) {
      AnsiPutByte(static_cast<uint8_t>(bytes[i++]));
      continue;
    }
    // A run of glyphs: each would take the same colours and go to the
    // console as it is, so they go in one write.
    std::size_t j = i + 1;
    while (j < n && Glyph(static_cast<uint8_t>(bytes[j]))) ++j;
    TakeRendition();
    pc::crt::Write(bytes.substr(i, j - i));
    i = j;
  }
}

void LocalPutChar(uint8_t b) {
  TakeRendition();
  switch (b) {
    case 7:
      break;
    case 8:
      LocalBackspace();
      break;
    case 9:
      LocalTab();
      break;
    case 10:
      BlackBackground();
      pc::crt::WriteChar(10);
      break;
    case 11:
      pc::crt::GotoXY(1, 1);
      break;
    case 12:
      BlackBackground();
      ClearLocalScreen();
      break;
    case 13:
      BlackBackground();
      pc::crt::WriteChar(13);
      break;
    default:
      pc::crt::WriteChar(b);
      break;
  }
}

void LocalTab() {
  int x = pc::crt::WhereX();
  if (x < kColumns) {
    do {
      ++x;
    } while (x % 8 != 0);
  }
  if (x >= kColumns) x = 1;
  pc::crt::GotoXY(x, pc::crt::WhereY());
  if (x == 1) {
    pc::crt::WriteChar(13);
    pc::crt::WriteChar(10);
  }
}

void LocalBackspace() {
  int x = pc::crt::WhereX(), y = pc::crt::WhereY();
  if (x > 1) {
    pc::crt::WriteChar(8);
    pc::crt::WriteChar(' ');
    pc::crt::WriteChar(8);
    return;
  }
  if (y == 1) return;
  pc::crt::GotoXY(kColumns, y - 1);
  pc::crt::WriteChar(' ');
  pc::crt::GotoXY(kColumns, y - 1);
}

namespace {

// Sets the configured mode; false when no screen-length flag asks for one.
bool SetConfiguredMode() {
  const uint16_t mode = NodeConfig.MonoScreen ? pc::crt::kModeBw80 : pc::crt::kModeCo80;
  const Flag flags[] = {NodeConfig.Lines25, NodeConfig.Lines30, NodeConfig.Lines34,
                        NodeConfig.Lines43, NodeConfig.Lines50, NodeConfig.Lines60};
  bool set = false;
  for (std::size_t i = 0; i < std::size(flags); ++i) {
    if (!flags[i]) continue;
    bool font8x8 = &flags[i] == &flags[4];
    pc::crt::TextMode(static_cast<uint16_t>(mode + (font8x8 ? pc::crt::kFont8x8 : 0)));
    set = true;
  }
  return set;
}

}  // namespace

void ResetLocalVideoMode() { SetConfiguredMode(); }

void ClearLocalScreen() {
  const int lines = LocalLinesL();
  if (StatusShown()) {
    if (!SetConfiguredMode()) {
      // No mode to set clears nothing; the screen must be cleared all the same.
      pc::crt::Window(1, 1, kColumns, lines);
      pc::crt::ClrScr();
    }
    pc::crt::Window(1, 3, kColumns, lines);
    pc::crt::GotoXY(1, 1);
    DrawStatusLine();
  } else {
    pc::crt::Window(1, 1, kColumns, lines);
    if (!SetConfiguredMode()) pc::crt::ClrScr();
  }
  pc::crt::GotoXY(1, 1);
}
