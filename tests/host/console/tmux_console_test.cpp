// The sysop console on a real terminal: tools/consoledemo runs in tmux, and
// what tmux shows and the key codes the demo received are checked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/terminal.h"

namespace {

using namespace support;

// The shell's exit status is 0 only if it finds tmux; the output is discarded because the status
// is enough.
bool HaveTmux() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

// Waits on the pane: a bound for a hang, the demo answers in milliseconds.
bool WaitFor(const std::function<bool()>& done) { return Eventually(done, seconds(20)); }

std::string Demo() { return std::string(MORVANTE_BINARY_DIR) + "/consoledemo"; }

// Empty lines are kept, but the newline at the end adds none: "a\n\nb\n" gives three entries.
std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> lines;
  std::stringstream ss(s);
  std::string line;
  while (std::getline(ss, line)) lines.push_back(line);
  return lines;
}

// One cell of a captured line: its character (UTF-8) and colours as tmux
// reported them with SGR sequences.
struct Cell {
  std::string ch;
  // Colours are kept as "default", "ansi:N" or "256:N", so ANSI colour 4 never compares equal to
  // entry 4 of the 256-colour palette.
  std::string fg = "default", bg = "default";
  bool bold = false, blink = false;
};

// tmux carries the colours from one captured line into the next.
std::vector<Cell> Cells(const std::string& line, Cell& pen) {
  std::vector<Cell> cells;
  // The index moves by a whole escape sequence or a whole character, so the loop has no step of
  // its own.
  for (std::size_t i = 0; i < line.size();) {
    if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
      std::size_t end = line.find('m', i);
      // An unfinished sequence ends the line; the cells read so far are returned.
      if (end == std::string::npos) break;
      std::vector<int> p;
      std::stringstream ss(line.substr(i + 2, end - i - 2));
      std::string part;
      while (std::getline(ss, part, ';')) p.push_back(part.empty() ? 0 : std::stoi(part));
      // An empty list means reset, so ESC [ m acts like ESC [ 0 m.
      if (p.empty()) p.push_back(0);
      // Parameters apply from left to right and change the pen. 0;38;5;227;48;5;19 resets it, then
      // sets the foreground to 256:227 and the background to 256:19.
      for (std::size_t k = 0; k < p.size(); ++k) {
        int v = p[k];
        if (v == 0) pen = Cell{};
        else if (v == 1) pen.bold = true;
        else if (v == 5) pen.blink = true;
        else if (v == 22) pen.bold = false;
        else if (v == 25) pen.blink = false;
        else if ((v == 38 || v == 48) && k + 2 < p.size() && p[k + 1] == 5) {
          (v == 38 ? pen.fg : pen.bg) = "256:" + std::to_string(p[k + 2]);
          // Skips the 5 and the palette index; otherwise that 5 would be read as blink and the
          // index as another attribute.
          k += 2;
        } else if (v >= 30 && v <= 37) pen.fg = "ansi:" + std::to_string(v - 30);
        else if (v >= 90 && v <= 97) pen.fg = "ansi:" + std::to_string(v - 90 + 8);
        else if (v >= 40 && v <= 47) pen.bg = "ansi:" + std::to_string(v - 40);
        else if (v >= 100 && v <= 107) pen.bg = "ansi:" + std::to_string(v - 100 + 8);
        else if (v == 39) pen.fg = "default";
        else if (v == 49) pen.bg = "default";
      }
      i = end + 1;
      continue;
    }
    std::size_t len = 1;
    // The lead byte gives the length of the UTF-8 character: E2h starts a box rule of three bytes.
    // The cast is needed because a plain char may be negative and would fail these comparisons.
    unsigned char c = static_cast<unsigned char>(line[i]);
    if (c >= 0xF0) len = 4;
    else if (c >= 0xE0) len = 3;
    else if (c >= 0xC0) len = 2;
    // The pen supplies the colours and attributes; only the character is the cell's own.
    Cell cell = pen;
    cell.ch = line.substr(i, len);
    cells.push_back(cell);
    i += len;
  }
  return cells;
}

std::vector<std::vector<Cell>> Screen(const std::string& capture) {
  std::vector<std::vector<Cell>> rows;
  // One pen for the whole capture, declared outside the loop so that a colour set on one row still
  // holds on the next.
  Cell pen;
  for (const std::string& line : Lines(capture)) rows.push_back(Cells(line, pen));
  return rows;
}

// Positions count cells, not bytes, so a box character is one step. A short row gives a shorter
// string.
std::string Text(const std::vector<Cell>& cells, std::size_t from, std::size_t count) {
  std::string s;
  for (std::size_t i = from; i < from + count && i < cells.size(); ++i) s += cells[i].ch;
  return s;
}

// The demo in an 80-column pane; the pane stays open after the demo ends
// (the shell's sleep, not remain-on-exit, whose notice scrolls the pane), and
// the terminal settings are taken before and after it.
class Demo25 : public ::testing::Test {
 protected:
  // Derived fixtures must set rows_ and term_ before they call this, because both are used when
  // the Tmux object is created.
  void SetUp() override {
    // A missing tmux skips the test, while a demo that was not built fails it.
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    ASSERT_EQ(access(Demo().c_str(), X_OK), 0) << Demo() << " was not built";
    // An array rather than a pointer to a literal, because mkdtemp writes the finished name into
    // it.
    char tmpl[] = "/tmp/morvante-console-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The semicolon before the second stty runs it however the demo exits, so the file "after"
    // also marks the demo's end.
    const std::string cmd = "cd " + dir_ + " && stty -g > before; " + Demo() + " keys; stty -g > after; sleep 60";
    tmux_ = std::make_unique<Tmux>("env TERM=" + term_ + " LANG=C.UTF-8 sh -c " + Quote(cmd), rows_);
    // Tests start only when the demo has drawn this line, so they do not look at an empty pane.
    ASSERT_TRUE(WaitFor([&] { return Capture(false).find("adapter rows") != std::string::npos; }))
        << Capture(false);
  }
  // Runs after a skipped or failed SetUp too, when dir_ may still be empty. The Tmux object is
  // destroyed before the directory that its shell works in is removed.
  void TearDown() override {
    tmux_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  // The pane's rows, with their SGR sequences or without, one line each.
  std::string Capture(bool escapes) {
    std::string s;
    // Each row gets its newline, the last one too, so Lines returns one entry for each row of the
    // pane.
    for (const std::string& row : escapes ? tmux_->ScreenWithEscapes() : tmux_->Screen()) s += row + "\n";
    return s;
  }
  // Reads the file afresh at each call, so it can be polled while the demo is still adding keys.
  std::vector<std::string> Keys() { return Lines(ReadFile(dir_ + "/keys")); }

  int rows_ = 25;
  std::string term_ = "tmux-256color";
  std::unique_ptr<Tmux> tmux_;
  std::string dir_;
};

TEST_F(Demo25, ShowsCodePage437GlyphsAndTheVgaColours) {
  const auto rows = Screen(Capture(true));
  ASSERT_GE(rows.size(), 7u);
  const auto& title = rows[0];
  EXPECT_EQ(Text(title, 0, 20), " Sysop console test ");
  // Cell 1 is the S after the leading blank. Attribute 0x1E has these same two colours, 227 on 19,
  // in the 256-colour rows of the CellColours test.
  EXPECT_EQ(title[1].fg, "256:227") << "yellow";
  EXPECT_EQ(title[1].bg, "256:19") << "blue";

  const auto& rule = rows[1];
  std::string fortyRules;
  for (int i = 0; i < 40; ++i) fortyRules += "\u2500";
  EXPECT_EQ(Text(rule, 0, 40), fortyRules);
  EXPECT_EQ(rule[0].fg, "256:87") << "light cyan";

  EXPECT_EQ(Text(rows[2], 0, 27), "\u25A0 glyphs: \u250C\u2510\u2514\u2518 \u2591\u2592\u2593\u2588 "
                                         "\u263A\u263B\u2665 \u00E9\u00DF\u03C0");

  // The sixteen foregrounds (0 on light grey), then the eight backgrounds.
  const char* fg256[16] = {"16", "19", "34", "37", "124", "127", "130", "248",
                           "240", "63", "83", "87", "203", "207", "227", "231"};
  const auto& fg = rows[3];
  // Four cells come before the samples, so colour 6 is in cell 10.
  for (int c = 0; c < 16; ++c) EXPECT_EQ(fg[4 + c].fg, std::string("256:") + fg256[c]) << "colour " << c;
  const auto& bg = rows[4];
  // Backgrounds use the first eight entries of the same table.
  for (int c = 0; c < 8; ++c) EXPECT_EQ(bg[4 + c].bg, std::string("256:") + fg256[c]) << "background " << c;

  const auto& blink = rows[5];
  EXPECT_EQ(Text(blink, 0, 5), "BLINK");
  EXPECT_TRUE(blink[0].blink);
  EXPECT_FALSE(title[0].blink);

  // The position counts from 0: the cursor is shown in the first column of the ninth row.
  EXPECT_EQ(tmux_->Format("#{cursor_flag} #{cursor_x} #{cursor_y}"), "1 0 8");
}

TEST_F(Demo25, KeysArriveAsPcKeyCodes) {
  struct KeyRow {
    const char* tmuxKey;
    // The character and the scan code in decimal, as the demo writes them to its keys file.
    const char* code;
  };
  const KeyRow keys[] = {
      {"F1", "0;59"},     {"F10", "0;68"},   {"M-h", "0;35"},   {"S-F1", "0;84"},  {"C-F10", "0;103"},
      {"PPage", "0;73"},  {"M-1", "0;120"},  {"F5", "0;63"},    {"S-F10", "0;93"}, {"C-F1", "0;94"},
      {"M-F2", "0;105"},  {"NPage", "0;81"}, {"Up", "0;72"},    {"Down", "0;80"},  {"Left", "0;75"},
      {"Right", "0;77"},  {"Home", "0;71"},  {"End", "0;79"},   {"IC", "0;82"},    {"DC", "0;83"},
      {"M-x", "0;45"},    {"M-0", "0;129"},  {"Enter", "13;28"}, {"BSpace", "8;14"}, {"a", "97;30"},
      {"Escape", "27;1"}, {"Z", "90;44"},
  };
  std::vector<std::string> want;
  for (const auto& k : keys) {
    tmux_->SendKeys({k.tmuxKey});
    want.push_back(k.code);
    // A lone Esc is only the Esc key once nothing follows it for a while.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::string(k.tmuxKey) == "Escape" ? 150 : 30));
  }
  // Waits for at least the wanted number; the comparison after it then checks the order and
  // catches surplus keys.
  ASSERT_TRUE(WaitFor([&] { return Keys().size() >= want.size(); })) << "got " << Keys().size() << " keys";
  EXPECT_EQ(Keys(), want);
}

TEST_F(Demo25, BlankerShowsNothingAndCursorShapeIsFollowed) {
  tmux_->SendKeys({"b"});
  // Passes once the pane holds nothing but blanks and newlines.
  ASSERT_TRUE(WaitFor([&] { return Capture(false).find_first_not_of(" \n") == std::string::npos; }))
      << Capture(false);
  EXPECT_EQ(tmux_->Format("#{cursor_flag}"), "0") << "no cursor on a dark screen";
  tmux_->SendKeys({"b"});
  ASSERT_TRUE(WaitFor([&] { return Capture(false).find("Sysop console test") != std::string::npos; }));
  EXPECT_EQ(tmux_->Format("#{cursor_flag}"), "1");
  tmux_->SendKeys({"c"});
  // This key changes no text on the screen, so the wait polls the cursor flag itself.
  EXPECT_TRUE(WaitFor([&] { return tmux_->Format("#{cursor_flag}") == "0"; })) << "the invisible BIOS shape";
  tmux_->SendKeys({"c"});
  EXPECT_TRUE(WaitFor([&] { return tmux_->Format("#{cursor_flag}") == "1"; }));
}

TEST_F(Demo25, RestoreGivesTheTerminalBackAndLeavesTheLastScreensText) {
  tmux_->SendKeys({"c"});  // the door hid the cursor when it ended
  tmux_->SendKeys({"q"});
  // The file fills only after the demo has exited and stty has run, so the restored state can be
  // examined from here on.
  ASSERT_TRUE(WaitFor([&] { return !ReadFile(dir_ + "/after").empty(); }));
  EXPECT_EQ(ReadFile(dir_ + "/after"), ReadFile(dir_ + "/before")) << "terminal settings as they were";
  EXPECT_EQ(tmux_->Format("#{alternate_on} #{cursor_flag}"), "0 1") << "normal screen, cursor shown";
  // Captured with escape sequences on purpose: a row that still equals plain text has no colour
  // left in it.
  const std::vector<std::string> rows = Lines(Capture(true));
  ASSERT_GE(rows.size(), 10u);
  // The trailing blank seen in the title while the demo ran is gone, as the final text drops
  // trailing blanks.
  EXPECT_EQ(rows[0], " Sysop console test") << "plain text in the terminal's own colours";
  EXPECT_EQ(rows[6], "adapter rows 25");
  EXPECT_EQ(rows[8], "closing line");
  for (std::size_t i = 9; i < rows.size(); ++i) EXPECT_EQ(rows[i], "") << "nothing below the cursor's row, row " << i + 1;
}

class Demo50 : public Demo25 {
 protected:
  void SetUp() override {
    // Set before the base SetUp, which starts tmux with this height.
    rows_ = 50;
    Demo25::SetUp();
  }
};

TEST_F(Demo50, FiftyLineTerminalGetsFiftyRows) {
  const std::vector<std::string> rows = Lines(Capture(false));
  ASSERT_GE(rows.size(), 50u);
  EXPECT_EQ(rows[6].substr(0, 15), "adapter rows 50");
  // Index 49 is the last of the fifty rows, so the demo really draws down to the bottom.
  EXPECT_EQ(rows[49].substr(0, 10), "bottom row");
}

class Demo49 : public Demo25 {
 protected:
  void SetUp() override {
    // One row short of fifty, to test the limit: the adapter falls back to 25 rows and its bottom
    // row is at index 24.
    rows_ = 49;
    Demo25::SetUp();
  }
};

TEST_F(Demo49, ShorterTerminalGetsTwentyFiveRows) {
  const std::vector<std::string> rows = Lines(Capture(false));
  ASSERT_GE(rows.size(), 25u);
  EXPECT_EQ(rows[6].substr(0, 15), "adapter rows 25");
  EXPECT_EQ(rows[24].substr(0, 10), "bottom row");
}

class DemoEightColours : public Demo25 {
 protected:
  void SetUp() override {
    // This terminal type makes the host use the eight-colour looks.
    term_ = "screen";
    Demo25::SetUp();
  }
};

TEST_F(DemoEightColours, BrightForegroundIsBold) {
  const auto rows = Screen(Capture(true));
  ASSERT_GE(rows.size(), 4u);
  const auto& title = rows[0];
  // Yellow on blue, 256:227 on 256:19 in the other terminal, becomes ANSI 3 with bold on ANSI 4.
  EXPECT_EQ(title[1].fg, "ansi:3");
  EXPECT_TRUE(title[1].bold);
  EXPECT_EQ(title[1].bg, "ansi:4");
  const auto& fg = rows[3];
  // Cell 10 is colour 6. It shares ANSI 3 with yellow, so only the missing bold tells the two
  // apart.
  EXPECT_EQ(fg[4 + 6].fg, "ansi:3") << "brown";
  EXPECT_FALSE(fg[4 + 6].bold);
  EXPECT_EQ(Text(rows[1], 0, 1), "\u2500");
}

}  // namespace
