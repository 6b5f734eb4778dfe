#include "pc/keyboard.h"

#include "pc/bios_functions.h"
#include "pc/machine.h"
#include "pc/memory.h"

namespace pc {

namespace {
namespace int16 = bios::keyboard;
// The BIOS buffer holds 15 keys; a host burst is not lost, but a flood of
// keys held for minutes would be, so cap it generously.
constexpr std::size_t kMaxKeys = 4096;
}  // namespace

Keyboard::Keyboard(Memory& memory, Idler& idler) : memory_(memory), idler_(idler) {}

void Keyboard::Push(uint8_t ch, uint8_t scan) {
  if (keys_.size() < kMaxKeys) keys_.emplace_back(ch, scan);
  idler_.Wake();
}

bool Keyboard::Waiting() { return !keys_.empty(); }

std::size_t Keyboard::Count() { return keys_.size(); }

void Keyboard::Clear() { keys_.clear(); }

void Keyboard::Int16(Registers& r) {
  switch (r.ah()) {
    case int16::kRead: {
      while (!Waiting()) PcIdle(kIdleForever);  // a key wakes it
      auto [ch, scan] = keys_.front();
      keys_.pop_front();
      r.set_al(ch);
      r.set_ah(scan);
      break;
    }
    case int16::kPeek: {
      if (keys_.empty()) {
        r.flags |= bios::kZeroFlag;
      } else {
        r.flags &= static_cast<uint16_t>(~bios::kZeroFlag);
        r.set_al(keys_.front().first);
        r.set_ah(keys_.front().second);
      }
      break;
    }
    case int16::kFlags:
      r.set_al(memory_.Read(kBiosDataSeg, kBdaKeyboardFlags));
      break;
    default:
      break;
  }
}

void PressKey(uint8_t ch, uint8_t scan) { Current().keyboard().Push(ch, scan); }
void PressExtendedKey(uint8_t scan) { Current().keyboard().Push(0, scan); }

}  // namespace pc
