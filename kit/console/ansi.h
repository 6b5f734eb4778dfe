// The local screen's ANSI emulator, and the two operations that clear it.
#pragma once

#include <cstdint>
#include <string_view>

#include "kit/util/counted_string.h"

struct AnsiStateRecord {
  Str Pending;
  int16_t SavedRow = -1;
  int16_t SavedCol = -1;
  uint16_t Fore = 7;
  uint16_t Back = 0;
  bool AttrDirty = false;
  bool Bold = false;
  bool Blink = false;
  bool Reverse = false;
};
extern AnsiStateRecord AnsiState;

void AnsiReset();  // the start values
void AnsiPutByte(uint8_t b);
void AnsiPutBytes(std::string_view bytes);  // each byte as AnsiPutByte takes it
int16_t AnsiNextParam(uint8_t finalLetter);
void AnsiShowLiteral(const Str& text);
void LocalPutChar(uint8_t b);
void LocalTab();
void LocalBackspace();
void ClearLocalScreen();
void ResetLocalVideoMode();
