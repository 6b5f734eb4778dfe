// The @-macros.
#pragma once

#include <cstdint>
#include <optional>

#include "kit/output/scanner.h"
#include "kit/util/counted_string.h"

struct MciEntry {
  Str Text;
  MciEntry* Next;
};

struct MacroMatch {
  bool matched = false;
  Str expansion;
  uint16_t position = 0;          // just after the name and its parameters
  std::optional<uint8_t> width;   // the recorded width; empty: unchanged
};

// t is the text scanned, p the position (1-based) just after the "@".
MacroMatch MatchMacro(const Str& t, uint16_t p, ExpandMode mode);
