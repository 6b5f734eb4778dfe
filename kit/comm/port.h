// The port operations every other part of the kit uses; each picks the
// driver from the node's port settings, and does nothing (false, 0) on a node
// without a port.
#pragma once

#include <cstdint>

#include "kit/util/counted_string.h"

void PortOpen();
bool PortCharReady();
uint8_t PortReadChar();
void PortSendText(const Str& text);
void PortSendLine(const Str& text);
bool PortCarrier();
bool PortRinging();
void PortFlush();
void PortHangUp();
void PortClose();
