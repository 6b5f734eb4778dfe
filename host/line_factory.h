// The line endpoints of DOOR_COM1..DOOR_COM8.
//
//   stdio             the caller on standard input and output, raw bytes;
//                     carrier until end of input or SIGHUP
//   fd:N              an inherited connected socket (telnet)
//   tcp:ADDR:PORT     listen there and wait, at start-up, for the caller
//                     (telnet); ADDR may be a name, an IPv4 or [IPv6] address;
//                     port 0 takes a free port, told in the host log
//   ...,nowait        after tcp: listen without waiting, for a node in local
//                     use: a caller who knocks later makes the line ring (RI)
//                     for up to 30 s and is then sent a short "in local use"
//                     line and disconnected; carrier stays off
//   ...,raw           after fd: or tcp: no telnet handling, bytes as they are
//   listen:N          an inherited listening socket (inetd "wait", systemd
//                     Accept=no): wait on it for the caller; ,nowait and
//                     ,raw as after tcp:
//   tty:PATH          a serial device: raw mode; DCD, RI and CTS from the
//                     modem lines, DTR dropped for hang-up
//   ...,utf8          on any of them: the caller's terminal speaks UTF-8; the
//                     door's code page 437 goes out as UTF-8 and the caller's
//                     UTF-8 comes in as code page 437
//   ...,auto          on any of them: find out before the door's first output,
//                     from what the telnet client says of its terminal, else
//                     by a cursor-position probe the caller does not see
//
// Wiring, in this order:
//   1. For each DOOR_COMn that is set: line = OpenLineEnd(value, error); null
//      means the value is bad or cannot be opened, and error says why without
//      repeating the value (the wiring puts "DOOR_COMn=value: " in front).
//      Put the line in MachineConfig::com[n-1].
//   2. AttachLineToIdler(line, idler) with the machine's HostIdler, so the
//      line's output is flushed each time the door goes idle.
//   3. From the SIGHUP handler call LinesHangUpFromSignal().
//   4. Optionally, once the machine is built, PlaceUarts(machine, error) for
//      nodes whose configuration names a non-standard port (ComIrq not 0).
//   5. At the end, destroy the machine, then the lines (the last shared_ptr):
//      a line flushes what is left (for at most two seconds) and closes.
#pragma once

#include <memory>
#include <string>

#include "host/charset.h"
#include "host/idler.h"
#include "host/line_host.h"
#include "pc/machine.h"
#include "pc/line.h"

namespace host {

std::shared_ptr<HostLine> OpenLineEnd(const std::string& value, std::string& error);

// A tcp: or listen: line that waits for its caller: the listener is open,
// the line comes when the caller does. It waits as a participant of the
// door's idle wait, so that the sysop's screen and the watchers are served
// meanwhile, and a signal ends the wait as it ends any idle.
class CallerWait : public IdleParticipant {
 public:
  CallerWait(int listenFd, bool telnet, LineCharset::Mode charset, std::string where);
  ~CallerWait() override;  // closes the listener
  // Once the caller came, or accepting failed: readable at once, should that
  // have happened in the idle work before a wait.
  int WaitFd() override { return line_ || !error_.empty() ? doneFd_ : listenFd_; }
  void OnIdle() override;  // takes the caller who knocked
  // The caller's line, once one came; the listener is closed then.
  bool Came() const { return line_ != nullptr; }
  std::shared_ptr<HostLine> TakeLine() { return std::move(line_); }
  const std::string& Where() const { return where_; }  // "127.0.0.1 port 2323"
  const std::string& Error() const { return error_; }  // accepting failed for good

 private:
  int listenFd_;
  int doneFd_;
  bool telnet_;
  LineCharset::Mode charset_;
  std::string where_, error_;
  std::shared_ptr<HostLine> line_;
};
// As above, except that a line that waits for its caller (tcp: or listen:
// without ,nowait) comes back in `waiting`, with null for the line.
std::shared_ptr<HostLine> OpenLineEnd(const std::string& value, std::string& error,
                                      std::unique_ptr<CallerWait>* waiting);
// The value's form only, nothing opened: false with the message OpenLineEnd
// would give.
bool CheckLineSetting(const std::string& value, std::string& error);

// Makes the line a participant of the idler (its output is flushed when the
// door idles); the line takes itself off again when it is destroyed.
void AttachLineToIdler(const std::shared_ptr<HostLine>& line, const std::shared_ptr<HostIdler>& idler);

// DOOR_COMn_UART=BASE,IRQ (BASE hexadecimal, as in 2A0,5 or $2A0,5): COMn's
// UART answers at that base and raises that IRQ (1..7) instead of the
// standard ones. False, with a message naming the setting, when a value
// cannot be used; the other ports are placed all the same.
bool PlaceUarts(pc::Machine& m, std::string& error);
// One DOOR_COMn_UART value; false when it is not BASE,IRQ as above.
bool ParseUartPlace(const std::string& value, uint16_t& base, int& irq);
const char* UartPlaceWords();

// Async-signal-safe: every line reports no carrier from now on (SIGHUP: the
// caller is gone).
void LinesHangUpFromSignal();
// From the SIGTERM handler: a line still waiting for its caller stops.
void LinesTerminationFromSignal();
// Whether that came.
bool LinesHungUpBySignal();

}  // namespace host
