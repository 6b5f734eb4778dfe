// The key reads the output path's prompts wait with.
#include "kit/input/hotkeys.h"
#include "kit/output/prompts.h"

constinit const PromptKeyHooks PromptKeys{&DoorHotKey, &DoorInputLine};
