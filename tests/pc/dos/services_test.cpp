// Clock, delay, speaker, environment, command line, open mode and program end.
#include <chrono>
#include <stdexcept>
#include <thread>

#include "pc/dos.h"
#include "pc/memory.h"
#include "tests/pc/dos/dos_support.h"
#include "tests/support/test_clock.h"

namespace {

using dostest::DosTest;

// The casts are needed because the fields are narrower than int. No range check is made, so
// callers must pass valid parts.
pc::DateTime At(int y, int mo, int d, int h, int mi, int s, int hs = 0) {
  pc::DateTime t;
  t.year = static_cast<uint16_t>(y);
  t.month = static_cast<uint8_t>(mo);
  t.day = static_cast<uint8_t>(d);
  t.hour = static_cast<uint8_t>(h);
  t.minute = static_cast<uint8_t>(mi);
  t.second = static_cast<uint8_t>(s);
  t.hundredths = static_cast<uint8_t>(hs);
  return t;
}

struct DelayCase {
  const char* what;
  pc::DateTime start;
  uint32_t ms;
  pc::DateTime end;
  int dayOfWeek;  // 0 Sunday
};
void PrintTo(const DelayCase& c, std::ostream* os) { *os << c.what; }

// DosTest is already a GoogleTest fixture, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class DelayAcrossTest : public DosTest, public ::testing::WithParamInterface<DelayCase> {};

TEST_P(DelayAcrossTest, TheTestClockMovesOn) {
  const DelayCase& c = GetParam();
  clock().Set(c.start);
  pc::Delay(c.ms);
  uint16_t y, mo, d, dow, h, mi, s, hs;
  pc::GetDate(y, mo, d, dow);
  pc::GetTime(h, mi, s, hs);
  EXPECT_EQ(y, c.end.year);
  EXPECT_EQ(mo, c.end.month);
  EXPECT_EQ(d, c.end.day);
  EXPECT_EQ(dow, c.dayOfWeek);
  EXPECT_EQ(h, c.end.hour);
  EXPECT_EQ(mi, c.end.minute);
  EXPECT_EQ(s, c.end.second);
  EXPECT_EQ(hs, c.end.hundredths);
}

// Across midnight, 23:59:59.50 plus 600 ms is 0:00:00.10 on the next day, hence 10 hundredths and
// Sunday. 1900 divides by 100 but not by 400, so February ends on the 28th. Three days are
// 259,200,000 ms, well within 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Table, DelayAcrossTest,
    ::testing::Values(
        DelayCase{"within a second", At(1996, 1, 1, 0, 0, 0), 250, At(1996, 1, 1, 0, 0, 0, 25), 1},
        DelayCase{"across midnight", At(1996, 12, 21, 23, 59, 59, 50), 600, At(1996, 12, 22, 0, 0, 0, 10), 0},
        DelayCase{"into the year 2000", At(1999, 12, 31, 23, 59, 59), 1000, At(2000, 1, 1, 0, 0, 0), 6},
        DelayCase{"2000 is a leap year", At(2000, 2, 28, 23, 59, 59), 1000, At(2000, 2, 29, 0, 0, 0), 2},
        DelayCase{"1900 is not", At(1900, 2, 28, 23, 59, 59), 1000, At(1900, 3, 1, 0, 0, 0), 4},
        DelayCase{"a three-second hang-up wait", At(1996, 3, 5, 10, 15, 58), 3000, At(1996, 3, 5, 10, 16, 1), 2},
        DelayCase{"several days at once", At(1996, 12, 30, 12, 0, 0), 3 * 86400000u, At(1997, 1, 2, 12, 0, 0), 4}));

TEST_F(DosTest, DelayOnTheTestClockDoesNotIdle) {
  // The cast holds as long as the fixture's machine is given a pc::TestIdler; nothing checks it at
  // run time.
  auto& idler = static_cast<pc::TestIdler&>(machine->idler());
  pc::Delay(5000);
  EXPECT_EQ(idler.calls, 0u);
  EXPECT_EQ(clock().ElapsedMs(), 5000u);
  // A zero delay must add nothing to the 5000 ms already counted.
  pc::Delay(0);
  EXPECT_EQ(clock().ElapsedMs(), 5000u);
}

// An idler with no Sleep of its own, as the host's: Delay waits by real
// time, idling in between, asks for no more than what is left, and leaves
// the clock alone.
class WallClock : public pc::Clock {
 public:
  // Returns the same value each time, so a wait measured by this clock would never end; Delay has
  // to use real time.
  pc::DateTime Now() override { return {}; }
  void Advance(uint32_t) override { ++advanced; }
  int advanced = 0;
};

class CountingIdler : public pc::Idler {
 public:
  void Idle(uint32_t maxMs) override {
    ++calls;
    if (maxMs > largest) largest = maxMs;
    // Sleeps at most 2 ms whatever was asked, so a longer delay has to come back for more, with
    // less time left on each request.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint32_t>(maxMs, 2)));
  }
  void Wake() override {}
  int calls = 0;
  uint32_t largest = 0;
};

TEST(DosDelay, OnTheHostItIdlesUntilTheTimeHasPassed) {
  // The test keeps its own shared pointers because config is moved into the machine, and the
  // counters are read afterwards.
  auto clock = std::make_shared<WallClock>();
  auto idler = std::make_shared<CountingIdler>();
  pc::MachineConfig config;
  config.clock = clock;
  config.idler = idler;
  pc::Machine m(std::move(config));
  // Taken before the call, so the measured span includes the whole of Delay and cannot come out
  // shorter than its wait.
  auto start = std::chrono::steady_clock::now();
  pc::Delay(30);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(30));
  // The wait is spent in the idler, never asking for more than is left; how
  // many idles it takes depends on the machine's load, so it is not counted.
  EXPECT_GE(idler->calls, 1);
  EXPECT_LE(idler->largest, 30u);
  EXPECT_EQ(clock->advanced, 0);
}

// The program gives a machine both; with no defaults installed, one built
// without them is refused, not left to fail at its first wait.
TEST(MachineDefaults, WithNoneInstalledAMachineNeedsItsOwnClockAndIdler) {
  // The defaults are shared by the whole process, so this affects any machine built until they are
  // installed again.
  pc::SetMachineDefaults(nullptr);
  // Restores in a destructor so that the defaults return even if the test leaves early; otherwise
  // later tests that build a plain pc::Machine would throw. Being declared before m, it runs after
  // m is destroyed.
  struct Restore {
    ~Restore() { support::InstallTestDefaults(); }
  } restore;
  EXPECT_THROW(pc::Machine{}, std::invalid_argument);
  pc::MachineConfig clockOnly;
  clockOnly.clock = std::make_shared<WallClock>();
  // Passed as an lvalue and not moved, so clockOnly still holds its clock when it is copied into
  // both.
  EXPECT_THROW(pc::Machine{clockOnly}, std::invalid_argument);
  pc::MachineConfig both = clockOnly;
  auto idler = std::make_shared<CountingIdler>();
  both.idler = idler;
  pc::Machine m(std::move(both));
  // Compares addresses: the machine must use the very idler it was given.
  EXPECT_EQ(&m.idler(), idler.get());
}

TEST_F(DosTest, NowIsTheMachinesClock) {
  clock().Set(At(1996, 3, 5, 14, 5, 9, 42));
  pc::DateTime t = pc::Now();
  EXPECT_EQ(t.year, 1996);
  EXPECT_EQ(t.hour, 14);
  EXPECT_EQ(t.second, 9);
  EXPECT_EQ(t.hundredths, 42);
}

TEST_F(DosTest, SpeakerRecordsThePitch) {
  EXPECT_EQ(pc::SpeakerHertz(), 0);
  pc::Sound(440);
  EXPECT_EQ(pc::SpeakerHertz(), 440);
  // A second Sound without NoSound in between replaces the pitch; 0 stands for silence.
  pc::Sound(1000);
  EXPECT_EQ(pc::SpeakerHertz(), 1000);
  pc::NoSound();
  EXPECT_EQ(pc::SpeakerHertz(), 0);
}

TEST_F(DosTest, FileModeStartsAt2AndIsKept) {
  EXPECT_EQ(pc::GetFileMode(), 2);
  // The value comes back whole: 0x42 is not cut down to its low bits.
  pc::SetFileMode(0x42);
  EXPECT_EQ(pc::GetFileMode(), 0x42);
}

TEST(DosEnvironment, VariablesAndCommandLine) {
  pc::MachineConfig config;
  config.env = {{"TAVROX", "C:\\TAVROX"}, {"Path", "C:\\DOS"}};
  config.args = {"MORVANTE.EXE", "3", "QUICK"};
  pc::Machine m(std::move(config));
  EXPECT_EQ(pc::GetEnv("TAVROX"), "C:\\TAVROX");
  // Names match whatever their case, in both directions: tavrox finds TAVROX, and PATH finds the
  // entry stored as Path. An unknown or empty name gives an empty string, not an error.
  EXPECT_EQ(pc::GetEnv("tavrox"), "C:\\TAVROX");
  EXPECT_EQ(pc::GetEnv("PATH"), "C:\\DOS");
  EXPECT_EQ(pc::GetEnv("NOPE"), "");
  EXPECT_EQ(pc::GetEnv(""), "");
  // The program name is parameter 0 and is not counted, so three arguments give 2. Indexes outside
  // the list, negative ones included, give an empty string.
  EXPECT_EQ(pc::ParamCount(), 2);
  EXPECT_EQ(pc::ParamStr(0), "MORVANTE.EXE");
  EXPECT_EQ(pc::ParamStr(1), "3");
  EXPECT_EQ(pc::ParamStr(2), "QUICK");
  EXPECT_EQ(pc::ParamStr(3), "");
  EXPECT_EQ(pc::ParamStr(-1), "");
}

TEST(DosEnvironment, NoArgumentsAtAll) {
  pc::Machine m;
  // With an empty list the count stays at 0 and does not become -1 through leaving out the program
  // name.
  EXPECT_EQ(pc::ParamCount(), 0);
  EXPECT_EQ(pc::ParamStr(0), "");
}

// Program end.

std::vector<int> g_calls;
// Hooks are plain functions without arguments, so they leave their mark in a global; the numbers
// show which ran and in what order.
void HookA() { g_calls.push_back(1); }
void HookB() { g_calls.push_back(2); }
// A hook that fails itself: the run-time error inside it must not run it
// (or the hooks before it) again.
void FailingHook() {
  // Recorded before the error is raised, since pc::RunError leaves by throwing and nothing after
  // it would run.
  g_calls.push_back(3);
  pc::RunError(101);
}

class ProgramEndTest : public DosTest {
 protected:
  void SetUp() override {
    DosTest::SetUp();
    // The list is global and outlives a test, so marks from an earlier one must be dropped.
    g_calls.clear();
  }
  std::string Screen() {
    std::string s;
    // A text cell is two bytes, the character first, so cell i is read at offset 2 * i, up to
    // 3998. Rows are joined without line breaks.
    for (int i = 0; i < 80 * 25; ++i) s += static_cast<char>(machine->memory().Read(pc::kColourVideoSeg, static_cast<uint16_t>(2 * i)));
    return s;
  }
  // Takes a plain function pointer, so the lambdas passed in cannot capture. It returns a copy of
  // the exception for the checks; if f returns normally, the test is marked failed and a default
  // value comes back.
  pc::ProgramEnd Catch(void (*f)()) {
    try {
      f();
    } catch (const pc::ProgramEnd& e) {
      return e;
    }
    ADD_FAILURE() << "did not end the program";
    return {};
  }
};

TEST_F(ProgramEndTest, HaltEndsWithTheCodeAndWritesNothing) {
  pc::AddRunErrorHook(HookA);
  pc::ProgramEnd e = Catch([] { pc::Halt(27); });
  EXPECT_EQ(e.code, 27);
  EXPECT_FALSE(e.runError);
  EXPECT_EQ(e.reason, "");
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(Screen().find("Runtime"), std::string::npos);
  // The reason goes with the end, not to the screen.
  e = Catch([] { pc::Halt(1, "Lost carrier"); });
  EXPECT_EQ(e.code, 1);
  EXPECT_EQ(e.reason, "Lost carrier");
  EXPECT_EQ(Screen().find("Lost carrier"), std::string::npos);
}

TEST_F(ProgramEndTest, RunErrorRunsEachHookOnceInOrderThenWritesItsLine) {
  pc::AddRunErrorHook(HookA);
  pc::AddRunErrorHook(HookB);
  pc::AddRunErrorHook(HookA);  // already there
  pc::ProgramEnd e = Catch([] { pc::RunError(2); });
  EXPECT_EQ(e.code, 2);
  EXPECT_TRUE(e.runError);
  EXPECT_EQ(g_calls, (std::vector<int>{1, 2}));
  EXPECT_NE(Screen().find("Runtime error 2"), std::string::npos);
  // Once run, the hooks are gone.
  Catch([] { pc::RunError(3); });
  EXPECT_EQ(g_calls.size(), 2u);
}

TEST_F(ProgramEndTest, AHookThatFailsIsNotRunAgain) {
  pc::AddRunErrorHook(HookA);
  pc::AddRunErrorHook(FailingHook);
  pc::AddRunErrorHook(HookB);
  pc::ProgramEnd e = Catch([] { pc::RunError(5); });
  // HookA marks 1, FailingHook marks 3 and raises 101, and HookB still gets its turn with 2.
  // Repeating FailingHook would add a second 3.
  EXPECT_EQ(g_calls, (std::vector<int>{1, 3, 2}));
  EXPECT_EQ(e.code, 101);  // the error raised inside the hook is the one that ends it
}

TEST_F(ProgramEndTest, ClearedHooksDoNotRun) {
  pc::AddRunErrorHook(HookA);
  pc::ClearRunErrorHooks();
  Catch([] { pc::RunError(203); });
  EXPECT_TRUE(g_calls.empty());
  // Clearing the hooks does not silence the error line.
  EXPECT_NE(Screen().find("Runtime error 203"), std::string::npos);
}

TEST(ProgramEnd, HooksGoAwayWithTheMachine) {
  // This test does not use the ProgramEndTest fixture, so it has to empty the list itself.
  g_calls.clear();
  {
    pc::Machine m;
    pc::AddRunErrorHook(HookA);
  }
  // Built after the first machine is gone; a hook kept outside the machine would show up here as a
  // 1 in g_calls.
  pc::Machine fresh;
  EXPECT_THROW(pc::RunError(2), pc::ProgramEnd);
  EXPECT_TRUE(g_calls.empty());
}

}  // namespace
