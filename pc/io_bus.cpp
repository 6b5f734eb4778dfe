#include "pc/io_bus.h"

#include <algorithm>

namespace pc {

namespace detail {
std::atomic<IoBus*> g_currentBus{nullptr};
}

const IoBus::Page IoBus::kEmptyPage = {};

const IoBus::Table IoBus::kEmptyTable;

IoBus::Table::Table() : slots(1) { std::fill(std::begin(page), std::end(page), &kEmptyPage); }

void IoBus::Publish(std::vector<Range> ranges) {
  auto next = std::make_unique<Table>();
  next->ranges = std::move(ranges);
  Page* own[kPages] = {};
  for (const Range& r : next->ranges) {
    const auto slot = static_cast<uint16_t>(next->slots.size());
    next->slots.push_back({r.device, r.base});
    for (uint32_t port = r.base; port < uint32_t{r.base} + r.count && port <= 0xFFFF; ++port) {
      Page*& page = own[port >> kPageBits];
      if (!page) {
        next->pages.push_back(std::make_unique<Page>());
        page = next->pages.back().get();
        next->page[port >> kPageBits] = page;
      }
      // Later mappings overwrite earlier ones: the newest wins.
      page->slot[port & kPageMask] = slot;
    }
  }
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
