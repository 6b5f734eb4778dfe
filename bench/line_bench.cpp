// The serial line on the host: what a node costs while it waits for a key,
// and how long one echoed byte takes over loopback telnet.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/idler.h"
#include "host/line_factory.h"
#include "host/line_kinds.h"
#include "kit/comm/uart.h"
#include "pc/clock.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "tests/support/line_machine.h"
#include "tests/support/test_line.h"

namespace {

using Clock = std::chrono::steady_clock;

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A door on COM1 whose caller is a loopback telnet client: the client's end
// is returned, already past the negotiation.
struct Node : support::LineMachine {
  std::shared_ptr<host::HostLine> line;
  int client = -1;

  bool Start() {
    int port = 0;
    std::string error;
    int listener = host::ListenTcp("127.0.0.1", "0", port, error);
    if (listener < 0) return false;
    client = support::ConnectLoopback(port);
    if (client < 0) return false;
    line = host::ServeTcp(listener, true, true, error);
    if (!line) return false;
    // The client takes binary both ways, as a real one does.
    const unsigned char agree[] = {255, 253, 0, 255, 251, 0, 255, 253, 3};
    if (write(client, agree, sizeof agree) != static_cast<ssize_t>(sizeof agree)) return false;
    Open(line, 38400);
    // Drain the server's offers.
    char buf[64];
    pollfd p{client, POLLIN, 0};
    while (poll(&p, 1, 100) > 0 && read(client, buf, sizeof buf) > 0) {
    }
    return true;
  }
  ~Node() {
    Close();
    line.reset();
    if (client >= 0) close(client);
  }
};

// A node whose caller is connected but silent: the door sits in its key
// wait, calling PcIdle until the next minute as the kit's key wait does.
// Reports the share of one core the whole process uses and its wake-ups.
void BM_IdleLineCpu(benchmark::State& state) {
  Node node;
  if (!node.Start()) {
    state.SkipWithError("no loopback node");
    return;
  }
  double percent = 0;
  uint64_t passes = 0;
  for (auto _ : state) {
    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    while (Clock::now() - t0 < std::chrono::seconds(3)) {
      if (UartCharReady()) (void)UartReadChar();
      pc::PcIdle(pc::MsUntilNextMinute(pc::Now()));
      ++passes;
    }
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    percent = 100.0 * (CpuSeconds() - cpu0) / wall;
    state.SetIterationTime(wall);
  }
  state.counters["cpu_percent_of_core"] = percent;
  state.counters["idler_wakeups"] = static_cast<double>(node.idler->Idles());
  state.counters["idle_passes_per_s"] = benchmark::Counter(static_cast<double>(passes), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IdleLineCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// A megabyte of display through the kit's UART driver to a loopback telnet
// caller who reads it all, beside the reference: a plain socket writer
// sending the same megabyte over loopback to a plain reader.
constexpr std::size_t kDisplayBytes = 1 << 20;

std::size_t ReadAll(int fd, std::size_t want) {
  std::vector<char> buf(1 << 16);
  std::size_t got = 0;
  pollfd p{fd, POLLIN, 0};
  while (got < want && poll(&p, 1, 5000) > 0) {
    const ssize_t n = read(fd, buf.data(), buf.size());
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

void BM_DisplayToTelnetCaller(benchmark::State& state) {
  Node node;
  if (!node.Start()) {
    state.SkipWithError("no loopback node");
    return;
  }
  for (auto _ : state) {
    std::size_t got = 0;
    std::thread caller([&] { got = ReadAll(node.client, kDisplayBytes); });
    const auto t0 = Clock::now();
    for (std::size_t i = 0; i < kDisplayBytes; ++i) UartSendByte(static_cast<uint8_t>('A' + i % 26));
    pc::PcIdle();  // the door goes idle: what waits is flushed
    caller.join();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    if (got < kDisplayBytes) state.SkipWithError("the caller did not get it all");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDisplayBytes));
}
BENCHMARK(BM_DisplayToTelnetCaller)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_DisplayReferencePlainSocket(benchmark::State& state) {
  int port = 0;
  std::string error;
  int listener = host::ListenTcp("127.0.0.1", "0", port, error);
  int client = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listener < 0 || connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    state.SkipWithError("no loopback");
    return;
  }
  int server = accept(listener, nullptr, nullptr);
  const std::string block(4096, 'A');
  for (auto _ : state) {
    std::size_t got = 0;
    std::thread reader([&] { got = ReadAll(client, kDisplayBytes); });
    const auto t0 = Clock::now();
    for (std::size_t sent = 0; sent < kDisplayBytes;) {
      const ssize_t n = write(server, block.data(), block.size());
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    reader.join();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    if (got < kDisplayBytes) state.SkipWithError("the reader did not get it all");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDisplayBytes));
  close(server);
  close(client);
  close(listener);
}
BENCHMARK(BM_DisplayReferencePlainSocket)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// One byte from the caller, echoed by the door through the UART driver, back
// at the caller: the door's thread polls and idles as the kit's key wait does.
void BM_TelnetEchoRoundTrip(benchmark::State& state) {
  Node node;
  if (!node.Start()) {
    state.SkipWithError("no loopback node");
    return;
  }
  std::atomic<bool> stop{false};
  std::thread door([&] {
    while (!stop) {
      if (UartCharReady())
        UartSendByte(UartReadChar());
      else
        pc::PcIdle(pc::kIdleForever);  // the caller's byte wakes it
    }
  });
  std::vector<double> us;
  const int kSamples = 2000;
  for (auto _ : state) {
    us.clear();
    for (int i = 0; i < kSamples; ++i) {
      const char b = static_cast<char>('a' + i % 26);
      const auto t0 = Clock::now();
      if (write(node.client, &b, 1) != 1) break;
      char got = 0;
      pollfd p{node.client, POLLIN, 0};
      while (poll(&p, 1, 2000) > 0) {
        if (read(node.client, &got, 1) == 1 && got == b) break;
      }
      const auto t1 = Clock::now();
      us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
      state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
  }
  stop = true;
  host::HostIdler::WakeFromSignal();  // the door's idle wait watches it
  door.join();
  std::sort(us.begin(), us.end());
  if (!us.empty()) {
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[us.size() * 99 / 100];
    state.counters["max_us"] = us.back();
  }
}
BENCHMARK(BM_TelnetEchoRoundTrip)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// The kit's per-byte path on the model: one UartSendByte to a test line.
void BM_UartSendByte(benchmark::State& state) {
  UartReset();
  auto line = std::make_shared<pc::TestLine>();
  pc::MachineConfig c;
  c.com[0] = line;
  pc::Machine m(std::move(c));
  UartOpen(1, 38400, 0, 0, 0, 8, 'N', 1);
  std::size_t n = 0;
  for (auto _ : state) {
    UartSendByte('x');
    if (++n % 100000 == 0) line->ClearSent();
  }
  UartClose();
  UartReset();
}
BENCHMARK(BM_UartSendByte);

// What a carrier test costs when there is none: 1000 reads of MSR.
void BM_UartCarrierWithoutCarrier(benchmark::State& state) {
  UartReset();
  auto line = std::make_shared<pc::TestLine>();
  line->SetCarrier(false);
  pc::MachineConfig c;
  c.com[0] = line;
  pc::Machine m(std::move(c));
  UartOpen(1, 38400, 0, 0, 0, 8, 'N', 1);
  for (auto _ : state) benchmark::DoNotOptimize(UartCarrier());
  UartClose();
  UartReset();
}
BENCHMARK(BM_UartCarrierWithoutCarrier)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// Received bytes through the model: line queue, holding register, the
// kit's interrupt handler, the ring, and UartReadChar, all on one thread.
void BM_ReceiveThroughput(benchmark::State& state) {
  UartReset();
  auto line = std::make_shared<pc::TestLine>(4096);
  pc::MachineConfig c;
  c.com[0] = line;
  pc::Machine m(std::move(c));
  UartOpen(1, 115200, 0, 0, 0, 8, 'N', 1);
  std::vector<uint8_t> chunk(4096, 'r');
  for (auto _ : state) {
    line->Type(chunk);
    while (UartCharReady()) benchmark::DoNotOptimize(UartReadChar());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(chunk.size()));
  UartClose();
  UartReset();
}
BENCHMARK(BM_ReceiveThroughput)->Unit(benchmark::kMicrosecond);

}  // namespace
