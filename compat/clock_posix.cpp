/*
 * Reads and sets the machine's clock in local time, converting between SYSTEMTIME fields and the C
 * library's tm and time_t. A new time is checked field by field, then handed to the override if
 * one is stored, and otherwise goes through mktime to clock_settime. The override is the one piece
 * of shared state, and a mutex guards it.
 */
#include <time.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>

#include "compat/clock.h"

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
  // February gains a day in leap years: 2000 divides by 400 and gets 29, 1900 does not and keeps
  // 28. The month was checked above, so the index stays within 0..11.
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
    // The override is copied and the lock let go before the call, so a setter that itself calls
    // SetClockOverride does not deadlock.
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
  // A negative value leaves it to mktime to work out whether daylight saving applies at that time.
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

SYSTEMTIME GetLocalTime() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(tm.tm_year + 1900);
  st.wMonth = static_cast<WORD>(tm.tm_mon + 1);
  st.wDayOfWeek = static_cast<WORD>(tm.tm_wday);
  st.wDay = static_cast<WORD>(tm.tm_mday);
  st.wHour = static_cast<WORD>(tm.tm_hour);
  st.wMinute = static_cast<WORD>(tm.tm_min);
  st.wSecond = static_cast<WORD>(tm.tm_sec);
  // Taken from the same now as the seconds, so both parts describe one instant.
  st.wMilliseconds =
      static_cast<WORD>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  return st;
}

}  // namespace compat
