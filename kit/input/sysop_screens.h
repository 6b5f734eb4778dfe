// What a sysop key starts that takes the screen over and reads keys of its
// own: the chats, the local file viewer and the 25/50-row switch. They sit
// above the key input and read keys through it, so the key input reaches
// them through this record, which they fill in; it is bound when the
// program loads, before the kit starts.
#pragma once

#include <cstdint>

struct SysopScreenHooks {
  void (*lineChat)(uint8_t startScreen);  // 1: CHATSTAR, 2: CHATSTA1
  void (*splitChat)();
  void (*viewLocalFile)();
  void (*toggleScreenLines)();
};
extern const SysopScreenHooks SysopScreens;
