// SIGHUP and SIGTERM (and SIGINT) sent to the door at its prompts and in the
// middle of a list: SIGHUP is the caller gone (the kit's "Lost carrier"
// shutdown), SIGTERM and SIGINT the host asking for an orderly end (the same
// shutdown with the kit's reason "Host shutdown."). Either way NODE.1 gets
// status 0, the line is hung up and the exit code is 0.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/door.h"
#include "tests/support/terminal.h"

namespace faults {
namespace {

using namespace support;

enum class Where { kFinalPrompt, kPagePause, kMidList };

struct SignalCase {
  LineKind line;
  int sig;
  Where where;
  std::string Describe() const {
    std::ostringstream s;
    s << LineName(line) << " " << sigabbrev_np(sig) << " "
      << (where == Where::kFinalPrompt ? "at the final prompt" : where == Where::kPagePause ? "at a page pause" : "mid-list");
    return s.str();
  }
};

BoardShape ShapeFor(Where w) {
  BoardShape s;
  if (w == Where::kMidList) {
    s.calls = 600;
    s.screenLength = 0;
  } else {
    s.calls = 20;
    s.screenLength = 8;
  }
  return s;
}

std::vector<std::string> ArgsFor(Where w) {
  return w == Where::kMidList ? std::vector<std::string>{"1", "600"} : std::vector<std::string>{"1", "10"};
}

const std::string kGoodbye = "Goodbye from the fault board\r\r";

std::string RunSignal(const SignalCase& sc, const Reference& ref) {
  Board board(ShapeFor(sc.where));
  board.Write();
  Launch l = LaunchOn(board, sc.line, ArgsFor(sc.where));
  if (sc.where == Where::kMidList) l.doorBuffer = 4096;
  Door door(l);
  if (!door.Connect()) return "no connection: " + door.Errors();
  CallerEnd& c = door.caller();
  std::string problems;
  auto note = [&](const std::string& s) { problems += (problems.empty() ? "" : "; ") + s; };

  std::size_t at = 0;  // data received when the signal went
  switch (sc.where) {
    case Where::kFinalPrompt:
      if (!ReadAnsweringPauses(c, std::string::npos, seconds(30))) note("the final prompt never came");
      break;
    case Where::kPagePause:
      if (!c.ReadUntil(kMorePrompt, seconds(30))) note("the page pause never came");
      break;
    case Where::kMidList: {
      // A slow reader: the door waits on its full line, in the middle of
      // writing the list, when the signal comes.
      while (c.Data().size() < 20000 && !c.Closed()) {
        c.ReadSome(1024, milliseconds(200));
        std::this_thread::sleep_for(milliseconds(5));
      }
      break;
    }
  }
  at = c.Data().size();
  if (ref.data.compare(0, at, c.Data()) != 0) note("what arrived before the signal differs from the run without it");
  door.Signal(sc.sig);
  if (!c.WaitClosed(seconds(60))) note("the door did not hang up the line");
  int code = door.Wait(seconds(60));
  if (code < 0) {
    note("the door did not end");
    return problems;
  }
  const bool hangUp = sc.sig == SIGHUP;
  std::string end = CheckKitShutdown(board, door, code, hangUp ? "Lost carrier" : "Host shutdown.");
  if (!end.empty()) note(end);

  if (!hangUp) {
    // The line is still there: the caller gets the rest of the list up to
    // the next wait for a key, then the board's closing text.
    std::string want = sc.where == Where::kPagePause ? ref.data.substr(0, ref.morePrompts.at(0)) : ref.data;
    if (c.Data() != want + kGoodbye) note("the caller did not get the rest up to the next prompt and the closing text");
  }
  // The shutdown writes no log line while the session is not marked active.
  if (!board.ActivityLog().empty()) note("the activity log got a line");
  return problems;
}

TEST(Signals, HangUpIsLostCarrierTermIsAnOrderlyEnd) {
  const uint64_t seed = Seed();
  std::vector<SignalCase> cases;
  for (LineKind line : {LineKind::kTcp, LineKind::kFdSocket, LineKind::kStdioSocket, LineKind::kStdioPipes}) {
    for (int sig : {SIGHUP, SIGTERM})
      for (Where w : {Where::kFinalPrompt, Where::kPagePause, Where::kMidList}) cases.push_back({line, sig, w});
    cases.push_back({line, SIGINT, Where::kPagePause});
  }
  std::map<Where, Reference> refs;
  for (Where w : {Where::kFinalPrompt, Where::kPagePause, Where::kMidList}) {
    std::string error;
    refs[w] = RunReference(ShapeFor(w), ArgsFor(w), LineKind::kStdioSocket, error);
    ASSERT_EQ(error, "");
  }
  ASSERT_FALSE(refs[Where::kPagePause].morePrompts.empty());

  std::vector<std::string> failures(cases.size());
  RunParallel(cases.size(), Scaled<std::size_t>(8, 4),
              [&](std::size_t i) { failures[i] = RunSignal(cases[i], refs.at(cases[i].where)); });
  int clean = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (failures[i].empty()) {
      ++clean;
    } else {
      ADD_FAILURE() << cases[i].Describe() << ": " << failures[i] << " (seed " << seed << ")";
    }
  }
  std::printf("[ faults ] %zu signals sent, %d clean ends\n", cases.size(), clean);
}

// A caller whose side has stopped reading (a stalled connection) holds the
// door in its wait to send; the host's SIGTERM must still end it in order.
TEST(Signals, TermEndsTheDoorWhileAStalledCallerHoldsItsOutput) {
  struct Row {
    LineKind line;
    uint8_t driver;  // 2 the kit's UART driver, 1 the FOSSIL driver
  };
  for (Row row : {Row{LineKind::kStdioSocket, 2}, Row{LineKind::kFdSocket, 2}, Row{LineKind::kStdioPipes, 2},
                  Row{LineKind::kStdioSocket, 1}, Row{LineKind::kFdSocket, 1}}) {
    const LineKind line = row.line;
    SCOPED_TRACE(std::string(LineName(line)) + (row.driver == 1 ? " FOSSIL" : " UART"));
    Board board(ShapeFor(Where::kMidList));
    board.config.ComDriver = row.driver;
    board.Write();
    Launch l = LaunchOn(board, line, ArgsFor(Where::kMidList));
    l.doorBuffer = 4096;
    Door door(l);
    ASSERT_TRUE(door.Connect());
    // Nothing is read: the line's buffers fill and the door waits to send.
    std::this_thread::sleep_for(milliseconds(1500));
    ASSERT_TRUE(door.Running());
    door.Signal(SIGTERM);
    // Within the kit's one-minute send wait: an orderly end does not wait
    // for each byte's wait to run out.
    int code = door.Wait(seconds(40));
    if (code < 0) {
      door.Signal(SIGKILL);
      ADD_FAILURE() << "SIGTERM did not end the door while its caller did not read";
      continue;
    }
    EXPECT_EQ(CheckKitShutdown(board, door, code, "Host shutdown."), "");
    EXPECT_TRUE(door.caller().WaitClosed(seconds(30))) << "the line was hung up";
  }
}

// A tcp: node waits at start-up for its caller; the host may want it back
// before anyone calls. A node stopped so has not failed.
TEST(Signals, WhileWaitingForTheCallerHangUpAndTermEndTheWait) {
  for (int sig : {SIGHUP, SIGTERM, SIGINT}) {
    SCOPED_TRACE(sigabbrev_np(sig));
    Board board(BoardShape{.calls = 1});
    board.Write();
    Launch l = LaunchOn(board, LineKind::kTcp);
    Door door(l);
    ASSERT_GT(door.TcpPort(seconds(20)), 0) << door.Errors();
    ASSERT_TRUE(Eventually([&] { return Listening(door.launch().tcpPort); }, seconds(20))) << door.Errors();
    door.Signal(sig);
    EXPECT_EQ(door.Wait(seconds(20)), 0) << door.Errors();
    EXPECT_NE(door.Errors().find(std::string("end: exit code 0 (stopped before a caller: ") +
                                 (sig == SIGHUP ? "hang-up signal)" : "termination request)")),
              std::string::npos)
        << door.Errors();
    EXPECT_TRUE(door.GroupGone());
    EXPECT_FALSE(Listening(door.launch().tcpPort));
    EXPECT_EQ(board.NodeStatus(), "") << "no session, no node status";
  }
}

}  // namespace
}  // namespace faults
