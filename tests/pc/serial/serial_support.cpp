/*
 * Handlers that record into one shared log and raise the call count last, so whoever sees the new
 * count finds the entry already stored.
 */
#include "tests/pc/serial/serial_support.h"

namespace serial_test {

HandlerLog gLog;

void ReadingHandler() {
  uint8_t b = pc::IoRead(static_cast<uint16_t>(gLog.base + pc::uart::kRbr));
  {
    // Released before the EOI write: std::mutex is not recursive, so nothing that write sets off
    // may find it held.
    std::lock_guard lock(gLog.mu);
    gLog.bytes.push_back(b);
    gLog.threads.push_back(std::this_thread::get_id());
    gLog.inServiceSeen.push_back(pc::Current().pic().InService());
  }
  ++gLog.calls;
  if (gLog.acknowledge) pc::IoWrite(0x20, 0x20);
}

void CountingHandler() {
  {
    std::lock_guard lock(gLog.mu);
    gLog.threads.push_back(std::this_thread::get_id());
    gLog.inServiceSeen.push_back(pc::Current().pic().InService());
  }
  ++gLog.calls;
  if (gLog.acknowledge) pc::IoWrite(0x20, 0x20);
}

}  // namespace serial_test
