// The PC's 1 MiB of memory, addressed as segment:offset. The BIOS data area
// (0040h) and text video memory (B800h, B000h on a mono screen) live here.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

namespace pc {

constexpr uint16_t kBiosDataSeg = 0x0040;
constexpr uint16_t kColourVideoSeg = 0xB800;
constexpr uint16_t kMonoVideoSeg = 0xB000;

// BIOS data area offsets (segment 0040h) that the console keeps current.
constexpr uint16_t kBdaKeyboardFlags = 0x0017;  // Caps 40h, Num 20h, Scroll 10h
constexpr uint16_t kBdaVideoMode = 0x0049;
constexpr uint16_t kBdaColumns = 0x004A;        // 16-bit
constexpr uint16_t kBdaCursorPos = 0x0050;      // page 0: column, row (0-based)
constexpr uint16_t kBdaCursorShape = 0x0060;    // end line, start line
constexpr uint16_t kBdaRowsMinusOne = 0x0084;

class Memory {
 public:
  // calloc: the kernel's zero pages, faulted in only where the PC writes, so
  // a node pays for the few kilobytes it uses, not for a megabyte of zeros.
  Memory() : bytes_(static_cast<uint8_t*>(std::calloc(kBytes, 1))) {
    if (!bytes_) throw std::bad_alloc();
  }
  static uint32_t Linear(uint16_t seg, uint16_t off) { return ((uint32_t{seg} << 4) + off) & 0xFFFFF; }
  uint8_t Read(uint16_t seg, uint16_t off) const { return bytes_[Linear(seg, off)]; }
  void Write(uint16_t seg, uint16_t off, uint8_t v) { bytes_[Linear(seg, off)] = v; }
  uint16_t Read16(uint16_t seg, uint16_t off) const {
    return static_cast<uint16_t>(Read(seg, off) | (Read(seg, static_cast<uint16_t>(off + 1)) << 8));
  }
  void Write16(uint16_t seg, uint16_t off, uint16_t v) {
    Write(seg, off, static_cast<uint8_t>(v));
    Write(seg, static_cast<uint16_t>(off + 1), static_cast<uint8_t>(v >> 8));
  }
  // Direct access for block copies (video memory save and restore).
  uint8_t* Ptr(uint16_t seg, uint16_t off) { return &bytes_[Linear(seg, off)]; }
  const uint8_t* Ptr(uint16_t seg, uint16_t off) const { return &bytes_[Linear(seg, off)]; }

 private:
  static constexpr std::size_t kBytes = std::size_t{1} << 20;
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t[], Free> bytes_;
};

// The current machine's memory.
uint8_t MemRead(uint16_t seg, uint16_t off);
void MemWrite(uint16_t seg, uint16_t off, uint8_t v);
uint8_t* MemPtr(uint16_t seg, uint16_t off);

}  // namespace pc
