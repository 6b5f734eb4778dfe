#include "kit/session/node_status.h"

void WriteNodeStatus(uint8_t, const Str&) {}
