#include "pc/io_bus.h"

#include <algorithm>

#include "pc/machine.h"

namespace pc {

void IoBus::Publish(Ranges next) {
  versions_.push_back(std::make_unique<const Ranges>(std::move(next)));
  ranges_.store(versions_.back().get(), std::memory_order_release);
}

void IoBus::Map(uint16_t base, uint16_t count, IoDevice* device) {
  std::lock_guard lock(mu_);
  const Ranges* now = ranges_.load(std::memory_order_relaxed);
  Ranges next = now ? *now : Ranges{};
  next.push_back({base, count, device});
  Publish(std::move(next));
}

void IoBus::Unmap(IoDevice* device) {
  std::lock_guard lock(mu_);
  const Ranges* now = ranges_.load(std::memory_order_relaxed);
  if (!now) return;
  Ranges next = *now;
  std::erase_if(next, [device](const Range& r) { return r.device == device; });
  Publish(std::move(next));
}

IoDevice* IoBus::Find(uint16_t port, uint16_t& offset) const {
  const Ranges* ranges = ranges_.load(std::memory_order_acquire);
  if (!ranges) return nullptr;
  for (auto it = ranges->rbegin(); it != ranges->rend(); ++it) {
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
