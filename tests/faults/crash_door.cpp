// A door that overflows its stack on purpose, for the fault suite: the kit
// starts as the program's does (status line, console in use), then a
// runaway recursion. CRASH_DOOR_LEFTOVER names a file that stands for what a
// door makes and must not leave behind: a crash hook removes it. With
// CRASH_DOOR_AFTER_KEY set, the door waits for a key first, so a caller who
// answers has had its line: the crash takes what is still on the way.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "host/program.h"
#include "kit/input/keys.h"
#include "kit/output/output.h"
#include "kit/session/startup.h"

namespace {

std::string gLeftover;
volatile bool gDeeper = true;  // never cleared: the compiler cannot see the end

void RemoveLeftover() { unlink(gLeftover.c_str()); }

// Each frame keeps a page the compiler cannot drop, and the call is no tail
// call, so the recursion only ends at the stack's end.
[[gnu::noinline]] int Recurse(int depth) {
  volatile char page[4096];
  page[0] = static_cast<char>(depth);
  page[sizeof page - 1] = page[0];
  if (!gDeeper) return 0;
  return Recurse(depth + 1) + page[sizeof page - 1];
}

void CrashingDoor() {
  DoorInit();
  DoorWriteLn("About to overflow the stack");
  if (std::getenv("CRASH_DOOR_AFTER_KEY")) DoorReadKey();
  Recurse(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* leftover = std::getenv("CRASH_DOOR_LEFTOVER")) {
    gLeftover = leftover;
    host::AtCrash(RemoveLeftover);
  }
  return host::RunProgram(argc, argv, CrashingDoor);
}
