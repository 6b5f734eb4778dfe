// A caller in a UTF-8 terminal: the stock telnet client in a tmux pane (which
// speaks UTF-8) against the door with ",utf8" or ",auto" on its line, and the
// sysop's pane beside it. What the caller's terminal shows is held against
// the door's local screen cell for cell; what the caller types reaches the
// door as code page 437.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "host/charset.h"
#include "host/cp437.h"
#include "tests/support/door.h"
#include "tests/support/terminal.h"

namespace utf8e2e {
namespace {

using namespace support;

const auto Trim = TrimRight;

// A display file with box drawing, shades and blocks, in colour.
const std::string kBox = "@X1E\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xBB\r\n"
                         "\xBA\xB0\xB1\xB2\xDB\xDC\xDF\xBA\r\n"
                         "\xC8\xCD\xCD\xCD\xCD\xCD\xCD\xBC@X07\r\n";
const std::vector<std::string> kBoxRows = {"╔══════╗", "║░▒▓█▄▀║", "╚══════╝"};

struct Case {
  const char* name;
  const char* option;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name << " (" << c.option << ")"; }

class Utf8Terminal : public ::testing::TestWithParam<Case> {
 protected:
  Utf8Terminal() {
    board.UseUart();
    board.config.Lines25 = 1;
    board.config.SysopName = "Sam Sysop";
    board.caller = fixtures::Caller(1, "Carla Caller");
    board.caller.Language = 1;
    board.caller.StatusLineOn = 1;
    board.caller.CaptureOn = 1;
    board.caller.TimeBase = std::string_view(TimeOfDayNow());
    // Names and places with the letters a UTF-8 terminal got wrong.
    board.calls = {fixtures::Call("Jos\x82 M\x81ller", "K\x94ln", "07:58:12", "28800", 1),
                   fixtures::Call("Zo\x89 \x8E" "berg", "Malm\x94", "08:12:40", "14400", 2),
                   fixtures::Call("Ada Lovelace", "Z\x81rich", "09:01:05", "33600", 1)};
  }

  void Write() {
    board.Write();
    fixtures::TempBbs& bbs = board.bbs;
    bbs.WriteStrings(1, 1, fixtures::StringTable({{71, "Press Enter"}, {72, "More?"}}));
    bbs.WriteDisplay(bbs.LanguageDir(1) + "\\CHATSTAR.ANS", kBox);
    script = PaneScriptOn(board, {{"DOOR_COM1", "tcp:127.0.0.1:" + std::to_string(port) + GetParam().option}});
  }

  void Connect(Tmux& w) {
    ASSERT_TRUE(Eventually([&] { return Listening(port); }, seconds(20))) << "the door does not listen";
    w.OpenWindow("caller", "telnet 127.0.0.1 " + std::to_string(port) + "; sleep 600");
    ASSERT_TRUE(w.WaitFor("Press Enter", seconds(20), 0, "caller")) << Both(w);
    ASSERT_TRUE(w.WaitFor("Press Enter", seconds(20), 0, "sysop")) << Both(w);
  }

  static std::string Both(Tmux& w) { return w.Screens({"caller", "sysop"}); }

  // The rows from the one that holds `first` down to the cursor's, on a
  // window; empty when `first` is not there.
  static std::vector<std::string> Block(Tmux& w, const std::string& window, const std::string& first) {
    std::vector<std::string> screen = w.Screen(window);
    const int cursorRow = w.Cursor(window).second;
    std::vector<std::string> rows;
    bool in = false;
    for (int r = 0; r < cursorRow && r < static_cast<int>(screen.size()); ++r) {
      if (!in && screen[static_cast<std::size_t>(r)].find(first) != std::string::npos) in = true;
      if (in) rows.push_back(Trim(screen[static_cast<std::size_t>(r)]));
    }
    return rows;
  }

  // A cell as tmux holds it: its character and its colours as PC colour
  // numbers, whichever way the program drew them (the door's SGR to the
  // caller, the console's 256-colour palette to the sysop).
  struct Cell {
    std::string ch;
    int fg, bg;
    bool operator==(const Cell&) const = default;
    friend void PrintTo(const Cell& c, std::ostream* os) { *os << c.ch << "/" << c.fg << "/" << c.bg; }
  };
  // The colours carry over from one row to the next, as tmux writes them.
  struct Pen {
    int fg = 7, bg = 0;
    bool bold = false;
    int ansiFg = -1;
  };
  static std::vector<Cell> Cells(const std::string& row, Pen& pen) {
    static constexpr int kPcOfAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    static constexpr int kXterm256OfPc[16] = {16, 19, 34, 37, 124, 127, 130, 248, 240, 63, 83, 87, 203, 207, 227, 231};
    auto pcOf256 = [](int n) {
      const int* at = std::find(std::begin(kXterm256OfPc), std::end(kXterm256OfPc), n);
      return at == std::end(kXterm256OfPc) ? -1 : static_cast<int>(at - kXterm256OfPc);
    };
    std::vector<Cell> cells;
    int& fg = pen.fg;
    int& bg = pen.bg;
    bool& bold = pen.bold;
    int& ansiFg = pen.ansiFg;
    for (std::size_t i = 0; i < row.size();) {
      if (row[i] == '\x1B' && i + 1 < row.size() && row[i + 1] == '[') {
        const std::size_t end = row.find('m', i);
        std::vector<int> p;
        std::string num;
        for (char c : row.substr(i + 2, end - i - 2) + ";") {
          if (c == ';') {
            p.push_back(num.empty() ? 0 : std::stoi(num));
            num.clear();
          } else {
            num += c;
          }
        }
        for (std::size_t k = 0; k < p.size(); ++k) {
          const int v = p[k];
          if (v == 0) fg = 7, bg = 0, bold = false, ansiFg = -1;
          else if (v == 1) bold = true;
          else if (v == 22) bold = false;
          else if (v >= 30 && v <= 37) ansiFg = v - 30;
          else if (v == 39) fg = 7, ansiFg = -1;
          else if (v >= 40 && v <= 47) bg = kPcOfAnsi[v - 40];
          else if (v == 49) bg = 0;
          else if (v >= 90 && v <= 97) fg = kPcOfAnsi[v - 90] + 8, ansiFg = -1;
          else if ((v == 38 || v == 48) && k + 2 < p.size() && p[k + 1] == 5) {
            (v == 38 ? fg : bg) = pcOf256(p[k + 2]);
            if (v == 38) ansiFg = -1;
            k += 2;
          }
        }
        if (ansiFg >= 0) fg = kPcOfAnsi[ansiFg] + (bold ? 8 : 0);
        i = end + 1;
        continue;
      }
      std::size_t len = 1;
      const auto b = static_cast<unsigned char>(row[i]);
      if (b >= 0xF0) len = 4;
      else if (b >= 0xE0) len = 3;
      else if (b >= 0xC0) len = 2;
      cells.push_back({row.substr(i, len), fg, bg});
      i += len;
    }
    return cells;
  }

  // The cells of the box: the rows from the last one that holds `first`,
  // `count` of them, `width` cells from the box's left edge.
  static std::vector<std::vector<Cell>> Coloured(Tmux& w, const std::string& window, const std::string& first,
                                                 std::size_t count, std::size_t width) {
    std::vector<std::string> all = w.ScrollbackWithEscapes(window);
    std::vector<std::vector<Cell>> parsed;
    Pen pen;
    for (const std::string& row : all) parsed.push_back(Cells(row, pen));
    std::vector<std::vector<Cell>> rows;
    for (std::size_t i = all.size(); i-- > 0;) {
      if (all[i].find(first) == std::string::npos) continue;
      for (std::size_t r = i; r < all.size() && r < i + count; ++r) {
        const std::vector<Cell>& cells = parsed[r];
        // The box's left edge on this row.
        std::size_t column = 0;
        while (column < cells.size() && std::string("╔║╚").find(cells[column].ch) == std::string::npos) ++column;
        if (cells.size() < column + width) return rows;
        rows.emplace_back(cells.begin() + static_cast<std::ptrdiff_t>(column),
                          cells.begin() + static_cast<std::ptrdiff_t>(column + width));
      }
      return rows;
    }
    return rows;
  }

  Board board;
  PaneScript script;
  int port = FreePort();
};

TEST_P(Utf8Terminal, TheListADisplayFileAndALineChatMatchTheLocalScreen) {
  Write();
  Tmux w(script.Write(), 25, "sysop");
  Connect(w);

  // The list: title to prompt, every cell.
  const std::vector<std::string> list = Block(w, "caller", "Jos");
  ASSERT_GE(list.size(), 5u) << Both(w);
  EXPECT_EQ(list, Block(w, "sysop", "Jos")) << Both(w);
  const std::string all = [&] {
    std::string s;
    for (const std::string& r : w.Screen("caller")) s += r + "\n";
    return s;
  }();
  EXPECT_EQ(w.Count("é", 0, "caller"), 1) << "José's, and nothing left of the probe\n" << Both(w);
  EXPECT_EQ(w.Count("├⌐", 0, "caller"), 0);
  for (const char* text : {"José Müller", "Köln", "Zoë Äberg", "Malmö", "Zürich"})
    EXPECT_NE(all.find(text), std::string::npos) << text << "\n" << Both(w);
  EXPECT_EQ(all.find("\xEF\xBF\xBD"), std::string::npos) << "no replacement character";

  // The line chat, with the display file at its start.
  w.SendKeys({"F1"}, "sysop");
  ASSERT_TRUE(w.WaitFor(kBoxRows[2], seconds(10), 0, "caller")) << Both(w);
  ASSERT_TRUE(w.WaitFor(kBoxRows[2], seconds(10), 0, "sysop")) << Both(w);
  w.Type("hello from the sysop", "sysop");
  w.SendKeys({"Enter"}, "sysop");
  for (const char* window : {"caller", "sysop"})
    ASSERT_TRUE(Eventually([&] { return w.Count("hello from the sysop", 0, window) == 1 && w.Cursor(window).first == 1; },
                           seconds(10)))
        << Both(w);
  w.Type("é ü ½ € ok", "caller");
  ASSERT_TRUE(w.WaitFor("é ü ½ ? ok", seconds(10), 0, "sysop")) << Both(w);
  ASSERT_TRUE(w.WaitFor("é ü ½ ? ok", seconds(10), 0, "caller")) << Both(w);

  const std::vector<std::string> chat = Block(w, "caller", kBoxRows[0]);
  ASSERT_GE(chat.size(), 5u) << Both(w);
  EXPECT_EQ(chat, Block(w, "sysop", kBoxRows[0])) << Both(w);
  EXPECT_NE(chat[0].find(kBoxRows[0]), std::string::npos);
  EXPECT_EQ(chat[1], kBoxRows[1]);
  EXPECT_EQ(chat[2], kBoxRows[2]);
  const auto colours = Coloured(w, "caller", kBoxRows[0], 3, 8);
  ASSERT_EQ(colours.size(), 3u);
  EXPECT_TRUE(colours == Coloured(w, "sysop", kBoxRows[0], 3, 8)) << "the box's cells, colours included";
  EXPECT_EQ(colours[1][0], (Cell{"║", 14, 1})) << "yellow on blue";

  w.SendKeys({"Escape"}, "sysop");
  ASSERT_EQ(script.ExitCode(seconds(20)), 0);
  // The door got code page 437: the capture file holds the typed letters
  // as its bytes, and nothing of the probe.
  const std::string capture = board.Capture();
  EXPECT_NE(capture.find("\x82 \x81 \xAB ? ok"), std::string::npos) << capture;
  EXPECT_EQ(capture.find("\x1B[6n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Options, Utf8Terminal,
                         ::testing::Values(Case{"Utf8", ",utf8"}, Case{"Auto", ",auto"}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The caller's bytes through an independent terminal emulator ---

struct Rendered {
  std::vector<std::string> rows;
  int column = 0, row = 0;  // the cursor
};

// The bytes in `file` as pyte shows them on 80x25.
Rendered Render(const std::string& file, const std::string& charset, bool skipFirstLine) {
  const std::string out = RunCapture({"/usr/bin/python3", SourcePath("tests/e2e_utf8/render.py"), file, charset,
                                      skipFirstLine ? "skip-first-line" : "all"});
  Rendered r;
  std::size_t at = 0;
  while (at < out.size()) {
    std::size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    r.rows.push_back(out.substr(at, end - at));
    at = end + 1;
  }
  if (!r.rows.empty() && r.rows.back().rfind("cursor ", 0) == 0) {
    std::sscanf(r.rows.back().c_str(), "cursor %d %d", &r.column, &r.row);
    r.rows.pop_back();
  }
  return r;
}

// Rows `from`..`to` (1-based), without trailing blanks.
std::vector<std::string> Rows(const std::vector<std::string>& screen, int from, int to) {
  std::vector<std::string> rows;
  for (int r = from; r <= to && r <= static_cast<int>(screen.size()); ++r)
    rows.push_back(Trim(screen[static_cast<std::size_t>(r - 1)]));
  return rows;
}

// A frame put in place by cursor positioning, with box lines.
const std::string kSplitFrame = "\x1b[2J\x1b[1;30H\xCD\xCD\xCD split chat \xCD\xCD\xCD\x1b[5;70H\xDB\xB1\x1b[11;2H" +
                                std::string(50, '\xC4') + "\x1b[22;2H" + std::string(50, '\xC4');

class Utf8Rendered : public Utf8Terminal {};

TEST_P(Utf8Rendered, TheCallersBytesInAnotherEmulatorEqualTheLocalWindow) {
  Write();
  board.bbs.WriteDisplay(board.bbs.LanguageDir(1) + "\\SPLIT.ANS", kSplitFrame);
  const std::string log = board.Path("caller.bytes");
  Tmux w(script.Write(), 25, "sysop");
  ASSERT_TRUE(Eventually([&] { return Listening(port); }, seconds(20))) << "the door does not listen";
  // The telnet client's output, byte for byte, into a file as well.
  w.OpenWindow("caller", "script -q -f -c 'telnet 127.0.0.1 " + std::to_string(port) + "' " + log + "; sleep 600");
  ASSERT_TRUE(w.WaitFor("Press Enter", seconds(20), 0, "caller")) << Both(w);
  ASSERT_TRUE(w.WaitFor("Press Enter", seconds(20), 0, "sysop")) << Both(w);

  // The list: from its first call down to the prompt's row.
  Rendered list = Render(log, "utf8", true);
  const std::vector<std::string> local = w.Screen("sysop");
  auto rowOf = [](const std::vector<std::string>& screen, const std::string& text) {
    for (std::size_t r = 0; r < screen.size(); ++r)
      if (screen[r].find(text) != std::string::npos) return static_cast<int>(r) + 1;
    return 0;
  };
  const int remoteTop = rowOf(list.rows, "Baud"), localTop = rowOf(local, "Baud");
  ASSERT_GT(remoteTop, 0) << ReadFile(log);
  ASSERT_GT(localTop, 0);
  const int remoteEnd = rowOf(list.rows, "Press Enter"), localEnd = rowOf(local, "Press Enter");
  ASSERT_EQ(remoteEnd - remoteTop, localEnd - localTop);
  EXPECT_EQ(Rows(list.rows, remoteTop, remoteEnd), Rows(local, localTop, localEnd));
  EXPECT_EQ(list.column, w.Cursor("sysop").first);

  // The positioned frame of the split chat: the caller's screen is the local
  // window, which starts below the two-row status line.
  w.SendKeys({"F3"}, "sysop");
  ASSERT_TRUE(w.WaitFor("═══ split chat ═══", seconds(10), 1, "caller")) << Both(w);
  ASSERT_TRUE(w.WaitFor("Carla Caller", seconds(10), 22, "caller")) << Both(w);
  ASSERT_TRUE(w.WaitFor("Carla Caller", seconds(10), 24, "sysop")) << Both(w);
  Rendered frame = Render(log, "utf8", true);
  EXPECT_EQ(Rows(frame.rows, 1, 22), Rows(w.Screen("sysop"), 3, 24));
  EXPECT_EQ(Trim(frame.rows[0]), std::string(29, ' ') + "═══ split chat ═══");
  EXPECT_EQ(frame.rows[4].substr(frame.rows[4].size() - std::string("█▒").size()), "█▒");
  auto [lx, ly] = w.Cursor("sysop");
  EXPECT_EQ(frame.column, lx);
  EXPECT_EQ(frame.row + 2, ly);
  w.SendKeys({"Escape"}, "sysop");
  EXPECT_EQ(script.ExitCode(seconds(20)), 0);
}

INSTANTIATE_TEST_SUITE_P(Options, Utf8Rendered, ::testing::Values(Case{"Utf8", ",utf8"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ",auto" against a far end that never answers the probe (the test's own
// telnet caller): code page 437 after half a second, and the probe undone.
TEST(AutoSilentCaller, GetsCodePage437AndNoTraceOfTheProbe) {
  Board board(BoardShape{.calls = 3, .screenLength = 0, .capture = true});
  board.calls[0] = fixtures::Call("Jos\x82 M\x81ller", "K\x94ln", "07:58:12", "28800", 1);
  board.Write();
  Launch launch = LaunchOn(board, LineKind::kTcp, {"1", "5"});
  launch.env["DOOR_COM1"] = "tcp:,auto";
  Door door(launch);
  ASSERT_TRUE(door.Connect()) << door.Errors();
  ASSERT_TRUE(door.caller().ReadUntil(kEnterPrompt, seconds(20))) << door.Errors();
  const std::string& data = door.caller().Data();
  const std::string undone = host::LineCharset::kProbe + std::string("\b\b  \b\b");
  ASSERT_EQ(data.rfind(undone, 0), 0u) << "the probe first, then its undoing";
  EXPECT_NE(data.find("Jos\x82 M\x81ller"), std::string::npos) << "the door's own bytes";
  // Drawn by a code page 437 terminal that ignores the questions: nothing of
  // the probe is left, the list starts where the cursor was.
  const std::string file = board.Path("caller.bytes");
  { std::ofstream(file, std::ios::binary) << data; }
  Rendered shown = Render(file, "cp437", false);
  const std::string screen = [&] {
    std::string s;
    for (const std::string& r : shown.rows) s += r + "\n";
    return s;
  }();
  EXPECT_EQ(screen.find("├⌐"), std::string::npos) << screen;
  EXPECT_NE(screen.find("José Müller"), std::string::npos) << screen;
  door.caller().Send("\r");
  EXPECT_EQ(door.Wait(seconds(20)), 0);
  EXPECT_EQ(board.Capture().find("\x1B[6n"), std::string::npos) << "the capture file holds the door's bytes only";
  EXPECT_NE(board.Capture().find("Jos\x82 M\x81ller"), std::string::npos);
}

}  // namespace
}  // namespace utf8e2e
