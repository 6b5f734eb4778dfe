// A node whose line waits for its caller (tcp:, listen:) is there for the
// sysop from the start: while it waits, the local screen says so on the
// terminal and to every watcher, and a termination request or a hang-up
// signal ends the wait.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/idler.h"
#include "host/line_factory.h"
#include "host/sysop_console.h"
#include "host/watch_server.h"
#include "pc/machine.h"

namespace host {

struct WaitingLine {
  int com = 0;          // 1..8
  std::string setting;  // "DOOR_COM1=tcp:0.0.0.0:2323", for messages
  std::unique_ptr<CallerWait> wait;
};

struct WaitResult {
  enum End { kCallers, kStopped, kFailed } end = kCallers;
  std::string why;  // kStopped: what stopped it; kFailed: the message
  // kStopped: the machine whose screen showed the wait, for the end.
  std::unique_ptr<pc::Machine> machine;
};

// Waits until every line has its caller. The screen is a machine of its
// own, built from `config` without its lines and gone again when the
// callers came; the door then starts on a machine as fresh as without a
// wait. Keys pressed meanwhile go with it.
WaitResult WaitForCallers(const pc::MachineConfig& config, std::vector<WaitingLine>& lines, HostIdler& idler,
                          SysopConsole& console, WatchServer* watch);

}  // namespace host
