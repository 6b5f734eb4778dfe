// The text console: a window on video memory with a current attribute, as a
// DOS run time's CRT unit gives it. Coordinates are 1-based; a window is
// given in screen cells and positions inside it are relative to it.
#pragma once

#include <cstdint>
#include <string_view>

namespace pc {

class Console {
 public:
  // The window starts as the whole screen of `rows` rows.
  explicit Console(int rows);
  // The window in screen cells (1-based, inclusive) and the text attribute.
  int x1 = 1, y1 = 1, x2 = 80, y2 = 25;
  uint8_t textAttr = 0x07;
  uint16_t lastMode = 3;
  uint8_t pendingScan = 0;  // scan code of an extended key half read
};

namespace crt {

constexpr uint16_t kModeBw80 = 2;
constexpr uint16_t kModeCo80 = 3;
constexpr uint16_t kFont8x8 = 0x100;  // added to a mode: 50 rows on VGA

struct WindowRect {
  int x1, y1, x2, y2;  // screen cells, inclusive
};

void Window(int x1, int y1, int x2, int y2);  // ignored when it does not fit the screen
WindowRect GetWindow();
void GotoXY(int x, int y);  // inside the window; ignored outside
int WhereX();
int WhereY();
void SetTextAttr(uint8_t attr);
uint8_t GetTextAttr();
// One character at the cursor with wrap and scroll; 7 sounds the bell, 8
// moves left (not past column 1), 10 moves down, 13 to column 1.
void WriteChar(uint8_t ch);
void Write(std::string_view text);
void WriteLn(std::string_view text = {});  // text, then CR LF
void ClrScr();
void ClrEol();
void TextMode(uint16_t mode);  // kModeBw80 or kModeCo80, plus kFont8x8
uint16_t LastMode();
int ScreenRows();
bool KeyPressed();
uint8_t ReadKey();  // an extended key reads as 0, then its scan code

}  // namespace crt
}  // namespace pc
