// The press-Enter pause, the page pause and erasing a prompt.
#pragma once

#include <cstdint>

void PressEnterPause();
void MorePrompt();
void EraseBack(uint8_t n);
