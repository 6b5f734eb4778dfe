// The sysop's terminal: a private tmux server (a socket name of its own, no
// user configuration) with 80-column windows, the script that runs the door
// in a pane and notes the terminal's settings around it, and the check that
// the terminal was given back as it was.
//
// Waits that cannot be fooled: a wait on a screen is for text that only the
// event can bring. Count what is there before the event and wait for one
// more, or wait for a screen that differs from the one before:
//
//   int n = tmux.Count("More?");
//   tmux.SendKeys({"Enter"});
//   ASSERT_TRUE(tmux.WaitForCount("More?", n + 1, seconds(20)));
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/board.h"
#include "tests/support/run.h"

namespace support {

// Every `window` argument names a window or a pane id ("" is the first
// window). Windows are 80 columns wide.
class Tmux {
 public:
  // The first window, `rows` high, named `window`, running `command`.
  explicit Tmux(const std::string& command, int rows = 25, const std::string& window = "main");
  ~Tmux();  // kills the server
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  // One more window of the same size, in the background.
  void OpenWindow(const std::string& window, const std::string& command);
  // A second pane below the window's (which gets `rows` fewer rows), running
  // command; gives its id ("%1"), which serves as a `window` argument.
  std::string SplitPane(const std::string& command, int rows, const std::string& window = "");

  // The visible screen as text, one string per row (all the pane's rows).
  std::vector<std::string> Screen(const std::string& window = "");
  std::vector<std::string> ScreenWithEscapes(const std::string& window = "");  // with SGR sequences
  // The scrollback and the screen, as text and with their SGR sequences.
  std::vector<std::string> Scrollback(const std::string& window = "");
  std::vector<std::string> ScrollbackWithEscapes(const std::string& window = "");
  std::string Format(const std::string& format, const std::string& window = "");  // display-message -p
  std::pair<int, int> Cursor(const std::string& window = "");  // 1-based column and row
  std::string Size(const std::string& window = "");            // "80x25"

  void SendKeys(const std::vector<std::string>& keys, const std::string& window = "");
  // Literal text, one send per character, as a person types.
  void Type(const std::string& text, const std::string& window = "");
  // One character into each window by one tmux command, microseconds apart.
  void TypeBoth(const std::string& first, char a, const std::string& second, char b);

  // Waits until a row holds text (row 0: any row of the screen): for text
  // that only the event brings; for text that may be there already, Count
  // before the event and WaitForCount after it.
  bool WaitFor(const std::string& text, milliseconds limit, int row = 0, const std::string& window = "");
  bool WaitGone(const std::string& text, milliseconds limit, int row, const std::string& window = "");
  // How often text stands on the screen (row 0: all rows), and a wait until
  // it stands there at least `count` times.
  int Count(const std::string& text, int row = 0, const std::string& window = "");
  bool WaitForCount(const std::string& text, int count, milliseconds limit, int row = 0,
                    const std::string& window = "");
  // The screens of these windows, each row between bars, for a failure message.
  std::string Screens(const std::vector<std::string>& windows);
  // Waits until the screen is other than `before`.
  bool WaitForChange(const std::vector<std::string>& before, milliseconds limit, const std::string& window = "");

 private:
  std::string Run(const std::vector<std::string>& args);
  std::vector<std::string> Target(const std::string& window) const;
  std::vector<std::string> Capture(const std::string& window, bool escapes);
  std::string socket_;
  int rows_;
};

// A script for the sysop's pane: notes the terminal's settings (stty -g),
// runs the door with `env` exported (its pid into door.pid, its exit code
// into rc), notes the settings again, prints kAfterMark and stays.
struct PaneScript {
  std::string dir;                                // where its files go
  std::map<std::string, std::string> env;         // erase TERM to keep the pane's
  std::string workDir;
  std::vector<std::string> args = {"1"};
  std::string prefix;                             // e.g. "prlimit --fsize=N:N --"
  std::string redirect;                           // e.g. "<in >out" for the door
  std::string program = "morvante";               // of the build, or a path with a '/'
  std::string Write() const;                      // the command for the pane
  std::string File(const std::string& name) const { return dir + "/" + name; }
  int ExitCode(milliseconds limit) const;         // -1 until rc is there
  pid_t DoorPid(milliseconds limit) const;
};
// The pane script for a board: its directory, environment (console tty,
// the pane's TERM) and door directory.
PaneScript PaneScriptOn(const Board& board, const std::map<std::string, std::string>& extra = {});
extern const std::string kAfterMark;

// The terminal as the sysop got it back: what differs, empty when nothing.
std::string TerminalGivenBack(Tmux& tmux, const PaneScript& script, const std::optional<ScreenDump>& dump);

}  // namespace support
