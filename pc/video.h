// The video adapter: text modes, video memory, the int 10h functions.
// Black-and-white text modes keep their memory at B000h, as a monochrome
// adapter does; colour modes at B800h. 80 columns, 25 rows, or 50 with the
// 8-by-8 font when the adapter offers them.
#pragma once

#include <cstdint>

#include "pc/registers.h"

namespace pc {

class Machine;
class Memory;

// Shows video memory somewhere (the sysop's terminal); refreshed on idle.
class ScreenViewer {
 public:
  virtual ~ScreenViewer() = default;
  virtual void Refresh(Machine& m) = 0;
};

constexpr int kColumns = 80;
constexpr int kMaxRows = 60;
constexpr uint16_t kCursorInvisible = 0x2000;  // bit 5 of the start line

// What a renderer needs besides the cells.
struct VideoState {
  uint8_t mode = 3;
  int rows = 25;
  uint16_t segment = 0xB800;
  bool refreshOn = true;   // int 10h 12h/36h: the screen is dark while off
  bool blinkMode = true;   // attribute bit 7 blinks (else bright background)
  uint8_t border = 0;
  uint16_t cursorShape = 0x0607;  // start line (high byte), end line (low byte)
  int cursorCol = 0, cursorRow = 0;  // 0-based, page 0
  uint32_t bells = 0;      // bell characters written so far
};

class Video {
 public:
  // The adapter shows 25 rows, or 50 with the 8x8 font.
  Video(Memory& memory, int adapterRows);
  void Int10(Registers& regs);
  VideoState State() const;
  uint16_t Segment() const;
  int Rows() const { return rows_; }
  void SetMode(uint8_t mode, bool clear);
  void SetCursor(int col, int row);  // 0-based, into the BIOS data area
  void GetCursor(int& col, int& row) const;
  void CountBell() { ++bells_; }
  // The cell at 0-based column and row: character, attribute.
  uint8_t CellChar(int col, int row) const;
  uint8_t CellAttr(int col, int row) const;
  void PutCell(int col, int row, uint8_t ch, uint8_t attr);

 private:
  Memory& memory_;
  const int adapterRows_;
  uint8_t mode_ = 3;
  int rows_ = 25;
  bool refreshOn_ = true;
  bool blinkMode_ = true;
  uint8_t border_ = 0;
  uint32_t bells_ = 0;
};

// The current machine's adapter, for tests and renderers.
VideoState CurrentVideoState();
uint8_t ScreenChar(int col, int row);  // 1-based screen cell
uint8_t ScreenAttr(int col, int row);

}  // namespace pc
