#include "pc/io_bus.h"

#include <algorithm>

namespace pc {

namespace detail {
std::atomic<IoBus*> g_currentBus{nullptr};
}

const IoBus::Table IoBus::kEmptyTable;

void IoBus::Publish(std::vector<Range> ranges) {
  auto next = std::make_unique<Table>();
  next->ranges = std::move(ranges);
  for (const Range& r : next->ranges) {
    const auto slot = static_cast<uint16_t>(next->slots.size());
    next->slots.push_back({r.device, r.base});
    for (uint32_t port = r.base; port < uint32_t{r.base} + r.count && port <= 0xFFFF; ++port) {
      uint16_t& page = next->pageOf[port >> kPageBits];
      if (page == 0) {
        page = static_cast<uint16_t>(next->pages.size());
        next->pages.emplace_back();
      }
      // Later mappings overwrite earlier ones: the newest wins.
      next->pages[page].slot[port & kPageMask] = slot;
    }
  }
  next->pages.shrink_to_fit();
  versions_.push_back(std::move(next));
  table_.store(versions_.back().get(), std::memory_order_release);
}

void IoBus::Map(uint16_t base, uint16_t count, IoDevice* device) {
  std::lock_guard lock(mu_);
  std::vector<Range> next = table_.load(std::memory_order_relaxed)->ranges;
  next.push_back({base, count, device});
  Publish(std::move(next));
}

void IoBus::Unmap(IoDevice* device) {
  std::lock_guard lock(mu_);
  std::vector<Range> next = table_.load(std::memory_order_relaxed)->ranges;
  std::erase_if(next, [device](const Range& r) { return r.device == device; });
  Publish(std::move(next));
}

}  // namespace pc
