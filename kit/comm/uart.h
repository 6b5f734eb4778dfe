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
extern std::atomic<uint16_t> UartRxHead;
extern std::atomic<uint16_t> UartRxTail;
extern std::atomic<uint16_t> UartRxCount;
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
