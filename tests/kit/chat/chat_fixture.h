// A door started on a temporary board with a caller on COM1 (the kit's UART
// driver and a test line), and a script of what the sysop and the caller type
// during a chat. The script feeds one event each time the door goes idle with
// nothing waiting, so every key is handled on its own pass, as a person types.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kit/records/records.h"
#include "pc/machine.h"
#include "tests/fixtures/bbs.h"
#include "tests/kit/chat/terminal.h"
#include "tests/support/test_clock.h"
#include "tests/support/test_line.h"

namespace chattest {

// ESC[1;33;40m and ESC[1;36;40m: the colours the fixture's string table gives
// the sysop (entry 10, @X0E) and the caller (entry 11, @X0B).
inline const std::string kSysopColour = "\x1b[1;33;40m";
inline const std::string kCallerColour = "\x1b[1;36;40m";
constexpr uint8_t kSysopAttr = 0x0E;
constexpr uint8_t kCallerAttr = 0x0B;
// The UART driver's line end.
inline const std::string kLineEnd = "\n\r";

inline std::string EraseBack(int n) {
  return "\x1b[" + std::to_string(n) + "D" + std::string(static_cast<std::size_t>(n), ' ') + "\x1b[" +
         std::to_string(n) + "D";
}
inline std::string Goto(int col, int row) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H";
}

struct Event {
  enum class Kind { Local, Extended, Remote, Both, Probe } kind;
  uint8_t value = 0;
  uint8_t remote = 0;  // Both: the caller's byte of the same pass
  std::function<void()> probe;
};

// Keys the sysop types, one event each.
std::vector<Event> Sysop(const std::string& keys);
// Bytes the caller types, one event each.
std::vector<Event> Remote(const std::string& bytes);
Event Extended(uint8_t scan);
// A sysop key and a caller byte that arrive in the same pass.
Event Both(uint8_t local, uint8_t remote);
Event Probe(std::function<void()> f);
std::vector<Event> operator+(std::vector<Event> a, const std::vector<Event>& b);
std::vector<Event> operator+(std::vector<Event> a, const Event& b);
std::vector<Event> operator+(const Event& a, const std::vector<Event>& b);

constexpr uint8_t kScanAltQ = 16;
constexpr uint8_t kScanAltR = 19;
constexpr uint8_t kScanAltV = 47;
constexpr uint8_t kScanF1 = 59;

// Raised by the script when the door still waits after the last event.
struct ScriptExhausted {};

class ChatFixture : public ::testing::Test {
 protected:
  fixtures::TempBbs bbs;
  NodeConfigRecord config = bbs.Config();
  UserSessionRecord caller = fixtures::Caller(1, "Carla Caller");
  std::map<int, std::string> strings = {{10, "@X0E sysop"}, {11, "@X0B caller"}, {71, "Press Enter"},
                                        {72, "More?"},      {73, "Sysop views a file"}, {74, "Back to you"}};
  std::shared_ptr<pc::TestLine> line = std::make_shared<pc::TestLine>();
  std::shared_ptr<pc::TestClock> clock = std::make_shared<pc::TestClock>();
  std::unique_ptr<pc::Machine> machine;
  int adapterRows = 25;

  ChatFixture();
  ~ChatFixture() override;

  // Writes the board, starts the door at 10:00:00 and clears both screens, so
  // both cursors stand at the top left and nothing has been sent yet.
  void Start();
  // Ends the machine and the kit's globals, for a test that starts again.
  void Stop();
  // Runs fn with the script feeding the keys; fails when the door ends.
  void Run(const std::vector<Event>& script, const std::function<void()>& fn);
  // As Run, for code that must end the program; gives the exit code.
  int RunToEnd(const std::vector<Event>& script, const std::function<void()>& fn);

  std::string Sent() const { return line->Sent(); }
  // The caller's screen as a terminal shows everything sent so far.
  Terminal CallerScreen() const;

  // Rows of the local output window (1-based), all 80 columns.
  static std::string WindowRow(int row);
  static uint8_t WindowAttr(int col, int row);
  static std::string ScreenRow(int row);
  static int CursorX();
  static int CursorY();

  std::string LanguageFile(int language, const std::string& name) const {
    return bbs.LanguageDir(language) + "\\" + name;
  }

 private:
  void Install(const std::vector<Event>& script);
  std::vector<Event> script_;
  std::size_t next_ = 0;
  int idleAfterEnd_ = 0;
};

// Text with its right blanks removed.
std::string Trim(std::string s);

}  // namespace chattest
