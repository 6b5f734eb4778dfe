// The DOOR_* settings checked before anything starts: a value the door does
// not understand is refused with a message naming the setting and what it
// takes; what is allowed but likely a mistake is a warning for the host log.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "host/settings_table.h"

namespace pc {
struct ProgramEnd;
}

namespace host {

struct SettingsReport {
  std::vector<std::string> errors;    // each refuses the start (exit 1)
  std::vector<std::string> warnings;  // each goes to the host log
  Settings settings;                  // what they say, for the program
};

// env: the whole environment; args: the command line (args[1] the node);
// workDir: the host directory of relative DOS names. Reads the node's
// CONFIG.<node> when it can, to hold the port settings against it.
SettingsReport CheckSettings(const std::map<std::string, std::string>& env, const std::vector<std::string>& args,
                             const std::string& workDir);

// The settings' reading of the drives, with drive C at "/" unless set: the
// DOS drives the door maps.
std::map<char, std::string> DrivesOf(const std::map<std::string, std::string>& env);
// DOOR_COM1..8, index 0 for COM1; empty where unset.
std::vector<std::string> ComLinesOf(const std::map<std::string, std::string>& env);

// --help: the command line, the settings, the sysop keys and the exit codes.
const char* HelpText();

// The program's host side around the door, called by RunProgram:
// --help and --version print and give 0; any other command line gives -1.
int AnswerInfoOption(int argc, char** argv);
// Checks the settings, opens the host log, writes the warnings and the
// start line. When the sysop's screen is to show on the terminal of
// standard error, the log keeps off that terminal (see HostLogHoldStderr). False when a setting is refused (the messages are written):
// the door does not start, exit code 1. `settings`: what the program reads.
bool StartHostSide(const std::map<std::string, std::string>& env, const std::vector<std::string>& args,
                   const std::string& workDir, Settings& settings);
// A line that could not be attached, or the console: a start-up failure.
void LogStartupProblem(const std::string& message);
// The end line: the exit code, the reason the program ended with, and with
// a failure what was tried on the host. Call before the machine goes; then
// HostLogClose after the terminal is given back.
void LogEnd(const pc::ProgramEnd& end);

}  // namespace host
