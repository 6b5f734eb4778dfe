// The program's start and end on the host: builds the PC from the settings
// (DOOR_* environment variables) and the command line, runs the door, and
// gives the terminal and the lines back whatever ends it.
#pragma once

namespace host {

// Returns the exit code.
int RunProgram(int argc, char** argv, void (*door)());

}  // namespace host
