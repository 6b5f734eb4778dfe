// The kit's working memory on the PC heap: the pointer block, SessionState,
// the four string-table chunks and the saved screen. Taken by DoorInit (the
// saved screen by whoever takes the screen over), given back at the end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kit/util/counted_string.h"

constexpr int kPointerSlots = 8;
constexpr int kSlotMciList = 1;
constexpr int kSlotFirstChunk = 2;  // chunks in slots 2..5
constexpr int kSlotSessionState = 7;

constexpr int kStringChunks = 4;
constexpr int kStringEntries = 200;
// Entries 1-50, 51-99, 100-150 and 151-200.
constexpr int kChunkFirstEntry[kStringChunks] = {1, 51, 100, 151};
constexpr int kChunkEntries[kStringChunks] = {50, 49, 51, 50};
static_assert(sizeof(Str) == 256);

void AllocateWorkingMemory();
// The chunk of entry n (1..200) and the entry's place in it.
Str* StringChunk(int chunk);
void FreeStringChunks();
void FreeSessionState();
void FreePointerBlock();

// A copy of text video memory and the cursor, while a chat or the file
// viewer has the screen; the shutdown gives back one still held.
struct ScreenSave {
  uint8_t Cells[10000];
  uint8_t CursorCol;
  uint8_t CursorRow;
};
static_assert(sizeof(ScreenSave) == 10002);

extern ScreenSave* ScreenSaveSlot;
