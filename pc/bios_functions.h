// The software interrupts of the PC's BIOS and their functions (AH), with the
// subfunctions and answers a caller reads: one list for the BIOS model here
// and for the kit that calls it through Intr.
#pragma once

#include <cstdint>

namespace pc::bios {

constexpr uint8_t kVideoInt = 0x10;
constexpr uint8_t kSerialInt = 0x14;
constexpr uint8_t kKeyboardInt = 0x16;

// The zero flag in Registers::flags: a keyboard peek sets it when no key waits.
constexpr uint16_t kZeroFlag = 0x40;

// Int 10h.
namespace video {
constexpr uint8_t kSetMode = 0x00;      // AL: the mode; bit 7 keeps the screen
constexpr uint8_t kCursorShape = 0x01;  // CX: start line high, end line low
constexpr uint8_t kSetCursor = 0x02;    // DL column, DH row
constexpr uint8_t kGetCursor = 0x03;
constexpr uint8_t kReadCell = 0x08;
constexpr uint8_t kWriteCell = 0x09;  // AL character, BL attribute, CX count
constexpr uint8_t kGetMode = 0x0F;
constexpr uint8_t kPalette = 0x10;
constexpr uint8_t kPalOverscan = 0x01;  // AL: BH is the border colour
constexpr uint8_t kPalBlink = 0x03;     // AL: BL 1 blinks, 0 gives bright backgrounds
constexpr uint8_t kCharGen = 0x11;
constexpr uint8_t kCharGen8x8 = 0x12;  // AL: the 8x8 font, 50 rows on VGA
constexpr uint8_t kAltSelect = 0x12;
constexpr uint8_t kAltRefresh = 0x36;  // BL; AL as below
constexpr uint8_t kRefreshOn = 0x00;
constexpr uint8_t kRefreshOff = 0x01;
constexpr uint8_t kAltSupported = 0x12;  // AL on return when the adapter knows the call
}  // namespace video

// Int 16h.
namespace keyboard {
constexpr uint8_t kRead = 0x00;   // waits; AL character, AH scan code
constexpr uint8_t kPeek = 0x01;   // ZF clear and AX as kRead when a key waits
constexpr uint8_t kFlags = 0x02;  // AL: the shift flags
}  // namespace keyboard

// Int 14h: the serial BIOS and, where one is loaded, the FOSSIL driver. DX is
// the port, 0 for COM1.
namespace serial {
constexpr uint8_t kSetLine = 0x00;
constexpr uint8_t kTransmit = 0x01;
constexpr uint8_t kReceive = 0x02;
constexpr uint8_t kStatus = 0x03;
constexpr uint8_t kInit = 0x04;  // the BIOS's extended set-up; the driver's start
// The driver's own functions.
constexpr uint8_t kDeinit = 0x05;
constexpr uint8_t kDtr = 0x06;  // AL 1 raises DTR, 0 drops it
constexpr uint8_t kFlushOutput = 0x08;
constexpr uint8_t kPurgeInput = 0x0A;
constexpr uint8_t kTransmitNoWait = 0x0B;
constexpr uint8_t kPeek = 0x0C;

constexpr uint16_t kDriverSignature = 0x1954;  // AX after kInit when the driver is loaded
constexpr uint16_t kNothingWaiting = 0xFFFF;   // AX after kPeek

// Status: AH the line status, AL the modem status.
constexpr uint8_t kAhDataReady = 0x01;
constexpr uint8_t kAhRoom = 0x20;
constexpr uint8_t kAhAllSent = 0x40;
constexpr uint8_t kAhTimeOut = 0x80;
constexpr uint8_t kAlFossilMark = 0x08;  // drivers always set it
constexpr uint8_t kAlCts = 0x10;
constexpr uint8_t kAlDsr = 0x20;
constexpr uint8_t kAlRing = 0x40;
constexpr uint8_t kAlCarrier = 0x80;
}  // namespace serial

}  // namespace pc::bios
