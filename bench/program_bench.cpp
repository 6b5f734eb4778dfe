// The last-callers program in the process: the whole run of a 10-entry list
// (start-up, header, list, statistics, legend, exit) from a LASTCALL.DAT of
// 100 records and of 1,000,000. The list seeks to each record it reads, so
// both should take the same time.
#include <benchmark/benchmark.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "kit/session/startup.h"
#include "log/viewer.h"
#include "pc/dos.h"
#include "pc/line.h"
#include "pc/machine.h"
#include "tests/fixtures/bbs.h"
#include "tests/support/in_process.h"

namespace {

// One board per file size, written once: an ANSI caller on COM1, two nodes'
// statistics, and the last-callers file with every 7th call hidden.
class Board {
 public:
  explicit Board(int64_t records) {
    NodeConfigRecord cfg = bbs_.Config();
    support::UseUart(cfg);
    cfg.Lines25 = 1;
    bbs_.WriteConfig(1, cfg);
    bbs_.WriteDropFile(1, fixtures::Caller(1));
    BoardStats s{};
    s.CallsToday = 12;
    s.RecordCalls = 40;
    bbs_.WriteStats(1, s);
    bbs_.WriteStats(2, s);
    std::ofstream out(bbs_.HostPath(bbs_.layout.dataDir + "\\LASTCALL.DAT"), std::ios::binary);
    std::string chunk;
    for (int i = 0; i < 7; ++i) {
      LastCallRecord r = fixtures::Call("Caller " + std::to_string(i), "Somewhere", "12:00:00", "28800", 1 + i);
      r.Hidden = i == 3;
      r.ReadMessages = 1;
      r.DownloadBytes = 204800;
      r.OnlineSeconds = 1260;
      chunk += fixtures::Bytes(r);
    }
    std::string block;
    while (block.size() < (1u << 20)) block += chunk;
    int64_t bytes = records * static_cast<int64_t>(sizeof(LastCallRecord));
    for (int64_t done = 0; done < bytes;) {
      int64_t n = std::min<int64_t>(bytes - done, static_cast<int64_t>(block.size() / chunk.size() * chunk.size()));
      out.write(block.data(), n);
      done += n;
    }
  }
  fixtures::TempBbs bbs_;
};

Board& BoardOf(int64_t records) {
  static std::map<int64_t, std::unique_ptr<Board>> boards;
  auto& b = boards[records];
  if (!b) b = std::make_unique<Board>(records);
  return *b;
}

void BM_TenEntryList(benchmark::State& state) {
  Board& board = BoardOf(state.range(0));
  std::size_t sent = 0;
  for (auto _ : state) {
    auto line = std::make_shared<support::CountingLine>();
    pc::MachineConfig mc = board.bbs_.MachineConfig({"1", "10", "N"});
    mc.com[0] = line;
    auto machine = std::make_unique<pc::Machine>(std::move(mc));
    KitResetGlobals();
    ViewerResetGlobals();
    MorvanteMain();
    sent = line->sent;
    machine.reset();
  }
  KitResetGlobals();
  state.counters["caller_bytes"] = static_cast<double>(sent);
}
BENCHMARK(BM_TenEntryList)->Arg(100)->Arg(1000000)->Unit(benchmark::kMicrosecond);

}  // namespace
