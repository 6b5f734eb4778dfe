/*
 * This EventDescription gives an empty text whatever the event state.
 */
#include "kit/input/events.h"

Str EventDescription() { return {}; }
