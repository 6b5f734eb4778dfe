// The chats' cost per typed character (echo to both screens and the line,
// word wrap, and the replacement list tried on every character), and the
// screen save that the viewer and the row switch make.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kit/chat/chat.h"
#include "kit/chat/screen_save.h"
#include "kit/records/records.h"
#include "kit/session/startup.h"
#include "pc/console.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "tests/fixtures/bbs.h"
#include "tests/support/test_clock.h"
#include "tests/support/test_line.h"

namespace {

// A door on a temporary board, the caller on COM1 through the UART driver.
class ChatDoor {
 public:
  // Times line chat and split chat on a scripted caller, and the screen save with its restore on a
  // bare machine. The constructor writes the board's files, builds the machine over them and only
  // then runs DoorInit, on freshly reset globals. TypeIntoChat queues the whole text on the test
  // line and calls the chat, which runs until the idler's hook presses ESC. One door serves all
  // passes of a run, so its startup is not timed.
  explicit ChatDoor(int replacements) {
    NodeConfigRecord config = bbs_.Config();
    config.ComDriver = 2;
    config.ComPort = 1;
    config.ComSpeed = 38400;
    config.Lines25 = 1;
    config.SysopName = "Sam Sysop";
    UserSessionRecord caller = fixtures::Caller(1, "Carla Caller");
    caller.Language = 1;
    caller.TimeBase = "10:00:00";
    bbs_.WriteConfig(1, config);
    bbs_.WriteDropFile(1, caller);
    bbs_.WriteStrings(1, 1, fixtures::StringTable({{10, "@X0E"}, {11, "@X0B"}}));
    std::vector<std::string> list;
    // CallerText has no q or x, so no entry can match and the run shows the cost of the search
    // alone.
    for (int i = 0; i < replacements; ++i) list.push_back("QX" + std::to_string(i) + " never_typed");
    bbs_.WriteWordWrap(list);
    std::filesystem::create_directories(bbs_.HostPath(bbs_.layout.logDir));
    bbs_.WriteDisplay(bbs_.LanguageDir(1) + "\\SPLIT.ANS", "\x1b[2J");
    pc::MachineConfig mc = bbs_.MachineConfig({"1"});
    auto clock = std::make_shared<pc::TestClock>();
    clock->Set(pc::DateTime{1996, 3, 5, 2, 10, 0, 0, 0});
    mc.clock = clock;
    mc.com[0] = line_;
    machine_ = std::make_unique<pc::Machine>(std::move(mc));
    KitResetGlobals();
    DoorInit();
    // The sysop's ESC once every caller byte has been taken.
    dynamic_cast<pc::TestIdler&>(machine_->idler()).hook = [this] {
      // Without the KeyPressed test, repeated idle calls could queue several ESCs, and one left
      // over could end the next pass's chat early.
      if (line_->ReceivedWaiting() == 0 && !pc::crt::KeyPressed()) pc::PressKey(27);
    };
  }
  ~ChatDoor() {
    // The globals are reset while the machine still exists; the temporary board, declared first,
    // is destroyed last.
    KitResetGlobals();
    machine_.reset();
  }
  pc::TestLine& line() { return *line_; }

 private:
  fixtures::TempBbs bbs_;
  std::shared_ptr<pc::TestLine> line_ = std::make_shared<pc::TestLine>();
  std::unique_ptr<pc::Machine> machine_;
};

// Words of ordinary lengths, so that lines fill and wrap.
std::string CallerText(std::size_t bytes) {
  static const char* kWords[] = {"hello ", "sysop ", "how ", "are ", "you ", "today ", "downloads ", "fine "};
  std::string s;
  for (unsigned n = 0; s.size() < bytes; ++n) s += kWords[n % 8];
  // The eight words take 45 bytes, so 2000 bytes are 44 rounds and 20 bytes more, ending after
  // "are ".
  s.resize(bytes);
  return s;
}

void TypeIntoChat(benchmark::State& state, void (*chat)()) {
  ChatDoor door(static_cast<int>(state.range(0)));
  const std::string text = CallerText(2000);
  for (auto _ : state) {
    door.line().Type(text);
    chat();
    state.PauseTiming();
    // Drops the echo gathered in this pass, untimed, so that it does not pile up over the
    // iterations.
    door.line().ClearSent();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_LineChatCallerTyping(benchmark::State& state) {
  // LineChat takes an argument; a lambda without captures converts to the plain function pointer
  // that TypeIntoChat expects.
  TypeIntoChat(state, [] { LineChat(1); });
}
BENCHMARK(BM_LineChatCallerTyping)->Arg(0)->Arg(25)->Unit(benchmark::kMicrosecond);

void BM_SplitChatCallerTyping(benchmark::State& state) { TypeIntoChat(state, SplitChat); }
BENCHMARK(BM_SplitChatCallerTyping)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_SaveAndRestoreScreen(benchmark::State& state) {
  pc::MachineConfig mc;
  mc.adapterRows = 50;
  pc::Machine machine(mc);
  KitResetGlobals();
  const bool fifty = state.range(0) == 50;
  NodeConfig.Lines25 = fifty ? 0 : 1;
  NodeConfig.Lines50 = fifty ? 1 : 0;
  // The mode has to agree with the flags just set: the 8x8 font gives the 50 rows that Lines50
  // stands for.
  pc::crt::TextMode(pc::crt::kModeCo80 + (fifty ? pc::crt::kFont8x8 : 0));
  for (auto _ : state) {
    SaveScreen(ScreenSaveSlot);
    RestoreScreen(ScreenSaveSlot);
    benchmark::ClobberMemory();
  }
  KitResetGlobals();
}
BENCHMARK(BM_SaveAndRestoreScreen)->Arg(25)->Arg(50);

}  // namespace
