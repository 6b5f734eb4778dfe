// A caller's thread that types bytes 0..n-1 of a known sequence in runs of
// 32, holding back while the kit's ring is that full, so that none is
// dropped and their order shows at the reader.
#pragma once

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

#include "kit/comm/uart.h"
#include "tests/support/test_line.h"

namespace tsan_serial {

// Never XON or XOFF, which the ring does not store.
inline uint8_t ByteAt(std::size_t i) {
  uint8_t b = static_cast<uint8_t>(i % 251);
  return b == 17 || b == 19 ? static_cast<uint8_t>(b + 100) : b;
}

// seen(count) is told the ring's count before each run.
template <class Seen>
void TypeInOrder(pc::TestLine& line, std::size_t bytes, uint16_t holdBackAt, Seen seen) {
  std::vector<uint8_t> chunk;
  std::size_t next = 0;
  while (next < bytes) {
    const uint16_t c = UartRxCount.load();
    seen(c);
    if (c >= holdBackAt) {
      std::this_thread::yield();
      continue;
    }
    chunk.clear();
    for (std::size_t i = next; i < std::min(bytes, next + 32); ++i) chunk.push_back(ByteAt(i));
    next += line.Type(chunk);
  }
}

}  // namespace tsan_serial
