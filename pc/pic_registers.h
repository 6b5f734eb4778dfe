// The first 8259's ports and command bytes, as a PC has them: one set of
// names for the model (pc/pic8259) and for the drivers that program it.
#pragma once

#include <cstdint>

namespace pc::pic {

constexpr uint16_t kCommandPort = 0x20;  // w: OCW2, OCW3; r: IRR or ISR
constexpr uint16_t kMaskPort = 0x21;     // r/w: IMR, a set bit masks that IRQ
constexpr uint8_t kVectorBase = 0x08;    // IRQ n is vector 08h + n, as the BIOS sets it up

// OCW2: 20h is the non-specific end of interrupt, 60h + n the specific one.
constexpr uint8_t kOcwEoi = 0x20;
constexpr uint8_t kOcwSpecific = 0x40;
constexpr uint8_t kOcwLevelMask = 0x07;
constexpr uint8_t kIcw1 = 0x10;
// OCW3: bit 1 selects what the command port reads, bit 0 which (ISR when set).
constexpr uint8_t kOcw3 = 0x08;
constexpr uint8_t kOcw3ReadRegister = 0x02;
constexpr uint8_t kOcw3ReadIsr = 0x01;

}  // namespace pc::pic
