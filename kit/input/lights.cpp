#include "kit/input/lights.h"

void SetCapsLock(bool) {}
void SetNumLock(bool) {}
void SetScrollLock(bool) {}
void LocalScreenOff() {}
void LocalScreenOn() {}
