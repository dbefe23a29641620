/*
 * Checks that a local time is validated before it is set. An override takes the place of the
 * machine's clock and records what reaches it, so the test can tell a refused time from one passed
 * on.
 */
#include "compat/clock.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The week day, third in SYSTEMTIME, is 0, and so are parts left out: Time(2024, 1, 1) is
// midnight.
SYSTEMTIME Time(WORD y, WORD mo, WORD d, WORD h = 0, WORD mi = 0, WORD s = 0, WORD ms = 0) {
  return SYSTEMTIME{y, mo, 0, d, h, mi, s, ms};
}

TEST(Clock, ValidTimesReachTheStandInAndOthersNothing) {
  std::vector<SYSTEMTIME> taken;
  compat::SetClockOverride([&](const SYSTEMTIME& t) {
    taken.push_back(t);
    return true;
  });
  // Each entry breaks one rule: 2023 has no 29 February, while 2024, used below, has; SYSTEMTIME
  // years start at 1601.
  for (const SYSTEMTIME& bad : {Time(2024, 2, 30), Time(2023, 2, 29), Time(2024, 13, 1), Time(2024, 0, 1),
                                Time(2024, 4, 31), Time(2024, 1, 1, 24), Time(2024, 1, 1, 0, 60),
                                Time(2024, 1, 1, 0, 0, 60), Time(2024, 1, 1, 0, 0, 0, 1000), Time(1600, 1, 1)}) {
    std::string error;
    EXPECT_FALSE(compat::SetLocalTime(bad, &error));
    EXPECT_EQ(error.rfind("check", 0), 0u);
  }
  EXPECT_TRUE(taken.empty());
  EXPECT_TRUE(compat::SetLocalTime(Time(2024, 2, 29, 23, 59, 59, 999)));
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].wDay, 29);
  compat::SetClockOverride([](const SYSTEMTIME&) { return false; });
  std::string error;
  EXPECT_FALSE(compat::SetLocalTime(Time(2024, 1, 1), &error));
  EXPECT_EQ(error.rfind("set", 0), 0u);
  compat::SetClockOverride({});
}

}  // namespace
