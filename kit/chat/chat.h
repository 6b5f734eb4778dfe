// The sysop's chats with the caller.
#pragma once

#include <cstdint>

void LineChat(uint8_t startScreen);  // 1: CHATSTAR, 2: CHATSTA1
void SplitChat();
