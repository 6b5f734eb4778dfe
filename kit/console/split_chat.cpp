/*
 * SplitChat returns at once, with no screen or key work.
 */
#include "kit/console/chat.h"

void SplitChat() {}
