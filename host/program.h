// The program's start and end on the host: builds the PC from the settings
// (DOOR_* environment variables) and the command line, runs the door, and
// gives the terminal and the lines back whatever ends it.
#pragma once

namespace host {

// Returns the exit code.
int RunProgram(int argc, char** argv, void (*door)());

// A crash of any kind (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, a stack
// overflow included) gives the terminal back, calls these hooks, the last
// registered first, and dies of its signal. A hook runs in the signal
// handler: async-signal-safe calls only (unlink, close, write). False when
// the few places are taken.
bool AtCrash(void (*hook)());

}  // namespace host
