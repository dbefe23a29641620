#include "compat/datetime.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

// Sets the process's time zone for a test and puts the old one back.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneGuard() {
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  ZoneGuard(const ZoneGuard&) = delete;
  ZoneGuard& operator=(const ZoneGuard&) = delete;

 private:
  std::optional<std::string> old_;
};

// The order matters: a thread keeps the second it converted last, so the rows go to the same
// second again, to the next, back to an earlier one, and over the zone's own switches.
struct LocalCase {
  int64_t unix_seconds;
  int millisecond;
  compat::DateTimeParts local;
};
const LocalCase kCentralEurope2026[] = {
    {1774745999, 0, {2026, 3, 29, 1, 59, 59, 0}},       // the last second of winter time
    {1774745999, 999, {2026, 3, 29, 1, 59, 59, 999}},   // the same second, kept
    {1774746000, 0, {2026, 3, 29, 3, 0, 0, 0}},         // the next: the clocks go forward
    {1774745999, 500, {2026, 3, 29, 1, 59, 59, 500}},   // back to the earlier second
    {1792889999, 250, {2026, 10, 25, 2, 59, 59, 250}},  // the last second of summer time
    {1792890000, 250, {2026, 10, 25, 2, 0, 0, 250}},    // the hour that comes twice
    {1792890000, 999, {2026, 10, 25, 2, 0, 0, 999}},
    {1798757999, 999, {2026, 12, 31, 23, 59, 59, 999}},  // the year's last millisecond
    {1798758000, 0, {2027, 1, 1, 0, 0, 0, 0}},
};

std::vector<double> ConvertAll() {
  std::vector<double> out;
  for (int round = 0; round < 200; ++round)
    for (const LocalCase& c : kCentralEurope2026) out.push_back(compat::LocalDateTime(c.unix_seconds, c.millisecond));
  return out;
}

TEST(DateTime, LocalTimeIsExactAcrossSecondsAndTheZonesSwitches) {
  const ZoneGuard zone("CET-1CEST,M3.5.0,M10.5.0/3");
  // Two threads at once as well: each keeps its own second.
  std::vector<double> other;
  std::thread worker([&other] { other = ConvertAll(); });
  const std::vector<double> mine = ConvertAll();
  worker.join();
  const size_t rows = std::size(kCentralEurope2026);
  ASSERT_EQ(mine.size(), rows * 200);
  for (size_t i = 0; i < mine.size(); ++i) {
    const LocalCase& c = kCentralEurope2026[i % rows];
    double expected = 0;
    ASSERT_TRUE(compat::TryEncodeDateTime(c.local, &expected));
    // Exactly the value the parts encode to, bit for bit: stored times compare equal.
    ASSERT_EQ(mine[i], expected) << "row " << i % rows;
    ASSERT_EQ(other[i], expected) << "row " << i % rows;
  }
}

TEST(DateTime, LocalTimeOfAnImpossibleMillisecondIsZero) {
  EXPECT_EQ(compat::LocalDateTime(1774745999, 1000), 0.0);
  EXPECT_EQ(compat::LocalDateTime(1774745999, -1), 0.0);
}

}  // namespace
