#include "compat/systemtime.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "compat/datetime.h"

namespace {

// Records of the kinds the SDKs use: unsigned wire fields, signed fields with a week day and a spare.
struct UnsignedTime {
  uint32_t year, month, day, hour, minute, second;
};
struct SignedTime {
  int32_t year, month, day, wday, hour, minute, second, spare;
};

bool Same(const SYSTEMTIME& a, const SYSTEMTIME& b) {
  return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDayOfWeek == b.wDayOfWeek && a.wDay == b.wDay &&
         a.wHour == b.wHour && a.wMinute == b.wMinute && a.wSecond == b.wSecond && a.wMilliseconds == b.wMilliseconds;
}

TEST(SystemTime, TakesTheSixFieldsOfEveryKindAndLeavesWeekDayAndMillisecondsAtZero) {
  struct Case {
    SYSTEMTIME got;
    SYSTEMTIME want;
  } cases[] = {
      {compat::SystemTimeOf(UnsignedTime{2024, 2, 29, 23, 59, 58}), {2024, 2, 0, 29, 23, 59, 58, 0}},
      {compat::SystemTimeOf(SignedTime{2023, 12, 31, 6, 0, 0, 1, 99}), {2023, 12, 0, 31, 0, 0, 1, 0}},
      // Date parts carry milliseconds; devices do not, so they are dropped.
      {compat::SystemTimeOf(compat::DateTimeParts{2010, 7, 4, 12, 30, 15, 999}), {2010, 7, 0, 4, 12, 30, 15, 0}},
      {compat::SystemTimeOf(2001, 1, 1, 0, 0, 0), {2001, 1, 0, 1, 0, 0, 0, 0}},
      // An all-zero record (a device without a clock) stays zero, for the callers' validity checks.
      {compat::SystemTimeOf(SignedTime{}), {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(Same(c.got, c.want)) << c.want.wYear << "-" << c.want.wMonth << "-" << c.want.wDay;
  }
}

TEST(SystemTime, GoesBackToARecordOfAnyKind) {
  const SYSTEMTIME s{2024, 3, 5, 17, 8, 9, 10, 500};
  const auto u = compat::TimeFieldsOf<UnsignedTime>(s);
  EXPECT_EQ(u.year, 2024u);
  EXPECT_EQ(u.month, 3u);
  EXPECT_EQ(u.day, 17u);
  EXPECT_EQ(u.hour, 8u);
  EXPECT_EQ(u.minute, 9u);
  EXPECT_EQ(u.second, 10u);
  // Between record kinds the fields the source lacks start at zero.
  const auto t = compat::TimeFieldsAs<SignedTime>(u);
  EXPECT_EQ(t.year, 2024);
  EXPECT_EQ(t.day, 17);
  EXPECT_EQ(t.second, 10);
  EXPECT_EQ(t.wday, 0);
  EXPECT_EQ(t.spare, 0);
  EXPECT_TRUE(Same(compat::SystemTimeOf(t), SYSTEMTIME{2024, 3, 0, 17, 8, 9, 10, 0}));
}

}  // namespace
