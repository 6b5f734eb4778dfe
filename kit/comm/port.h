// The port operations every other part of the kit uses; each picks the
// driver from the node's port settings, and does nothing (false, 0) on a node
// without a port.
#pragma once

#include <cstdint>

#include "kit/util/counted_string.h"

// Empty, or the line that names the port setting the driver would refuse
// and its value: a start-up that cannot open its port must say why.
Str PortSetUpRefused();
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
