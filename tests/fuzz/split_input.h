// A fuzz input that also chooses where its reads split: byte 0 says how many
// cut points follow (at most 8), each one byte, the distance from the one
// before; the rest is the input proper.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz {

struct SplitInput {
  const uint8_t* data = nullptr;
  std::size_t size = 0;
  std::vector<std::size_t> cuts;
};

// False when the input is too short to say.
inline bool ReadSplitInput(const uint8_t* data, std::size_t size, std::size_t least, SplitInput& in) {
  if (size < least) return false;
  const std::size_t ncuts = data[0] % 9;
  if (size < 1 + ncuts) return false;
  std::size_t sum = 0;
  for (std::size_t i = 0; i < ncuts; ++i) {
    sum += data[1 + i];
    in.cuts.push_back(sum);
  }
  in.data = data + 1 + ncuts;
  in.size = size - 1 - ncuts;
  return true;
}

// feed(p, n) for each piece of p[0..n) between the cuts, in order.
template <typename Feed>
void InPieces(const uint8_t* p, std::size_t n, const std::vector<std::size_t>& cuts, Feed feed) {
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    if (cut <= at || cut > n) continue;
    feed(p + at, cut - at);
    at = cut;
  }
  feed(p + at, n - at);
}

}  // namespace fuzz
