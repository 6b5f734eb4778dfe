// A board on disk, the door run on a fresh PC for it, and what reached the
// caller and the local screen.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kit/records/records.h"
#include "log/records.h"
#include "pc/machine.h"
#include "tests/fixtures/bbs.h"
#include "tests/support/test_clock.h"
#include "tests/support/test_line.h"

namespace viewer_test {

// The colour sequences of the default palette for an ANSI caller, written
// out from the scanner's table: ESC [ fore ; back m.
inline const std::string kBlueOnBlack = "\x1b[0;34;40m";     // @X01
inline const std::string kGreenOnBlack = "\x1b[0;32;40m";    // @X02
inline const std::string kCyanOnBlack = "\x1b[0;36;40m";     // @X03
inline const std::string kRedOnBlack = "\x1b[0;31;40m";      // @X04
inline const std::string kMagentaOnBlack = "\x1b[0;35;40m";  // @X05
inline const std::string kBrownOnBlack = "\x1b[0;33;40m";    // @X06
inline const std::string kGreyOnBlack = "\x1b[0;37;40m";     // @X07
inline const std::string kBrownOnBlue = "\x1b[0;33;44m";     // @X16
// The UART driver ends a line with LF CR.
inline const std::string kEol = "\n\r";

class ViewerTest : public ::testing::Test {
 protected:
  ViewerTest();
  ~ViewerTest() override;

  // Writes config (node 1), caller and the string table. RunDoor and
  // StartKit call it; a test that changes them after that calls it again.
  void WriteBoard();
  // A fresh PC for the board, with the caller on COM1.
  void Boot(std::vector<std::string> params);
  // Runs the whole program; gives its exit code (0 when the main routine
  // returned, which is how the program ends normally).
  int RunDoor(std::vector<std::string> params = {"1"});
  // The kit's start-up only, so a test can call the program's pieces.
  void StartKit(std::vector<std::string> params = {"1"});
  // Runs a piece of the program on the started kit; gives the exit code of
  // a program end inside it, -1 when it returned.
  int RunPiece(const std::function<void()>& piece);

  std::string Sent() const { return line->Sent(); }
  // The caller's bytes split at the line ends; the rest after the last one
  // is the last element (often empty).
  std::vector<std::string> SentLines() const;
  // Row `row` (1-based, on the whole screen) of the local screen as text,
  // and the attribute of one cell.
  std::string ScreenRow(int row) const;
  uint8_t Attr(int col, int row) const;
  // The first screen row that contains text, or 0.
  int FindRow(const std::string& text) const;

  fixtures::TempBbs bbs;
  NodeConfigRecord config;
  UserSessionRecord caller;
  std::vector<LastCallRecord> calls;
  bool writeCalls = true;  // false: no LASTCALL.DAT
  // Typed by the caller, one byte whenever the door idles with nothing
  // waiting for it.
  std::string keys;
  bool ended = false;  // the last run ended with a program end (Halt, RunError)

  std::shared_ptr<pc::TestClock> clock;
  std::shared_ptr<pc::TestIdler> idler;
  std::shared_ptr<pc::TestLine> line;
  std::unique_ptr<pc::Machine> machine;
};

// The press-Enter and page-pause prompts of the test board.
inline const std::string kEnterPrompt = "Press Enter";
inline const std::string kMorePrompt = "More?";
// What a prompt leaves on the line once answered: its text, a blank, then
// the erase: cursor 78 left, 78 blanks, cursor 78 left.
inline std::string AnsweredPrompt(const std::string& text) {
  return text + " " + "\x1b[78D" + std::string(78, ' ') + "\x1b[78D";
}

}  // namespace viewer_test
