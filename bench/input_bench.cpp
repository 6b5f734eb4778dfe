// The key wait's own cost: every pass in which no key is taken runs the time
// limit and the supervision tick (two SecondsBetween walks that grow with the
// minutes since TimeBase and since the last local key), so this is what a
// waiting node spends per wake-up. Also the caller's bytes through the
// hot-key reader, a flood taken in at the page pause on the host's clock
// (the door's side alone), and reading an events file, which the tick does
// after every event.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kit/comm/uart.h"
#include "kit/input/events.h"
#include "kit/input/hotkeys.h"
#include "kit/input/supervise.h"
#include "kit/records/records.h"
#include "kit/session/startup.h"
#include "kit/util/helpers.h"
#include "pc/clock.h"
#include "pc/machine.h"
#include "tests/fixtures/bbs.h"
#include "tests/support/test_clock.h"
#include "tests/support/test_line.h"

namespace {

std::string At(int minutes) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:00", minutes / 60 % 24, minutes % 60);
  return buf;
}

// A remote caller on COM1 at 23:00, started minutesAgo minutes before.
struct Door {
  fixtures::TempBbs bbs;
  std::shared_ptr<pc::TestLine> line = std::make_shared<pc::TestLine>();
  std::shared_ptr<pc::TestClock> clock = std::make_shared<pc::TestClock>();
  std::unique_ptr<pc::Machine> machine;

  explicit Door(int minutesAgo, const std::vector<std::string>& events = {}, bool hostClock = false) {
    NodeConfigRecord c = bbs.Config();
    c.ComDriver = 2;
    c.ComPort = 1;
    c.ComSpeed = 38400;
    c.BlankerOn = 1;
    c.BlankerSeconds = 32000;
    UserSessionRecord u = fixtures::Caller();
    u.SecondsLeft = 86400;
    u.TimeBase = std::string_view(At(23 * 60 - minutesAgo));
    bbs.WriteConfig(1, c);
    bbs.WriteDropFile(1, u);
    if (!events.empty()) bbs.WriteEvents(1, events);
    pc::MachineConfig mc = bbs.MachineConfig({"1", "QUICK"});
    const int start = 23 * 60 - minutesAgo;
    clock->Set(pc::DateTime{1996, 3, 5, 2, static_cast<uint8_t>(start / 60), static_cast<uint8_t>(start % 60), 0, 0});
    if (hostClock)
      mc.clock = std::make_shared<pc::HostClock>();
    else
      mc.clock = clock;
    mc.com[0] = line;
    machine = std::make_unique<pc::Machine>(std::move(mc));
    KitResetGlobals();
    DoorInit();
    clock->SetTime(23, 0, 0);
    if (hostClock) {
      // A day from now on the host's clock: no warning, no end.
      UserSession.TimeBase = TimeNow();
      SessionState->TimeAllowance = 86400;
    }
  }
  ~Door() {
    KitResetGlobals();
    machine.reset();
  }
};

void BM_WaitPass(benchmark::State& state) {
  Door door(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    CheckTimeLimit();
    benchmark::DoNotOptimize(SuperviseTick());
  }
}
BENCHMARK(BM_WaitPass)->Arg(0)->Arg(60)->Arg(600)->Arg(1439);

void BM_CallerBytesThroughHotKey(benchmark::State& state) {
  Door door(0);
  const std::string burst(1024, 'a');
  for (auto _ : state) {
    door.line->Type(burst);
    for (std::size_t i = 0; i < burst.size(); ++i) benchmark::DoNotOptimize(DoorHotKey());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(burst.size()));
}
BENCHMARK(BM_CallerBytesThroughHotKey);

// The page pause's answer read from a ring that a flood filled: the door's
// side of a caller's flood, per byte, on the host's clock (the handler's
// side, filling the ring, is not timed). The bytes are the flood of
// bench/program_process.py: every 200th a DEL, which the answer's editing
// echoes, so the door sends a few bytes too, as it does there.
void BM_FloodAtThePagePause(benchmark::State& state) {
  Door door(0, {}, true);
  std::string burst;
  for (std::size_t i = 0; burst.size() < kUartRingMax - 1; ++i) burst.push_back(static_cast<char>(i % 200 + 32));
  burst.push_back('\r');
  for (auto _ : state) {
    state.PauseTiming();
    door.line->Type(burst);
    door.line->ClearSent();
    state.ResumeTiming();
    benchmark::DoNotOptimize(DoorInputLine(2));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(burst.size()));
}
BENCHMARK(BM_FloodAtThePagePause);

void BM_LoadNextEvent(benchmark::State& state) {
  std::vector<std::string> lines;
  for (int i = 0; i < state.range(0); ++i) lines.push_back(At(i * 37 % 1440).substr(0, 5) + " TYPE NEWS" + std::to_string(i));
  Door door(0, lines);
  for (auto _ : state) {
    SessionState->LastEventTime = "xx:xx";
    LoadNextEvent();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_LoadNextEvent)->Arg(10)->Arg(100);

}  // namespace
