// The kit's own interrupt-driven driver for an 8250/16450/16550 UART.
#pragma once

#include <atomic>
#include <cstdint>

#include "pc/interrupts.h"

constexpr uint16_t kUartRingSlots = 8193;
constexpr uint16_t kUartRingMax = 8192;

extern const uint16_t ComBaseTable[9];  // index 1..8
extern const uint16_t ComIrqTable[9];

extern bool UartIsOpen;
extern uint16_t UartPortNumber;
extern uint16_t UartBase;
extern uint16_t UartIrq;
extern uint16_t UartVector;
extern pc::InterruptHandler UartSavedVector;
extern uint16_t UartSavedLcr, UartSavedIer, UartSavedPicMask;
extern uint8_t UartRxBuffer[kUartRingSlots];
// The handler alone writes the head and the slots, the reader alone the tail.
extern std::atomic<uint16_t>& UartRxHead;
extern std::atomic<uint16_t>& UartRxTail;
// The number of bytes in the ring, 0..8192, as it follows from the head and
// the tail: kept by neither side, so that neither writes a shared count for
// every byte. Read from any thread it is a true count of one moment.
struct UartRxCounter {
  uint16_t load() const;
  operator uint16_t() const { return load(); }
};
extern const UartRxCounter UartRxCount;
extern std::atomic<bool> UartTxPaused;
extern bool UartCtsWait;

void UartReset();
// What UartOpen would refuse of these arguments, the first of them.
enum class UartRefusal { kNone, kPort, kIrq, kVector };
UartRefusal UartRefuses(uint16_t port, uint16_t irq, uint16_t vector);
void UartOpen(uint16_t port, int32_t speed, uint16_t base, uint16_t irq, uint16_t vector, uint8_t dataBits,
              uint8_t parity, uint8_t stopBits);
void UartClose();
bool UartCharReady();
uint8_t UartReadChar();
void UartSendByte(uint8_t b);
bool UartCarrier();
bool UartRinging();
void UartPurgeInput();
void UartHangUp();
void UartReceiveInterrupt();
