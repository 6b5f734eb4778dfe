/*
 * Shows a waiting screen on a temporary machine and sleeps in the idler until each line has its
 * caller, one reports an error, or a signal ends the wait. The console, the watch server if there
 * is one, and the lines' waits are added to the idler before the loop and removed after it on each
 * outcome. The caller gets the machine back only when the wait was stopped.
 */
#include "host/waiting_room.h"

#include <cstdio>

#include "host/host_log.h"
#include "pc/console.h"

namespace host {

namespace {

void ShowWaiting(pc::Machine& m, const std::vector<WaitingLine>& lines) {
  const pc::DateTime t = m.clock().Now();
  char since[16];
  std::snprintf(since, sizeof since, "%02u:%02u:%02u", t.hour, t.minute, t.second);
  const std::string node = m.config().args.size() > 1 ? m.config().args[1] : "?";
  pc::crt::ClrScr();
  pc::crt::WriteLn("Node " + node + " waits for a caller since " + since);
  pc::crt::WriteLn();
  for (const WaitingLine& l : lines) pc::crt::WriteLn("  COM" + std::to_string(l.com) + ": " + l.wait->Where());
}

}  // namespace

WaitResult WaitForCallers(const pc::MachineConfig& config, std::vector<WaitingLine>& lines, HostIdler& idler,
                          SysopConsole& console, WatchServer* watch) {
  pc::MachineConfig shown = config;
  shown.com = {};
  auto machine = std::make_unique<pc::Machine>(std::move(shown));
  console.Attach(*machine);
  idler.Add(&console);
  if (watch) {
    watch->Attach(*machine);
    idler.Add(watch);
  }
  for (WaitingLine& l : lines) idler.Add(l.wait.get());
  ShowWaiting(*machine, lines);

  WaitResult r;
  for (;;) {
    bool all = true;
    for (const WaitingLine& l : lines) {
      if (!l.wait->Error().empty() && r.why.empty()) r.why = l.setting + ": " + l.wait->Error();
      all = all && l.wait->Came();
    }
    // Tested before `all`, so a line's error ends the wait as failed even if the callers have
    // come. The first line with an error gives the message.
    if (!r.why.empty()) {
      r.end = WaitResult::kFailed;
      break;
    }
    // With no lines `all` stays true, and the wait ends here without idling once.
    if (all) break;
    // The flags are looked at after the idle they woke: a signal that comes
    // between the look and the wait ends the wait at once.
    const bool hungUp = LinesHungUpBySignal();  // takes what the signals brought
    if (pc::TerminationRequested() || hungUp) {
      r.end = WaitResult::kStopped;
      r.why = pc::TerminationRequested() ? "termination request" : "hang-up signal";
      break;
    }
    idler.Idle(pc::kIdleForever);
  }
  for (WaitingLine& l : lines) idler.Remove(l.wait.get());
  idler.Remove(&console);
  if (watch) idler.Remove(watch);
  if (r.end == WaitResult::kStopped) r.machine = std::move(machine);
  return r;
}

}  // namespace host
