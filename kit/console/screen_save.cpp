/*
 * The slot starts null; all four functions return without touching anything.
 */
#include "kit/console/screen_save.h"

ScreenSave* ScreenSaveSlot = nullptr;

void SaveScreen(ScreenSave*&) {}
void RestoreScreen(ScreenSave*&) {}
void ViewLocalFile() {}
void ToggleScreenLines() {}
