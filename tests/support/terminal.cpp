/*
 * Drives a private tmux server by running one tmux command per action, and writes shell scripts
 * that run a program in one of its panes. Commands reach the server through Tmux::Run; the screen
 * reads split what it prints, and the waits poll those reads. The script from PaneScript::Write
 * leaves files with the program's pid, its exit code and the terminal settings before and after,
 * which ExitCode and DoorPid poll for. TerminalGivenBack compares those files and the pane with a
 * terminal in its normal state, so call it once the exit code is there.
 */
#include "tests/support/terminal.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

namespace support {

namespace {

std::atomic<int> gTmuxCount{0};

// A row counts only when a newline ends it: "a\n\nb\n" gives "a", "" and "b", while text after the
// last newline is dropped.
std::vector<std::string> SplitRows(const std::string& s) {
  std::vector<std::string> rows;
  std::size_t from = 0;
  for (std::size_t at; (at = s.find('\n', from)) != std::string::npos; from = at + 1)
    rows.push_back(s.substr(from, at - from));
  return rows;
}

// Occurrences do not overlap: "aa" is found twice in "aaaa". Empty text counts 0; without that
// test the search would never move on.
int CountIn(const std::string& row, const std::string& text) {
  int n = 0;
  for (std::size_t at = 0; !text.empty() && (at = row.find(text, at)) != std::string::npos; at += text.size()) ++n;
  return n;
}

}  // namespace

Tmux::Tmux(const std::string& command, int rows, const std::string& window) : rows_(rows) {
  // The pid keeps test programs running side by side apart, and the atomic counter keeps the
  // servers of one program apart: process 1234 gets names ending in 1234-0, 1234-1 and so on.
  socket_ = "morvante-test-" + std::to_string(getpid()) + "-" + std::to_string(gTmuxCount++);
  // -f /dev/null: no user configuration; the door sees a plain tmux terminal.
  Run({"-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", std::to_string(rows), "-n", window, command});
  Run({"set-option", "-g", "default-size", "80x" + std::to_string(rows)});
}

Tmux::~Tmux() { Run({"kill-server"}); }

std::string Tmux::Screens(const std::vector<std::string>& windows) {
  std::string r;
  for (const std::string& name : windows) {
    r += name + ":\n";
    for (const std::string& row : Screen(name)) r += "|" + row + "\n";
  }
  return r;
}

// With -d the current window stays current, so calls with an empty window name still reach the one
// they reached before.
void Tmux::OpenWindow(const std::string& window, const std::string& command) {
  Run({"new-window", "-d", "-n", window, command});
}

// Gives the new pane's id, such as "%1", which the other methods take in place of a window name.
// It is empty when tmux printed nothing.
std::string Tmux::SplitPane(const std::string& command, int rows, const std::string& window) {
  std::vector<std::string> args{"split-window", "-d", "-v", "-l", std::to_string(rows), "-P", "-F", "#{pane_id}"};
  for (const auto& a : Target(window)) args.push_back(a);
  args.push_back(command);
  std::string id = Run(args);
  while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
  return id;
}

// Returns once the tmux command has ended. Its standard error is thrown away, so a command that
// fails shows up only as missing output.
std::string Tmux::Run(const std::vector<std::string>& args) {
  std::vector<std::string> all{"tmux", "-L", socket_};
  all.insert(all.end(), args.begin(), args.end());
  return RunCapture(all);
}

// An empty name adds no -t, and tmux then picks its current window.
std::vector<std::string> Tmux::Target(const std::string& window) const {
  if (window.empty()) return {};
  return {"-t", window};
}

std::vector<std::string> Tmux::Capture(const std::string& window, bool escapes) {
  std::vector<std::string> args{"capture-pane", "-p"};
  if (escapes) args.push_back("-e");
  for (const auto& a : Target(window)) args.push_back(a);
  std::vector<std::string> rows = SplitRows(Run(args));
  // A pane of its own is as high as tmux says; a window is `rows` high.
  int height = rows_;
  // A leading '%' marks a pane id from SplitPane, whose height differs from the window's.
  if (!window.empty() && window[0] == '%') height = std::atoi(Format("#{pane_height}", window).c_str());
  // Padding or cutting to the height makes index i stand for screen row i + 1, even when tmux gave
  // fewer rows.
  rows.resize(static_cast<std::size_t>(std::max(height, 0)));
  return rows;
}

std::vector<std::string> Tmux::Screen(const std::string& window) { return Capture(window, false); }
std::vector<std::string> Tmux::ScreenWithEscapes(const std::string& window) { return Capture(window, true); }

std::vector<std::string> Tmux::Scrollback(const std::string& window) {
  // "-S -" starts at the beginning of the history, so the number of rows varies and is not padded
  // as in Capture.
  std::vector<std::string> args{"capture-pane", "-p", "-S", "-"};
  for (const auto& a : Target(window)) args.push_back(a);
  return SplitRows(Run(args));
}

std::vector<std::string> Tmux::ScrollbackWithEscapes(const std::string& window) {
  std::vector<std::string> args{"capture-pane", "-p", "-e", "-S", "-"};
  for (const auto& a : Target(window)) args.push_back(a);
  return SplitRows(Run(args));
}

std::string Tmux::Format(const std::string& format, const std::string& window) {
  std::vector<std::string> args{"display-message", "-p"};
  for (const auto& a : Target(window)) args.push_back(a);
  args.push_back(format);
  std::string s = Run(args);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

std::pair<int, int> Tmux::Cursor(const std::string& window) {
  std::string s = Format("#{cursor_x} #{cursor_y}", window);
  int x = 0, y = 0;
  if (std::sscanf(s.c_str(), "%d %d", &x, &y) != 2) return {0, 0};
  // tmux counts from 0 and callers get positions from 1, so "0 0" becomes {1, 1}. That leaves {0,
  // 0} free to mean that no position could be read.
  return {x + 1, y + 1};
}

std::string Tmux::Size(const std::string& window) { return Format("#{window_width}x#{window_height}", window); }

// Without -l tmux looks the words up as key names, so "Enter" presses that key; Type sends text as
// it stands.
void Tmux::SendKeys(const std::vector<std::string>& keys, const std::string& window) {
  std::vector<std::string> args{"send-keys"};
  for (const auto& a : Target(window)) args.push_back(a);
  args.insert(args.end(), keys.begin(), keys.end());
  Run(args);
}

void Tmux::Type(const std::string& text, const std::string& window) {
  // Each character is a tmux command of its own with a pause after it, so the keys arrive spread
  // out rather than in one burst. Twenty characters take at least 300 ms.
  for (char c : text) {
    std::vector<std::string> args{"send-keys"};
    for (const auto& a : Target(window)) args.push_back(a);
    args.push_back("-l");
    args.push_back(std::string(1, c));
    Run(args);
    std::this_thread::sleep_for(milliseconds(15));
  }
}

void Tmux::TypeBoth(const std::string& first, char a, const std::string& second, char b) {
  // The lone ";" separates two tmux commands within one call, so no second tmux process has to
  // start between the two keys.
  Run({"send-keys", "-t", first, "-l", std::string(1, a), ";", "send-keys", "-t", second, "-l", std::string(1, b)});
  std::this_thread::sleep_for(milliseconds(15));
}

// Rows count from 1, and row 0 means the whole screen. Each row is searched by itself, so text
// wrapped over two rows is not found.
int Tmux::Count(const std::string& text, int row, const std::string& window) {
  std::vector<std::string> rows = Screen(window);
  int n = 0;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (row == 0 || static_cast<int>(i) + 1 == row) n += CountIn(rows[i], text);
  return n;
}

bool Tmux::WaitFor(const std::string& text, milliseconds limit, int row, const std::string& window) {
  // Text already on the screen satisfies this at once. To wait for a further occurrence, take
  // Count first and give WaitForCount a higher number.
  return WaitForCount(text, 1, limit, row, window);
}

bool Tmux::WaitForCount(const std::string& text, int count, milliseconds limit, int row, const std::string& window) {
  return Eventually([&] { return Count(text, row, window) >= count; }, limit);
}

bool Tmux::WaitGone(const std::string& text, milliseconds limit, int row, const std::string& window) {
  return Eventually([&] { return Count(text, row, window) == 0; }, limit);
}

// Take `before` from Screen of the same window ahead of the event; taken later it may already hold
// the change, and the wait would run out.
bool Tmux::WaitForChange(const std::vector<std::string>& before, milliseconds limit, const std::string& window) {
  return Eventually([&] { return Screen(window) != before; }, limit);
}

PaneScript PaneScriptOn(const Board& board, const std::map<std::string, std::string>& extra) {
  PaneScript s;
  s.dir = board.bbs.root().string();
  s.env = board.Env({{"DOOR_CONSOLE", "tty"}});
  s.env.erase("TERM");  // the pane's own
  // Applied last, so an extra setting replaces the board's, and may even bring TERM back.
  for (const auto& [k, v] : extra) s.env[k] = v;
  s.workDir = board.WorkDir();
  return s;
}

const std::string kAfterMark = "AFTER-THE-DOOR";

std::string PaneScript::Write() const {
  std::string path = File("pane.sh");
  std::ofstream s(path);
  s << "cd " << Quote(workDir) << " || exit 1\n"
    << "stty -g > " << Quote(File("before.stty")) << "\n";
  for (const auto& [k, v] : env) s << "export " << k << "=" << Quote(v) << "\n";
  // The inner shell gets the pid file as $0 and the program with its arguments as "$@". It writes
  // its own pid and then execs the program, which keeps that pid.
  s << prefix << " sh -c 'echo $$ > \"$0\"; exec \"$@\"' " << Quote(File("door.pid")) << " "
    << Quote(program.find('/') == std::string::npos ? BuildPath(program) : program);
  for (const auto& a : args) s << " " << Quote(a);
  if (!redirect.empty()) s << " " << redirect;
  // The exit status is saved first, since the next command would replace $?. It gets its final
  // name only after the settings and the mark are written, so a reader who sees rc finds the rest
  // done. The sleep keeps the pane open for reading.
  s << "\n"
    << "echo $? > " << Quote(File("rc.tmp")) << "\n"
    << "stty -g > " << Quote(File("after.stty")) << "\n"
    << "printf '%s\\n' " << Quote(kAfterMark) << "\n"
    << "mv " << Quote(File("rc.tmp")) << " " << Quote(File("rc")) << "\n"
    << "exec sleep 600\n";
  return "sh " + Quote(path);
}

int PaneScript::ExitCode(milliseconds limit) const {
  std::string rc;
  // The file arrives by a rename, already written, so being non-empty is enough here.
  Eventually([&] { return !(rc = ReadFile(File("rc"))).empty(); }, limit);
  return rc.empty() ? -1 : std::atoi(rc.c_str());
}

pid_t PaneScript::DoorPid(milliseconds limit) const {
  std::string pid;
  // The shell creates this file before it fills it, so the wait goes on until the newline that
  // echo writes last.
  Eventually([&] { return !(pid = ReadFile(File("door.pid"))).empty() && pid.back() == '\n'; }, limit);
  return pid.empty() ? -1 : static_cast<pid_t>(std::atol(pid.c_str()));
}

// Gives every problem found, joined by "; ", or an empty string. A failed check does not stop the
// later ones.
std::string TerminalGivenBack(Tmux& tmux, const PaneScript& script, const std::optional<ScreenDump>& dump) {
  std::string problems;
  auto note = [&](const std::string& p) { problems += (problems.empty() ? "" : "; ") + p; };

  std::string before = ReadFile(script.File("before.stty")), after = ReadFile(script.File("after.stty"));
  // An empty first file is a problem of its own; otherwise two missing files would pass as equal.
  if (before.empty() || before != after) note("stty -g before \"" + before + "\" and after \"" + after + "\"");

  if (!tmux.WaitFor(kAfterMark, seconds(10))) note("the shell's mark never appeared");
  const std::string flags = tmux.Format("#{cursor_flag} #{alternate_on} #{keypad_flag} #{keypad_cursor_flag} "
                                        "#{mouse_any_flag} #{insert_flag} #{origin_flag} #{wrap_flag}");
  // Only the cursor and line wrap, the first and last of the eight flags, are to be on.
  if (flags != "1 0 0 0 0 0 0 1")
    note("pane modes (cursor, alternate screen, keypad, cursor keys, mouse, insert, origin, wrap) are " + flags +
         ", not 1 0 0 0 0 0 0 1");

  // The shell's line after the door: in the terminal's default colours.
  std::vector<std::string> esc = tmux.ScrollbackWithEscapes();
  bool markPlain = false;
  std::string markRow;
  // The row is a copy, so markRow keeps its codes for the message while they are cut from the row.
  // If several rows hold the mark, the last one decides.
  for (std::string row : esc) {
    if (row.find(kAfterMark) == std::string::npos) continue;
    markRow = row;
    // Leading codes that merely restore defaults are cut off. A colour such as ESC[31m stays and
    // makes the row differ from the bare mark.
    for (const char* reset : {"\x1b[0m", "\x1b[m", "\x1b[39m", "\x1b[49m", "\x1b[39;49m"}) {
      while (row.rfind(reset, 0) == 0) row.erase(0, std::strlen(reset));
    }
    // What follows the mark colours the cells after it, not the shell's text.
    if (row.rfind(kAfterMark, 0) == 0 && row.compare(kAfterMark.size(), 2, "\x1b[") == 0) row.erase(kAfterMark.size());
    markPlain = row == kAfterMark;
  }
  if (!markPlain) {
    std::string shown;
    for (char c : markRow) shown += c == '\x1b' ? std::string("\\e") : std::string(1, c);
    note("the shell's line after the door is not in the default colours: \"" + shown + "\"");
  }

  // The final local screen's text is left above it, as the door left it.
  if (dump) {
    std::vector<std::string> pane = tmux.Scrollback();
    // Without a row that is exactly the mark, all of the scrollback counts as being above it.
    std::size_t mark = pane.size();
    for (std::size_t i = 0; i < pane.size(); ++i)
      if (pane[i] == kAfterMark) mark = i;
    std::vector<std::string> above(pane.begin(), pane.begin() + static_cast<long>(mark));
    for (auto& r : above)
      while (!r.empty() && r.back() == ' ') r.pop_back();
    while (!above.empty() && above.back().empty()) above.pop_back();
    std::vector<std::string> want = dump->Utf8Rows();
    // The size test comes first because it keeps the iterator from going before the beginning.
    // With 30 rows above and 25 wanted, the last 25 are compared.
    bool same = above.size() >= want.size() &&
                std::equal(want.begin(), want.end(), above.end() - static_cast<long>(want.size()));
    if (!same) {
      std::string shown;
      // Shows up to two rows more than wanted, so that a shifted screen can be recognised: with 30
      // and 25 rows it starts at index 3.
      for (std::size_t i = above.size() > want.size() + 2 ? above.size() - want.size() - 2 : 0; i < above.size(); ++i)
        shown += "\n  |" + above[i] + "|";
      std::string wanted;
      for (const auto& r : want) wanted += "\n  |" + r + "|";
      note("the terminal does not show the final local screen; it shows" + shown + "\n wanted" + wanted);
    }
  }
  return problems;
}


}  // namespace support
