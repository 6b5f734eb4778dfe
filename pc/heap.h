// The program's heap: a fixed arena with a first-fit free list, so that
// running out of memory happens where it would on the PC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>

namespace pc {

class Heap {
 public:
  static constexpr std::size_t kGranule = 8;  // every block is a multiple of this

  explicit Heap(std::size_t bytes);
  // Null when no free block is large enough. The block is zeroed.
  void* Allocate(std::size_t bytes);
  // False (and nothing changes) when p with this size is not an allocated
  // block: outside the arena, misaligned, or overlapping free space.
  bool Release(void* p, std::size_t bytes);
  std::size_t FreeBytes() const { return free_total_; }
  std::size_t LargestFree() const;
  std::size_t Size() const { return size_; }
  std::size_t FreeBlocks() const { return free_.size(); }

  static std::size_t Rounded(std::size_t bytes);

 private:
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::size_t size_;
  // calloc: the kernel's zero pages, so a block never handed out before
  // needs no zeroing, and pages the program never uses are never touched.
  std::unique_ptr<uint8_t[], Free> arena_;
  std::size_t used_ = 0;  // the end of the highest block ever handed out
  std::map<std::size_t, std::size_t> free_;  // offset -> length, in address order
  std::size_t free_total_;
};

}  // namespace pc
