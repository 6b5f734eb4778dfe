// The virtual PC: one object that owns its devices and wires them, as a
// board does: it maps their ports on the bus, connects each UART's interrupt
// output to the PIC and its line side to the COM line, and the PIC to the
// CPU. The kit reaches the current machine through the free functions of
// each device's header, which forward to Current(). Tests create a fresh
// machine for every case.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pc/io_bus.h"
#include "pc/memory.h"
#include "pc/registers.h"

namespace pc {

struct DateTime {
  uint16_t year = 1996;
  uint8_t month = 1, day = 1, dayOfWeek = 1;
  uint8_t hour = 0, minute = 0, second = 0, hundredths = 0;
  // Within the second, 0..999, for waits that end at a moment of the clock;
  // hundredths is what DOS reports of it. Set() reads hundredths only.
  uint16_t millisecond = 0;
};

// The time of day and calendar. The host's is local time; a test's is set by
// hand and moved on by Delay and PcIdle.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual DateTime Now() = 0;
  // Lets time pass; a test clock just advances.
  virtual void Advance(uint32_t ms) = 0;
};

// An idle with no deadline: only an event (Wake) ends it.
constexpr uint32_t kIdleForever = UINT32_MAX;

// The DOS "give up the time slice" call. The host's blocks until something a
// waiting loop looks at can have changed (a caller byte, a modem line, a
// key, a signal) or the loop's deadline comes, and does the idle work
// (redraw, flush). The caller's bytes come in during the wait, and their
// handlers run before it returns.
class Idler {
 public:
  virtual ~Idler() = default;
  // maxMs: time until the caller's next deadline, or kIdleForever.
  virtual void Idle(uint32_t maxMs) = 0;
  // Something a waiting loop looks at changed on the door's thread (a byte
  // left waiting on a line, a modem line): the next Idle does not sleep.
  virtual void Wake() = 0;
  // A look at the host without waiting, on the door's DOS and BIOS calls:
  // output that has waited long enough goes out, so a door that computes
  // for long between two sends still gets its bytes to the caller. A load
  // and a test while no line holds output back.
  void Look() {
    if (looks_ > 0) LookNow();
  }
  // A participant holds output back (or no longer): the looks do something.
  void WantLooks(bool on) { looks_ += on ? 1 : -1; }
  // Delay: lets ms pass whatever arrives. This one idles until they have
  // passed on the steady clock, so the screen and the lines are served
  // meanwhile; a test's idler moves its clock on instead.
  virtual void Sleep(uint32_t ms);

 protected:
  virtual void LookNow() {}

 private:
  int looks_ = 0;  // participants that want them
};

class LineEnd;       // pc/line.h: the far end of a serial line
class ScreenViewer;  // pc/video.h: shows video memory somewhere

struct MachineConfig {
  std::vector<std::string> args;  // args[0] is the program name
  std::map<std::string, std::string> env;
  std::map<char, std::string> drives = {{'C', "/"}};  // DOS drive letter -> host directory
  std::string workDir;        // host directory of relative names; empty: the process's
  std::shared_ptr<Clock> clock;  // null: the installed default's (SetMachineDefaults)
  std::shared_ptr<Idler> idler;  // null: the installed default's
  std::size_t heapBytes = 300 * 1024;
  int adapterRows = 25;       // rows the adapter can show: 25, or 50 with the 8x8 font
  bool fossilLoaded = true;
  std::array<std::shared_ptr<LineEnd>, 8> com{};  // COM1..COM8
  std::shared_ptr<ScreenViewer> viewer;
};

// One short slice of the time given up: PcIdle() without a deadline; a
// test's idler moves its clock on in these.
constexpr uint32_t kIdleSliceMs = 10;

// Fills in what a machine was built without (its clock, its idler). The
// program gives both; the test library installs its settable clock and its
// idler here, so that a test builds a machine with nothing but what it
// checks. Without one installed, a machine missing either is refused.
using MachineDefaults = void (*)(MachineConfig& config);
void SetMachineDefaults(MachineDefaults fill);

class Interrupts;
class Pic8259;
class Uart8250;
class SerialBios;
class Video;
class Console;
class Keyboard;
class Dos;

class Machine {
 public:
  explicit Machine(MachineConfig config = {});
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  MachineConfig& config() { return config_; }
  Memory& memory() { return memory_; }
  IoBus& io() { return io_; }
  Clock& clock() { return *config_.clock; }
  Idler& idler() { return *config_.idler; }
  Interrupts& interrupts() { return *interrupts_; }
  Pic8259& pic() { return *pic_; }
  // COM1..COM8 at their standard bases, n from 1.
  Uart8250& uart(int n) { return *uarts_.at(static_cast<std::size_t>(n - 1)); }
  // Plugs a UART card in, as COM1..COM8 are: the bus maps its ports, the
  // PIC's request line of its IRQ (0..7; any other, none) takes its output,
  // and its line delivers into it. The card leaves when it goes.
  void PlugIn(Uart8250& card);
  SerialBios& serial() { return *serial_; }
  Video& video() { return *video_; }
  Console& console() { return *console_; }
  Keyboard& keyboard() { return *keyboard_; }
  Dos& dos() { return *dos_; }

  // A software interrupt's service: int 10h video, 14h serial, 16h
  // keyboard; the others do nothing. One may be hooked, as a resident
  // program hooks a vector, and the hook calls on the one it replaced. Set
  // before the door runs: Intr reads it without a lock.
  using Service = std::function<void(Registers& regs)>;
  Service GetService(uint8_t number) const;
  void SetService(uint8_t number, Service service);
  void Intr(uint8_t number, Registers& regs);

 private:
  MachineConfig config_;
  Memory memory_;
  IoBus io_;
  class Slot;
  std::unique_ptr<Slot> slot_;
  std::unique_ptr<Interrupts> interrupts_;
  std::unique_ptr<Pic8259> pic_;
  std::array<std::unique_ptr<Uart8250>, 8> uarts_;
  std::unique_ptr<SerialBios> serial_;
  std::unique_ptr<Video> video_;
  std::unique_ptr<Console> console_;
  std::unique_ptr<Keyboard> keyboard_;
  std::unique_ptr<Dos> dos_;
  // Only a few numbers have a service: each is a slot of a short list,
  // found through an entry per number (0: none, else the slot + 1). A deque,
  // as a service that hooks another while it runs must not move itself.
  std::array<uint16_t, 256> serviceSlot_{};
  std::deque<Service> services_;
};

// The machine the free functions use. Constructing a Machine makes it
// current; destroying the current one leaves none.
Machine& Current();
bool HasCurrent();

// Give up the time slice; every polling loop of the kit calls this with the
// time until the earliest deadline it checks (kIdleForever: it waits on
// events only). Without one it gives up a single short slice (kIdleSliceMs),
// for code that only wants the idle work done (a flush, a redraw).
void PcIdle(uint32_t untilMs);
void PcIdle();

// Milliseconds from `now` until the clock's minute next changes (at least 1).
uint32_t MsUntilNextMinute(const DateTime& now);

// The host asks the door to end in order (SIGTERM; the host's idle wait
// sets it when the signal's descriptor is readable). The supervision of the
// kit polls it.
void RequestTermination();
bool TerminationRequested();
void ClearTerminationRequest();

}  // namespace pc
