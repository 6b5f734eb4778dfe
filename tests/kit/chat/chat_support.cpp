/*
 * Puts a door on a test machine and plays a script of keys to it. Start writes the board's files,
 * builds the machine and initialises the door; Run and RunToEnd hand the script to the idler's
 * hook and then call the code under test. The hook feeds an event when the door idles with no
 * input waiting, so script and door take turns. Exceptions carry the outcome back out: the
 * program's end, or a script that ran dry. Start must come first, since the hook is set on the
 * machine's idler.
 */
#include <filesystem>
#include <utility>

#include "kit/comm/port.h"
#include "kit/output/output.h"
#include "kit/session/startup.h"
#include "pc/console.h"
#include "pc/dos.h"
#include "pc/keyboard.h"
#include "pc/video.h"
#include "tests/kit/chat/chat_fixture.h"
#include "tests/support/test_clock.h"

namespace chattest {

namespace {
// Idle passes the door may spend after the last event before the script
// calls it stuck.
constexpr int kIdleAfterEnd = 5000;
}  // namespace

std::vector<Event> Sysop(const std::string& keys) {
  std::vector<Event> r;
  for (char c : keys) r.push_back({Event::Kind::Local, static_cast<uint8_t>(c)});
  return r;
}

std::vector<Event> Remote(const std::string& bytes) {
  std::vector<Event> r;
  for (char c : bytes) r.push_back({Event::Kind::Remote, static_cast<uint8_t>(c)});
  return r;
}

Event Extended(uint8_t scan) { return {Event::Kind::Extended, scan}; }
Event Both(uint8_t local, uint8_t remote) { return {Event::Kind::Both, local, remote}; }
Event Probe(std::function<void()> f) { return {Event::Kind::Probe, 0, 0, std::move(f)}; }

std::vector<Event> operator+(std::vector<Event> a, const std::vector<Event>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
std::vector<Event> operator+(std::vector<Event> a, const Event& b) {
  a.push_back(b);
  return a;
}

std::vector<Event> operator+(const Event& a, const std::vector<Event>& b) { return std::vector<Event>{a} + b; }

std::string Trim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

ChatFixture::ChatFixture() {
  config.ComDriver = 2;  // the kit's UART driver
  config.ComPort = 1;
  config.ComSpeed = 38400;
  config.Lines25 = 1;
  config.SysopName = "Sam Sysop";
  caller.Language = 1;
  caller.TimeBase = "10:00:00";
}

ChatFixture::~ChatFixture() { Stop(); }

// Does nothing without a machine, so a test may call it and the destructor again after it. The
// globals are reset while the machine is still there.
void ChatFixture::Stop() {
  if (machine) {
    pc::ClearTerminationRequest();
    KitResetGlobals();
    machine.reset();
  }
}

// The board's files must be in place before DoorInit, and config and caller are written out here,
// so a test's changes to them count only when made before Start.
void ChatFixture::Start() {
  std::filesystem::create_directories(bbs.HostPath(bbs.layout.logDir));
  bbs.WriteConfig(1, config);
  bbs.WriteDropFile(1, caller);
  bbs.WriteStrings(caller.Language, 1, fixtures::StringTable(strings));
  pc::MachineConfig mc = bbs.MachineConfig({"1"});
  clock->Set(pc::DateTime{1996, 3, 5, 2, 10, 0, 0, 0});
  mc.clock = clock;
  mc.com[0] = line;
  mc.adapterRows = adapterRows;
  machine = std::make_unique<pc::Machine>(std::move(mc));
  KitResetGlobals();
  DoorInit();
  DoorWrite("@CLS@");
  // Drops what start-up and @CLS@ sent, so that Sent() and CallerScreen() begin with nothing.
  line->ClearSent();
}

void ChatFixture::Install(const std::vector<Event>& script) {
  script_ = script;
  next_ = 0;
  idleAfterEnd_ = 0;
  dynamic_cast<pc::TestIdler&>(machine->idler()).hook = [this] {
    // Input can wait in three places: the keyboard, the line and the port. An event fed while one
    // of them still held something could be read in the same pass as the one before.
    bool quiet = !pc::crt::KeyPressed() && line->ReceivedWaiting() == 0 && !PortCharReady();
    if (!quiet) return;
    if (next_ >= script_.size()) {
      // Only quiet passes after the last event count; the 5001st throws, through the door's code,
      // back to Run or RunToEnd.
      if (++idleAfterEnd_ > kIdleAfterEnd) throw ScriptExhausted{};
      return;
    }
    const Event& e = script_[next_++];
    switch (e.kind) {
      case Event::Kind::Local: pc::PressKey(e.value); break;
      case Event::Kind::Extended: pc::PressExtendedKey(e.value); break;
      case Event::Kind::Remote: line->Type(e.value); break;
      case Event::Kind::Both:
        pc::PressKey(e.value);
        line->Type(e.remote);
        break;
      case Event::Kind::Probe: e.probe(); break;
    }
  };
}

void ChatFixture::Run(const std::vector<Event>& script, const std::function<void()>& fn) {
  Install(script);
  try {
    fn();
  } catch (const pc::ProgramEnd& e) {
    std::string screen;
    for (int r = 1; r <= pc::CurrentVideoState().rows; ++r) screen += Trim(ScreenRow(r)) + "\n";
    ADD_FAILURE() << "the door ended with code " << e.code << "; the local screen:\n" << screen;
  } catch (const ScriptExhausted&) {
    ADD_FAILURE() << "the door still waited for keys after the last event of the script";
  }
  EXPECT_EQ(next_, script_.size()) << "events left over: the door stopped reading early";
}

// -1 stands for a door that waited on or returned; unlike Run, this does not check for events left
// over.
int ChatFixture::RunToEnd(const std::vector<Event>& script, const std::function<void()>& fn) {
  Install(script);
  try {
    fn();
  } catch (const pc::ProgramEnd& e) {
    return e.code;
  } catch (const ScriptExhausted&) {
    ADD_FAILURE() << "the door still waited for keys after the last event of the script";
    return -1;
  }
  ADD_FAILURE() << "the door did not end";
  return -1;
}

Terminal ChatFixture::CallerScreen() const {
  Terminal t(25);
  t.Feed(line->Sent());
  return t;
}

// Window rows count from 1, hence the -1: with a window whose top is at screen row 3, row 1 is 3 +
// 1 - 1 = 3.
std::string ChatFixture::WindowRow(int row) { return ScreenRow(pc::crt::GetWindow().y1 + row - 1); }

uint8_t ChatFixture::WindowAttr(int col, int row) { return pc::ScreenAttr(col, pc::crt::GetWindow().y1 + row - 1); }

std::string ChatFixture::ScreenRow(int row) {
  std::string s;
  for (int c = 1; c <= 80; ++c) s += static_cast<char>(pc::ScreenChar(c, row));
  return s;
}

int ChatFixture::CursorX() { return pc::crt::WhereX(); }
int ChatFixture::CursorY() { return pc::crt::WhereY(); }

}  // namespace chattest
