// DOS services: text reading by line and by character with the default and
// the kit's buffer, record reading, find-first, path mapping and the heap.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/path_map.h"

namespace {

struct BenchTree {
  std::string dir;
  std::unique_ptr<pc::Machine> machine;
  explicit BenchTree(int files = 0) {
    char tmpl[] = "/tmp/dos_bench-XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    dir = tmpl;
    std::filesystem::create_directories(dir + "/BBS/DATA");
    // A text file of 2000 lines of 60 bytes, as a conference table or a
    // display file would be.
    std::ofstream text(dir + "/BBS/DATA/TEXT.TXT", std::ios::binary);
    for (int i = 0; i < 2000; ++i) text << std::string(60, static_cast<char>('A' + i % 26)) << "\r\n";
    text.close();
    std::ofstream recs(dir + "/BBS/DATA/LASTCALL.DAT", std::ios::binary);
    recs << std::string(170 * 1000, 'r');
    recs.close();
    for (int i = 0; i < files; ++i) std::ofstream(dir + "/BBS/DATA/f" + std::to_string(i) + ".txt") << "x";
    pc::MachineConfig c;
    c.drives = {{'C', dir}};
    c.workDir = dir;
    machine = std::make_unique<pc::Machine>(std::move(c));
  }
  ~BenchTree() {
    machine.reset();
    std::filesystem::remove_all(dir);
  }
};

void BM_ReadLine(benchmark::State& state) {
  BenchTree tree;
  std::size_t buf = static_cast<std::size_t>(state.range(0));
  std::string line;
  for (auto _ : state) {
    pc::TextFile f;
    pc::SetTextBuf(f, buf);
    pc::Check(pc::ResetText(f, "C:\\bbs\\data\\text.txt"));
    while (!pc::Eof(f)) pc::Check(pc::ReadLine(f, line));
    pc::Check(pc::CloseText(f));
  }
  state.SetBytesProcessed(state.iterations() * 2000 * 62);
}
BENCHMARK(BM_ReadLine)->Arg(128)->Arg(4000);

void BM_ReadCharEoln(benchmark::State& state) {
  BenchTree tree;
  std::size_t buf = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    pc::TextFile f;
    pc::SetTextBuf(f, buf);
    pc::Check(pc::ResetText(f, "C:\\BBS\\DATA\\TEXT.TXT"));
    uint8_t ch;
    std::size_t n = 0;
    while (!pc::Eof(f)) {
      n += pc::Eoln(f);
      pc::Check(pc::ReadChar(f, ch));
    }
    benchmark::DoNotOptimize(n);
    pc::Check(pc::CloseText(f));
  }
  state.SetBytesProcessed(state.iterations() * 2000 * 62);
}
BENCHMARK(BM_ReadCharEoln)->Arg(128)->Arg(4000);

void BM_ReadRecords(benchmark::State& state) {
  BenchTree tree;
  std::vector<uint8_t> rec(170);
  for (auto _ : state) {
    pc::RecordFile f;
    pc::Check(pc::Reset(f, "C:\\BBS\\DATA\\LASTCALL.DAT", 170));
    int32_t n;
    pc::Check(pc::FileSize(f, n));
    // Backwards, as the last-callers list walks it.
    for (int32_t i = n - 1; i >= 0; --i) {
      pc::Check(pc::Seek(f, i));
      pc::Check(pc::ReadRecord(f, rec.data()));
    }
    pc::Check(pc::Close(f));
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ReadRecords);

// The same walk in runs of 32 records, each in one read, as the list reads.
void BM_ReadRecordRuns(benchmark::State& state) {
  BenchTree tree;
  std::vector<uint8_t> run(170 * 32);
  for (auto _ : state) {
    pc::RecordFile f;
    pc::Check(pc::Reset(f, "C:\\BBS\\DATA\\LASTCALL.DAT", 170));
    int32_t n;
    pc::Check(pc::FileSize(f, n));
    for (int32_t end = n; end > 0; end -= 32) {
      const int32_t first = end >= 32 ? end - 32 : 0;
      uint16_t got = 0;
      pc::Check(pc::Seek(f, first));
      pc::Check(pc::ReadRecords(f, run.data(), static_cast<uint16_t>(end - first), got));
      benchmark::DoNotOptimize(run.data());
    }
    pc::Check(pc::Close(f));
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ReadRecordRuns);

// An open and close of a file three directories down: the directories from
// the run's cache, the name tried as spelt (exact case) or found in its
// directory (another case).
void BM_ResetClose(benchmark::State& state) {
  BenchTree tree;
  const char* path = state.range(0) ? "C:\\bbs\\data\\lastcall.dat" : "C:\\BBS\\DATA\\LASTCALL.DAT";
  for (auto _ : state) {
    pc::RecordFile f;
    pc::Check(pc::Reset(f, path, 170));
    pc::Check(pc::Close(f));
  }
}
BENCHMARK(BM_ResetClose)->Arg(0)->Arg(1);  // exact case, folded case

void BM_WriteLine(benchmark::State& state) {
  BenchTree tree;
  std::string line(70, 'w');
  pc::TextFile f;
  pc::Check(pc::RewriteText(f, "C:\\BBS\\TAVCAP.1"));
  int64_t n = 0;
  for (auto _ : state) {
    pc::Check(pc::WriteLine(f, line));
    if (++n % 100000 == 0) pc::Check(pc::RewriteText(f, "C:\\BBS\\TAVCAP.1"));
  }
  pc::Check(pc::CloseText(f));
  state.SetBytesProcessed(n * 72);
}
BENCHMARK(BM_WriteLine);

// A display-file probe (FileFound) in a directory of n files.
void BM_FindFirst(benchmark::State& state) {
  BenchTree tree(static_cast<int>(state.range(0)));
  pc::SearchRec rec;
  for (auto _ : state) benchmark::DoNotOptimize(pc::FindFirst("C:\\BBS\\DATA\\LOGOFF.PCB", pc::kAttrArchive, rec));
}
BENCHMARK(BM_FindFirst)->Arg(10)->Arg(1000);

void BM_MapPath(benchmark::State& state) {
  BenchTree tree;
  std::string host;
  const char* path = state.range(0) ? "C:\\bbs\\data\\lastcall.dat" : "C:\\BBS\\DATA\\LASTCALL.DAT";
  for (auto _ : state) benchmark::DoNotOptimize(pc::MapPath(path, host));
}
BENCHMARK(BM_MapPath)->Arg(0)->Arg(1);  // exact case, folded case

// The same with the run's cache of directories (the last component is still
// looked up).
void BM_MapPathCached(benchmark::State& state) {
  BenchTree tree;
  std::string host;
  const char* path = state.range(0) ? "C:\\bbs\\data\\lastcall.dat" : "C:\\BBS\\DATA\\LASTCALL.DAT";
  for (auto _ : state) {
    pc::MapOptions o;
    o.cache = &pc::MachinePathCache();
    benchmark::DoNotOptimize(pc::MapPath(path, host, o));
  }
}
BENCHMARK(BM_MapPathCached)->Arg(0)->Arg(1);

void BM_HeapGetFree(benchmark::State& state) {
  pc::Machine m;
  int blocks = static_cast<int>(state.range(0));
  std::vector<void*> p(static_cast<std::size_t>(blocks));
  for (auto _ : state) {
    for (int i = 0; i < blocks; ++i) p[static_cast<std::size_t>(i)] = pc::GetMem(static_cast<std::size_t>(16 + i % 7 * 40));
    // Every other one first, so that the rest have to merge.
    for (int i = 0; i < blocks; i += 2) pc::FreeMem(p[static_cast<std::size_t>(i)], static_cast<std::size_t>(16 + i % 7 * 40));
    for (int i = 1; i < blocks; i += 2) pc::FreeMem(p[static_cast<std::size_t>(i)], static_cast<std::size_t>(16 + i % 7 * 40));
  }
  state.SetItemsProcessed(state.iterations() * blocks);
}
BENCHMARK(BM_HeapGetFree)->Arg(8)->Arg(512);

}  // namespace
