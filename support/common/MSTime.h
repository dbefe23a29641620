#pragma once
// TMSTimer: a periodic millisecond timer that needs no window and no message loop. Its OnTimer
// runs on the timer thread (compat/timer.h), never on the thread that made the timer: a handler
// that touches windows or shared data posts or synchronises its work.
//
// A timer runs exactly when Interval is not 0, Enabled is set and OnTimer is assigned. Writing
// Enabled or Interval with a new value, or OnTimer with any value, re-arms: the period starts
// again from zero. The writes are for the owner's thread and for the timer's own tick.
//
// Stopping (any write that re-arms) and destruction wait for a tick that is running on the
// timer thread to return, unless they are called from that tick; after they return, the old
// handler is no longer running and may be freed. A class that overrides DoTimer must clear
// Enabled in its own destructor, so that no tick reaches a half-destroyed object.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "compat/types.h"

// Raised by a write that re-arms when the system refuses another timer ("定时器太多"); the timer
// then stays stopped.
class EOutOfResources : public std::runtime_error {
 public:
  explicit EOutOfResources(const std::string& message) : std::runtime_error(message) {}
};

class TMSTimer {
 public:
  using TNotifyEvent = std::function<void(TMSTimer* Sender)>;

  TMSTimer();  // Enabled, Interval 1000, no OnTimer: nothing runs yet
  virtual ~TMSTimer();
  TMSTimer(const TMSTimer&) = delete;
  TMSTimer& operator=(const TMSTimer&) = delete;

  uint32_t Interval() const;
  void SetInterval(uint32_t Value);  // milliseconds
  bool Enabled() const;
  void SetEnabled(bool Value);
  TNotifyEvent OnTimer() const;
  void SetOnTimer(TNotifyEvent Value);

 protected:
  // Runs on the timer thread each period: calls OnTimer with this timer as sender when assigned.
  virtual void DoTimer();
  // The identifier of the running timer, 0 while none runs.
  UINT TimerID() const;

 private:
  void ReArm();
  // The timer thread's call each period: runs DoTimer unless the timer id was stopped meanwhile.
  void Tick(UINT id);

  mutable std::mutex lock_;
  uint32_t interval_ = 1000;                      // guarded by lock_
  bool enabled_ = true;                           // guarded by lock_
  std::shared_ptr<const TNotifyEvent> on_timer_;  // guarded by lock_; the tick takes a reference
  UINT timer_id_ = 0;                             // guarded by lock_
};
