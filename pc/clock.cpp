#include "pc/clock.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace pc {

DateTime HostClock::Now() {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t t = system_clock::to_time_t(now);
  // The local time of the second, converted once: a door's key loop asks
  // for the time on every pass, and the conversion costs far more than the
  // reading.
  thread_local std::time_t lastSecond = -1;
  thread_local std::tm tm{};
  if (t != lastSecond) {
    localtime_r(&t, &tm);
    lastSecond = t;
  }
  auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  DateTime r;
  r.year = static_cast<uint16_t>(tm.tm_year + 1900);
  r.month = static_cast<uint8_t>(tm.tm_mon + 1);
  r.day = static_cast<uint8_t>(tm.tm_mday);
  r.dayOfWeek = static_cast<uint8_t>(tm.tm_wday);
  r.hour = static_cast<uint8_t>(tm.tm_hour);
  r.minute = static_cast<uint8_t>(tm.tm_min);
  r.second = static_cast<uint8_t>(tm.tm_sec);
  r.hundredths = static_cast<uint8_t>(ms / 10);
  r.millisecond = static_cast<uint16_t>(ms);
  return r;
}

void HostClock::Advance(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace pc
