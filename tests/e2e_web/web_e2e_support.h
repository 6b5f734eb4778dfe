// A caller in a real browser: Debian's chromium, headless, driven through
// puppeteer-core by browser.mjs beside this file, on the door's page.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "host/screen_render.h"
#include "host/watch_protocol.h"
#include "tests/support/run.h"

namespace webe2e {

using support::milliseconds;
using support::seconds;

// The terminal's screen as the page's buffer holds it, cell by cell.
struct BrowserScreen {
  int rows = 0, cursorX = 0, cursorY = 0;  // 0-based
  bool closed = false;                      // the page saw its WebSocket close
  std::vector<std::string> problems;        // page errors, failed requests, console errors
  std::vector<std::vector<std::string>> chars;  // [row][column], one character each
  // Per cell: the palette colour (0-15) or -1 for the default, bold, blink.
  std::vector<std::vector<int>> fg, bg;
  std::vector<std::vector<bool>> bold, blink;
  std::string Row(int row) const;  // the characters of a row, trailing blanks off
  std::string Text() const;        // every row, newline after each
};

// Why the browser test cannot run here, or empty.
std::string BrowserMissing();

class Browser {
 public:
  // Starts the browser on the page at url; error says why it did not come up.
  Browser(const std::string& url, const std::string& logPath, std::string& error);
  ~Browser();  // quits, and ends its process group if it is still there
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // Waits until the terminal's screen holds the text.
  bool WaitFor(const std::string& text, milliseconds limit = seconds(30));
  bool Type(const std::string& text);
  bool Press(const std::string& key);  // "Enter", "Backspace", "ArrowUp", ...
  bool Screenshot(const std::string& path);
  bool CloseTab();
  BrowserScreen Screen();
  std::string Log() const;  // what the driver wrote on standard error

 private:
  std::string Command(const std::string& json, milliseconds limit = seconds(60));
  std::string ReadLine(milliseconds limit);

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string logPath_, pending_;
};

// The door's own screen, live, as a watcher of its DOOR_WATCH socket sees it.
class Watcher {
 public:
  explicit Watcher(const std::string& socketPath);
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;
  // Reads frames until the newest holds the text; false when none did in time.
  bool WaitFor(const std::string& text, milliseconds limit = seconds(30));
  const host::ScreenImage& image() const { return image_; }
  std::string Text() const;  // the newest frame's rows in UTF-8

 private:
  int fd_ = -1;
  host::watch::MessageReader reader_{host::watch::kMaxFramePayload};
  host::ScreenImage image_;
};

// A JSON string's quoted form.
std::string JsonString(const std::string& s);

}  // namespace webe2e
