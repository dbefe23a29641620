// The timer thread: one thread, started with the first timer, keeps the timers in a table and
// sleeps on a condition variable (CLOCK_MONOTONIC) until the earliest is due.

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "compat/debug.h"
#include "compat/timer.h"

namespace compat {
namespace {

using Clock = std::chrono::steady_clock;

struct Timer {
  UINT id = 0;
  Clock::duration period{};
  bool periodic = false;
  TimerCallback callback;  // immutable after the timer is made
  Clock::time_point due;   // guarded by TimerThread::lock_
};

class TimerThread {
 public:
  ~TimerThread() {
    {
      std::lock_guard lock(lock_);
      stop_ = true;
      timers_.clear();
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  UINT Add(UINT delay_ms, TimerCallback callback, bool periodic) {
    auto t = std::make_shared<Timer>();
    t->period = std::chrono::milliseconds(delay_ms);
    t->periodic = periodic;
    t->callback = std::move(callback);
    {
      std::lock_guard lock(lock_);
      if (stop_ || timers_.size() >= static_cast<size_t>(kMaxTimers)) return 0;
      do {
        t->id = next_id_++;
      } while (t->id == 0 || timers_.count(t->id) != 0);
      t->due = Clock::now() + t->period;
      timers_.emplace(t->id, t);
      if (!thread_.joinable()) {
        thread_ = std::thread([this] { Run(); });
        thread_id_ = thread_.get_id();
      }
    }
    changed_.notify_all();
    return t->id;
  }

  bool Kill(UINT id) {
    std::unique_lock lock(lock_);
    if (timers_.erase(id) == 0) return false;
    // The timer thread itself never waits: a callback cannot wait for itself.
    if (std::this_thread::get_id() != thread_id_) idle_.wait(lock, [&] { return running_id_ != id; });
    changed_.notify_all();
    return true;
  }

 private:
  void Run() {
    std::unique_lock lock(lock_);
    while (!stop_) {
      std::shared_ptr<Timer> next;
      for (const auto& [id, t] : timers_)
        if (!next || t->due < next->due) next = t;
      if (!next) {
        changed_.wait(lock);
        continue;
      }
      if (Clock::now() < next->due) {
        changed_.wait_until(lock, next->due);
        continue;  // the table may have changed meanwhile
      }
      running_id_ = next->id;
      lock.unlock();
      try {
        next->callback(next->id);
      } catch (const std::exception& e) {
        TraceError(std::string("compat: timer callback threw: ") + e.what());
      } catch (...) {
        TraceError("compat: timer callback threw");
      }
      lock.lock();
      running_id_ = 0;
      idle_.notify_all();
      auto it = timers_.find(next->id);
      if (it == timers_.end() || it->second != next) continue;  // killed meanwhile
      if (!next->periodic) {
        timers_.erase(it);
        continue;
      }
      next->due += next->period;
      auto now = Clock::now();
      if (next->due + next->period < now) next->due = now + next->period;  // far behind: no burst
    }
  }

  std::mutex lock_;
  std::condition_variable changed_;                          // the table or stop_ changed
  std::condition_variable idle_;                             // running_id_ changed
  std::unordered_map<UINT, std::shared_ptr<Timer>> timers_;  // guarded by lock_
  UINT next_id_ = 1;                                         // guarded by lock_
  UINT running_id_ = 0;                                      // callback running now; guarded by lock_
  bool stop_ = false;                                        // guarded by lock_
  std::thread thread_;                                       // started under lock_, joined at exit
  std::thread::id thread_id_;                                // set with thread_
};

TimerThread& Thread() {
  static TimerThread thread;
  return thread;
}

}  // namespace

UINT timeSetEvent(UINT delay_ms, UINT resolution_ms, TimerCallback callback, UINT flags) {
  (void)resolution_ms;
  if (delay_ms == 0 || delay_ms > kMaxTimerDelayMs || !callback) return 0;
  return Thread().Add(delay_ms, std::move(callback), (flags & TIME_PERIODIC) != 0);
}

MMRESULT timeKillEvent(UINT timer_id) {
  return Thread().Kill(timer_id) ? TIMERR_NOERROR : MMSYSERR_INVALPARAM;
}

}  // namespace compat
