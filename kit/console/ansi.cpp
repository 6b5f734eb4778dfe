#include "kit/console/ansi.h"

AnsiStateRecord AnsiState;

void AnsiReset() { AnsiState = AnsiStateRecord{}; }
void AnsiPutByte(uint8_t) {}
int16_t AnsiNextParam(uint8_t) { return -1; }
void AnsiShowLiteral(const Str&) {}
void LocalPutChar(uint8_t) {}
void LocalTab() {}
void LocalBackspace() {}
void ClearLocalScreen() {}
void ResetLocalVideoMode() {}
