// The I/O-port bus: IoRead and IoWrite dispatch to the device mapped there.
// An unmapped port reads FFh and ignores writes, as an empty ISA slot does.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace pc {

class IoDevice {
 public:
  virtual ~IoDevice() = default;
  // offset is the port less the device's base.
  virtual uint8_t IoRead(uint16_t offset) = 0;
  virtual void IoWrite(uint16_t offset, uint8_t value) = 0;
};

class IoBus {
 public:
  // Maps ports base..base+count-1 to the device; a later mapping of the same
  // port wins. The device must outlive the bus or be unmapped first.
  void Map(uint16_t base, uint16_t count, IoDevice* device);
  void Unmap(IoDevice* device);
  uint8_t Read(uint16_t port) {
    const Slot& s = Find(port);
    return s.device ? s.device->IoRead(static_cast<uint16_t>(port - s.base)) : 0xFF;
  }
  void Write(uint16_t port, uint8_t value) {
    const Slot& s = Find(port);
    if (s.device) s.device->IoWrite(static_cast<uint16_t>(port - s.base), value);
  }

 private:
  struct Range {
    uint16_t base;
    uint16_t count;
    IoDevice* device;
  };
  struct Slot {
    IoDevice* device = nullptr;
    uint16_t base = 0;
  };
  static constexpr int kPageBits = 8;
  static constexpr int kPages = 1 << (16 - kPageBits);
  static constexpr int kPageMask = (1 << kPageBits) - 1;
  // A port's device in two steps: the high byte picks a page of slot
  // numbers, the low byte the slot (0: nothing mapped). Pages with nothing
  // mapped are page 0, which is empty, so a map costs a few hundred bytes
  // for each page in use.
  struct Page {
    uint16_t slot[1 << kPageBits] = {};
  };
  struct Table {
    std::vector<Range> ranges;         // in the order mapped
    std::vector<Slot> slots{Slot{}};   // slots[0] is the empty one
    std::vector<Page> pages{Page{}};   // pages[0] is the empty one
    uint16_t pageOf[kPages] = {};
  };
  static const Table kEmptyTable;
  const Slot& Find(uint16_t port) const {
    const Table* t = table_.load(std::memory_order_acquire);
    return t->slots[t->pages[t->pageOf[port >> kPageBits]].slot[port & kPageMask]];
  }
  void Publish(std::vector<Range> ranges);  // with mu_ held
  // A port access takes no lock: readers see the map through table_, which
  // a change replaces whole; the old tables stay until the bus goes, as a
  // reader may still look in one. Devices lock themselves.
  std::mutex mu_;  // serialises Map and Unmap
  std::vector<std::unique_ptr<const Table>> versions_;
  std::atomic<const Table*> table_{&kEmptyTable};
};

// The bus of the current machine (pc/machine.h sets it as it makes one
// current), and the free functions the kit reaches it by.
namespace detail {
extern std::atomic<IoBus*> g_currentBus;
}
inline IoBus& CurrentBus() { return *detail::g_currentBus.load(std::memory_order_relaxed); }
inline uint8_t IoRead(uint16_t port) { return CurrentBus().Read(port); }
inline void IoWrite(uint16_t port, uint8_t value) { CurrentBus().Write(port, value); }

}  // namespace pc
