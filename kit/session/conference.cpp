#include "kit/session/conference.h"

Str ConferencePath(int16_t) { return {}; }
Str ConferenceName(uint8_t) { return {}; }
uint8_t ConferenceLastDir(uint8_t) { return 0; }
int16_t ConferenceOrdinal(uint8_t) { return -1; }
