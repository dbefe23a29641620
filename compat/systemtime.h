#pragma once
// SYSTEMTIME to and from the time records of the devices' SDKs, their wire and the date parts
// (records with year, month, day, hour, minute and second members). Devices keep their times to
// the second and without a week day: a SYSTEMTIME made here has both at 0, and going the other
// way they are dropped. Every field is cast as it is, without range checks: the callers' checks
// (IsValidSystemTime, TryEncodeDateTime, the wire's TimeToSeconds) judge the result.

#include <cstdint>

#include "compat/types.h"

namespace compat {

template <class T>
concept TimeFields = requires(const T& t) {
  t.year;
  t.month;
  t.day;
  t.hour;
  t.minute;
  t.second;
};

constexpr SYSTEMTIME SystemTimeOf(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute,
                                  int64_t second) {
  SYSTEMTIME s{};
  s.wYear = static_cast<WORD>(year);
  s.wMonth = static_cast<WORD>(month);
  s.wDay = static_cast<WORD>(day);
  s.wHour = static_cast<WORD>(hour);
  s.wMinute = static_cast<WORD>(minute);
  s.wSecond = static_cast<WORD>(second);
  return s;
}

template <TimeFields T>
constexpr SYSTEMTIME SystemTimeOf(const T& t) {
  return SystemTimeOf(t.year, t.month, t.day, t.hour, t.minute, t.second);
}

// One record's six fields in a record of another kind, each cast to the target's field type; the
// target's other fields (a week day, a spare) are value-initialized.
template <TimeFields To, TimeFields From>
constexpr To TimeFieldsAs(const From& from) {
  To to{};
  to.year = static_cast<decltype(to.year)>(from.year);
  to.month = static_cast<decltype(to.month)>(from.month);
  to.day = static_cast<decltype(to.day)>(from.day);
  to.hour = static_cast<decltype(to.hour)>(from.hour);
  to.minute = static_cast<decltype(to.minute)>(from.minute);
  to.second = static_cast<decltype(to.second)>(from.second);
  return to;
}

// A SYSTEMTIME's date and time to the second in a record of T's kind.
template <TimeFields T>
constexpr T TimeFieldsOf(const SYSTEMTIME& s) {
  struct Fields {
    WORD year, month, day, hour, minute, second;
  };
  return TimeFieldsAs<T>(Fields{s.wYear, s.wMonth, s.wDay, s.wHour, s.wMinute, s.wSecond});
}

}  // namespace compat
