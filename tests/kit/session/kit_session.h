// A door session on a temporary board for the session and output tests: the
// board's files, a machine with a test line on COM1, DoorInit, and ways to
// look at what reached the line, the local screen and the files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/records/records.h"
#include "kit/session/startup.h"
#include "pc/console.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/memory.h"
#include "pc/video.h"
#include "tests/fixtures/bbs.h"
#include "tests/support/in_process.h"
#include "tests/support/test_line.h"

namespace sessiontest {

// A test line that also keeps one stream of everything the PC did to it, so
// that the order of bytes and hang-ups shows: DTR changes are "<DTR-off>"
// and "<DTR-on>".
class EventLine : public pc::TestLine {
 public:
  void Transmit(uint8_t b) override {
    pc::TestLine::Transmit(b);
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back(static_cast<char>(b));
    if (onTransmit) onTransmit(b);
  }
  void SetDtr(bool on) override {
    const bool was = Dtr();
    pc::TestLine::SetDtr(on);
    std::lock_guard<std::mutex> lock(mu_);
    if (was != on) events_ += on ? "<DTR-on>" : "<DTR-off>";
  }
  std::string Events() const {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  void ClearEvents() {
    std::lock_guard<std::mutex> lock(mu_);
    events_.clear();
    ClearSent();
  }
  std::function<void(uint8_t)> onTransmit;

 private:
  mutable std::mutex mu_;
  std::string events_;
};

// The outcome of running something that may end the program.
struct Ended {
  bool ended = false;
  int code = 0;
  bool runError = false;
};

inline Ended RunToEnd(const std::function<void()>& f) {
  try {
    f();
  } catch (const pc::ProgramEnd& e) {
    return {true, e.code, e.runError};
  }
  return {};
}

// The text of a screen row (1-based) as colour video memory at B800h holds
// it, all 80 columns, right blanks removed.
inline std::string ScreenRow(int row) {
  std::string s;
  for (int col = 1; col <= 80; ++col) {
    const auto offset = static_cast<uint16_t>(((row - 1) * 80 + (col - 1)) * 2);
    s.push_back(static_cast<char>(pc::MemRead(pc::kColourVideoSeg, offset)));
  }
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

inline std::string RTrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

inline std::string Rule() { return std::string(76, '\xC4'); }
inline std::string Square(const std::string& s) { return "\xFE " + s; }

class KitSession : public ::testing::Test {
 protected:
  void SetUp() override {
    config = bbs.Config();
    caller = fixtures::Caller(1);
    // The board's directories exist, as on a real board, even when empty.
    for (const std::string& dir : {bbs.layout.dataDir, bbs.layout.systemDir, bbs.layout.confInfoDir, bbs.layout.logDir}) {
      std::filesystem::create_directories(bbs.HostPath(dir));
    }
  }
  void TearDown() override {
    if (machine) KitResetGlobals();
    machine.reset();
  }

  // A node served by the kit's UART driver on COM1, or one without a port.
  void UseRemoteNode() { support::UseUart(config); }
  void UseLocalNode() { config.ComSpeed = 0; }

  // The string table with the prompt texts the output tests look for.
  void WritePromptStrings(int node = 1, int language = 0) {
    bbs.WriteStrings(language, node, fixtures::StringTable({{71, "PRESS-ENTER"}, {72, "MORE?"}}));
  }

  // Builds the machine (not yet started) with the line on COM1.
  void MakeMachine(std::vector<std::string> params = {"1"}) {
    pc::MachineConfig mc = bbs.MachineConfig(std::move(params));
    mc.com[0] = line;
    mc.adapterRows = adapterRows;
    mc.heapBytes = heapBytes;
    if (configure) configure(mc);
    machine.reset();
    machine = std::make_unique<pc::Machine>(std::move(mc));
    KitResetGlobals();
  }

  // Writes CONFIG.<node> and TAVDOOR.<node>, builds the machine and runs
  // DoorInit; what DoorInit put on the line is cleared.
  Ended Start(int node = 1, std::vector<std::string> params = {}) {
    if (params.empty()) params = {std::to_string(node)};
    bbs.WriteConfig(node, config);
    bbs.WriteDropFile(node, caller);
    MakeMachine(std::move(params));
    Ended e = RunToEnd([] { DoorInit(); });
    line->ClearEvents();
    return e;
  }

  // Starts and fails the test when DoorInit did not return.
  void StartOrFail(int node = 1) {
    Ended e = Start(node);
    ASSERT_FALSE(e.ended) << "DoorInit ended the program with code " << e.code;
  }

  std::string LogDirFile(const std::string& name) const { return bbs.ReadFile(bbs.layout.logDir + "\\" + name); }
  std::string DataDirFile(const std::string& name) const { return bbs.ReadFile(bbs.layout.dataDir + "\\" + name); }

  // Drive C is a directory inside `outside`, so that what a run puts beside
  // the drive, where no DOS path may lead, shows.
  fixtures::TempDir outside{"morvante-host"};
  fixtures::BbsTree bbs{outside.path() / "drive-c"};
  NodeConfigRecord config{};
  UserSessionRecord caller{};
  std::shared_ptr<EventLine> line = std::make_shared<EventLine>();
  int adapterRows = 25;
  std::size_t heapBytes = 300 * 1024;
  std::function<void(pc::MachineConfig&)> configure;
  std::unique_ptr<pc::Machine> machine;
};

}  // namespace sessiontest
