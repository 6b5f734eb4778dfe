// The local screen's side of the output path, without the port: text lines
// through the console as a raw display file writes them, and list lines
// through the text scanner and the ANSI emulator, each line scrolling.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/kit_screen.h"
#include "kit/output/output.h"
#include "kit/records/records.h"
#include "pc/console.h"
#include "pc/machine.h"

namespace {

// 78 printable characters, as the whole-process display figure's file has them.
std::string TextLine() {
  std::string line;
  for (int i = 0; i < 78; ++i) line += static_cast<char>(32 + (i * 7) % 95);
  return line;
}

const Str kListLine(
    "@X0B 28800 @X0E  3 @X0FJONATHAN SMITH           @X07Bergen, Norway     @X0A14:05 "
    "@X0C--R-D- @X0B  42 @X0E   120k @X0D  3400k");

// A local-only session on a 25-line screen with the status line shown.
class LocalDoor : public benchscreen::KitScreen {
 public:
  LocalDoor() : KitScreen(true) {
    UserSession.LocalOnly = 1;
    UserSession.TerminalType = "ANS";
  }
};

void BM_CrtWriteLn_WholeScreen(benchmark::State& state) {
  pc::Machine machine;
  const std::string line = TextLine();
  for (auto _ : state) pc::crt::WriteLn(line);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (line.size() + 2)));
}
BENCHMARK(BM_CrtWriteLn_WholeScreen);

void BM_CrtWriteLn_BelowStatusLine(benchmark::State& state) {
  pc::Machine machine;
  pc::crt::Window(1, 3, 80, 25);
  const std::string line = TextLine();
  for (auto _ : state) pc::crt::WriteLn(line);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (line.size() + 2)));
}
BENCHMARK(BM_CrtWriteLn_BelowStatusLine);

void BM_DoorWriteRawLn_LocalOnly(benchmark::State& state) {
  LocalDoor door;
  const Str line(TextLine());
  for (auto _ : state) DoorWriteRawLn(line);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (line.Length() + 2)));
}
BENCHMARK(BM_DoorWriteRawLn_LocalOnly);

void BM_DoorWriteLn_ListLineLocalOnly(benchmark::State& state) {
  LocalDoor door;
  for (auto _ : state) {
    door.Session().PagePause = 0;
    DoorWriteLn(kListLine);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DoorWriteLn_ListLineLocalOnly);

}  // namespace
