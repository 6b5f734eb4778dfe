/*
 * Answers the int 10h calls of a program in text mode and reports the result to renderers. Int10
 * picks the function from AH and takes arguments and returns results in the same registers.
 * Characters and attributes live in video memory, and the cursor and its shape in the BIOS data
 * area, so State reads the cursor back from there. The row count is held twice, in rows_ and in
 * the BIOS data area, and both must change together.
 */
#include "pc/video.h"

#include <algorithm>
#include <cstring>

#include "pc/bios_functions.h"
#include "pc/machine.h"
#include "pc/memory.h"

namespace pc {

namespace {

namespace int10 = bios::video;

constexpr uint8_t kNoClearBit = 0x80;
constexpr uint8_t kBlankAttr = 0x07;

}  // namespace

// The screen the door starts on is the one the BBS left: 50 rows when the
// adapter shows them, as a board in 50-line mode leaves it.
Video::Video(Memory& memory, int adapterRows) : memory_(memory), adapterRows_(adapterRows) {
  // Must come before the 50-row step, since SetMode puts the row count back to 25.
  SetMode(3, true);
  if (adapterRows_ >= 50) {
    rows_ = 50;
    memory_.Write(kBiosDataSeg, kBdaRowsMinusOne, static_cast<uint8_t>(rows_ - 1));
  }
}

void Video::SetMode(uint8_t mode, bool clear) {
  if (mode != 2 && mode != 3 && mode != 7) mode = 3;
  // Set before the clearing below, because Cells() finds its segment from mode_.
  mode_ = mode;
  rows_ = 25;
  Memory& mem = memory_;
  if (clear) {
    // The first blank cell doubled until the memory of every row is blank.
    uint8_t* cells = Cells();
    const std::size_t bytes = std::size_t{kColumns} * kMaxRows * 2;
    cells[0] = ' ';
    cells[1] = kBlankAttr;
    // The copied length never exceeds what is already blank, so source and target do not overlap.
    // With 9600 bytes, the last pass has done at 8192 and copies the remaining 1408.
    for (std::size_t done = 2; done < bytes; done *= 2) std::memcpy(cells + done, cells, std::min(done, bytes - done));
  }
  mem.Write(kBiosDataSeg, kBdaVideoMode, mode_);
  mem.Write16(kBiosDataSeg, kBdaColumns, kColumns);
  mem.Write(kBiosDataSeg, kBdaRowsMinusOne, static_cast<uint8_t>(rows_ - 1));
  mem.Write16(kBiosDataSeg, kBdaCursorShape, 0x0607);
  SetCursor(0, 0);
}

VideoState Video::State() const {
  VideoState s;
  s.mode = mode_;
  s.rows = rows_;
  s.segment = Segment();
  s.refreshOn = refreshOn_;
  s.blinkMode = blinkMode_;
  s.border = border_;
  s.cursorShape = memory_.Read16(kBiosDataSeg, kBdaCursorShape);
  // The shape is kept as the BIOS keeps it: end line low, start line high.
  GetCursor(s.cursorCol, s.cursorRow);
  s.bells = bells_;
  return s;
}

void Video::Int10(Registers& r) {
  switch (r.ah()) {
    case int10::kSetMode:
      // Bit 7 of AL is a flag, not part of the mode: 83h sets mode 3 and keeps the cells.
      SetMode(r.al() & 0x7F, (r.al() & kNoClearBit) == 0);
      break;
    case int10::kCursorShape:
      memory_.Write16(kBiosDataSeg, kBdaCursorShape, r.cx);
      break;
    case int10::kSetCursor:
      SetCursor(r.dl(), r.dh());
      break;
    case int10::kGetCursor: {
      int col, row;
      GetCursor(col, row);
      r.set_dl(static_cast<uint8_t>(col));
      r.set_dh(static_cast<uint8_t>(row));
      r.cx = memory_.Read16(kBiosDataSeg, kBdaCursorShape);
      break;
    }
    case int10::kReadCell: {
      int col, row;
      GetCursor(col, row);
      r.set_al(CellChar(col, row));
      r.set_ah(CellAttr(col, row));
      break;
    }
    case int10::kWriteCell: {
      int col, row;
      GetCursor(col, row);
      for (uint16_t i = 0; i < r.cx; ++i) {
        int c = col + i;
        // Runs on into the next row: from column 78 of row 4, a count of 5 fills columns 78 and
        // 79, then 0 to 2 of row 5. PutCell drops what falls below the last row, and the cursor
        // stays put.
        PutCell(c % kColumns, row + c / kColumns, r.al(), r.bl());
      }
      break;
    }
    case int10::kPalette:
      if (r.al() == int10::kPalOverscan) border_ = r.bh();
      if (r.al() == int10::kPalBlink) blinkMode_ = r.bl() != 0;
      break;
    case int10::kCharGen:
      if (r.al() == int10::kCharGen8x8) {
        rows_ = adapterRows_ >= 50 ? 50 : 25;
        memory_.Write(kBiosDataSeg, kBdaRowsMinusOne, static_cast<uint8_t>(rows_ - 1));
      }
      break;
    case int10::kAltSelect:
      if (r.bl() == int10::kAltRefresh) {
        if (r.al() == int10::kRefreshOn) refreshOn_ = true;
        if (r.al() == int10::kRefreshOff) refreshOn_ = false;
        // Overwrites AL, so it has to follow the tests above.
        r.set_al(int10::kAltSupported);
      }
      break;
    case int10::kGetMode:
      r.set_al(mode_);
      r.set_ah(kColumns);
      r.set_bh(0);
      break;
    default:
      break;
  }
}

VideoState CurrentVideoState() { return Current().video().State(); }
uint8_t ScreenChar(int col, int row) { return Current().video().CellChar(col - 1, row - 1); }
uint8_t ScreenAttr(int col, int row) { return Current().video().CellAttr(col - 1, row - 1); }

}  // namespace pc
