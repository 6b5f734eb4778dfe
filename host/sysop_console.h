// The sysop console: video memory rendered on the controlling terminal, the
// terminal's keys decoded into PC key codes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/idler.h"
#include "host/terminal_keys.h"
#include "pc/machine.h"
#include "pc/video.h"

namespace host {

class SysopConsole : public IdleParticipant, public pc::ScreenViewer {
 public:
  // Rows the virtual adapter offers: 50 when the terminal can show them.
  virtual int AdapterRows() const = 0;
  // Takes the terminal (after the machine is built); again, shows another.
  virtual void Attach(pc::Machine& m) = 0;
  // Gives the terminal back as it was, leaving the final screen's text down
  // to the cursor on it. Safe to call twice.
  virtual void Restore(pc::Machine& m) = 0;
};

// DOOR_CONSOLE: "tty", "none", or empty for the default (tty when standard
// output is a terminal not used by a stdio line). Null with a message in
// error when the setting cannot be used.
std::unique_ptr<SysopConsole> MakeSysopConsole(const std::string& setting, bool stdioCarriesCaller,
                                               std::string& error);

// Keys the sysop pressed (on the console or through a watcher) into the PC's
// keyboard, each in the keys trace as `from`: character, scan code.
void PressSysopKeys(pc::Machine& m, const std::vector<PcKey>& keys, const char* from);

// For a fatal signal's handler: async-signal-safe, writes back the terminal
// settings saved when a console took the terminal, leaves the alternate
// screen, resets the colours and shows the cursor. Does nothing when no
// console holds the terminal.
void EmergencyRestoreTerminal();

}  // namespace host
