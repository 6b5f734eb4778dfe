// A caller flooding the door with random bytes (IAC, XOFF, XON, ESC,
// backspace and NUL among them; never CR, which would answer the prompt)
// while the door writes and while it waits at a page pause. The door's
// output must stay byte for byte what it is without the flood, the prompt
// must still take a real answer afterwards, the receive ring must never hold
// more than 8192 bytes and the door's memory must stay flat.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "host/cp437.h"
#include "host/idler.h"
#include "kit/comm/uart.h"
#include "kit/session/startup.h"
#include "log/viewer.h"
#include "pc/clock.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "tests/support/door.h"
#include "tests/support/terminal.h"
#include "tests/support/test_line.h"
#include "tests/support/wire_line.h"

namespace faults {
namespace {

using namespace support;

using Clock = std::chrono::steady_clock;

constexpr uint8_t kXon = 17, kXoff = 19, kCr = 13;

// Random flood bytes; CR becomes another byte. Both flow-control bytes and
// IAC are made more frequent than chance would, so every chunk has them.
class FloodSource {
 public:
  explicit FloodSource(std::mt19937_64 rng) : rng_(rng) {}
  void Fill(std::string& buf, std::size_t n) {
    buf.resize(n);
    for (std::size_t i = 0; i < n; i += 8) {
      uint64_t r = rng_();
      for (std::size_t j = 0; j < 8 && i + j < n; ++j) {
        auto b = static_cast<uint8_t>(r >> (8 * j));
        if (b == kCr) b = static_cast<uint8_t>(i % 3 == 0 ? kXoff : i % 3 == 1 ? kXon : 255);
        buf[i + j] = static_cast<char>(b);
      }
    }
  }

 private:
  std::mt19937_64 rng_;
};

// What a caller sends after the flood to be understood again: the end of a
// telnet subnegotiation the flood may have begun, bytes that finish an
// escape sequence, backspaces over whatever the flood left in the answer.
std::string AfterFlood(bool telnet) {
  std::string s;
  if (telnet) s += "\xFF\xF0";
  return s + "xxx\b\b\b\b";
}

// The flood of one caller (MORVANTE_FAULT_FLOOD_MB, 100 MB; 4 MB under the
// sanitizers, where the door reads a few times slower). The stdio caller at a
// prompt sends all of it: many times the growth the memory check allows, so
// that a door which kept even a small part of what it got fails. The telnet
// caller in the sysop's pane and the in-process one send 3/8 of it, each
// writing door half of it at most.
long FloodBytes() {
  return EnvNumber("MORVANTE_FAULT_FLOOD_MB", Scaled(100L, 4L)) * 1024 * 1024;
}
std::size_t PartFlood() { return static_cast<std::size_t>(FloodBytes()) / 8 * 3; }

// --- In-process: the kit's UART driver on the virtual PC ---

// The door on a PC of its own on another thread, a test line on COM1, the
// host's clock and idler (so waits take real time, as in the program).
class InProcessDoor {
 public:
  InProcessDoor(Board& board, std::vector<std::string> params) {
    board.Write();
    KitResetGlobals();
    ViewerResetGlobals();
    pc::MachineConfig mc = board.bbs.MachineConfig(std::move(params));
    mc.clock = std::make_shared<pc::HostClock>();
    auto idler = std::make_shared<host::HostIdler>();
    mc.idler = idler;
    line = std::make_shared<support::WireLine>(4096);
    line->AttachIdler(idler);
    mc.com[0] = line;
    machine = std::make_unique<pc::Machine>(std::move(mc));
  }
  ~InProcessDoor() {
    // A door left waiting by a failed check is asked to end, as SIGTERM would.
    if (thread.joinable()) {
      if (!done) host::PostSignal(host::HostSignal::kTerminate);
      thread.join();
    }
    pc::ClearTerminationRequest();
    machine.reset();
    KitResetGlobals();
    ViewerResetGlobals();
  }
  void Start() {
    thread = std::thread([this] {
      try {
        MorvanteMain();
        code = 0;
      } catch (const pc::ProgramEnd& end) {
        code = end.code;
      }
      done = true;
    });
  }
  bool WaitSent(const std::string& text, std::size_t from, milliseconds limit) {
    return Eventually([&] { return line->Sent().find(text, from) != std::string::npos; }, limit);
  }
  // Types all of it, waiting while the line's queue is full.
  void TypeFully(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      std::size_t n = line->Type(bytes.substr(done));
      done += n;
      if (n == 0) std::this_thread::sleep_for(milliseconds(1));
    }
  }
  // Answers every page pause from `from` on with Enter, then the final
  // prompt; false when one of them does not come.
  bool AnswerToTheEnd(std::size_t from) {
    for (;;) {
      std::string sent;
      if (!Eventually([&] {
            sent = line->Sent();
            return sent.find(kMorePrompt, from) != std::string::npos || sent.find(kEnterPrompt, from) != std::string::npos;
          }, seconds(60)))
        return false;
      std::size_t more = sent.find(kMorePrompt, from);
      TypeFully("\r");
      if (more == std::string::npos) return Eventually([&] { return done.load(); }, seconds(30));
      from = more + kMorePrompt.size();
    }
  }

  std::shared_ptr<support::WireLine> line;
  std::unique_ptr<pc::Machine> machine;
  std::thread thread;
  std::atomic<bool> done{false};
  std::atomic<int> code{-1};
};

// Types bytes as fast as the line takes them, noting the ring's count after
// every delivery (the door's idle wait hands them to its handler).
std::size_t TypeAll(support::WireLine& line, const std::string& bytes, uint16_t& maxCount) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    std::size_t n = line.Type(bytes.substr(done, std::min<std::size_t>(4096, bytes.size() - done)));
    maxCount = std::max(maxCount, UartRxCount.load());
    done += n;
    if (n == 0) std::this_thread::yield();
  }
  return done;
}

TEST(FloodInProcess, RingNeverPassesItsSizeAndThePromptStillAnswers) {
  const uint64_t seed = Seed();
  BoardShape shape;
  shape.calls = 30;
  shape.screenLength = 8;
  const std::vector<std::string> params{"1", "30"};

  // Without a flood: every pause answered with Enter.
  std::string reference;
  {
    Board board(shape);
    InProcessDoor door(board, params);
    door.Start();
    ASSERT_TRUE(door.AnswerToTheEnd(0));
    ASSERT_EQ(door.code.load(), 0);
    reference = door.line->Sent();
  }

  Board board(shape);
  InProcessDoor door(board, params);
  FloodSource source(Rng("flood-in-process"));
  const std::size_t total = PartFlood();
  std::string chunk;
  uint16_t maxWriting = 0, maxAtPrompt = 0;

  // While it writes: the line holds CTS off, so the door waits with its
  // first byte while the flood fills the ring; then the line lets it go on.
  door.line->SetCts(false);
  door.Start();
  ASSERT_TRUE(Eventually([&] { return UartIsOpen; }, seconds(20)));
  std::size_t flooded = 0;
  while (flooded < total / 2) {
    source.Fill(chunk, 1 << 16);
    flooded += TypeAll(*door.line, chunk, maxWriting);
  }
  door.TypeFully("x");  // the last byte is not XOFF: the transmitter goes on
  door.line->SetCts(true);

  // At the page pause: the ring's bytes are typed answers now.
  ASSERT_TRUE(door.WaitSent(kMorePrompt, 0, seconds(60))) << "seed " << seed;
  const std::size_t promptEnd = door.line->Sent().find(kMorePrompt) + kMorePrompt.size();
  while (flooded < total) {
    source.Fill(chunk, 1 << 16);
    flooded += TypeAll(*door.line, chunk, maxAtPrompt);
  }
  // Nor here: a flood that ends in XOFF holds the answer's echo for a minute,
  // as the caller asked, and the ring with it.
  door.TypeFully("x");
  // The prompt takes what the ring still holds first (a byte that comes
  // while the ring is full is dropped, so the answer waits for room); then
  // Enter answers it, and the pauses after it as well.
  // This thread is the wire: what it queued while the door's interrupts were
  // off waits for this thread to hand it in (an interrupt handler that
  // makes room does not pull the next byte itself), so it goes on handing in.
  ASSERT_TRUE(Eventually(
      [&] {
        door.line->Type(std::string());
        return UartRxCount.load() == 0 && door.line->Waiting() == 0;
      },
      seconds(60)));
  door.TypeFully(AfterFlood(false) + "\r");
  ASSERT_TRUE(door.AnswerToTheEnd(promptEnd))
      << "seed " << seed << "; sent after the prompt: "
      << ::testing::PrintToString(door.line->Sent().substr(promptEnd, 400)) << " ... "
      << ::testing::PrintToString(door.line->Sent().substr(door.line->Sent().size() > 200 ? door.line->Sent().size() - 200 : 0))
      << " waiting " << door.line->Waiting() << " ring " << UartRxCount.load();
  door.thread.join();
  EXPECT_EQ(door.code.load(), 0);

  std::printf("[ faults ] in-process flood: %zu bytes; ring at most %u while writing, %u at the prompt\n", flooded,
              maxWriting, maxAtPrompt);
  EXPECT_LE(maxWriting, kUartRingMax);
  EXPECT_LE(maxAtPrompt, kUartRingMax);
  EXPECT_EQ(maxWriting, kUartRingMax) << "the flood filled the ring while the door could not read";

  // Output before the prompt, and after the answer, as without the flood.
  const std::string sent = door.line->Sent();
  const std::size_t refPrompt = reference.find(kMorePrompt) + kMorePrompt.size();
  EXPECT_EQ(sent.substr(0, promptEnd), reference.substr(0, refPrompt));
  const std::size_t erase = sent.find(kEraseBack, promptEnd);
  const std::size_t refErase = reference.find(kEraseBack, refPrompt);
  ASSERT_NE(erase, std::string::npos);
  EXPECT_EQ(sent.substr(erase), reference.substr(refErase)) << "seed " << seed;
}

// --- The door as a process ---

struct FloodFigures {
  std::size_t whileWriting = 0, atPrompt = 0;
  double floodSeconds = 0;
  bool listDoneInFlood = false;
  ProcStatus before, after;
};

// Sends the flood while reading what the door sends. `readPace` bytes at
// most per 10 ms (0: as fast as it comes). Ends when `enough` says so.
void Pump(CallerEnd& c, FloodSource& source, std::size_t readPace, const std::function<bool(std::size_t)>& enough,
          std::size_t& sent) {
  std::string chunk;
  std::size_t at = 0;
  auto lastRead = Clock::now();
  while (!enough(sent)) {
    if (at == chunk.size()) {
      source.Fill(chunk, 1 << 16);
      at = 0;
    }
    std::size_t n = c.SendSome(chunk.data() + at, chunk.size() - at);
    at += n;
    sent += n;
    bool mayRead = readPace == 0 || Clock::now() - lastRead >= milliseconds(10);
    if (mayRead) {
      c.ReadSome(readPace == 0 ? 65536 : readPace, milliseconds(0));
      lastRead = Clock::now();
    }
    if (c.Closed()) return;
    if (n == 0) {
      pollfd p[2] = {{c.WriteFd(), POLLOUT, 0}, {c.ReadFd(), static_cast<short>(mayRead ? POLLIN : 0), 0}};
      poll(p, 2, 10);
    }
  }
  // The last flood byte must not leave the transmitter held by XOFF.
  c.SendRaw("x");
}

// Sends `bytes` of flood as fast as the line takes them while another
// thread reads whatever the door sends back (its echo), so that neither
// side waits for the other.
void FloodFast(CallerEnd& c, FloodSource& source, std::size_t bytes, std::size_t& sent) {
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop && !c.Closed()) c.ReadSome(65536, milliseconds(20));
  });
  std::string chunk;
  std::size_t at = 0;
  while (sent < bytes && !c.Closed()) {
    if (at == chunk.size()) {
      source.Fill(chunk, 1 << 16);
      at = 0;
    }
    std::size_t n = c.SendSome(chunk.data() + at, std::min(chunk.size() - at, bytes - sent));
    at += n;
    sent += n;
    if (n == 0) {
      pollfd p{c.WriteFd(), POLLOUT, 0};
      poll(&p, 1, 50);
    }
  }
  stop = true;
  reader.join();
  // The last flood byte must not leave the transmitter held by XOFF.
  c.SendRaw("x");
}

// The door writing a 600-line list while flooded: every byte arrives as
// without the flood.
std::string FloodWhileWriting(LineKind line, const std::string& reference, FloodFigures& f) {
  BoardShape shape;
  shape.calls = 600;
  shape.screenLength = 0;
  Board board(shape);
  board.Write();
  Launch l = LaunchOn(board, line, {"1", "600", "N"});
  l.doorBuffer = 4096;
  Door door(l);
  if (!door.Connect()) return "no connection: " + door.Errors();
  CallerEnd& c = door.caller();
  FloodSource source(Rng(std::string("flood-writing-") + LineName(line)));
  // A slow reader, so the door spends a while writing, flooded meanwhile.
  // The flood stops at its size or when the list is through.
  const std::size_t most = static_cast<std::size_t>(FloodBytes()) / 2;
  const auto start = Clock::now();
  Pump(c, source, 512,
       [&](std::size_t sent) { return sent >= most || c.Data().size() >= reference.size() || c.Closed(); },
       f.whileWriting);
  f.floodSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  f.listDoneInFlood = c.Data().size() >= reference.size();
  c.WaitClosed(seconds(60));
  int code = door.Wait(seconds(60));
  std::string problems;
  if (code != 0) problems += "exit code " + std::to_string(code) + " " + door.Errors() + "; ";
  if (c.Data() != reference) problems += "the list differs from the one written without the flood; ";
  if (!door.GroupGone()) problems += "a process of the door's group is left; ";
  return problems;
}

TEST(FloodProcess, WhileTheDoorWritesTheListArrivesUnchanged) {
  const uint64_t seed = Seed();
  BoardShape shape;
  shape.calls = 600;
  shape.screenLength = 0;
  for (LineKind line : {LineKind::kStdioSocket, LineKind::kFdSocket}) {
    SCOPED_TRACE(LineName(line));
    // The reference: the same list, no flood, no final pause.
    Board board(shape);
    board.Write();
    Launch l = LaunchOn(board, line, {"1", "600", "N"});
    Door ref(l);
    ASSERT_TRUE(ref.Connect());
    ASSERT_TRUE(ref.caller().WaitClosed(seconds(60)));
    ASSERT_EQ(ref.Wait(seconds(60)), 0);
    FloodFigures f;
    EXPECT_EQ(FloodWhileWriting(line, ref.caller().Data(), f), "") << "seed " << seed;
    std::printf("[ faults ] %s: %zu flood bytes in %.1f s while the door wrote its %zu-byte list (%s)\n",
                LineName(line), f.whileWriting, f.floodSeconds, ref.caller().Data().size(),
                f.listDoneInFlood ? "all of it under the flood" : "the rest after the flood");
    // Twice what the line's buffers towards the door hold (the ring's 8192,
    // the line's 4096 and two small socket buffers): the door took flood
    // bytes while it wrote.
    EXPECT_GT(f.whileWriting, 64u * 1024) << "the flood went on while the door wrote";
  }
}

// The flood at a page pause on a pages board: afterwards Enter still answers
// it and the rest (with its own pauses) comes as without the flood; Enter at
// the final prompt ends the door normally.
struct PromptFlood {
  std::string problems;
  FloodFigures f;
};

PromptFlood FloodAtPrompt(CallerEnd& c, bool telnet, pid_t pid, const std::string& reference, std::size_t bytes,
                          const std::string& part, const std::function<void()>& afterFlood = {},
                          const std::function<void()>& atFinalPrompt = {}) {
  PromptFlood r;
  auto note = [&](const std::string& s) { r.problems += (r.problems.empty() ? "" : "; ") + s; };
  if (!c.ReadUntil(kMorePrompt, seconds(30))) {
    note("no page pause");
    return r;
  }
  const std::size_t promptEnd = c.Data().size();
  r.f.before = StatusOf(pid);
  FloodSource source(Rng(part));
  // The flood's own option commands are answered by the door; the caller
  // takes those answers as answers.
  if (telnet) c.AnswerOptions(false);
  FloodFast(c, source, bytes, r.f.atPrompt);
  // The line's buffers may still hold megabytes of it (a loopback socket's
  // grow large): the answer goes once the door has read them all, and what
  // the flood made it echo is drained.
  if (!c.WaitTaken(seconds(300))) {
    note("the door did not read the flood to its end (" + std::to_string(c.Unread()) + " bytes left)");
    return r;
  }
  while (c.ReadSome(65536, milliseconds(300)) > 0) {
  }
  c.AnswerOptions(true);
  r.f.after = StatusOf(pid);
  if (afterFlood) afterFlood();
  c.SendRaw(AfterFlood(telnet));
  // The answer after the flood, then the pauses still to come.
  const std::size_t answeredAt = c.Data().size();
  c.Send("\r");
  if (!ReadAnsweringPauses(c, std::string::npos, seconds(60), answeredAt) ||
      c.Data().find(kEnterPrompt, promptEnd) == std::string::npos) {
    note("the answer after the flood was not taken (no final prompt)");
    return r;
  }
  const std::string& d = c.Data();
  const std::size_t refPrompt = reference.find(kMorePrompt) + kMorePrompt.size();
  if (d.compare(0, promptEnd, reference, 0, refPrompt) != 0) note("the output before the prompt differs");
  // The erase that follows the answer is the last one before the rest.
  const std::size_t refErase = reference.find(kEraseBack, refPrompt);
  const std::string refRest = reference.substr(refErase);
  if (d.size() < refRest.size() || d.compare(d.size() - refRest.size(), refRest.size(), refRest) != 0)
    note("after the answer the rest differs from the run without the flood");
  if (atFinalPrompt) atFinalPrompt();
  c.Send("\r");
  if (!c.WaitClosed(seconds(30))) note("the door did not close the line at its end");
  return r;
}

const BoardShape kPromptBoard = [] {
  BoardShape s;
  s.calls = 30;
  s.screenLength = 8;
  return s;
}();

// The reference for the prompt flood: every pause answered with Enter.
std::string PromptReference(LineKind line) {
  std::string error;
  Reference ref = RunReference(kPromptBoard, {"1", "30"}, line, error);
  return error.empty() ? ref.data : "";
}

void ReportMemory(const char* what, const FloodFigures& f) {
  std::printf("[ faults ] %s: %zu flood bytes at the prompt; VmRSS %ld kB before, %ld kB after; VmHWM %ld kB "
              "before, %ld kB after; threads %ld and %ld\n",
              what, f.atPrompt, f.before.vmRssKb, f.after.vmRssKb, f.before.vmHwmKb, f.after.vmHwmKb,
              f.before.threads, f.after.threads);
}

void ExpectFlatMemory(const FloodFigures& f) {
  ASSERT_GT(f.before.vmRssKb, 0);
  ASSERT_GT(f.after.vmRssKb, 0);
  // Flat: of a flood of many megabytes nothing may pile up in the door.
  EXPECT_LT(f.after.vmHwmKb - f.before.vmHwmKb, 8 * 1024);
  EXPECT_LT(f.after.vmRssKb - f.before.vmRssKb, 8 * 1024);
  EXPECT_EQ(f.after.threads, f.before.threads);
}

TEST(FloodProcess, AtAPromptOnStdioTheAnswerStillWorksAndMemoryStaysFlat) {
  const uint64_t seed = Seed();
  const std::string reference = PromptReference(LineKind::kStdioSocket);
  ASSERT_FALSE(reference.empty());
  Board board(kPromptBoard);
  board.Write();
  Launch l = LaunchOn(board, LineKind::kStdioSocket, {"1", "30"});
  // Under AddressSanitizer freed blocks wait in its quarantine (256 MB) and
  // count as resident; a small one keeps the figure about the door.
  if (Sanitized()) l.env["ASAN_OPTIONS"] += std::string(l.env["ASAN_OPTIONS"].empty() ? "" : ":") + "quarantine_size_mb=1";
  Door door(l);
  ASSERT_TRUE(door.Connect());
  PromptFlood r = FloodAtPrompt(door.caller(), false, door.pid(), reference, static_cast<std::size_t>(FloodBytes()),
                                "flood-prompt-stdio");
  EXPECT_EQ(r.problems, "") << "seed " << seed;
  EXPECT_EQ(door.Wait(seconds(30)), 0) << door.Errors();
  EXPECT_TRUE(door.GroupGone());
  ReportMemory("stdio", r.f);
  ExpectFlatMemory(r.f);
}

// The same over telnet with the sysop's terminal in tmux: nothing of the
// flood reaches the terminal, which shows the local screen only and is given
// back as it was.
TEST(FloodProcess, AtAPromptOverTelnetTheSysopTerminalShowsOnlyTheLocalScreen) {
  const uint64_t seed = Seed();
  const std::string reference = PromptReference(LineKind::kTcp);
  ASSERT_FALSE(reference.empty());
  Board board(kPromptBoard);
  board.Write();
  PaneScript script;
  script.dir = board.bbs.root().string();
  script.env = board.Env(
      {{"DOOR_COM1", "tcp:127.0.0.1:0"}, {"DOOR_CONSOLE", "tty"}, {"DOOR_LOG", board.Path("host.log")}});
  script.workDir = board.WorkDir();
  script.args = {"1", "30"};
  if (Sanitized()) script.env["ASAN_OPTIONS"] += std::string(script.env["ASAN_OPTIONS"].empty() ? "" : ":") + "quarantine_size_mb=1";
  Tmux tmux(script.Write());
  pid_t pid = script.DoorPid(seconds(20));
  ASSERT_GT(pid, 0);
  const int port = LoggedPort(board.Path("host.log"), seconds(30));
  ASSERT_GT(port, 0) << ReadFile(board.Path("host.log"));
  auto caller = ConnectTelnet(port, seconds(30));
  ASSERT_TRUE(caller);
  ASSERT_TRUE(caller->ReadUntil(kMorePrompt, seconds(30)));
  ASSERT_TRUE(tmux.WaitFor("More?", seconds(20)));
  const std::string title = tmux.Format("#{pane_title}");
  std::vector<std::string> atFinalPrompt;
  std::string modesDuring;
  PromptFlood r = FloodAtPrompt(*caller, true, pid, reference, PartFlood(),
                                "flood-prompt-telnet", [&] { modesDuring = tmux.Format("#{alternate_on} #{pane_title}"); },
                                [&] {
                                  // The door waits: its screen is drawn.
                                  std::this_thread::sleep_for(milliseconds(300));
                                  atFinalPrompt = tmux.Screen();
                                });
  EXPECT_EQ(modesDuring, "1 " + title) << "the flood changed the terminal's screen or title";
  EXPECT_EQ(r.problems, "") << "seed " << seed;
  EXPECT_EQ(script.ExitCode(seconds(30)), 0);
  EXPECT_EQ(tmux.Format("#{pane_title}"), title) << "a flood byte set the terminal's title";
  auto dump = ScreenDump::Read(board.DumpPath());
  ASSERT_TRUE(dump);
  // While the door waited at its final prompt the terminal showed the local
  // screen and nothing else: the flood's echo on it (the answer's first
  // characters, a line feed or backspace among them, as the PC's console
  // writes them) and no sequence of the flood's own. The prompt's row is
  // erased at the end; every other row is as the final screen has it.
  ASSERT_EQ(atFinalPrompt.size(), 25u);
  for (std::size_t i = 0; i < 25; ++i) {
    if (dump->rows[i].find("Press Enter") != std::string::npos || atFinalPrompt[i].find("Press Enter") != std::string::npos)
      continue;
    std::string want = dump->rows[i];
    while (!want.empty() && (want.back() == ' ' || want.back() == '\0')) want.pop_back();
    std::string shown = atFinalPrompt[i];
    while (!shown.empty() && shown.back() == ' ') shown.pop_back();
    EXPECT_EQ(shown, host::Cp437ToUtf8(want)) << "row " << i + 1;
  }
  EXPECT_EQ(TerminalGivenBack(tmux, script, dump), "");
  ReportMemory("telnet with the console", r.f);
  ExpectFlatMemory(r.f);
}

}  // namespace
}  // namespace faults
