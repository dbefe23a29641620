#include "compat/datetime.h"

#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>

namespace compat {
namespace {

constexpr int64_t kMsPerDay = 86400000;

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int* y, int* m, int* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = static_cast<int>(yoe + era * 400 + (*m <= 2));
}

bool IsLeap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

const int64_t kEpochOffsetDays = DaysFromCivil(1899, 12, 30);

}  // namespace

bool TryEncodeDateTime(const DateTimeParts& p, TDateTime* value) {
  if (p.year < 1 || p.year > 9999 || p.month < 1 || p.month > 12 || p.day < 1 || p.day > DaysInMonth(p.year, p.month) ||
      p.hour < 0 || p.hour > 23 || p.minute < 0 || p.minute > 59 || p.second < 0 || p.second > 59 ||
      p.millisecond < 0 || p.millisecond > 999)
    return false;
  const double days = static_cast<double>(DaysFromCivil(p.year, p.month, p.day) - kEpochOffsetDays);
  const double ms = ((p.hour * 60.0 + p.minute) * 60.0 + p.second) * 1000.0 + p.millisecond;
  *value = days + ms / kMsPerDay;
  return true;
}

DateTimeParts DecodeDateTime(TDateTime value) {
  int64_t total_ms = std::llround(value * kMsPerDay);
  int64_t days = total_ms / kMsPerDay;
  int64_t ms = total_ms % kMsPerDay;
  if (ms < 0) {
    ms += kMsPerDay;
    --days;
  }
  DateTimeParts p;
  CivilFromDays(days + kEpochOffsetDays, &p.year, &p.month, &p.day);
  p.hour = static_cast<int>(ms / 3600000);
  p.minute = static_cast<int>(ms / 60000 % 60);
  p.second = static_cast<int>(ms / 1000 % 60);
  p.millisecond = static_cast<int>(ms % 1000);
  return p;
}

namespace {

// The test clock: offsets added to the system's clocks while it is set. The flag is read on every
// call (a relaxed load on the stream path); the offsets change only in tests.
std::atomic<bool> g_test_clock{false};
std::atomic<int64_t> g_wall_offset_ms{0};
std::atomic<int64_t> g_tick_offset_ms{0};

int64_t SystemTickMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

TDateTime SystemNow();

}  // namespace

void SetTestClock(TDateTime wall) {
  g_wall_offset_ms = std::llround((wall - SystemNow()) * kMsPerDay);
  g_test_clock = true;
}

void AdvanceTestClock(int64_t milliseconds) {
  g_wall_offset_ms += milliseconds;
  g_tick_offset_ms += milliseconds;
  g_test_clock = true;
}

void ClearTestClock() {
  g_test_clock = false;
  g_wall_offset_ms = 0;
  g_tick_offset_ms = 0;
}

TDateTime Now() {
  const TDateTime now = SystemNow();
  if (!g_test_clock.load(std::memory_order_relaxed)) return now;
  return now + static_cast<double>(g_wall_offset_ms.load()) / kMsPerDay;
}

namespace {

// The last whole second a thread converted, as the two terms TryEncodeDateTime adds: the day number
// and the milliseconds of the second's time of day. The millisecond is added as TryEncodeDateTime
// adds it, so a kept second gives the very same value.
struct LocalSecond {
  int64_t unix_seconds = std::numeric_limits<int64_t>::min();
  bool valid = false;
  double days = 0;
  double second_ms = 0;
};
thread_local LocalSecond t_second;

TDateTime SystemNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return LocalDateTime(ts.tv_sec, static_cast<int>(ts.tv_nsec / 1000000));
}

}  // namespace

TDateTime LocalDateTime(int64_t unixSeconds, int milliseconds) {
  LocalSecond& kept = t_second;
  if (kept.unix_seconds != unixSeconds) {
    const time_t t = static_cast<time_t>(unixSeconds);
    tm local{};
    localtime_r(&t, &local);
    DateTimeParts p;
    p.year = local.tm_year + 1900;
    p.month = local.tm_mon + 1;
    p.day = local.tm_mday;
    p.hour = local.tm_hour;
    p.minute = local.tm_min;
    p.second = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second counts as the last one
    TDateTime unused = 0;
    kept.valid = TryEncodeDateTime(p, &unused);
    kept.days = kept.valid ? static_cast<double>(DaysFromCivil(p.year, p.month, p.day) - kEpochOffsetDays) : 0;
    kept.second_ms = ((p.hour * 60.0 + p.minute) * 60.0 + p.second) * 1000.0;
    kept.unix_seconds = unixSeconds;
  }
  if (!kept.valid || milliseconds < 0 || milliseconds > 999) return 0;
  return kept.days + (kept.second_ms + milliseconds) / kMsPerDay;
}

uint32_t GetTickCount() {
  int64_t ms = SystemTickMs();
  if (g_test_clock.load(std::memory_order_relaxed)) ms += g_tick_offset_ms.load();
  return static_cast<uint32_t>(ms);
}

}  // namespace compat
