#pragma once
// Setting the computer's clock, as SetLocalTime does. The system clock is one for the whole
// machine: changing it needs the right to (CAP_SYS_TIME on Linux), which an ordinary user lacks,
// so a refusal is an answer to expect, not a fault. Tests put a stand-in in the clock's place.

#include <functional>
#include <string>

#include "compat/types.h"

namespace compat {

// The fields form a date and time that exists (years 1601..30827 as Windows takes them; the day
// of the week is not checked, as SetLocalTime ignores it).
bool IsValidSystemTime(const SYSTEMTIME& time);

// Sets the clock to the local time given. False, with *error naming the step, when the time is
// not valid or the system refused it. With a stand-in set, the stand-in is asked instead.
bool SetLocalTime(const SYSTEMTIME& time, std::string* error = nullptr);

// The computer's local time now, with its milliseconds and day of the week (GetLocalTime).
SYSTEMTIME GetLocalTime();

// A function called in place of the system's clock by SetLocalTime (after the validity check);
// an empty function gives the system's clock back. Any thread.
using ClockSetter = std::function<bool(const SYSTEMTIME& time)>;
void SetClockOverride(ClockSetter setter);

}  // namespace compat
