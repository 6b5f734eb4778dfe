// A caller on a slow serial line presses Ctrl-S: how many characters still
// reach the caller after it. The device is a pseudo-terminal set to the
// line's speed; the caller's side reads it as a port at that speed would
// take the bytes, into a kernel transmit queue of 4 KB (what a serial port's
// driver holds) that drains at the line's pace, and reads nothing more while
// that queue is full. The caller presses Ctrl-S a second after the text
// began. Counters:
//   after_ctrl_s  characters the caller gets after the press: everything the
//                 kit sent that had not left the line by then
//   pty_held      of those, what the pseudo-terminal held when the kit stopped
//                 (a real port has no such buffer beyond its 4 KB)
//   on_a_port     after_ctrl_s less pty_held
//   seconds_on_a_port  on_a_port at the line's speed
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "host/line_factory.h"
#include "kit/comm/uart.h"
#include "pc/io_bus.h"
#include "pc/machine.h"
#include "pc/uart_registers.h"
#include "tests/support/line_machine.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kKernelQueue = 4096;
constexpr auto kPressAfter = std::chrono::seconds(1);

speed_t SpeedCode(int bits) { return bits == 2400 ? B2400 : bits == 9600 ? B9600 : B38400; }

void BM_TtyCtrlS(benchmark::State& state) {
  const int bits = static_cast<int>(state.range(0));
  const auto byteTime = std::chrono::nanoseconds(10'000'000'000LL / bits);
  for (auto _ : state) {
    int master = -1, slave = -1;
    char name[128];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
      state.SkipWithError("no pseudo-terminal");
      return;
    }
    termios t{};
    tcgetattr(slave, &t);
    cfsetspeed(&t, SpeedCode(bits));
    tcsetattr(slave, TCSANOW, &t);
    close(slave);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    std::string error;
    auto line = host::OpenLineEnd(std::string("tty:") + name, error);
    if (!line) {
      state.SkipWithError(error.c_str());
      return;
    }
    support::LineMachine machine;
    machine.Open(line, 38400);

    // The emulated port: bytes taken from the pseudo-terminal leave the
    // line one character time after the other.
    const auto start = Clock::now();
    auto lineFreeAt = start;
    std::size_t taken = 0, sentByPress = 0, sent = 0;
    bool pressed = false;
    auto leftBy = [&](Clock::time_point at) {
      // Characters taken that have left the line by `at`.
      if (at >= lineFreeAt) return taken;
      const auto behind = static_cast<std::size_t>((lineFreeAt - at) / byteTime);
      return taken - std::min(taken, behind);
    };
    auto pump = [&] {
      const auto now = Clock::now();
      const std::size_t queued = taken - leftBy(now);
      if (queued < kKernelQueue) {
        char buf[kKernelQueue];
        const ssize_t n = read(master, buf, kKernelQueue - queued);
        if (n > 0) {
          lineFreeAt = std::max(lineFreeAt, now) + byteTime * n;
          taken += static_cast<std::size_t>(n);
        }
      }
      if (!pressed && now - start >= kPressAfter) {
        pressed = true;
        sentByPress = leftBy(start + kPressAfter);
        const char xoff = 0x13;
        (void)!write(master, &xoff, 1);
      }
    };
    auto mayGo = [] {
      return (pc::IoRead(static_cast<uint16_t>(UartBase + pc::uart::kLsr)) & pc::uart::kLsrThrEmpty) &&
             (pc::IoRead(static_cast<uint16_t>(UartBase + pc::uart::kMsr)) & pc::uart::kMsrCts);
    };
    // The kit sends text until the XOFF stops it; the waits for THRE and
    // CTS are its own.
    while (!UartTxPaused) {
      pump();
      if (!mayGo()) {
        pc::PcIdle(1);
        continue;
      }
      UartSendByte(static_cast<uint8_t>('a' + sent % 26));
      ++sent;
    }
    // What the pseudo-terminal held, read out at once.
    std::size_t ptyHeld = 0;
    char buf[65536];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) ptyHeld += static_cast<std::size_t>(n);
    const std::size_t after = sent - sentByPress;
    state.counters["after_ctrl_s"] = static_cast<double>(after);
    state.counters["pty_held"] = static_cast<double>(ptyHeld);
    state.counters["on_a_port"] = static_cast<double>(after - ptyHeld);
    state.counters["seconds_on_a_port"] = static_cast<double>(after - ptyHeld) * 10.0 / bits;
    UartTxPaused = false;
    machine.Close();
    line.reset();
    close(master);
  }
}
BENCHMARK(BM_TtyCtrlS)->Arg(2400)->Arg(38400)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
