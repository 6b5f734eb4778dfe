#include "pc/clock.h"

#include <time.h>

#include <ctime>

#include <chrono>
#include <thread>

namespace pc {

DateTime HostClock::Now() {
  // The coarse clock: the kernel's last tick (a few milliseconds), read from
  // memory without asking the hardware. A door's key loop reads the clock on
  // every pass and every deadline it checks is a second or a minute, so the
  // precise reading would cost far more than it tells. (DOS's own clock moves
  // in ticks of 55 ms.)
  timespec ts{};
  clock_gettime(CLOCK_REALTIME_COARSE, &ts);
  // The reading as the door sees it is made once a tick, and the local time
  // of the second once a second: the conversion costs far more than the
  // reading.
  if (ts.tv_nsec == lastNs_ && ts.tv_sec == lastSecond_) return reading_;
  if (ts.tv_sec != lastSecond_) {
    std::tm tm{};
    localtime_r(&ts.tv_sec, &tm);
    reading_.year = static_cast<uint16_t>(tm.tm_year + 1900);
    reading_.month = static_cast<uint8_t>(tm.tm_mon + 1);
    reading_.day = static_cast<uint8_t>(tm.tm_mday);
    reading_.dayOfWeek = static_cast<uint8_t>(tm.tm_wday);
    reading_.hour = static_cast<uint8_t>(tm.tm_hour);
    reading_.minute = static_cast<uint8_t>(tm.tm_min);
    reading_.second = static_cast<uint8_t>(tm.tm_sec);
    lastSecond_ = ts.tv_sec;
  }
  const auto ms = static_cast<uint16_t>(ts.tv_nsec / 1'000'000);
  reading_.hundredths = static_cast<uint8_t>(ms / 10);
  reading_.millisecond = ms;
  lastNs_ = ts.tv_nsec;
  return reading_;
}

void HostClock::Advance(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace pc
