#include "log/viewer.h"

CountedString<4> Palette[kPaletteSlots + 1];
int16_t EntryLimit = 10;
int16_t ListedCount = 1;
int16_t BackIndex = 1;
int16_t PageLines = 4;
