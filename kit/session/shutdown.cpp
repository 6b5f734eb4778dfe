#include "kit/session/shutdown.h"

#include "pc/dos.h"

void DoorExit() {}
void DoorShutdown(uint8_t code, const Str&, bool) { pc::Halt(code); }
