// The 8250's registers and their bits, and the standard COM ports: one set
// of names for the model (pc/uart8250) and for the drivers that program it.
#pragma once

#include <cstdint>

namespace pc::uart {

// Register offsets from the base (r: read, w: write; DLAB is LCR bit 7).
constexpr uint16_t kRbr = 0;  // r, DLAB 0: receive buffer; reading empties it
constexpr uint16_t kThr = 0;  // w, DLAB 0: transmit holding register
constexpr uint16_t kDll = 0;  // r/w, DLAB 1: divisor latch, low byte
constexpr uint16_t kIer = 1;  // r/w, DLAB 0: interrupt enable
constexpr uint16_t kDlm = 1;  // r/w, DLAB 1: divisor latch, high byte
constexpr uint16_t kIir = 2;  // r: interrupt identification (writes: FIFO control, absent here)
constexpr uint16_t kLcr = 3;  // r/w: line control
constexpr uint16_t kMcr = 4;  // r/w: modem control
constexpr uint16_t kLsr = 5;  // r: line status; reading clears the error bits
constexpr uint16_t kMsr = 6;  // r: modem status; reading clears the delta bits
constexpr uint16_t kScr = 7;  // r/w: scratch
constexpr uint16_t kPorts = 8;

constexpr uint8_t kIerRxData = 0x01;
constexpr uint8_t kIerThrEmpty = 0x02;
constexpr uint8_t kIerLineStatus = 0x04;
constexpr uint8_t kIerModemStatus = 0x08;
constexpr uint8_t kIerMask = 0x0F;

constexpr uint8_t kIirNonePending = 0x01;
constexpr uint8_t kIirModemStatus = 0x00;
constexpr uint8_t kIirThrEmpty = 0x02;
constexpr uint8_t kIirRxData = 0x04;
constexpr uint8_t kIirLineStatus = 0x06;

constexpr uint8_t kLcrSevenBits = 0x02;  // word length in bits 0-1
constexpr uint8_t kLcrEightBits = 0x03;
constexpr uint8_t kLcrTwoStopBits = 0x04;
constexpr uint8_t kLcrOddParity = 0x08;   // parity on, odd
constexpr uint8_t kLcrEvenParity = 0x18;  // parity on, even
constexpr uint8_t kLcrDlab = 0x80;

constexpr uint8_t kMcrDtr = 0x01;
constexpr uint8_t kMcrRts = 0x02;
constexpr uint8_t kMcrOut1 = 0x04;
constexpr uint8_t kMcrOut2 = 0x08;  // on a PC: lets the interrupt output reach the PIC
constexpr uint8_t kMcrLoop = 0x10;
constexpr uint8_t kMcrMask = 0x1F;

constexpr uint8_t kLsrDataReady = 0x01;
constexpr uint8_t kLsrOverrun = 0x02;
constexpr uint8_t kLsrParity = 0x04;
constexpr uint8_t kLsrFraming = 0x08;
constexpr uint8_t kLsrBreak = 0x10;
constexpr uint8_t kLsrThrEmpty = 0x20;
constexpr uint8_t kLsrTxEmpty = 0x40;
constexpr uint8_t kLsrErrors = kLsrOverrun | kLsrParity | kLsrFraming | kLsrBreak;

constexpr uint8_t kMsrDeltaCts = 0x01;
constexpr uint8_t kMsrDeltaDsr = 0x02;
constexpr uint8_t kMsrTrailingRi = 0x04;
constexpr uint8_t kMsrDeltaDcd = 0x08;
constexpr uint8_t kMsrDeltas = 0x0F;
constexpr uint8_t kMsrCts = 0x10;
constexpr uint8_t kMsrDsr = 0x20;
constexpr uint8_t kMsrRi = 0x40;
constexpr uint8_t kMsrDcd = 0x80;

// The standard COM ports, COM1..COM8.
constexpr uint16_t kComBase[8] = {0x3F8, 0x2F8, 0x3E8, 0x2E8, 0x4220, 0x4228, 0x5220, 0x5228};
constexpr int kComIrq[8] = {4, 3, 4, 3, 3, 3, 3, 3};

}  // namespace pc::uart
