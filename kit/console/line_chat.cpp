/*
 * LineChat ignores its argument and returns at once, reading no key.
 */
#include "kit/console/chat.h"

void LineChat(uint8_t) {}
