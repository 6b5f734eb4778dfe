// Ports served by a resident FOSSIL driver on interrupt 14h.
#pragma once

#include <cstdint>

#include "kit/util/counted_string.h"

void FossilCheckDriver(uint8_t port);  // ends the program with code 1 when no driver answers
void FossilSetLine(uint8_t port, int32_t speed, uint8_t dataBits, uint8_t parity, uint8_t stopBits);
void FossilSendByte(uint8_t port, uint8_t b);
uint8_t FossilReadChar(uint8_t port);
bool FossilCarrier(uint8_t port);
void FossilSetDtr(uint8_t port, bool raise);
void FossilFlushOutput(uint8_t port);
bool FossilCharReady(uint8_t port);
bool FossilRinging(uint8_t port);
void FossilSendText(uint8_t port, const Str& text);
void FossilSendLine(uint8_t port, const Str& text);
bool FossilHangUp(uint8_t port);
