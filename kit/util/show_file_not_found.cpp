#include "kit/util/helpers.h"

void ShowFileNotFound(const Str&) {}
