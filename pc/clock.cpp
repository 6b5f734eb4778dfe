#include "pc/clock.h"

#include <time.h>

#include <ctime>

#include <chrono>
#include <thread>

namespace pc {

DateTime HostClock::Now() {
  // The precise clock, as gettimeofday and faked clocks give it. The coarse
  // one lags it by a tick or more (more when ticks are skipped on an idle
  // CPU), so a door started at the turn of a second saw the second before
  // the one its board had just written as TimeBase, and under a clock faked
  // to a whole minute the minute before, which the time limit counts as a
  // day gone. The local time of the second is worked out once a second: the
  // conversion costs far more than the reading.
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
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
