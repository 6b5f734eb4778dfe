// A caller's line that is a terminal (stdio or fd: on a pseudo-terminal, as
// a board that bridges a door gives it): raw for the run, and given back as
// it was found at every end, a crash included.
#pragma once

#include <string>

namespace host {

// Puts the terminal on fd in raw mode (no echo, no line editing or signal
// keys, 8 bits, no output processing) and keeps its modes as they were.
// Nothing when fd is not a terminal or its terminal is held already. False,
// with the reason, when the terminal would not take the raw modes.
bool TakeTerminalRaw(int fd, std::string& error);

// Writes back the modes of every terminal taken, through a descriptor of
// its own, so that a line that has let its descriptors go (a hang-up puts
// /dev/null in their place) still gives its terminal back. Async-signal-safe,
// for a fatal signal's handler; a second call does nothing.
void GiveTerminalsBack();

// A pseudo-terminal's slave (or master): a device without modem lines.
bool IsPseudoTerminal(int fd);

}  // namespace host
