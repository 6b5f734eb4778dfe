// What a caller's ANSI terminal (80 columns) shows for the bytes the door
// sent: enough of the protocol for the chats, so a test can hold the caller's
// screen against the door's local window cell by cell.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace chattest {

class Terminal {
 public:
  explicit Terminal(int rows = 25);
  void Feed(std::string_view bytes);
  std::string Row(int row) const;  // 1-based, all 80 columns
  uint8_t Attr(int col, int row) const;  // as a PC attribute
  int col() const { return col_; }
  int row() const { return row_; }
  int rows() const { return rows_; }

 private:
  struct Cell {
    uint8_t ch = ' ';
    uint8_t attr = 0x07;
  };
  void Put(uint8_t ch);
  void LineFeed();
  void Execute(uint8_t final);
  void Clear();
  uint8_t CurrentAttr() const;

  int rows_;
  std::vector<Cell> cells_;
  int col_ = 1, row_ = 1;
  bool wrapPending_ = false;
  int fore_ = 7, back_ = 0;
  bool bold_ = false, blink_ = false;
  enum class State { Text, Esc, Csi } state_ = State::Text;
  std::string params_;
};

}  // namespace chattest
