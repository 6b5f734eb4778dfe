// The web caller's line: one key through the WebSocket, echoed by the door
// through the UART driver, back at the browser's end. Run it beside telnet's
// (BM_TelnetEchoRoundTrip): --benchmark_filter=EchoRoundTrip.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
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
#include "host/line_web.h"
#include "host/websocket_codec.h"
#include "kit/comm/uart.h"
#include "pc/clock.h"
#include "pc/machine.h"
#include "tests/support/line_machine.h"

namespace {

using Clock = std::chrono::steady_clock;

// Reads until `n` bytes are held or the time is up.
bool ReadN(int fd, std::string& into, std::size_t n, int ms) {
  char buf[4096];
  while (into.size() < n) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    const ssize_t got = read(fd, buf, sizeof buf);
    if (got <= 0) return false;
    into.append(buf, static_cast<std::size_t>(got));
  }
  return true;
}

// A door on COM1 whose caller is a browser's WebSocket over loopback, past
// the upgrade.
struct WebNode : support::LineMachine {
  std::shared_ptr<host::HostLine> line;
  int client = -1;

  bool Start() {
    int port = 0;
    std::string error;
    const int listener = host::ListenTcp("127.0.0.1", "0", port, error);
    if (listener < 0) return false;
    client = support::ConnectLoopback(port);
    if (client < 0) return false;
    const std::string upgrade =
        "GET /line HTTP/1.1\r\nHost: bench\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (write(client, upgrade.data(), upgrade.size()) != static_cast<ssize_t>(upgrade.size())) return false;
    line = host::ServeWeb(listener, error);
    if (!line) return false;
    std::string answer;
    while (answer.find("\r\n\r\n") == std::string::npos)
      if (!ReadN(client, answer, answer.size() + 1, 2000)) return false;
    Open(line, 38400);
    return true;
  }
  ~WebNode() {
    Close();
    line.reset();
    if (client >= 0) close(client);
  }
};

void BM_WebSocketEchoRoundTrip(benchmark::State& state) {
  WebNode node;
  if (!node.Start()) {
    state.SkipWithError("no loopback web node");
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
  const uint8_t mask[4] = {0x11, 0x22, 0x33, 0x44};
  std::vector<double> us;
  const int kSamples = 2000;
  for (auto _ : state) {
    us.clear();
    for (int i = 0; i < kSamples; ++i) {
      const char b = static_cast<char>('a' + i % 26);
      std::string frame;
      host::ws::AppendFrame(frame, host::ws::kBinary, &b, 1, mask);
      const auto t0 = Clock::now();
      if (write(node.client, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) break;
      // The echo: a binary frame of one byte.
      std::string got;
      if (!ReadN(node.client, got, 3, 2000) || got[2] != b) {
        state.SkipWithError("no echo");
        break;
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
BENCHMARK(BM_WebSocketEchoRoundTrip)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
