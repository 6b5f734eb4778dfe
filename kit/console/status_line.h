// The sysop's two-row status line, and the cursor, blink and border calls.
#pragma once

#include <cstdint>

#include "kit/util/counted_string.h"

void DrawStatusLine();
void EraseStatusLine();
void WriteAttrText(uint8_t attr, const Str& text);
void HideCursor();
void ShowCursor();
void SetBlinkMode();
void SetBorderColour(uint8_t colour);
