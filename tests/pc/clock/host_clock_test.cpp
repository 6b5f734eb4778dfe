// The host's clock gives the local time of day and the date, as DOS would.
#include "pc/clock.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

TEST(HostClock, GivesTheLocalDateAndTimeOfDay) {
  pc::HostClock clock;
  // A reading that a second boundary does not part from the one to compare it with.
  for (int attempt = 0; attempt < 10; ++attempt) {
    const std::time_t before = std::time(nullptr);
    const pc::DateTime t = clock.Now();
    if (std::time(nullptr) != before) continue;
    std::tm local{};
    localtime_r(&before, &local);
    EXPECT_EQ(t.year, local.tm_year + 1900);
    EXPECT_EQ(t.month, local.tm_mon + 1);
    EXPECT_EQ(t.day, local.tm_mday);
    EXPECT_EQ(t.dayOfWeek, local.tm_wday);
    EXPECT_EQ(t.hour, local.tm_hour);
    EXPECT_EQ(t.minute, local.tm_min);
    EXPECT_EQ(t.second, local.tm_sec);
    EXPECT_LT(t.millisecond, 1000);
    EXPECT_EQ(t.hundredths, t.millisecond / 10);
    return;
  }
  FAIL() << "every reading fell on a second boundary";
}

}  // namespace
