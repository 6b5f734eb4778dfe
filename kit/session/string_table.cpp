#include "kit/session/string_table.h"

uint16_t LoadStringBase() { return 0; }
Str StringEntry(int16_t) { return {}; }
