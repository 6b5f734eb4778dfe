// The screens the sysop's keys start.
#include "kit/input/sysop_screens.h"

#include "kit/chat/chat.h"
#include "kit/chat/screen_save.h"

constinit const SysopScreenHooks SysopScreens{&LineChat, &SplitChat, &ViewLocalFile, &ToggleScreenLines};
