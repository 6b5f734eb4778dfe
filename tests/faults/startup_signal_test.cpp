// A hang-up, SIGHUP or SIGTERM at a random moment of the door's first 30 ms,
// a few hundred times: every run ends by itself with exit code 0, and what
// it wrote is whole (the node status record, the activity log's lines). The
// handlers are in place from the program's first instruction on; before
// that only the kernel's exec and the dynamic loader run, where a signal
// takes its default action whatever a program does. A run whose signal went
// out while the process did not catch it yet (its SigCgt, read just before)
// may therefore die of that signal, and of nothing else; the test counts
// those and says so.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "tests/support/door.h"

namespace faults {
namespace {

using namespace support;

enum class End { kHangUp, kSighup, kSigterm };

const char* EndName(End e) { return e == End::kHangUp ? "hang-up" : e == End::kSighup ? "SIGHUP" : "SIGTERM"; }

// Whether the process catches sig now (its handler is installed).
bool Catches(pid_t pid, int sig) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("SigCgt:", 0) != 0) continue;
    const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
    return (mask >> (sig - 1)) & 1;
  }
  return false;
}

// Every line of a text file ends with its line end.
bool LinesWhole(const std::string& text) { return text.empty() || text.back() == '\n'; }

struct Outcome {
  int code = -1;
  bool caughtBefore = true;  // the signal found its handler (always, for a hang-up)
  std::string problems;
};

Outcome OneRun(End end, std::chrono::microseconds at) {
  Outcome o;
  BoardShape shape;
  shape.calls = 10;
  shape.screenLength = 0;
  Board board(shape);
  board.Write();
  Door door(LaunchOn(board, LineKind::kStdioSocket, {"1", "10"}));
  if (!door.Connect()) {
    o.problems = "no connection: " + door.Errors();
    return o;
  }
  std::this_thread::sleep_for(at);
  if (end == End::kHangUp) {
    door.caller().Drop();
  } else {
    const int sig = end == End::kSighup ? SIGHUP : SIGTERM;
    o.caughtBefore = Catches(door.pid(), sig);
    door.Signal(sig);
    // The caller stays and reads what the door still sends.
    door.caller().WaitClosed(seconds(30));
  }
  o.code = door.Wait(seconds(30));
  if (o.code < 0) o.problems += "did not end by itself; ";
  const std::string status = board.NodeStatus();
  if (!status.empty() && status.size() != 106) o.problems += "node status of " + std::to_string(status.size()) + " bytes; ";
  if (!LinesWhole(board.ActivityLog())) o.problems += "the activity log ends inside a line; ";
  if (!door.GroupGone()) o.problems += "a process of the door's group is left; ";
  return o;
}

TEST(StartUpSignals, AtAnyMomentOfTheFirst30MsTheDoorEndsWithExitZero) {
  const uint64_t seed = Seed();
  const std::size_t runs = static_cast<std::size_t>(EnvNumber("MORVANTE_STARTUP_RUNS", Scaled(300L, 60L)));
  std::mt19937_64 rng = Rng("startup-signals");
  struct Plan {
    End end;
    std::chrono::microseconds at;
  };
  std::vector<Plan> plans;
  for (std::size_t i = 0; i < runs; ++i)
    plans.push_back({static_cast<End>(rng() % 3), std::chrono::microseconds(rng() % 30'000)});

  std::mutex mu;
  std::vector<std::string> failures;
  std::atomic<int> beforeHandlers{0};
  RunParallel(runs, 4, [&](std::size_t i) {
    const Plan& p = plans[i];
    Outcome o = OneRun(p.end, p.at);
    const int sig = p.end == End::kSighup ? SIGHUP : SIGTERM;
    std::string why = o.problems;
    if (o.code != 0) {
      // Only a signal that came before the program's first instruction may
      // end it by the default action.
      if (!o.caughtBefore && o.code == 128 + sig)
        ++beforeHandlers;
      else
        why += "exit code " + std::to_string(o.code) + "; ";
    }
    if (!why.empty()) {
      std::ostringstream s;
      s << EndName(p.end) << " at " << p.at.count() << " us: " << why;
      std::lock_guard lock(mu);
      failures.push_back(s.str());
    }
  });
  std::printf("[ faults ] %zu runs; %d signals came before the process caught them\n", runs, beforeHandlers.load());
  EXPECT_TRUE(failures.empty()) << "seed " << seed << "\n" << ::testing::PrintToString(failures);
}

}  // namespace
}  // namespace faults
