#pragma once
// Periodic millisecond timers on one timer thread, shaped as the multimedia timer
// (timeSetEvent / timeKillEvent). Callbacks of every timer run on that thread, one at a time, at
// their due times; a slow callback delays the others. Periods are kept against the clock: a
// late tick does not push the later ones back, and ticks missed by more than a period are
// dropped rather than run in a burst.

#include <functional>

#include "compat/types.h"

namespace compat {

using MMRESULT = UINT;
inline constexpr MMRESULT TIMERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_INVALPARAM = 11;

inline constexpr UINT TIME_ONESHOT = 0x0000;
inline constexpr UINT TIME_PERIODIC = 0x0001;

// The most timers that run at once in a process; timeSetEvent refuses more.
inline constexpr int kMaxTimers = 256;
// Delays outside 1 .. kMaxTimerDelayMs are refused.
inline constexpr UINT kMaxTimerDelayMs = 1000000;

// Runs on the timer thread with the timer's id. It must return fast and throw nothing (an
// exception is caught, traced and dropped).
using TimerCallback = std::function<void(UINT timer_id)>;

// Starts a timer that first fires delay_ms from now, then every delay_ms with TIME_PERIODIC
// (once with TIME_ONESHOT). resolution_ms is accepted and ignored: the thread always uses the
// finest the system gives. Returns the timer's id, never 0; 0 when the delay is out of range,
// the callback is empty or kMaxTimers already run. Callable from any thread, also a callback.
UINT timeSetEvent(UINT delay_ms, UINT resolution_ms, TimerCallback callback, UINT flags);

// Stops the timer: no callback of it starts afterwards. Called from any thread but the timer
// thread, it returns only once a callback of this timer that is running has returned; called
// from a callback (its own or another's) it returns at once. MMSYSERR_INVALPARAM for an id that
// does not run (a one-shot timer ends by itself after its callback).
MMRESULT timeKillEvent(UINT timer_id);

}  // namespace compat
