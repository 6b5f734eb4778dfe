// A door started for real on a temporary BBS tree, with the caller on a test
// line and the clock in the test's hands. Shared by the input and prompt tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kit/records/records.h"
#include "kit/session/startup.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/video.h"
#include "tests/fixtures/bbs.h"
#include "tests/support/test_clock.h"
#include "tests/support/test_line.h"

namespace doortest {

inline std::string Clock(int h, int m, int s) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", h, m, s);
  return buf;
}

// A test clock that remembers every advance together with the speaker's
// pitch during it, so the tones of a beep are visible afterwards.
class RecordingClock : public pc::TestClock {
 public:
  using pc::TestClock::TestClock;
  void Advance(uint32_t ms) override {
    if (pc::HasCurrent()) steps.push_back({ms, pc::SpeakerHertz()});
    pc::TestClock::Advance(ms);
  }
  struct Step {
    uint32_t ms;
    uint16_t hertz;
    bool operator==(const Step&) const = default;
  };
  std::vector<Step> steps;
};

// Members are public: table rows of the tests check them through a reference.
class DoorFixture : public ::testing::Test {
 public:
  fixtures::TempBbs bbs;
  NodeConfigRecord config = bbs.Config();
  UserSessionRecord caller = fixtures::Caller();
  std::map<int, std::string> strings;
  std::shared_ptr<pc::TestLine> line = std::make_shared<pc::TestLine>();
  std::shared_ptr<RecordingClock> clock = std::make_shared<RecordingClock>();
  std::unique_ptr<pc::Machine> machine;

  // The board keeps its log directory; the door writes its log and capture there.
  DoorFixture() { std::filesystem::create_directories(bbs.HostPath(bbs.layout.logDir)); }
  ~DoorFixture() override {
    if (machine) {
      pc::ClearTerminationRequest();
      KitResetGlobals();
      machine.reset();
    }
  }

  // A caller on COM1 through the kit's UART driver.
  void Remote() {
    config.ComDriver = 2;
    config.ComPort = 1;
    config.ComSpeed = 38400;
  }

  // Writes the tree and runs the kit's start-up at the given time of day.
  // The caller's time is counted from then unless the test set TimeBase.
  void Start(int h, int m, int s) {
    if (caller.TimeBase.Empty() || caller.TimeBase == "00:00:00") caller.TimeBase = std::string_view(Clock(h, m, s));
    bbs.WriteConfig(1, config);
    bbs.WriteDropFile(1, caller);
    bbs.WriteStrings(0, 1, fixtures::StringTable(strings));
    pc::MachineConfig mc = bbs.MachineConfig({"1"});
    clock->Set(pc::DateTime{1996, 3, 5, 2, static_cast<uint8_t>(h), static_cast<uint8_t>(m), static_cast<uint8_t>(s), 0});
    mc.clock = clock;
    mc.com[0] = line;
    machine = std::make_unique<pc::Machine>(std::move(mc));
    KitResetGlobals();
    DoorInit();
    line->ClearSent();
  }

  pc::TestIdler& idler() { return dynamic_cast<pc::TestIdler&>(machine->idler()); }

  // Runs fn, which must end the program; gives the exit code.
  int EndCode(const std::function<void()>& fn) {
    try {
      fn();
    } catch (const pc::ProgramEnd& e) {
      return e.code;
    }
    ADD_FAILURE() << "the door did not end";
    return -1;
  }

  std::string Now() const {
    pc::DateTime t = clock->Now();
    return Clock(t.hour, t.minute, t.second) + "." + std::to_string(t.hundredths / 10) + std::to_string(t.hundredths % 10);
  }
  void SetTime(int h, int m, int s) { clock->SetTime(h, m, s); }

  // One screen row (1-based) as text, trailing blanks removed.
  static std::string Row(int row) {
    std::string r;
    for (int c = 1; c <= pc::kColumns; ++c) r += static_cast<char>(pc::ScreenChar(c, row));
    return r.substr(0, r.find_last_not_of(' ') + 1);
  }
  static std::string Screen() {
    std::string s;
    for (int r = 1; r <= pc::CurrentVideoState().rows; ++r) s += Row(r) + "\n";
    return s;
  }
  // "■ " and a text, as the kit's console messages begin.
  static std::string Message(const std::string& text) { return "\xFE " + text; }

  bool HungUp() const {
    for (bool on : line->DtrChanges())
      if (!on) return true;
    return false;
  }

  std::string File(const std::string& dosPath) const { return bbs.ReadFile(dosPath); }
  std::string LanguageFile(const std::string& name) const { return bbs.LanguageDir(0) + "\\" + name; }
};

}  // namespace doortest
