// The press-Enter pause, the page pause and erasing a prompt.
#pragma once

#include <cstdint>

#include "kit/util/counted_string.h"

void PressEnterPause();
void MorePrompt();
void EraseBack(uint8_t n);

// The prompts wait for their answer through the key input, which sits above
// the output path and echoes through it (the page pause inside DoorWriteLn
// reads a line whose keys come back through DoorWriteRaw). The key input
// fills this in; it is bound when the program loads, before the kit starts.
struct PromptKeyHooks {
  uint8_t (*hotKey)();
  Str (*inputLine)(int16_t maxLength);
};
extern const PromptKeyHooks PromptKeys;
