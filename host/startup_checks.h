// What the door would do without a word at a start the settings allow gets
// a line in the host log first, with the host paths: a missing or short
// drop file, a missing LASTCALL.DAT, MORVANTE.INI lines that do not say
// what they look like, command-line entries that are not numbers, a log
// directory Alt-Q cannot write. A line the node cannot use (a local node's,
// another port's) is refused before the start, naming the setting and the
// node's port. The door itself is not changed: it does what it always did.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "host/settings.h"

namespace host {

// Adds the refusals and warnings to the report, unless it refuses already.
// Reads the node's CONFIG, its drop file and MORVANTE.INI, and looks for
// LASTCALL.DAT and the log directory, as the door will find them.
void CheckStartup(const std::map<std::string, std::string>& env, const std::vector<std::string>& args,
                  const std::string& workDir, SettingsReport& report);

// TAVROX as the door finds it: by its name, else whatever its case; empty
// when it finds none.
std::string TavroxOf(const std::map<std::string, std::string>& env);
// For the start line: "TAVROX=C:\TAVROX", "TAVROX unset", or with the name
// it was found under when that is another: "TAVROX=C:\TAVROX (as tavrox)".
std::string TavroxForLog(const std::map<std::string, std::string>& env);

}  // namespace host
