#include "pc/io_bus.h"

#include <algorithm>

#include "pc/machine.h"

namespace pc {

void IoBus::Map(uint16_t base, uint16_t count, IoDevice* device) {
  std::lock_guard lock(mu_);
  ranges_.push_back({base, count, device});
}

void IoBus::Unmap(IoDevice* device) {
  std::lock_guard lock(mu_);
  std::erase_if(ranges_, [device](const Range& r) { return r.device == device; });
}

IoDevice* IoBus::Find(uint16_t port, uint16_t& offset) {
  std::lock_guard lock(mu_);
  for (auto it = ranges_.rbegin(); it != ranges_.rend(); ++it) {
    if (port >= it->base && port - it->base < it->count) {
      offset = static_cast<uint16_t>(port - it->base);
      return it->device;
    }
  }
  return nullptr;
}

uint8_t IoBus::Read(uint16_t port) {
  uint16_t offset = 0;
  IoDevice* d = Find(port, offset);
  return d ? d->IoRead(offset) : 0xFF;
}

void IoBus::Write(uint16_t port, uint8_t value) {
  uint16_t offset = 0;
  if (IoDevice* d = Find(port, offset)) d->IoWrite(offset, value);
}

uint8_t IoRead(uint16_t port) { return Current().io().Read(port); }
void IoWrite(uint16_t port, uint8_t value) { Current().io().Write(port, value); }

}  // namespace pc
