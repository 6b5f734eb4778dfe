// Text and time helpers on the paths that call them often: SecondsBetween
// once per events line each minute (its count walks minute by minute, so a
// far end costs up to 1440 steps), StripColourCodes for every captured text,
// StrToInt and WordAt for every line of the conference and events files.
#include <benchmark/benchmark.h>

#include <string>

#include "kit/util/helpers.h"

namespace {

void BM_SecondsBetween(benchmark::State& state, const char* start, const char* end) {
  Str s(start), e(end);
  for (auto _ : state) benchmark::DoNotOptimize(SecondsBetween(s, e));
}
BENCHMARK_CAPTURE(BM_SecondsBetween, same_minute, "10:15:40", "10:15:59");
BENCHMARK_CAPTURE(BM_SecondsBetween, one_hour, "10:15:40", "11:15:59");
BENCHMARK_CAPTURE(BM_SecondsBetween, minute_before, "10:15:40", "10:14:59");  // 1439 steps
BENCHMARK_CAPTURE(BM_SecondsBetween, unreachable, "10:15:40", "25:00:59");    // 1440 steps, then given up

void BM_StripColourCodes(benchmark::State& state) {
  std::string text;
  while (text.size() < 250) text += "@X0Fword ";
  Str s(text);
  for (auto _ : state) benchmark::DoNotOptimize(StripColourCodes(s));
}
BENCHMARK(BM_StripColourCodes);

void BM_StrToInt(benchmark::State& state) {
  Str s(" 2147483647");
  for (auto _ : state) benchmark::DoNotOptimize(StrToInt(s));
}
BENCHMARK(BM_StrToInt);

void BM_WordAt(benchmark::State& state) {
  Str line("CONFERENCE     1   MAIN_BOARD           C:\\BBS\\MAIN");
  for (auto _ : state) benchmark::DoNotOptimize(WordAt(line, 4));
}
BENCHMARK(BM_WordAt);

}  // namespace
