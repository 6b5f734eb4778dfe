// The one way texts reach the caller: local screen, capture file, port.
#pragma once

#include <cstdint>

#include "kit/util/counted_string.h"

void DoorWrite(const Str& text);
void DoorWriteLn(const Str& text);
void DoorWriteRaw(const Str& text);
void DoorWriteRawLn(const Str& text);
void LocalEcho(const Str& text);
void LocalEchoLn(const Str& text);
void DoorCursorLeft(int16_t n);
void DoorGotoXY(int16_t x, int16_t y);
