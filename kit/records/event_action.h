// The action byte of the next event (SessionStateRecord::EventAction): the
// kind in bits 0-3; 10h and 20h choose the last field of its description;
// 40h hangs up, 80h takes the line off hook.
#pragma once

#include <cstdint>

namespace event_action {

constexpr uint8_t kKindMask = 0x0F;
constexpr uint8_t kNone = 0x00;
constexpr uint8_t kReset = 0x01;
constexpr uint8_t kExitBbs = 0x02;
constexpr uint8_t kOnlineDoor = 0x03;
constexpr uint8_t kCdStart = 0x04;
constexpr uint8_t kCdStop = 0x05;
constexpr uint8_t kType = 0x06;
constexpr uint8_t kOfflineDoor = 0x07;
constexpr uint8_t kBeep = 0x08;
constexpr uint8_t kForcedLogoff = 0x09;

constexpr uint8_t kFieldNo = 0x10;   // the description ends " No   "
constexpr uint8_t kFieldYes = 0x20;  // the description ends " Yes  "; with neither, " Both "
constexpr uint8_t kOnHook = 0x40;
constexpr uint8_t kOffHook = 0x80;

}  // namespace event_action
