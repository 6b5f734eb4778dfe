#include "kit/session/startup.h"

uint8_t NodeNumber = 0;
bool QuickStart = false;
void** KitPointerBlock = nullptr;

void DoorInit() {}
void KitResetGlobals() {}
