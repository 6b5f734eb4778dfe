/*
 * Tests memory allocation at two levels. pc::Heap is a first-fit allocator over one arena, whose
 * caller states the block's size again on release and gets a null or false result on failure.
 * GetMem, FreeMem and the queries work on the heap of the running pc::Machine and report failure
 * by throwing ProgramEnd, so these tests keep a Machine alive around the calls.
 */
#include <cstring>

#include "pc/dos.h"
#include "pc/heap.h"
#include "tests/pc/dos/dos_support.h"

namespace {

TEST(Heap, FirstFitReusesTheLowestBlockThatIsLargeEnough) {
  pc::Heap h(1024);
  auto* a = static_cast<uint8_t*>(h.Allocate(16));
  auto* b = static_cast<uint8_t*>(h.Allocate(64));
  auto* c = static_cast<uint8_t*>(h.Allocate(16));
  ASSERT_TRUE(a && b && c);
  // Blocks lie end to end with no header between them, which is why a release needs the size.
  EXPECT_EQ(b, a + 16);
  EXPECT_EQ(c, b + 64);
  ASSERT_TRUE(h.Release(b, 64));
  // 40 fits the 64-byte hole, which comes before the big rest.
  EXPECT_EQ(h.Allocate(40), b);
  // 32 no longer fits what is left of the hole (24): it goes after c.
  EXPECT_EQ(h.Allocate(32), c + 16);
  // 64 - 40 leaves 24 bytes of the hole, and this request fills them exactly.
  EXPECT_EQ(h.Allocate(24), b + 40);
}

TEST(Heap, AdjacentFreeBlocksMerge) {
  pc::Heap h(96);
  void* p[3];
  for (auto& q : p) q = h.Allocate(32);
  EXPECT_EQ(h.FreeBytes(), 0u);
  // Freed in the order middle, first, last: each release must join its
  // neighbours on either side.
  ASSERT_TRUE(h.Release(p[1], 32));
  ASSERT_TRUE(h.Release(p[0], 32));
  EXPECT_EQ(h.FreeBlocks(), 1u);
  EXPECT_EQ(h.LargestFree(), 64u);
  ASSERT_TRUE(h.Release(p[2], 32));
  EXPECT_EQ(h.FreeBlocks(), 1u);
  EXPECT_EQ(h.LargestFree(), 96u);
  EXPECT_EQ(h.Allocate(96), p[0]);
}

TEST(Heap, SizesAreRoundedToTheGranule) {
  pc::Heap h(100);  // 96 usable
  EXPECT_EQ(h.Size(), 96u);
  void* a = h.Allocate(1);
  // A request for 0 bytes still takes one granule of 8, so it gets an address of its own; 96 - 2 *
  // 8 leaves 80.
  void* b = h.Allocate(0);
  EXPECT_EQ(static_cast<uint8_t*>(b), static_cast<uint8_t*>(a) + 8);
  EXPECT_EQ(h.FreeBytes(), 80u);
  EXPECT_TRUE(h.Release(a, 3));  // the same granule as 1
  EXPECT_EQ(h.FreeBytes(), 88u);
  // Rounding SIZE_MAX up to a multiple of 8 would wrap to 0, so the request must be refused before
  // it can pass as a tiny one.
  EXPECT_EQ(h.Allocate(SIZE_MAX), nullptr);
}

TEST(Heap, ReleaseRefusesWhatIsNotAnAllocatedBlock) {
  pc::Heap h(256);
  auto* a = static_cast<uint8_t*>(h.Allocate(32));
  auto* b = static_cast<uint8_t*>(h.Allocate(32));
  uint8_t outside[8];
  struct Row {
    const char* what;
    void* p;
    std::size_t n;
  };
  // b covers offsets 32 to 63 of the arena, so releasing 64 bytes from it would run into space
  // that is already free. A refused release must leave the free count as it was.
  for (const Row& r : std::vector<Row>{{"outside the arena", outside, 8},
                                       {"not on a granule", a + 3, 8},
                                       {"running past the arena", b, 1024},
                                       {"reaching into free space", b, 64}}) {
    SCOPED_TRACE(r.what);
    std::size_t before = h.FreeBytes();
    EXPECT_FALSE(h.Release(r.p, r.n));
    EXPECT_EQ(h.FreeBytes(), before);
  }
  ASSERT_TRUE(h.Release(a, 32));
  EXPECT_FALSE(h.Release(a, 32));  // twice
  EXPECT_FALSE(h.Release(a + 8, 8));  // inside a free block
}

class DosHeapTest : public ::testing::Test {
 protected:
  // The lambda builds the configuration in place, because the machine takes its heap size when it
  // is constructed.
  pc::Machine machine{[] {
    pc::MachineConfig c;
    c.heapBytes = 4096;
    return c;
  }()};
};

TEST_F(DosHeapTest, GetMemGivesZeroedMemoryEvenWhenReused) {
  EXPECT_EQ(pc::MemAvail(), 4096u);
  auto* p = static_cast<uint8_t*>(pc::GetMem(100));
  // Dirties the block, so zeros in the next one can only come from GetMem clearing it.
  std::memset(p, 0xAA, 100);
  pc::FreeMem(p, 100);
  auto* q = static_cast<uint8_t*>(pc::GetMem(100));
  ASSERT_EQ(q, p);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(q[i], 0) << i;
  // A block reaching past all that was ever handed out: the used part zeroed too.
  std::memset(q, 0xBB, 100);
  pc::FreeMem(q, 100);
  auto* r = static_cast<uint8_t*>(pc::GetMem(300));
  ASSERT_EQ(r, p);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(r[i], 0) << i;
}

TEST_F(DosHeapTest, RequestThatDoesNotFitIsRunError203) {
  try {
    pc::GetMem(4097);
    FAIL();
  } catch (const pc::ProgramEnd& e) {
    EXPECT_EQ(e.code, 203);
    EXPECT_TRUE(e.runError);
  }
  EXPECT_EQ(pc::MemAvail(), 4096u);
  // The failed request took nothing, so the whole heap is still there for this one.
  EXPECT_NE(pc::GetMem(4096), nullptr);  // exactly all of it fits
  EXPECT_EQ(pc::MemAvail(), 0u);
  EXPECT_THROW(pc::GetMem(1), pc::ProgramEnd);
}

TEST_F(DosHeapTest, FragmentedFreeSpaceIsNotOneBlock) {
  void* p[4];
  // Four blocks fill the heap; freeing the first and third leaves two holes of 1024 with a used
  // block between them. Freeing the second joins all three into 3072.
  for (auto& q : p) q = pc::GetMem(1024);
  pc::FreeMem(p[0], 1024);
  pc::FreeMem(p[2], 1024);
  EXPECT_EQ(pc::MemAvail(), 2048u);
  EXPECT_EQ(pc::MaxAvail(), 1024u);
  try {
    pc::GetMem(2048);
    FAIL();
  } catch (const pc::ProgramEnd& e) {
    EXPECT_EQ(e.code, pc::kErrOutOfMemory);
  }
  pc::FreeMem(p[1], 1024);
  EXPECT_EQ(pc::MaxAvail(), 3072u);
  EXPECT_EQ(pc::GetMem(3072), p[0]);
}

TEST_F(DosHeapTest, FreeingABlockTwiceIsRunError204AndNullIsNothing) {
  void* p = pc::GetMem(64);
  pc::FreeMem(p, 64);
  try {
    pc::FreeMem(p, 64);
    FAIL();
  } catch (const pc::ProgramEnd& e) {
    EXPECT_EQ(e.code, pc::kErrInvalidPointer);
  }
  EXPECT_NO_THROW(pc::FreeMem(nullptr, 64));
  EXPECT_EQ(pc::MemAvail(), 4096u);
}

TEST(DosHeap, EachMachineHasItsOwnHeapOfTheConfiguredSize) {
  {
    // The inner scope ends this machine before the next begins. Its 1000 bytes are never freed,
    // yet the new machine starts with its full heap.
    pc::Machine m;
    EXPECT_EQ(pc::MemAvail(), 300u * 1024);
    pc::GetMem(1000);
  }
  pc::Machine fresh;
  EXPECT_EQ(pc::MemAvail(), 300u * 1024);
}

}  // namespace
