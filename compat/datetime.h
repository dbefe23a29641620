#pragma once
// Local date and time as the system's files store them (TDateTime: days since 1899-12-30, the
// fraction the time of day), and the millisecond tick count.

#include <cstdint>

namespace compat {

using TDateTime = double;

struct DateTimeParts {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

// False when the parts do not form a valid date and time (month 0, 31 April, hour 24, ...);
// *value is then left as it was. Years 1..9999.
bool TryEncodeDateTime(const DateTimeParts& parts, TDateTime* value);

// The parts of a value (rounded to the millisecond); values before 1899-12-30 are not supported.
DateTimeParts DecodeDateTime(TDateTime value);

// The whole day of a value (midnight).
inline TDateTime DateOf(TDateTime value) {
  return static_cast<double>(static_cast<int64_t>(value));
}

// The current local time.
TDateTime Now();

// The local time of a system-clock instant (seconds since 1970 and the milliseconds within it), as
// Now() gives it. Each thread converts a whole second to local parts once and keeps it for the
// calls within the same second (the stream paths stamp every frame); the result is the same as a
// conversion on every call. A change of the process's own time zone (TZ and tzset) shows in a
// thread from its next second on.
TDateTime LocalDateTime(int64_t unixSeconds, int milliseconds);

// Milliseconds since an arbitrary start (the system's monotonic clock), wrapping at 2^32.
uint32_t GetTickCount();

// A clock the tests set, behind Now() and GetTickCount() alike, so that wall time and ticks move
// from one source. SetTestClock sets the wall time (a midnight, a clock set by hand or by NTP);
// the ticks, being monotonic, keep their course. AdvanceTestClock moves both ahead at once (a
// stream silent for 16 s, a recording of an hour). Between calls both run on at the system's
// pace. For the whole process; ClearTestClock returns to the system's clocks.
void SetTestClock(TDateTime wall);
void AdvanceTestClock(int64_t milliseconds);
void ClearTestClock();

}  // namespace compat
