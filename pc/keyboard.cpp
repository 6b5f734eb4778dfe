#include "pc/keyboard.h"

namespace pc {
Keyboard::Keyboard(Machine& m) : machine_(m) {}
void Keyboard::Int16(Registers&) {}
}  // namespace pc
