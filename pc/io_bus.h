// The I/O-port bus: IoRead and IoWrite dispatch to the device mapped there.
// An unmapped port reads FFh and ignores writes, as an empty ISA slot does.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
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
  IoBus();
  IoBus(const IoBus&) = delete;
  IoBus& operator=(const IoBus&) = delete;
  // Maps ports base..base+count-1 to the device; a later mapping of the same
  // port wins. The device must outlive the bus or be unmapped first.
  void Map(uint16_t base, uint16_t count, IoDevice* device);
  void Unmap(IoDevice* device);
  // The mappings and unmappings made while one lives are shown to port
  // accesses together when the last ends, each changed page built once: a
  // board that maps all its cards builds each page once, not once a card.
  // Until then the ports show the map as it was.
  class Batch {
   public:
    explicit Batch(IoBus& bus);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

   private:
    IoBus& bus_;
  };

  uint8_t Read(uint16_t port) {
    const Page& p = PageOf(port);
    IoDevice* d = p.device[port & kPageMask];
    return d ? d->IoRead(p.offset[port & kPageMask]) : 0xFF;
  }
  void Write(uint16_t port, uint8_t value) {
    const Page& p = PageOf(port);
    if (IoDevice* d = p.device[port & kPageMask]) d->IoWrite(p.offset[port & kPageMask], value);
  }

 private:
  struct Range {
    uint16_t base;
    uint16_t count;
    IoDevice* device;
  };
  static constexpr int kPageBits = 8;
  static constexpr int kPages = 1 << (16 - kPageBits);
  static constexpr int kPageMask = (1 << kPageBits) - 1;
  // A port's device in one step from its page: the high byte picks the
  // page, the low byte the device and the port's offset from its base.
  // Pages with nothing mapped are the one empty page.
  struct Page {
    IoDevice* device[1 << kPageBits] = {};
    uint16_t offset[1 << kPageBits] = {};
  };
  static const Page kEmptyPage;
  const Page& PageOf(uint16_t port) const { return *pages_[port >> kPageBits]; }
  void Touch(const Range& r);  // its pages are to be built again
  void Publish();              // builds and shows the touched pages
  std::vector<Range> ranges_;  // in the order mapped
  std::bitset<kPages> touched_;
  int batches_ = 0;
  std::array<std::unique_ptr<const Page>, kPages> built_;
  std::array<const Page*, kPages> pages_;
};

// The bus of the current machine (pc/machine.h sets it as it makes one
// current), and the free functions the kit reaches it by.
namespace detail {
extern IoBus* g_currentBus;
}
inline IoBus& CurrentBus() { return *detail::g_currentBus; }
inline uint8_t IoRead(uint16_t port) { return CurrentBus().Read(port); }
inline void IoWrite(uint16_t port, uint8_t value) { CurrentBus().Write(port, value); }

}  // namespace pc
