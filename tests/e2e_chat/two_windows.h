// A private tmux server with two 80x25 windows: the sysop's terminal running
// the door, and the caller's terminal running the telnet client.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace chate2e {

std::string BuildPath(const std::string& name);  // a program of the build dir
int FreePort();                                   // a port on 127.0.0.1 nobody listens on now
bool Listening(int port);                         // someone listens on it (from /proc/net/tcp)
bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit);
std::string Quote(const std::string& s);          // for sh

class TwoWindows {
 public:
  // The sysop's window; the caller's comes with OpenCaller.
  explicit TwoWindows(const std::string& sysopCommand);
  void OpenCaller(const std::string& callerCommand);
  ~TwoWindows();
  TwoWindows(const TwoWindows&) = delete;
  TwoWindows& operator=(const TwoWindows&) = delete;

  // The window's screen as text, one string per row (25 of them).
  std::vector<std::string> Screen(const std::string& window);
  // The window's cursor, 1-based column and row.
  std::pair<int, int> Cursor(const std::string& window);
  void Keys(const std::string& window, const std::vector<std::string>& keys);
  // Literal text, one send per character, as a person types.
  void Type(const std::string& window, const std::string& text);
  // One character into each window by one tmux command, microseconds apart.
  void TypeBoth(const std::string& first, char a, const std::string& second, char b);
  bool WaitFor(const std::string& window, const std::string& text, std::chrono::milliseconds limit, int row = 0);
  std::string Size(const std::string& window);  // "80x25"

 private:
  std::string Run(const std::vector<std::string>& args);
  std::string socket_;
};

}  // namespace chate2e
