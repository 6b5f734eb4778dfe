// In-process pieces the kit's tests and the benchmarks share: a caller's
// line that takes everything at once, and the node's settings for COM1.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kit/records/records.h"
#include "pc/line.h"

namespace support {

// A connected caller whose terminal takes everything at once; counts it.
class CountingLine : public pc::LineEnd {
 public:
  void Transmit(uint8_t) override { ++sent; }
  bool Dcd() override { return true; }
  bool Ri() override { return false; }
  bool Cts() override { return true; }
  std::size_t sent = 0;
};

// COM1 through the kit's UART driver at 38400 8N1.
inline void UseUart(NodeConfigRecord& config) {
  config.ComDriver = 2;
  config.ComPort = 1;
  config.ComSpeed = 38400;
  config.ComParity = 'N';
  config.ComDataBits = 8;
  config.ComStopBits = 1;
}

}  // namespace support
