/*
 * Puts a board's files on disk, starts a fresh PC with the caller on COM1, runs the door or just
 * its kit, and reads back what reached the line and the local screen. RunDoor and StartKit write
 * the board and then boot, so config, caller and calls must be set before them. Boot replaces
 * machine, clock, idler and line, so nothing sent in an earlier run can be read after it. A
 * program end arrives as a pc::ProgramEnd exception, which the runners turn into the ended flag
 * and an exit code or a test failure.
 */
#include "tests/log/viewer_support.h"

#include "kit/comm/uart.h"
#include "kit/session/startup.h"
#include "log/viewer.h"
#include "pc/dos.h"
#include "pc/memory.h"
#include "tests/support/in_process.h"

namespace viewer_test {

ViewerTest::ViewerTest() {
  config = bbs.Config();
  // A caller on COM1 through the kit's own UART driver.
  support::UseUart(config);
  config.Lines25 = 1;
  caller = fixtures::Caller(1, "Test Caller");
  caller.TerminalType = "ASC";  // plain text unless a test wants colours
}

ViewerTest::~ViewerTest() {
  machine.reset();
  KitResetGlobals();
  ViewerResetGlobals();
}

void ViewerTest::WriteBoard() {
  bbs.WriteConfig(1, config);
  bbs.WriteDropFile(1, caller);
  bbs.WriteStrings(caller.Language, 1, fixtures::StringTable({{71, kEnterPrompt}, {72, kMorePrompt}}));
  if (writeCalls) bbs.WriteLastCallers(calls);
}

void ViewerTest::Boot(std::vector<std::string> params) {
  machine.reset();
  KitResetGlobals();
  ViewerResetGlobals();
  pc::MachineConfig mc = bbs.MachineConfig(std::move(params));
  clock = std::make_shared<pc::TestClock>();
  idler = std::make_shared<pc::TestIdler>(clock);
  line = std::make_shared<pc::TestLine>();
  // Types the next key only when both the line and the driver's receive count are empty, so the
  // door has taken one byte before the next arrives.
  idler->hook = [this] {
    if (!keys.empty() && line->ReceivedWaiting() == 0 && UartRxCount.load() == 0) {
      line->Type(static_cast<uint8_t>(keys[0]));
      keys.erase(0, 1);
    }
  };
  mc.clock = clock;
  mc.idler = idler;
  mc.com[0] = line;
  machine = std::make_unique<pc::Machine>(std::move(mc));
  ended = false;
}

int ViewerTest::RunDoor(std::vector<std::string> params) {
  WriteBoard();
  Boot(std::move(params));
  try {
    MorvanteMain();
    return 0;
  } catch (const pc::ProgramEnd& end) {
    ended = true;
    return end.code;
  }
}

void ViewerTest::StartKit(std::vector<std::string> params) {
  WriteBoard();
  Boot(std::move(params));
  try {
    UartReset();
    DoorInit();
  } catch (const pc::ProgramEnd& end) {
    ended = true;
    ADD_FAILURE() << "the kit did not start: program end " << end.code;
  }
  SetDefaultPalette();
  // Drops what the start-up sent, so Sent() holds only the output of the pieces run next.
  line->ClearSent();
}

int ViewerTest::RunPiece(const std::function<void()>& piece) {
  try {
    piece();
    return -1;
  } catch (const pc::ProgramEnd& end) {
    ended = true;
    return end.code;
  }
}

std::vector<std::string> ViewerTest::SentLines() const {
  std::vector<std::string> lines;
  std::string s = Sent();
  std::size_t from = 0;
  for (;;) {
    std::size_t at = s.find(kEol, from);
    if (at == std::string::npos) break;
    lines.push_back(s.substr(from, at - from));
    from = at + kEol.size();
  }
  lines.push_back(s.substr(from));
  return lines;
}

std::string ViewerTest::ScreenRow(int row) const {
  std::string text;
  // A cell is two bytes, character then attribute: column 3 of row 2 is at (80 + 2) * 2 = 164, its
  // attribute at 165.
  for (int col = 1; col <= 80; ++col)
    text += static_cast<char>(pc::MemRead(pc::kColourVideoSeg, static_cast<uint16_t>(((row - 1) * 80 + col - 1) * 2)));
  return text;
}

uint8_t ViewerTest::Attr(int col, int row) const {
  return pc::MemRead(pc::kColourVideoSeg, static_cast<uint16_t>(((row - 1) * 80 + col - 1) * 2 + 1));
}

int ViewerTest::FindRow(const std::string& text) const {
  for (int row = 1; row <= 50; ++row)
    if (ScreenRow(row).find(text) != std::string::npos) return row;
  return 0;
}

}  // namespace viewer_test
