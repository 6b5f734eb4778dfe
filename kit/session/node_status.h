// NODE.<n>, the node's status record for the rest of the BBS.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kit/util/counted_string.h"
#include "kit/util/le.h"

// Written to disk as it lies in memory, so the field order and sizes are the file format.
struct NodeStatusRecord {
  CountedString<30> UserName;  // 0
  CountedString<30> Location;  // 31
  LeI32 Info1;                 // 62
  LeI32 Speed;                 // 66
  uint8_t Who1;                // 70
  uint8_t Status;              // 71
  CountedString<20> Text;      // 72
  LeI32 SecondsLeft;           // 93
  LeI32 Info2;                 // 97
  LeI32 Conference;            // 101
  uint8_t Info3;               // 105
};
static_assert(sizeof(NodeStatusRecord) == 106);
static_assert(offsetof(NodeStatusRecord, Text) == 72);
static_assert(offsetof(NodeStatusRecord, Info3) == 105);

// Replaces the file with a single record on each call. Load the configuration and drop file first,
// or their fields go out as zeros.
void WriteNodeStatus(uint8_t status, const Str& text);
