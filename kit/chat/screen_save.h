// A saved copy of text video memory, the local file viewer and the 25/50-row
// switch.
#pragma once

#include <cstdint>

struct ScreenSave {
  uint8_t Cells[10000];
  uint8_t CursorCol;
  uint8_t CursorRow;
};
static_assert(sizeof(ScreenSave) == 10002);

extern ScreenSave* ScreenSaveSlot;

void SaveScreen(ScreenSave*& slot);
void RestoreScreen(ScreenSave*& slot);
void ViewLocalFile();
void ToggleScreenLines();
