#include "kit/output/macros.h"

MacroMatch MatchMacro(const Str&, uint16_t, ExpandMode) { return {}; }
