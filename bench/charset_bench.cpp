// What finding out the caller's character set adds at connect: the time from
// the line's start to the door's first byte at the caller, for a scripted
// telnet client that answers at once (loopback: each exchange costs one
// round trip more on a real network).
#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "host/line_factory.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::string_literals;

struct Client {
  const char* options;
  // What the client sends once it has seen each text, in order.
  std::vector<std::pair<std::string, std::string>> script;
  std::string firstByte;  // the door's byte as the client gets it
};

const std::string kIac = "\xFF", kSb = "\xFF\xFA", kSe = "\xFF\xF0";
const std::string kOffers = "\xFF\xFD\x03"s;  // the last of the plain offers
const std::string kAgree = "\xFF\xFD\x00\xFF\xFD\x01"s;  // DO BINARY, DO ECHO
const std::string kRefuseAll = "\xFF\xFC\x18\xFF\xFC\x27\xFF\xFE\x2A"s;

const Client kClients[] = {
    {"", {{kOffers, kAgree}}, "\xDB"},
    {",utf8", {{kOffers, kAgree}}, "█"},
    // Accepts the character set request with UTF-8.
    {",auto",
     {{"\xFF\xFB\x2A", kAgree + "\xFF\xFC\x18\xFF\xFC\x27\xFF\xFD\x2A"s},
      {kSb + "\x2A\x01", kSb + "\x2A\x02UTF-8" + kSe}},
     "█"},
    // Says nothing of its character set and answers the probe.
    {",auto", {{"\xFF\xFB\x2A", kAgree + kRefuseAll}, {"\x1B[6n\xC3\xA9\x1B[6n", "\x1B[1;1R\x1B[1;2R"}}, "█"},
    // As the stock telnet client: a terminal type and an empty environment, then the probe.
    {",auto",
     {{"\xFF\xFB\x2A", kAgree + "\xFF\xFB\x18\xFF\xFB\x27\xFF\xFE\x2A"s},
      {kSb + "\x18\x01" + kSe, kSb + "\x18\x00XTERM-256COLOR"s + kSe},
      {kSb + "\x27\x01", kSb + "\x27\x00"s + kSe},
      {"\x1B[6n\xC3\xA9\x1B[6n", "\x1B[1;1R\x1B[1;2R"}},
     "█"},
    // Never answers: code page 437 after the probe's wait.
    {",raw,auto", {}, "\xDB"},
};

void BM_FirstByteAtTheCaller(benchmark::State& state) {
  const Client& c = kClients[state.range(0)];
  for (auto _ : state) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
      state.SkipWithError("socketpair");
      return;
    }
    const auto start = Clock::now();
    std::string error;
    auto line = host::OpenLineEnd("fd:" + std::to_string(sv[1]) + c.options, error);
    if (!line) {
      state.SkipWithError(error.c_str());
      return;
    }
    line->Transmit(0xDB);
    line->FlushOutput();
    std::string got;
    std::size_t next = 0, searchFrom = 0;
    while (got.find(c.firstByte, searchFrom) == std::string::npos) {
      pollfd p{sv[0], POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) break;
      char buf[4096];
      ssize_t n = read(sv[0], buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
      while (next < c.script.size() && got.find(c.script[next].first) != std::string::npos) {
        const std::string& answer = c.script[next].second;
        if (write(sv[0], answer.data(), answer.size()) < 0) break;
        searchFrom = got.find(c.script[next].first) + c.script[next].first.size();
        ++next;
      }
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    line.reset();
    close(sv[0]);
  }
  static const char* const kNames[] = {"telnet", "utf8", "auto/charset-option", "auto/probe",
                                       "auto/ttype-environ-probe", "auto/silent"};
  state.SetLabel(kNames[state.range(0)]);
}
BENCHMARK(BM_FirstByteAtTheCaller)->DenseRange(0, 5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
