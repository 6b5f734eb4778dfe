/*
 * Hands out blocks from one fixed arena, lowest fitting offset first, and tracks the gaps in
 * free_. Blocks carry no header, so Release must be told the size again; both it and Allocate pass
 * sizes through Rounded and so agree on the length. Release merges neighbouring gaps, so no two
 * entries in free_ touch.
 */
#include "pc/heap.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>

namespace pc {

std::size_t Heap::Rounded(std::size_t bytes) {
  if (bytes == 0) return kGranule;
  // Zero marks a size that would overflow when rounded up; Allocate and Release both refuse it.
  if (bytes > SIZE_MAX - (kGranule - 1)) return 0;
  return (bytes + kGranule - 1) / kGranule * kGranule;
}

Heap::Heap(std::size_t bytes)
    : size_(bytes / kGranule * kGranule),
      arena_(static_cast<uint8_t*>(std::calloc(size_ ? size_ : 1, 1))),
      free_total_(size_) {
  if (!arena_) throw std::bad_alloc();
  if (size_) free_[0] = size_;
}

void* Heap::Allocate(std::size_t bytes) {
  std::size_t n = Rounded(bytes);
  if (n == 0) return nullptr;
  for (auto it = free_.begin(); it != free_.end(); ++it) {
    if (it->second < n) continue;
    std::size_t at = it->first;
    std::size_t left = it->second - n;
    free_.erase(it);
    if (left) free_[at + n] = left;
    free_total_ -= n;
    // Only bytes below used_ can hold old data: with used_ at 64, a 32-byte block at 48 has just
    // bytes 48 to 63 cleared.
    if (at < used_) std::memset(arena_.get() + at, 0, std::min(n, used_ - at));
    used_ = std::max(used_, at + n);
    return arena_.get() + at;
  }
  return nullptr;
}

bool Heap::Release(void* p, std::size_t bytes) {
  std::size_t n = Rounded(bytes);
  auto* b = static_cast<uint8_t*>(p);
  if (n == 0 || b < arena_.get() || b >= arena_.get() + size_) return false;
  std::size_t at = static_cast<std::size_t>(b - arena_.get());
  if (at % kGranule != 0 || n > size_ - at) return false;
  // The block must not overlap a free one: that is a double release or a
  // wrong size, and merging it would corrupt the list.
  auto next = free_.lower_bound(at);
  if (next != free_.end() && next->first < at + n) return false;
  auto prev = next == free_.begin() ? free_.end() : std::prev(next);
  if (prev != free_.end() && prev->first + prev->second > at) return false;

  free_total_ += n;
  std::size_t start = at, len = n;
  if (next != free_.end() && next->first == at + n) {
    len += next->second;
    free_.erase(next);
  }
  // The entry before keeps its key, the start offset, so it grows in place; len already includes a
  // merged gap after the block.
  if (prev != free_.end() && prev->first + prev->second == at) {
    prev->second += len;
    return true;
  }
  free_[start] = len;
  return true;
}

std::size_t Heap::LargestFree() const {
  std::size_t best = 0;
  for (const auto& [at, len] : free_)
    if (len > best) best = len;
  return best;
}

}  // namespace pc
