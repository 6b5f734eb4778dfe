// The keyboard: a buffer of keys (character and scan code), the flag byte at
// 0040h:0017h, and int 16h.
#pragma once

#include <cstdint>
#include <deque>
#include <utility>

#include "pc/registers.h"

namespace pc {

class Idler;
class Memory;

class Keyboard {
 public:
  // The flag byte is in the BIOS data area of `memory`; a key wakes `idler`.
  Keyboard(Memory& memory, Idler& idler);
  void Int16(Registers& regs);
  void Push(uint8_t ch, uint8_t scan);
  bool Waiting();
  std::size_t Count();
  void Clear();

 private:
  Memory& memory_;
  Idler& idler_;
  std::deque<std::pair<uint8_t, uint8_t>> keys_;  // character, scan code
};

// Bits of the flag byte at 0040h:0017h.
constexpr uint8_t kFlagScrollLock = 0x10;
constexpr uint8_t kFlagNumLock = 0x20;
constexpr uint8_t kFlagCapsLock = 0x40;
constexpr uint8_t kFlagInsert = 0x80;

// A key into the buffer: an ASCII key has its character (and any scan code);
// an extended key has character 0 and its scan code.
void PressKey(uint8_t ch, uint8_t scan = 0);
void PressExtendedKey(uint8_t scan);

}  // namespace pc
