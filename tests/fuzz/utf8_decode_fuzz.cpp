// A UTF-8 caller's bytes, read in arbitrary pieces: the first bytes choose
// where the reads split. The door's bytes must not depend on the split; each
// control byte the door gets is one the caller sent; a byte above 7Fh is
// only ever a character's, never a piece of a bad form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "host/charset.h"
#include "tests/fuzz/split_input.h"

namespace {

std::vector<uint8_t> Decode(const uint8_t* p, std::size_t n, const std::vector<std::size_t>& cuts) {
  host::Utf8Decoder d;
  std::vector<uint8_t> out;
  fuzz::InPieces(p, n, cuts, [&](const uint8_t* q, std::size_t m) { d.Decode(q, m, out); });
  return out;
}

std::size_t Controls(const uint8_t* p, std::size_t n) {
  std::size_t c = 0;
  for (std::size_t i = 0; i < n; ++i) c += p[i] < 0x20 || p[i] == 0x7F;
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::SplitInput split;
  if (!fuzz::ReadSplitInput(data, size, 1, split)) return 0;
  const uint8_t* in = split.data;
  const std::size_t n = split.size;
  const std::vector<std::size_t>& cuts = split.cuts;

  const std::vector<uint8_t> whole = Decode(in, n, {});
  if (Decode(in, n, cuts) != whole) std::abort();
  if (whole.size() > n) std::abort();
  if (Controls(whole.data(), whole.size()) != Controls(in, n)) std::abort();
  // Every high byte out stands for a well-formed character of two bytes or more in.
  std::size_t high = 0, characters = 0;
  for (uint8_t b : whole) high += b >= 0x80;
  for (std::size_t i = 0; i < n; ++i) characters += in[i] >= 0xC2 && in[i] <= 0xF4;
  if (high > characters) std::abort();
  return 0;
}
