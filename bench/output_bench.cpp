// The output path on a list line as the last-callers screen writes it: an
// ANSI caller on the UART, the local screen, and the capture file.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "kit/output/display.h"
#include "kit/output/output.h"
#include "kit/output/scanner.h"
#include "kit/records/records.h"
#include "kit/session/log_capture.h"
#include "kit/session/startup.h"
#include "pc/dos.h"
#include "pc/line.h"
#include "pc/machine.h"
#include "tests/fixtures/bbs.h"
#include "tests/support/in_process.h"

namespace {

// One caller line of the list: speed, node, name, location, time, actions,
// minutes and kilobytes, each in its palette colour.
const Str kListLine(
    "@X0B 28800 @X0E  3 @X0FJONATHAN SMITH           @X07Bergen, Norway     @X0A14:05 "
    "@X0C--R-D- @X0B  42 @X0E   120k @X0D  3400k");

class Door {
 public:
  explicit Door(bool capture) {
    NodeConfigRecord cfg = bbs_.Config();
    support::UseUart(cfg);
    bbs_.WriteConfig(1, cfg);
    UserSessionRecord caller = fixtures::Caller(1);
    caller.CaptureOn = capture;
    bbs_.WriteDropFile(1, caller);
    std::filesystem::create_directories(bbs_.HostPath(bbs_.layout.logDir));
    pc::MachineConfig mc = bbs_.MachineConfig({"1"});
    mc.com[0] = line_;
    machine_ = std::make_unique<pc::Machine>(std::move(mc));
    KitResetGlobals();
    DoorInit();
  }
  ~Door() { KitResetGlobals(); }

  // Keeps the capture file from growing through a long run.
  void RestartCapture() {
    if (!UserSession.CaptureOn) return;
    CaptureClose();
    std::filesystem::remove(bbs_.HostPath(bbs_.layout.logDir + "\\TAVCAP.1"));
    CaptureOpen();
  }
  std::size_t Sent() const { return line_->sent; }
  void WriteDisplay(std::string_view dosPath, std::string_view bytes) const { bbs_.WriteDisplay(dosPath, bytes); }

 private:
  fixtures::TempBbs bbs_;
  std::shared_ptr<support::CountingLine> line_ = std::make_shared<support::CountingLine>();
  std::unique_ptr<pc::Machine> machine_;
};

void WriteListLines(benchmark::State& state, bool capture) {
  Door door(capture);
  std::size_t n = 0;
  for (auto _ : state) {
    DoorWriteLn(kListLine);
    if (++n % 20000 == 0) {
      state.PauseTiming();
      door.RestartCapture();
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["bytes_per_line"] = static_cast<double>(door.Sent()) / static_cast<double>(state.iterations());
}

void BM_DoorWriteLnListLineCaptureOn(benchmark::State& state) { WriteListLines(state, true); }
void BM_DoorWriteLnListLineCaptureOff(benchmark::State& state) { WriteListLines(state, false); }

void BM_ExpandTextListLine(benchmark::State& state) {
  Door door(false);
  Str p1, p2, p3;
  for (auto _ : state) {
    ExpandText(kListLine, p1, p2, p3, ExpandMode::Live);
    benchmark::DoNotOptimize(p1);
  }
  state.SetItemsProcessed(state.iterations());
}

// A megabyte raw display file of 78-character lines, as the whole-process
// display figure sends it; to the local screen only, or through the UART too.
void DisplayRawMegabyte(benchmark::State& state, bool localOnly) {
  Door door(false);
  std::string line;
  for (int i = 0; i < 78; ++i) line += static_cast<char>(32 + (i * 7) % 95);
  std::string file;
  while (file.size() < (1u << 20)) file += line + "\r\n";
  const char* kName = "C:\\TAVROX\\TEXT\\BIG.ANS";
  door.WriteDisplay(kName, file);
  UserSession.LocalOnly = localOnly ? 1 : 0;
  for (auto _ : state) {
    if (!DisplayFileRaw(Str(kName))) state.SkipWithError("the display file was not found");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
}

void BM_DisplayFileRawMegabyteLocalOnly(benchmark::State& state) { DisplayRawMegabyte(state, true); }
void BM_DisplayFileRawMegabyteThroughUart(benchmark::State& state) { DisplayRawMegabyte(state, false); }
BENCHMARK(BM_DisplayFileRawMegabyteLocalOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DisplayFileRawMegabyteThroughUart)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_DoorWriteLnListLineCaptureOn);
BENCHMARK(BM_DoorWriteLnListLineCaptureOff);
BENCHMARK(BM_ExpandTextListLine);

}  // namespace
