#include "compat/datetime.h"

#include <gtest/gtest.h>

namespace {

TEST(DateTime, EncodesTheDelphiDayNumbers) {
  struct Case {
    compat::DateTimeParts parts;
    double value;
  } cases[] = {
      {{1899, 12, 30, 0, 0, 0, 0}, 0.0},
      {{1900, 1, 1, 0, 0, 0, 0}, 2.0},
      {{2012, 3, 5, 14, 7, 9, 0}, 40973.0 + (14 * 3600 + 7 * 60 + 9) / 86400.0},
      {{2010, 1, 1, 12, 0, 0, 0}, 40179.5},
  };
  for (const auto& c : cases) {
    double v = -1;
    ASSERT_TRUE(compat::TryEncodeDateTime(c.parts, &v));
    EXPECT_NEAR(v, c.value, 1e-9);
    const auto back = compat::DecodeDateTime(v);
    EXPECT_EQ(back.year, c.parts.year);
    EXPECT_EQ(back.month, c.parts.month);
    EXPECT_EQ(back.day, c.parts.day);
    EXPECT_EQ(back.hour, c.parts.hour);
    EXPECT_EQ(back.minute, c.parts.minute);
    EXPECT_EQ(back.second, c.parts.second);
  }
}

TEST(DateTime, RefusesInvalidDates) {
  const compat::DateTimeParts bad[] = {
      {2011, 2, 29, 0, 0, 0, 0}, {2012, 0, 1, 0, 0, 0, 0},  {2012, 4, 31, 0, 0, 0, 0}, {2012, 1, 0, 0, 0, 0, 0},
      {2012, 1, 1, 24, 0, 0, 0}, {2012, 1, 1, 0, 60, 0, 0}, {2012, 1, 1, 0, 0, 60, 0},
  };
  for (const auto& p : bad) {
    double v = 7;
    EXPECT_FALSE(compat::TryEncodeDateTime(p, &v));
    EXPECT_EQ(v, 7);
  }
  double v = 0;
  EXPECT_TRUE(compat::TryEncodeDateTime({2012, 2, 29, 23, 59, 59, 999}, &v));
}

TEST(DateTime, NowIsToday) {
  const auto now = compat::Now();
  EXPECT_GT(now, 45000.0);  // after 2023
  EXPECT_EQ(compat::DateOf(now), static_cast<double>(static_cast<long long>(now)));
}

}  // namespace
