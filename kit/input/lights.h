// Keyboard lights and local screen blanking.
#pragma once

void SetCapsLock(bool on);
void SetNumLock(bool on);
void SetScrollLock(bool on);
void LocalScreenOff();
void LocalScreenOn();
