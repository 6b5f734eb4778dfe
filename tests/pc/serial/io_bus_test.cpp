#include <gtest/gtest.h>

#include "pc/io_bus.h"

namespace {

struct Echo : pc::IoDevice {
  explicit Echo(uint8_t n) : name(n) {}
  uint8_t IoRead(uint16_t offset) override { return static_cast<uint8_t>(name | offset); }
  void IoWrite(uint16_t, uint8_t) override {}
  uint8_t name;
};

// A batch shows nothing until its end, then the same map as the changes made
// one by one: later mappings win, an unmap inside it uncovers what is below,
// and a page left with nothing mapped reads as empty.
TEST(IoBusBatch, ShowsItsChangesTogetherAtItsEndAsIfMadeOneByOne) {
  Echo a(0x10), b(0x20), c(0x40);
  pc::IoBus bus;
  bus.Map(0x3F8, 8, &a);
  {
    pc::IoBus::Batch outer(bus);
    bus.Map(0x3FC, 8, &b);  // 3FC..403, over a and across a page edge
    {
      pc::IoBus::Batch inner(bus);
      bus.Map(0x1200, 2, &c);
      bus.Unmap(&a);
    }
    EXPECT_EQ(bus.Read(0x3F8), 0x10) << "the inner batch's end shows nothing while the outer lasts";
    EXPECT_EQ(bus.Read(0x3FC), 0x14);
    EXPECT_EQ(bus.Read(0x1200), 0xFF);
    bus.Map(0x3F8, 2, &a);
  }
  struct Row {
    uint16_t port;
    uint8_t read;
  };
  const Row rows[] = {{0x3F8, 0x10}, {0x3F9, 0x11}, {0x3FA, 0xFF}, {0x3FC, 0x20}, {0x3FF, 0x23},
                      {0x400, 0x24}, {0x403, 0x27}, {0x404, 0xFF}, {0x1200, 0x40}, {0x1201, 0x41}};
  for (const Row& r : rows) EXPECT_EQ(bus.Read(r.port), r.read) << std::hex << r.port;
  bus.Unmap(&c);
  EXPECT_EQ(bus.Read(0x1200), 0xFF);
}

}  // namespace
