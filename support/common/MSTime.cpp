#include "support/common/MSTime.h"

#include "compat/timer.h"

TMSTimer::TMSTimer() = default;

TMSTimer::~TMSTimer() {
  UINT id = 0;
  {
    std::lock_guard lock(lock_);
    id = timer_id_;
    timer_id_ = 0;
  }
  if (id != 0) compat::timeKillEvent(id);  // waits for a tick in flight unless called from it
}

uint32_t TMSTimer::Interval() const {
  std::lock_guard lock(lock_);
  return interval_;
}

void TMSTimer::SetInterval(uint32_t Value) {
  {
    std::lock_guard lock(lock_);
    if (Value == interval_) return;
    interval_ = Value;
  }
  ReArm();
}

bool TMSTimer::Enabled() const {
  std::lock_guard lock(lock_);
  return enabled_;
}

void TMSTimer::SetEnabled(bool Value) {
  {
    std::lock_guard lock(lock_);
    if (Value == enabled_) return;
    enabled_ = Value;
  }
  ReArm();
}

TMSTimer::TNotifyEvent TMSTimer::OnTimer() const {
  std::lock_guard lock(lock_);
  return on_timer_ ? *on_timer_ : TNotifyEvent();
}

void TMSTimer::SetOnTimer(TNotifyEvent Value) {
  {
    std::lock_guard lock(lock_);
    on_timer_ = Value ? std::make_shared<const TNotifyEvent>(std::move(Value)) : nullptr;
  }
  ReArm();
}

void TMSTimer::DoTimer() {
  std::shared_ptr<const TNotifyEvent> handler;
  {
    std::lock_guard lock(lock_);
    handler = on_timer_;
  }
  if (handler) (*handler)(this);
}

void TMSTimer::Tick(UINT id) {
  {
    std::lock_guard lock(lock_);
    // Stopped or re-armed after this tick fell due: a stop clears the id before it kills the
    // timer, and no tick may run the handler once the stop has begun.
    if (timer_id_ != id) return;
  }
  DoTimer();
}

UINT TMSTimer::TimerID() const {
  std::lock_guard lock(lock_);
  return timer_id_;
}

void TMSTimer::ReArm() {
  // The kill happens outside the lock: it may wait for a tick, and the tick takes the lock.
  UINT old_id = 0;
  {
    std::lock_guard lock(lock_);
    old_id = timer_id_;
    timer_id_ = 0;
  }
  if (old_id != 0) compat::timeKillEvent(old_id);
  // The new timer starts and its id is stored under the lock its ticks take first (Tick): a
  // first tick that comes before timeSetEvent returns waits here, so a stop or a delete it makes
  // finds the id and kills the timer. Starting a timer never waits for a tick, so holding the lock
  // across it cannot deadlock.
  std::lock_guard lock(lock_);
  // A re-arm from the tick got in while the kill waited: it saw the latest values already.
  if (timer_id_ != 0) return;
  if (interval_ == 0 || !enabled_ || !on_timer_) return;
  UINT id = compat::timeSetEvent(
      interval_, 0, [this](UINT tick_id) { Tick(tick_id); }, compat::TIME_PERIODIC);
  if (id == 0) throw EOutOfResources("定时器太多");
  timer_id_ = id;
}
