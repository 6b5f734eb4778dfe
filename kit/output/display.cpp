#include "kit/output/display.h"

bool DisplayFile(const Str&) { return false; }
bool DisplayFileRaw(const Str&) { return false; }
