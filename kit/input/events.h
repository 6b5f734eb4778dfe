// The node's timed events.
#pragma once

#include "kit/util/counted_string.h"

void LoadNextEvent();
void RunEvent();
