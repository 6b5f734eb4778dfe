// A fresh PC and kit for each local-screen test: 25 rows, the caller's page
// 24 lines, the status line in yellow on blue with a white highlight.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "kit/records/records.h"
#include "pc/machine.h"

namespace screentest {

constexpr uint8_t kStatusNormal = 0x1E;     // yellow on blue
constexpr uint8_t kStatusHighlight = 0x9F;  // white on blue, blinking

class LocalScreen : public ::testing::Test {
 protected:
  explicit LocalScreen(pc::MachineConfig config = {});
  void SetUp() override;
  void TearDown() override;

  // Switches the status line on or off and clears the screen the kit's way.
  void ShowStatusLine(bool shown);
  void Feed(std::string_view bytes);      // byte after byte
  void FeedRuns(std::string_view bytes);  // in one call, as the output path does

  pc::Machine machine_;
  SessionStateRecord session_{};
};

// Screen rows and cells, 1-based.
std::string Row(int row, int from = 1, int to = 80);
uint8_t Attr(int col, int row);
// The whole screen as characters and attributes, to compare before and after.
std::string Snapshot();
// The cursor in window coordinates.
struct Pos {
  int x, y;
  friend bool operator==(const Pos&, const Pos&) = default;
};
Pos Cursor();
std::ostream& operator<<(std::ostream& os, const Pos& p);

}  // namespace screentest
