#include <time.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "clock.h"

namespace compat {

namespace {

std::mutex override_lock;
ClockSetter override_setter;  // guarded by override_lock

bool LeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

}  // namespace

bool IsValidSystemTime(const SYSTEMTIME& t) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (t.wYear < 1601 || t.wYear > 30827 || t.wMonth < 1 || t.wMonth > 12) return false;
  const int days = kDays[t.wMonth - 1] + (t.wMonth == 2 && LeapYear(t.wYear) ? 1 : 0);
  return t.wDay >= 1 && t.wDay <= days && t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60 && t.wMilliseconds < 1000;
}

void SetClockOverride(ClockSetter setter) {
  std::lock_guard<std::mutex> g(override_lock);
  override_setter = std::move(setter);
}

bool SetLocalTime(const SYSTEMTIME& time, std::string* error) {
  if (!IsValidSystemTime(time)) {
    if (error) *error = "check: not a valid date and time";
    return false;
  }
  ClockSetter setter;
  {
    std::lock_guard<std::mutex> g(override_lock);
    setter = override_setter;
  }
  if (setter) {
    const bool ok = setter(time);
    if (!ok && error) *error = "set: refused by the stand-in";
    return ok;
  }
  tm parts{};
  parts.tm_year = time.wYear - 1900;
  parts.tm_mon = time.wMonth - 1;
  parts.tm_mday = time.wDay;
  parts.tm_hour = time.wHour;
  parts.tm_min = time.wMinute;
  parts.tm_sec = time.wSecond;
  parts.tm_isdst = -1;
  const time_t seconds = ::mktime(&parts);
  if (seconds == static_cast<time_t>(-1)) {
    if (error) *error = "convert: the local time does not exist";
    return false;
  }
  timespec value{};
  value.tv_sec = seconds;
  value.tv_nsec = static_cast<long>(time.wMilliseconds) * 1000000L;
  if (::clock_settime(CLOCK_REALTIME, &value) != 0) {
    if (error) *error = std::string("set: ") + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace compat
