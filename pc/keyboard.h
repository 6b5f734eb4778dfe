// The keyboard: a buffer of keys (character and scan code), the flag byte at
// 0040h:0017h, and int 16h.
#pragma once

#include <cstdint>

#include "pc/registers.h"

namespace pc {

class Machine;

class Keyboard {
 public:
  explicit Keyboard(Machine& m);
  void Int16(Registers& regs);
  Machine& machine() { return machine_; }

 private:
  Machine& machine_;
};

// A key into the buffer: an ASCII key has its character (and any scan code);
// an extended key has character 0 and its scan code.
void PressKey(uint8_t ch, uint8_t scan = 0);
void PressExtendedKey(uint8_t scan);

}  // namespace pc
