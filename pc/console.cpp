#include "pc/console.h"

namespace pc {
Console::Console(Machine& m) : machine_(m) {}
}  // namespace pc
