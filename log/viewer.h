// The last-callers program: palette, list, caller line, statistics, legend.
#pragma once

#include <cstdint>

#include "kit/util/counted_string.h"
#include "log/records.h"

namespace pc {
struct TextFile;
}

constexpr int kPaletteSlots = 17;
extern CountedString<4> Palette[kPaletteSlots + 1];  // slots 1..17

extern int16_t EntryLimit;
extern int16_t ListedCount;
// 32 bits: a 16-bit count wraps in a file of more than 32767 records and the
// walk back to record 0 would never end.
extern int32_t BackIndex;
extern int16_t PageLines;

// The main routine: the kit's start-up through to DoorExit; the program then
// ends with exit code 0.
void MorvanteMain();
void SetDefaultPalette();
void ReadPaletteFile();
void ReadPaletteFrom(pc::TextFile& ini);  // from the open file, which it closes
void ShowListHeader();
void ShowCallerLine(const LastCallRecord& r);
void ShowActionLetter(char letter, uint8_t flag);
Str SizeCell(int32_t bytes);
Str SizeText(int32_t bytes);
void ShowBoardStats();
// A text from a record, sent as data: no colour code, macro or width code in
// it is interpreted, but it reaches the screen through the emulator like the
// interpreted pieces around it.
void WriteRecordText(const Str& text);
// The program's globals back to their start values (tests).
void ViewerResetGlobals();

// The header's title line and the footer's advert, with their fixed widths.
extern const char kTitleLine[];
extern const char kAdvert[];
