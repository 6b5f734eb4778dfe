// Keys pressed through a door's watch socket, as a watcher presses them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace support {

// Says hello, presses each (character, scan code), and hangs up once the
// door has answered, so it has read them. False when nobody answers.
bool PressWatchKeys(const std::string& socketPath, const std::vector<std::pair<uint8_t, uint8_t>>& keys);

}  // namespace support
