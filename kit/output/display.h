// Display files (.PCB, .ANS, .ASC).
#pragma once

#include "kit/util/counted_string.h"

bool DisplayFile(const Str& name);
bool DisplayFileRaw(const Str& name);
