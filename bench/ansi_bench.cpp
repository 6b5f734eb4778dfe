// The local ANSI emulator on a megabyte of door output: text lines in
// colours, cursor moves, line erases, tabs, and now and then a clear.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "bench/kit_screen.h"
#include "kit/console/ansi.h"

namespace {

// Times the emulator on two fixed streams, one dense with escape sequences and one of plain lines,
// each fed byte by byte and in pieces. Every benchmark builds a KitScreen first, which sets up the
// machine and the globals and stays alive through the loop. Nothing resets the screen between
// passes, so a pass starts where the last one left the cursor.
std::string MixedStream(std::size_t bytes) {
  static const char* kColours[] = {"\x1b[0;1;33;44m", "\x1b[0;36m", "\x1b[1;31m", "\x1b[0m", "\x1b[5;37;41m", "\x1b[7m"};
  static const char* kWords[] = {"Caller ", "Oslo ", "14400 ", "12:34 ", "CRUDL ", "\xC4\xC4\xC4 ", "downloads ", "\xFE "};
  std::string s;
  unsigned n = 0;
  while (s.size() < bytes) {
    ++n;
    s += kColours[n % 6];
    for (unsigned w = 0; w < 9; ++w) s += kWords[(n + w) % 8];
    if (n % 5 == 0) s += "\t|";
    if (n % 7 == 0) s += "\x1b[K";
    // Rows run from 3 to 22 and columns from 1 to 70, within the 25-row screen; n = 11 gives row
    // 14, column 12.
    if (n % 11 == 0) s += "\x1b[" + std::to_string(3 + n % 20) + ";" + std::to_string(1 + n % 70) + "H";
    if (n % 13 == 0) s += "\x1b[s\x1b[2A\x1b[5C*\x1b[u";
    if (n % 4099 == 0) s += "\x1b[2J";
    s += "\r\n";
  }
  s.resize(bytes);
  return s;
}

using benchscreen::KitScreen;

void Feed(benchmark::State& state, const std::string& stream) {
  for (auto _ : state) {
    // The cast keeps bytes above 127 positive where char is signed: 0xC4 goes in as 196.
    for (char c : stream) AnsiPutByte(static_cast<uint8_t>(c));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}

// In pieces of at most 255 bytes, as the output path hands its chunks over.
void FeedPieces(benchmark::State& state, const std::string& stream) {
  const std::string_view all(stream);
  for (auto _ : state) {
    // Pieces ignore sequence boundaries, so an escape may straddle two calls. A megabyte makes
    // 4112 full pieces and a last one that substr clips to 16 bytes.
    for (std::size_t at = 0; at < all.size(); at += 255) AnsiPutBytes(all.substr(at, 255));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}

void BM_AnsiPutBytes_MixedMegabyte(benchmark::State& state) {
  KitScreen screen(true);
  FeedPieces(state, MixedStream(1 << 20));
}
BENCHMARK(BM_AnsiPutBytes_MixedMegabyte)->Unit(benchmark::kMillisecond);

void BM_AnsiPutByte_MixedMegabyte(benchmark::State& state) {
  KitScreen screen(true);
  Feed(state, MixedStream(1 << 20));
}
BENCHMARK(BM_AnsiPutByte_MixedMegabyte)->Unit(benchmark::kMillisecond);

std::string PlainText() {
  std::string text;
  while (text.size() < (1u << 20)) text += "The quick brown fox jumps over the lazy dog, 0123456789.\r\n";
  text.resize(1 << 20);
  return text;
}

void BM_AnsiPutByte_PlainTextMegabyte(benchmark::State& state) {
  KitScreen screen(true);
  Feed(state, PlainText());
}
BENCHMARK(BM_AnsiPutByte_PlainTextMegabyte)->Unit(benchmark::kMillisecond);

void BM_AnsiPutBytes_PlainTextMegabyte(benchmark::State& state) {
  KitScreen screen(true);
  FeedPieces(state, PlainText());
}
BENCHMARK(BM_AnsiPutBytes_PlainTextMegabyte)->Unit(benchmark::kMillisecond);

}  // namespace
