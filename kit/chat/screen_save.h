// A saved copy of text video memory, the local file viewer and the 25/50-row
// switch.
#pragma once

#include "kit/session/working_memory.h"

void SaveScreen(ScreenSave*& slot);
void RestoreScreen(ScreenSave*& slot);
void ViewLocalFile();
void ToggleScreenLines();
