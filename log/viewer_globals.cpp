/*
 * Defines the viewer's shared state and fixed texts; the reset repeats the start values given
 * here, so change both together.
 */
#include "log/viewer.h"

CountedString<4> Palette[kPaletteSlots + 1];
int16_t EntryLimit = 10;
int16_t ListedCount = 1;
int32_t BackIndex = 1;
int16_t PageLines = 4;

const char kTitleLine[] = "Morvante Last Callers v1.00 - (c) 1996 by the Morvante team                    ";
const char kAdvert[] = "\"The Morvante Base +49 555 0147 2323\"";
// sizeof counts the closing NUL, hence the - 1.
static_assert(sizeof(kTitleLine) - 1 == 79);
static_assert(sizeof(kAdvert) - 1 == 37);

void ViewerResetGlobals() {
  for (auto& slot : Palette) slot.Clear();
  EntryLimit = 10;
  ListedCount = 1;
  BackIndex = 1;
  PageLines = 4;
}
