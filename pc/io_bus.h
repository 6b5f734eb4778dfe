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
  uint8_t Read(uint16_t port);
  void Write(uint16_t port, uint8_t value);

 private:
  struct Range {
    uint16_t base;
    uint16_t count;
    IoDevice* device;
  };
  struct Ranges {
    std::vector<Range> list;
    uint64_t id = 0;  // unique in the process, for the callers' last-hit cache
  };
  IoDevice* Find(uint16_t port, uint16_t& offset) const;
  void Publish(Ranges next);  // with mu_ held
  // A port access takes no lock: readers see the map through ranges_, which
  // a change replaces whole; the old maps stay until the bus goes, as a
  // reader may still walk one. Devices lock themselves.
  std::mutex mu_;  // serialises Map and Unmap
  std::vector<std::unique_ptr<const Ranges>> versions_;
  std::atomic<const Ranges*> ranges_{nullptr};
};

// The current machine's bus.
uint8_t IoRead(uint16_t port);
void IoWrite(uint16_t port, uint8_t value);

}  // namespace pc
