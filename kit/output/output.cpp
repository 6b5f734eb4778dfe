#include "kit/output/output.h"

void DoorWrite(const Str&) {}
void DoorWriteLn(const Str&) {}
void DoorWriteRaw(const Str&) {}
void DoorWriteRawLn(const Str&) {}
void LocalEcho(const Str&) {}
void LocalEchoLn(const Str&) {}
void DoorCursorLeft(int16_t) {}
void DoorGotoXY(int16_t, int16_t) {}
