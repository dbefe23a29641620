/*
 * Runs TMSTimer against the real clock to check when it ticks, when it stops and restarts, and
 * what a handler may do to its own timer. Ticks arrive on a thread other than the test's, so
 * results pass through atomics or a lock, and WaitFor polls them under generous limits. TimerID is
 * 0 while nothing runs; ProbeTimer exposes it so that a start, stop or restart shows at once
 * without waiting for a tick. One test takes every system timer and must give them back for the
 * tests after it.
 */
#include "support/common/MSTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/Wait.h"

#include "compat/timer.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using corvel::test::WaitFor;

// Shows the identifier of the running timer, to tell a restart from a timer left running.
class ProbeTimer : public TMSTimer {
 public:
  using TMSTimer::TimerID;
};

// Records when each tick came, measured from the start.
struct Ticks {
  std::mutex lock;
  std::vector<Clock::duration> at;  // guarded by lock
  // Read before the timer is armed, so a recorded time includes the set-up and can only make a
  // wait look longer, never shorter.
  Clock::time_point start = Clock::now();
  // Every handler from one object appends to the same list, so swapping handlers in a test keeps
  // the history and the starting point.
  TMSTimer::TNotifyEvent Handler() {
    return [this](TMSTimer*) {
      std::lock_guard g(lock);
      at.push_back(Clock::now() - start);
    };
  }
  size_t Count() {
    std::lock_guard g(lock);
    return at.size();
  }
  // Wait on Count first: vector::at throws when tick i has not come yet.
  Clock::duration At(size_t i) {
    std::lock_guard g(lock);
    return at.at(i);
  }
};

TEST(TMSTimer, ANewTimerWithAHandlerTicksEverySecond) {
  Ticks ticks;
  TMSTimer timer;
  EXPECT_TRUE(timer.Enabled());
  EXPECT_EQ(timer.Interval(), 1000u);
  EXPECT_FALSE(timer.OnTimer());
  TMSTimer* sender = nullptr;
  auto record = ticks.Handler();
  timer.SetOnTimer([&](TMSTimer* s) {
    sender = s;
    record(s);
  });
  ASSERT_TRUE(WaitFor([&] { return ticks.Count() >= 2; }, 10s));
  timer.SetEnabled(false);
  EXPECT_EQ(sender, &timer);
  // Never early; late only within generous bounds on a shared machine.
  EXPECT_GE(ticks.At(0), 999ms);
  EXPECT_LT(ticks.At(0), 1600ms);
  // Two periods from the start: 2 x 1000 ms less 1 ms of slack, and twice the upper bound of the
  // first tick.
  EXPECT_GE(ticks.At(1), 1999ms);
  EXPECT_LT(ticks.At(1), 3200ms);
}

TEST(TMSTimer, ShortIntervalsFollowTheClock) {
  Ticks ticks;
  TMSTimer timer;
  timer.SetInterval(10);
  timer.SetOnTimer(ticks.Handler());
  ASSERT_TRUE(WaitFor([&] { return ticks.Count() >= 30; }, 10s));
  timer.SetEnabled(false);
  // Index 29 is the thirtieth tick, due at 30 x 10 ms = 300 ms; 1 ms is allowed for rounding.
  EXPECT_GE(ticks.At(29), 299ms);
  EXPECT_LT(ticks.At(29), 3000ms);
}

TEST(TMSTimer, RunsExactlyWithIntervalEnabledAndHandler) {
  ProbeTimer timer;
  EXPECT_EQ(timer.TimerID(), 0u);  // no handler yet
  std::atomic<int> calls{0};
  timer.SetInterval(5);
  timer.SetOnTimer([&](TMSTimer*) { ++calls; });
  EXPECT_NE(timer.TimerID(), 0u);
  timer.SetInterval(0);
  EXPECT_EQ(timer.TimerID(), 0u);
  // Read after the stop, because ticks may come up to that moment. The sleep spans six periods of
  // 5 ms, so a timer still running would move the count.
  int stopped_at = calls;
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(calls, stopped_at);
  timer.SetInterval(5);
  EXPECT_NE(timer.TimerID(), 0u);
  EXPECT_TRUE(WaitFor([&] { return calls > stopped_at; }, 5s));
  timer.SetOnTimer(nullptr);  // clearing the handler stops it while Enabled stays set
  EXPECT_TRUE(timer.Enabled());
  EXPECT_EQ(timer.TimerID(), 0u);
  timer.SetOnTimer([&](TMSTimer*) { ++calls; });
  timer.SetEnabled(false);
  EXPECT_EQ(timer.TimerID(), 0u);
  timer.SetEnabled(true);
  EXPECT_NE(timer.TimerID(), 0u);
}

TEST(TMSTimer, OnlyChangesAndHandlerWritesRestartThePeriod) {
  ProbeTimer timer;
  timer.SetInterval(400);
  Ticks ticks;
  timer.SetOnTimer(ticks.Handler());
  UINT first = timer.TimerID();
  ASSERT_NE(first, 0u);
  timer.SetInterval(400);
  timer.SetEnabled(true);
  EXPECT_EQ(timer.TimerID(), first);  // same values: the running timer is left alone
  timer.SetOnTimer(ticks.Handler());
  EXPECT_NE(timer.TimerID(), first);  // a handler write always restarts
  // The clock is read just after the restart; the 1 ms taken off the 400 ms period below absorbs
  // the gap between the two.
  auto restarted = Clock::now() - ticks.start;
  ASSERT_TRUE(WaitFor([&] { return ticks.Count() >= 1; }, 10s));
  EXPECT_GE(ticks.At(0), restarted + 399ms);
}

TEST(TMSTimer, TooManyTimersRaiseOutOfResourcesAndLeaveItStopped) {
  std::vector<UINT> taken;
  // Takes timers until timeSetEvent answers 0, its sign that none is left.
  for (;;) {
    UINT id = compat::timeSetEvent(
        compat::kMaxTimerDelayMs, 0, [](UINT) {}, compat::TIME_PERIODIC);
    if (id == 0) break;
    taken.push_back(id);
  }
  // Matches only if no other timer is running in the process when the test begins.
  ASSERT_EQ(taken.size(), static_cast<size_t>(compat::kMaxTimers));
  ProbeTimer timer;
  try {
    timer.SetOnTimer([](TMSTimer*) {});
    ADD_FAILURE() << "no EOutOfResources";
  } catch (const EOutOfResources& e) {
    EXPECT_STREQ(e.what(), "定时器太多");
  }
  EXPECT_EQ(timer.TimerID(), 0u);
  // One free slot is enough. The handler and Enabled outlived the failed start, so the new
  // interval starts the timer without setting the handler again.
  compat::timeKillEvent(taken.back());
  taken.pop_back();
  timer.SetInterval(500);
  EXPECT_NE(timer.TimerID(), 0u);
  for (UINT id : taken) compat::timeKillEvent(id);
}

TEST(TMSTimer, StoppingFromItsOwnTickDoesNotDeadlock) {
  ProbeTimer timer;
  std::atomic<int> calls{0};
  timer.SetInterval(2);
  // SetEnabled runs here on the thread delivering the tick; waiting for that tick to finish would
  // mean waiting for itself.
  timer.SetOnTimer([&](TMSTimer* sender) {
    if (++calls == 2) sender->SetEnabled(false);
  });
  ASSERT_TRUE(WaitFor([&] { return calls >= 2; }, 5s));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(timer.TimerID(), 0u);
}

TEST(TMSTimer, ChangingTheIntervalFromItsOwnTickRearms) {
  ProbeTimer timer;
  std::atomic<int> calls{0};
  timer.SetInterval(2);
  timer.SetOnTimer([&](TMSTimer* sender) {
    ++calls;
    // Flips between 2 and 3 so that each write is a real change; an equal value would leave the
    // running timer alone.
    sender->SetInterval(sender->Interval() == 2 ? 3 : 2);
  });
  EXPECT_TRUE(WaitFor([&] { return calls >= 5; }, 5s));
  timer.SetEnabled(false);
  EXPECT_EQ(timer.TimerID(), 0u);
}

TEST(TMSTimer, DestroyingWaitsForATickInFlight) {
  auto timer = std::make_unique<TMSTimer>();
  std::atomic<bool> in_tick{false};
  std::atomic<bool> tick_done{false};
  std::promise<void> release;
  auto released = release.get_future().share();
  timer->SetInterval(1);
  timer->SetOnTimer([&](TMSTimer*) {
    // Only the first tick blocks; a later one returns at once.
    if (in_tick.exchange(true)) return;
    released.wait_for(10s);
    tick_done = true;
  });
  ASSERT_TRUE(WaitFor([&] { return in_tick.load(); }, 5s));
  auto destroyed = std::async(std::launch::async, [&] { timer.reset(); });
  // The destructor must still be waiting after 50 ms, as the tick is held until release is set.
  EXPECT_EQ(destroyed.wait_for(50ms), std::future_status::timeout);
  EXPECT_FALSE(tick_done);
  release.set_value();
  ASSERT_EQ(destroyed.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(tick_done);
}

TEST(TMSTimer, DestroyingFromItsOwnTick) {
  auto* timer = new TMSTimer;
  std::atomic<bool> freed{false};
  timer->SetInterval(1);
  timer->SetOnTimer([&](TMSTimer* sender) {
    // The flag is set before the delete and no capture is used after it, since the stored handler
    // may go with the timer.
    if (freed.exchange(true)) return;
    delete sender;
  });
  EXPECT_TRUE(WaitFor([&] { return freed.load(); }, 5s));
  // Lets the tick that deleted the timer return while the flag it refers to is still in scope.
  std::this_thread::sleep_for(10ms);
}

TEST(TMSTimer, AnOverriddenDoTimerIsCalledEachTick) {
  class Counting : public TMSTimer {
   public:
    // Stops the timer while this class is still whole. Left to the base destructor, a tick could
    // come after the counter is gone and the override no longer applies.
    ~Counting() override { SetEnabled(false); }
    std::atomic<int> ticks{0};

   protected:
    void DoTimer() override { ++ticks; }
  };
  Counting timer;
  timer.SetInterval(2);
  // The timer does not run without a handler, so an empty one is set although the override never
  // calls it.
  timer.SetOnTimer([](TMSTimer*) {});
  EXPECT_TRUE(WaitFor([&] { return timer.ticks >= 3; }, 5s));
}

}  // namespace
