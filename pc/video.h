// The video adapter: text modes, video memory, the int 10h functions.
// Black-and-white text modes keep their memory at B000h, as a monochrome
// adapter does; colour modes at B800h. 80 columns, 25 rows, or 50 with the
// 8-by-8 font when the adapter offers them.
#pragma once

#include <cstdint>

#include "pc/memory.h"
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
  uint16_t Segment() const { return (mode_ == 2 || mode_ == 7) ? kMonoVideoSeg : kColourVideoSeg; }
  int Rows() const { return rows_; }
  void SetMode(uint8_t mode, bool clear);
  // The cursor lives in the BIOS data area, where programs read it.
  void SetCursor(int col, int row) {  // 0-based
    memory_.Write(kBiosDataSeg, kBdaCursorPos, static_cast<uint8_t>(col));
    memory_.Write(kBiosDataSeg, kBdaCursorPos + 1, static_cast<uint8_t>(row));
  }
  void GetCursor(int& col, int& row) const {
    col = memory_.Read(kBiosDataSeg, kBdaCursorPos);
    row = memory_.Read(kBiosDataSeg, kBdaCursorPos + 1);
  }
  void CountBell() { ++bells_; }
  // The cell at 0-based column and row: character, attribute.
  uint8_t CellChar(int col, int row) const {
    return memory_.Read(Segment(), static_cast<uint16_t>((row * kColumns + col) * 2));
  }
  uint8_t CellAttr(int col, int row) const {
    return memory_.Read(Segment(), static_cast<uint16_t>((row * kColumns + col) * 2 + 1));
  }
  void PutCell(int col, int row, uint8_t ch, uint8_t attr) {
    if (col < 0 || col >= kColumns || row < 0 || row >= kMaxRows) return;
    uint8_t* cell = Cells() + (row * kColumns + col) * 2;
    cell[0] = ch;
    cell[1] = attr;
  }
  // Video memory of the current mode: kMaxRows rows of kColumns cells,
  // character then attribute.
  uint8_t* Cells() { return memory_.Ptr(Segment(), 0); }
  const uint8_t* Cells() const { return memory_.Ptr(Segment(), 0); }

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
