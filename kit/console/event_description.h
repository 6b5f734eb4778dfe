// The next event as the status line's third page shows it.
#pragma once

#include "kit/util/counted_string.h"

Str EventDescription();
