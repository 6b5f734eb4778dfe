// Sysop-only text on the local screen, with its own colour and clear codes.
#pragma once

#include "kit/util/counted_string.h"

void LocalWrite(const Str& text);
