#include "host/program.h"

#include "pc/dos.h"
#include "pc/machine.h"

// Wiring of the host bindings; filled in with the console and the lines.
namespace host {

int RunProgram(int argc, char** argv, void (*door)()) {
  pc::MachineConfig config;
  for (int i = 0; i < argc; ++i) config.args.emplace_back(argv[i]);
  pc::Machine machine(std::move(config));
  try {
    door();
  } catch (const pc::ProgramEnd& end) {
    return end.code;
  }
  return 0;
}

}  // namespace host
