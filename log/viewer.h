// The last-callers program: palette, list, caller line, statistics, legend.
#pragma once

#include <cstdint>

#include "kit/util/counted_string.h"
#include "log/records.h"

constexpr int kPaletteSlots = 17;
extern CountedString<4> Palette[kPaletteSlots + 1];  // slots 1..17

extern int16_t EntryLimit;
extern int16_t ListedCount;
extern int16_t BackIndex;
extern int16_t PageLines;

// The main routine: the kit's start-up through to DoorExit; the program then
// ends with exit code 0.
void MorvanteMain();
void SetDefaultPalette();
void ReadPaletteFile();
void ShowListHeader();
void ShowCallerLine(const LastCallRecord& r);
void ShowActionLetter(char letter, uint8_t flag);
Str SizeCell(int32_t bytes);
Str SizeText(int32_t bytes);
void ShowBoardStats();
