/*
 * Interprets a byte stream as an 80-column ANSI terminal and keeps the resulting cells, cursor and
 * colours for the tests to read. Feed runs a small state machine: plain bytes go to Put or move
 * the cursor, while ESC [ collects parameters until a final byte hands them to Execute. State is
 * kept between calls, so a sequence may be split over two Feeds. Positions are 1-based outside and
 * turned into an index into one flat vector of cells.
 */
#include "tests/kit/chat/terminal.h"

#include <algorithm>
#include <cstdlib>

namespace chattest {

namespace {
// ANSI colour index to PC colour.
constexpr int kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// An empty parameter becomes -1, so it can be told from a written 0. The added semicolon closes
// the last one: "1;30" gives 1 and 30, and "" gives a single -1.
std::vector<int> Params(const std::string& s) {
  std::vector<int> r;
  std::string cur;
  for (char c : s + ";") {
    if (c == ';') {
      r.push_back(cur.empty() ? -1 : std::atoi(cur.c_str()));
      cur.clear();
    } else {
      cur += c;
    }
  }
  return r;
}
}  // namespace

Terminal::Terminal(int rows) : rows_(rows), cells_(static_cast<std::size_t>(80 * rows)) {}

uint8_t Terminal::CurrentAttr() const {
  // Bright red on blue is 4 + 8 + 1 * 16 = 1Ch; blinking sets the top bit.
  return static_cast<uint8_t>((fore_ | (bold_ ? 8 : 0)) | (back_ << 4) | (blink_ ? 0x80 : 0));
}

void Terminal::Clear() {
  for (auto& c : cells_) c = Cell{};
  col_ = row_ = 1;
  wrapPending_ = false;
}

// The column stays. On the last row the top 80 cells go and blank ones in the default colour come
// in below.
void Terminal::LineFeed() {
  if (row_ < rows_) {
    ++row_;
    return;
  }
  cells_.erase(cells_.begin(), cells_.begin() + 80);
  cells_.resize(static_cast<std::size_t>(80 * rows_));
}

// A character in column 80 does not wrap at once; the next one does. A full last row therefore
// scrolls only when more text follows.
void Terminal::Put(uint8_t ch) {
  if (wrapPending_) {
    col_ = 1;
    LineFeed();
    wrapPending_ = false;
  }
  cells_[static_cast<std::size_t>((row_ - 1) * 80 + col_ - 1)] = Cell{ch, CurrentAttr()};
  if (col_ < 80) ++col_;
  else wrapPending_ = true;
}

void Terminal::Execute(uint8_t final) {
  std::vector<int> p = Params(params_);
  // Missing, empty and zero parameters all give the default.
  auto arg = [&](std::size_t i, int def) { return i < p.size() && p[i] > 0 ? p[i] : def; };
  wrapPending_ = false;
  switch (final) {
    case 'H':
    case 'f':
      row_ = std::min(arg(0, 1), rows_);
      col_ = std::min(arg(1, 1), 80);
      break;
    case 'A': row_ = std::max(1, row_ - arg(0, 1)); break;
    case 'B': row_ = std::min(rows_, row_ + arg(0, 1)); break;
    case 'C': col_ = std::min(80, col_ + arg(0, 1)); break;
    case 'D': col_ = std::max(1, col_ - arg(0, 1)); break;
    case 'J':
      if (!p.empty() && p[0] == 2) Clear();
      break;
    case 'K':
      // Erases from the cursor to the end of the row in the current colour, whatever the parameter
      // says.
      for (int c = col_; c <= 80; ++c) cells_[static_cast<std::size_t>((row_ - 1) * 80 + c - 1)] = Cell{' ', CurrentAttr()};
      break;
    case 'm':
      for (int v : p) {
        // The -1 of an empty parameter counts as 0, so a bare ESC [ m resets too.
        if (v <= 0) fore_ = 7, back_ = 0, bold_ = blink_ = false;
        else if (v == 1) bold_ = true;
        else if (v == 5) blink_ = true;
        else if (v >= 30 && v <= 37) fore_ = kPcColour[v - 30];
        else if (v >= 40 && v <= 47) back_ = kPcColour[v - 40];
      }
      break;
    default: break;
  }
}

void Terminal::Feed(std::string_view bytes) {
  for (char sc : bytes) {
    auto b = static_cast<uint8_t>(sc);
    switch (state_) {
      case State::Text:
        if (b == 27) state_ = State::Esc;
        else if (b == 13) col_ = 1, wrapPending_ = false;
        else if (b == 10) LineFeed();
        else if (b == 8) col_ = std::max(1, col_ - 1), wrapPending_ = false;
        else if (b == 12) Clear();
        else if (b == 7) {
        } else Put(b);
        break;
      case State::Esc:
        if (b == '[') {
          state_ = State::Csi;
          params_.clear();
        } else {
          state_ = State::Text;
        }
        break;
      case State::Csi:
        if ((b >= '0' && b <= '9') || b == ';') {
          params_ += static_cast<char>(b);
        } else {
          Execute(b);
          state_ = State::Text;
        }
        break;
    }
  }
}

std::string Terminal::Row(int row) const {
  std::string s;
  for (int c = 1; c <= 80; ++c) s += static_cast<char>(cells_[static_cast<std::size_t>((row - 1) * 80 + c - 1)].ch);
  return s;
}

uint8_t Terminal::Attr(int col, int row) const {
  return cells_[static_cast<std::size_t>((row - 1) * 80 + col - 1)].attr;
}

}  // namespace chattest
