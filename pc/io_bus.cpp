#include "pc/io_bus.h"

#include <algorithm>

#include "pc/machine.h"

namespace pc {

namespace {
std::atomic<uint64_t> g_nextMapId{1};

// The ranges a thread's last port accesses found, by the map's id: the kit
// reads and writes one UART's registers many times in a row, and its
// receive handler goes between the UART and the PIC for every byte; a walk
// past every device mapped after them costs more than the access itself.
struct LastHit {
  uint64_t mapId = 0;
  uint16_t base = 0, count = 0;
  IoDevice* device = nullptr;
};
thread_local LastHit t_lastHits[2];
}  // namespace

void IoBus::Publish(Ranges next) {
  next.id = g_nextMapId.fetch_add(1, std::memory_order_relaxed);
  versions_.push_back(std::make_unique<const Ranges>(std::move(next)));
  ranges_.store(versions_.back().get(), std::memory_order_release);
}

void IoBus::Map(uint16_t base, uint16_t count, IoDevice* device) {
  std::lock_guard lock(mu_);
  const Ranges* now = ranges_.load(std::memory_order_relaxed);
  Ranges next = now ? *now : Ranges{};
  next.list.push_back({base, count, device});
  Publish(std::move(next));
}

void IoBus::Unmap(IoDevice* device) {
  std::lock_guard lock(mu_);
  const Ranges* now = ranges_.load(std::memory_order_relaxed);
  if (!now) return;
  Ranges next = *now;
  std::erase_if(next.list, [device](const Range& r) { return r.device == device; });
  Publish(std::move(next));
}

IoDevice* IoBus::Find(uint16_t port, uint16_t& offset) const {
  const Ranges* ranges = ranges_.load(std::memory_order_acquire);
  if (!ranges) return nullptr;
  for (const LastHit& last : t_lastHits) {
    if (last.mapId == ranges->id && port >= last.base && port - last.base < last.count) {
      offset = static_cast<uint16_t>(port - last.base);
      return last.device;
    }
  }
  for (auto it = ranges->list.rbegin(); it != ranges->list.rend(); ++it) {
    if (port >= it->base && port - it->base < it->count) {
      offset = static_cast<uint16_t>(port - it->base);
      // The newest hit first; the one before stays behind it.
      t_lastHits[1] = t_lastHits[0];
      t_lastHits[0] = {ranges->id, it->base, it->count, it->device};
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
