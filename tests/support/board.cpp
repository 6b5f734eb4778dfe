/*
 * Prepares the files a door run starts from and reads back what the run leaves behind. A Board
 * gathers config, caller, calls and statistics in memory, and Write puts them on the temporary
 * tree, so records have to be changed before it is called. Env and WorkDir then supply the launch.
 * Once the door has ended, ScreenDump parses the file Env named for the screen, and
 * ShutdownNodeStatus checks the node record at fixed offsets.
 */
#include "tests/support/board.h"

#include <cstdio>
#include <filesystem>

#include "host/cp437.h"
#include "tests/support/in_process.h"
#include "tests/support/run.h"

namespace support {

std::string Board::CallerName(int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "Caller %04d", i);
  return buf;
}

Board::Board() : shape{.calls = 0, .screenLength = 0, .remote = false} {
  config = bbs.Config();
  caller = fixtures::Caller(1, "Test Caller");
  std::string now = TimeOfDayNow();
  caller.TimeBase = std::string_view(now);
}

Board::Board(const BoardShape& s) : Board() {
  shape = s;
  if (shape.remote) UseUart();
  config.Lines25 = 1;
  config.PreHangupText = "Goodbye from the fault board";
  caller.ScreenLength = static_cast<uint8_t>(shape.screenLength);
  caller.SecondsLeft = 10 * 3600;
  caller.CaptureOn = shape.capture ? 1 : 0;
  caller.StatusLineOn = shape.statusLine ? 1 : 0;
  calls.reserve(static_cast<std::size_t>(shape.calls));
  for (int i = 0; i < shape.calls; ++i) {
    // The index alone decides each record, so runs repeat exactly. Call 5 is "Caller 0005" at
    // "14400" with last argument 2, 5120 upload bytes, 300 seconds online and no chat wish; call 6
    // gets "28800", 3, 6144, 360 and a chat wish.
    LastCallRecord r = fixtures::Call(CallerName(i), "Fault Town", "12:34:56", i % 2 ? "14400" : "28800", 1 + i % 4);
    r.UploadBytes = i * 1024;
    r.OnlineSeconds = 60 * (i % 90);
    r.WantedChat = static_cast<uint8_t>(i % 3 == 0);
    calls.push_back(r);
  }
  // Filling the optional is what makes Write store statistics; the default board leaves it empty.
  stats = BoardStats{};
  stats->CallsToday = static_cast<int16_t>(shape.calls);
}

void Board::UseUart() { support::UseUart(config); }

void Board::Write() {
  bbs.WriteConfig(1, config);
  bbs.WriteDropFile(1, caller);
  bbs.WriteStrings(caller.Language, 1, fixtures::StringTable({{71, "Press Enter"}, {72, "More?"}}));
  bbs.WriteLastCallers(calls);
  if (stats) bbs.WriteStats(1, *stats);
  std::filesystem::create_directories(bbs.HostPath(bbs.layout.logDir));
  std::filesystem::create_directories(bbs.HostPath(bbs.layout.doorDir));
}

std::map<std::string, std::string> Board::Env(const std::map<std::string, std::string>& extra) const {
  std::map<std::string, std::string> env{{"TAVROX", bbs.layout.home},
                                         {"DOOR_DRIVE_C", bbs.root().string()},
                                         {"DOOR_CONSOLE", "none"},
                                         {"DOOR_SCREEN_DUMP", DumpPath()},
                                         {"PATH", "/usr/bin:/bin"},
                                         {"TERM", "xterm"}};
  // The sanitizer's own settings reach the door, so its reports are kept.
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = std::getenv(keep)) env[keep] = v;
  for (const auto& [k, v] : extra) env[k] = v;
  return env;
}

std::string Board::WorkDir() const { return bbs.HostPath(bbs.layout.doorDir).string(); }

std::optional<ScreenDump> ScreenDump::Read(const std::string& path) {
  std::string cells = ReadFile(path);
  // A row is 80 cells of two bytes, character then attribute, so 4000 bytes make 25 rows. An empty
  // file or one cut within a row gives nullopt.
  if (cells.empty() || cells.size() % 160 != 0) return std::nullopt;
  ScreenDump d;
  for (std::size_t at = 0; at < cells.size(); at += 160) {
    std::string text, attr;
    for (std::size_t c = 0; c < 80; ++c) {
      text += cells[at + 2 * c];
      attr += cells[at + 2 * c + 1];
    }
    d.rows.push_back(text);
    d.attrs.push_back(attr);
  }
  return d;
}

// Searches row by row from the top, so text that wraps onto the next row is not found.
int ScreenDump::Find(const std::string& text) const {
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].find(text) != std::string::npos) return static_cast<int>(i) + 1;
  return 0;
}

std::string ScreenDump::Row(int row) const {
  if (row < 1 || static_cast<std::size_t>(row) > rows.size()) return {};
  return rows[static_cast<std::size_t>(row - 1)];
}

std::vector<std::string> ScreenDump::Utf8Rows() const {
  std::vector<std::string> out;
  // Trims a copy and leaves rows as read. Blank rows between text stay as empty strings, which
  // keeps the row positions.
  for (std::string r : rows) {
    while (!r.empty() && (r.back() == ' ' || r.back() == '\0' || r.back() == '\xFF')) r.pop_back();
    out.push_back(host::Cp437ToUtf8(r));
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// The size test comes first because the offsets below need all 106 bytes. Byte 0 holds the name's
// length and the name follows: "Test Caller" puts 11 there.
NodeStatusCheck ShutdownNodeStatus(const std::string& r, const std::string& userName) {
  if (r.size() != 106) return {false, "NODE.1 is " + std::to_string(r.size()) + " bytes, not 106"};
  if (static_cast<unsigned char>(r[0]) != userName.size() || r.compare(1, userName.size(), userName) != 0)
    return {false, "NODE.1 does not hold the caller's name"};
  if (r[71] != 0) return {false, "NODE.1 status is " + std::to_string(static_cast<unsigned char>(r[71])) + ", not 0"};
  if (r[72] != 0) return {false, "NODE.1 activity text is not empty"};
  return {true, ""};
}

}  // namespace support
