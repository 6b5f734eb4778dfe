/*
 * Sets the keyboard lock flags in the BIOS data area and blanks or restores the local screen
 * through the BIOS video interrupt, with one helper shared by each group of calls.
 */
#include "kit/input/lights.h"

#include <cstdint>

#include "pc/bios_functions.h"
#include "pc/memory.h"
#include "pc/registers.h"

namespace {

namespace int10 = pc::bios::video;

constexpr uint8_t kCapsLock = 0x40;
constexpr uint8_t kNumLock = 0x20;
constexpr uint8_t kScrollLock = 0x10;

// Read, change the one bit, write back at once: the keyboard interrupt
// writes the same byte.
void SetFlag(uint8_t bit, bool on) {
  uint8_t flags = pc::MemRead(pc::kBiosDataSeg, pc::kBdaKeyboardFlags);
  // Only the given bit moves: flags 0x60 with bit 0x20 turned off become 0x40, so Caps Lock stays
  // on.
  flags = on ? static_cast<uint8_t>(flags | bit) : static_cast<uint8_t>(flags & ~bit);
  pc::MemWrite(pc::kBiosDataSeg, pc::kBdaKeyboardFlags, flags);
}

void VideoRefresh(uint8_t off) {
  pc::Registers r;
  r.set_ah(int10::kAltSelect);
  r.set_al(off);
  r.set_bl(int10::kAltRefresh);
  pc::Intr(pc::bios::kVideoInt, r);
}

}  // namespace

void SetCapsLock(bool on) { SetFlag(kCapsLock, on); }
void SetNumLock(bool on) { SetFlag(kNumLock, on); }
void SetScrollLock(bool on) { SetFlag(kScrollLock, on); }
void LocalScreenOff() { VideoRefresh(int10::kRefreshOff); }
void LocalScreenOn() { VideoRefresh(int10::kRefreshOn); }
