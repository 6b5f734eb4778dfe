// The kit's working memory on the PC heap: the pointer block, SessionState
// and the four string-table chunks. Taken by DoorInit, given back at the end.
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
