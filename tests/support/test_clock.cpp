/*
 * Keeps a start date and a count of milliseconds that grows only through Advance, and turns their
 * sum into a calendar date at every Now. TestIdler::Idle moves it through a wait by advancing it
 * for the waited time, so no real time passes. The start and both counters share one mutex that is
 * not recursive, so SetTime, which goes through Now and Set, must not hold it itself.
 */
#include "tests/support/test_clock.h"

namespace pc {

namespace {

// Days from 1970-01-01 for a civil date, and back; keeps the test clock's
// calendar right across months, leap years and centuries.
int64_t DaysFromCivil(int y, unsigned m, unsigned d) {
  // Years run from March here, which puts the leap day last: 1996-01-01 counts as day 306 of 1995,
  // and the result is 9496.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int>(yoe) + static_cast<int>(era * 400);
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

}  // namespace

TestClock::TestClock(DateTime start) : start_(start) {}

void TestClock::Set(DateTime t) {
  std::lock_guard lock(mu_);
  start_ = t;
  // total_ stays as it is, so ElapsedMs does not jump when a test sets the clock.
  ms_ = 0;
}

void TestClock::SetTime(int hour, int minute, int second, int hundredths) {
  DateTime t = Now();
  t.hour = static_cast<uint8_t>(hour);
  t.minute = static_cast<uint8_t>(minute);
  t.second = static_cast<uint8_t>(second);
  t.hundredths = static_cast<uint8_t>(hundredths);
  Set(t);
}

void TestClock::Advance(uint32_t ms) {
  std::lock_guard lock(mu_);
  ms_ += ms;
  total_ += ms;
}

uint64_t TestClock::ElapsedMs() const {
  std::lock_guard lock(mu_);
  return total_;
}

DateTime TestClock::Now() {
  std::lock_guard lock(mu_);
  int64_t startMs = (int64_t{start_.hour} * 3600 + start_.minute * 60 + start_.second) * 1000 +
                    start_.hundredths * 10;
  int64_t all = startMs + static_cast<int64_t>(ms_);
  int64_t days = all / 86400000;
  int64_t inDay = all % 86400000;
  int y;
  unsigned m, d;
  int64_t dayNumber = DaysFromCivil(start_.year, start_.month, start_.day) + days;
  CivilFromDays(dayNumber, y, m, d);
  DateTime r;
  r.year = static_cast<uint16_t>(y);
  r.month = static_cast<uint8_t>(m);
  r.day = static_cast<uint8_t>(d);
  // 11 is Thursday's 4 plus a spare 7, which keeps the sum positive for days before 1970. Day 9496
  // leaves 4 and gives 1, a Monday.
  r.dayOfWeek = static_cast<uint8_t>(((dayNumber % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  r.hour = static_cast<uint8_t>(inDay / 3600000);
  r.minute = static_cast<uint8_t>(inDay / 60000 % 60);
  r.second = static_cast<uint8_t>(inDay / 1000 % 60);
  r.hundredths = static_cast<uint8_t>(inDay / 10 % 100);
  r.millisecond = static_cast<uint16_t>(inDay % 1000);
  return r;
}

void TestIdler::Idle(uint32_t maxMs) {
  ++wakeups;
  deadlines.push_back(maxMs);
  if (maxMs == kIdleForever) maxMs = kIdleSliceMs;
  if (!hook) {
    ++calls;
    clock_->Advance(maxMs);
    return;
  }
  woken_ = false;
  for (uint32_t passed = 0; passed < maxMs && !woken_;) {
    // The last step is cut to what remains, so the clock stops exactly at the deadline.
    const uint32_t step = maxMs - passed < kIdleSliceMs ? maxMs - passed : kIdleSliceMs;
    ++calls;
    clock_->Advance(step);
    passed += step;
    hook();
  }
}

}  // namespace pc
