#include "kit/input/lights.h"

#include <cstdint>

#include "pc/memory.h"
#include "pc/registers.h"

namespace {

constexpr uint8_t kCapsLock = 0x40;
constexpr uint8_t kNumLock = 0x20;
constexpr uint8_t kScrollLock = 0x10;

// Read, change the one bit, write back at once: the keyboard interrupt
// writes the same byte.
void SetFlag(uint8_t bit, bool on) {
  uint8_t flags = pc::MemRead(pc::kBiosDataSeg, pc::kBdaKeyboardFlags);
  flags = on ? static_cast<uint8_t>(flags | bit) : static_cast<uint8_t>(flags & ~bit);
  pc::MemWrite(pc::kBiosDataSeg, pc::kBdaKeyboardFlags, flags);
}

void VideoRefresh(uint8_t off) {
  pc::Registers r;
  r.set_ah(0x12);
  r.set_al(off);
  r.set_bl(0x36);
  pc::Intr(0x10, r);
}

}  // namespace

void SetCapsLock(bool on) { SetFlag(kCapsLock, on); }
void SetNumLock(bool on) { SetFlag(kNumLock, on); }
void SetScrollLock(bool on) { SetFlag(kScrollLock, on); }
void LocalScreenOff() { VideoRefresh(0x01); }
void LocalScreenOn() { VideoRefresh(0x00); }
