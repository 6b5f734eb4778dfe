/*
 * Keeps a list of mapped port ranges and derives from it one lookup page per 256 ports. Map and
 * Unmap edit the list and mark the pages they affect, then Publish rebuilds the marked pages from
 * the whole list. While a Batch lives Publish returns at once, so the marks gather until the
 * outermost Batch ends.
 */
#include "pc/io_bus.h"

#include <algorithm>

namespace pc {

namespace detail {
IoBus* g_currentBus = nullptr;
}

const IoBus::Page IoBus::kEmptyPage;

IoBus::IoBus() {
  pages_.fill(&kEmptyPage);
}

IoBus::Batch::Batch(IoBus& bus) : bus_(bus) { ++bus_.batches_; }

IoBus::Batch::~Batch() {
  if (--bus_.batches_ == 0) bus_.Publish();
}

void IoBus::Touch(const Range& r) {
  if (r.count == 0) return;
  const uint32_t last = std::min<uint32_t>(uint32_t{r.base} + r.count, 0x10000) - 1;
  for (uint32_t page = r.base >> kPageBits; page <= last >> kPageBits; ++page) touched_.set(page);
}

void IoBus::Publish() {
  if (batches_ > 0 || touched_.none()) return;
  for (uint32_t page = 0; page < kPages; ++page) {
    if (!touched_.test(page)) continue;
    const uint32_t first = page << kPageBits, end = first + (1u << kPageBits);
    auto next = std::make_unique<Page>();
    bool any = false;
    // In the order mapped: the newest wins.
    for (const Range& r : ranges_) {
      // A range outside this page gives from >= to and adds nothing: 2F8h..2FFh against page 3
      // runs from 300h to 300h.
      const uint32_t from = std::max<uint32_t>(r.base, first);
      const uint32_t to = std::min<uint32_t>(uint32_t{r.base} + r.count, end);
      for (uint32_t port = from; port < to; ++port) {
        next->device[port & kPageMask] = r.device;
        next->offset[port & kPageMask] = static_cast<uint16_t>(port - r.base);
        any = true;
      }
    }
    if (!any) {
      pages_[page] = &kEmptyPage;
      built_[page].reset();
      continue;
    }
    // Shown before the next line frees the page built earlier, so the lookup pointer does not
    // dangle.
    pages_[page] = next.get();
    built_[page] = std::move(next);
  }
  touched_.reset();
}

void IoBus::Map(uint16_t base, uint16_t count, IoDevice* device) {
  ranges_.push_back({base, count, device});
  Touch(ranges_.back());
  Publish();
}

void IoBus::Unmap(IoDevice* device) {
  for (const Range& r : ranges_)
    if (r.device == device) Touch(r);
  std::erase_if(ranges_, [device](const Range& r) { return r.device == device; });
  Publish();
}

}  // namespace pc
