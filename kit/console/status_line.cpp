#include "kit/console/status_line.h"

void DrawStatusLine() {}
void EraseStatusLine() {}
void WriteAttrText(uint8_t, const Str&) {}
void HideCursor() {}
void ShowCursor() {}
void SetBlinkMode() {}
void SetBorderColour(uint8_t) {}
