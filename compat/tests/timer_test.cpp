/*
 * Tests the multimedia-style timers: timeSetEvent returns a nonzero id, callbacks run on a thread
 * other than the caller's, and timeKillEvent ends a timer. Since callbacks write to locals of the
 * test, most tests depend on the kill being final once it returns. Time checks are loose, as the
 * machine may be busy.
 */
#include "compat/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/Wait.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using corvel::test::WaitFor;

TEST(Timer, PeriodicTicksFollowTheClock) {
  std::mutex lock;
  std::vector<Clock::time_point> ticks;  // guarded by lock
  const auto caller = std::this_thread::get_id();
  std::atomic<bool> on_caller{false};
  auto start = Clock::now();
  UINT id = compat::timeSetEvent(
      10, 0,
      [&](UINT) {
        if (std::this_thread::get_id() == caller) on_caller = true;
        std::lock_guard g(lock);
        ticks.push_back(Clock::now());
      },
      compat::TIME_PERIODIC);
  ASSERT_NE(id, 0u);
  // The lock is taken afresh on each poll, so the callback can add ticks in between.
  ASSERT_TRUE(WaitFor(
      [&] {
        std::lock_guard g(lock);
        return ticks.size() >= 20;
      },
      10s));
  EXPECT_EQ(compat::timeKillEvent(id), compat::TIMERR_NOERROR);
  std::lock_guard g(lock);
  EXPECT_FALSE(on_caller);
  // 20 periods of 10 ms: generous bounds, the machine is shared.
  auto span_ms = std::chrono::duration_cast<std::chrono::milliseconds>(ticks[19] - start).count();
  // Twenty periods take 200 ms; 10 ms less is accepted. This catches ticks that come in a burst.
  EXPECT_GE(span_ms, 190);
  EXPECT_LT(span_ms, 2000);
  // The first tick comes after one full period, not at once.
  EXPECT_GE(ticks[0] - start, 9ms);
}

TEST(Timer, OneShotFiresOnceAndThenIsGone) {
  std::atomic<int> calls{0};
  UINT id = compat::timeSetEvent(
      5, 1, [&](UINT) { ++calls; }, compat::TIME_ONESHOT);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(WaitFor([&] { return calls == 1; }, 5s));
  // Six times the delay, enough for a wrongly repeated call to show.
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(calls, 1);
  // A one-shot timer gives up its id after firing, so killing it later is an error.
  EXPECT_EQ(compat::timeKillEvent(id), compat::MMSYSERR_INVALPARAM);
}

TEST(Timer, BadArgumentsAndTooManyTimersAreRefused) {
  auto nothing = [](UINT) {};
  EXPECT_EQ(compat::timeSetEvent(0, 0, nothing, compat::TIME_PERIODIC), 0u);
  EXPECT_EQ(compat::timeSetEvent(compat::kMaxTimerDelayMs + 1, 0, nothing, compat::TIME_PERIODIC), 0u);
  EXPECT_EQ(compat::timeSetEvent(10, 0, nullptr, compat::TIME_PERIODIC), 0u);
  EXPECT_EQ(compat::timeKillEvent(0), compat::MMSYSERR_INVALPARAM);

  std::vector<UINT> ids;
  // Fills every slot with the longest delay allowed, so that the next request must fail by number
  // alone.
  for (int i = 0; i < compat::kMaxTimers; ++i) {
    UINT id = compat::timeSetEvent(compat::kMaxTimerDelayMs, 0, nothing, compat::TIME_PERIODIC);
    ASSERT_NE(id, 0u) << "timer " << i;
    ids.push_back(id);
  }
  EXPECT_EQ(compat::timeSetEvent(10, 0, nothing, compat::TIME_PERIODIC), 0u);
  // Freeing a single slot must be enough for a new timer to be accepted.
  EXPECT_EQ(compat::timeKillEvent(ids.back()), compat::TIMERR_NOERROR);
  ids.back() = compat::timeSetEvent(10, 0, nothing, compat::TIME_PERIODIC);
  EXPECT_NE(ids.back(), 0u);
  for (UINT id : ids) EXPECT_EQ(compat::timeKillEvent(id), compat::TIMERR_NOERROR);
}

TEST(Timer, KillingFromItsOwnCallbackDoesNotDeadlock) {
  std::atomic<int> calls{0};
  std::atomic<UINT> self{0};
  // 99 marks that no kill has happened yet; the wait below ends when it changes.
  std::atomic<compat::MMRESULT> result{99};
  UINT id = compat::timeSetEvent(
      2, 0,
      [&](UINT timer_id) {
        // The kill cannot wait for running callbacks here, as it would be waiting for itself.
        if (++calls == 3) result = compat::timeKillEvent(timer_id);
        self = timer_id;
      },
      compat::TIME_PERIODIC);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(WaitFor([&] { return result != 99u; }, 5s));
  EXPECT_EQ(result, compat::TIMERR_NOERROR);
  EXPECT_EQ(self, id);
  std::this_thread::sleep_for(20ms);
  // About ten periods have passed since the kill, so a fourth call would have been seen.
  EXPECT_EQ(calls, 3);
}

TEST(Timer, KillingFromAnotherThreadWaitsForTheCallbackInFlight) {
  std::atomic<bool> in_callback{false};
  std::atomic<bool> callback_done{false};
  std::promise<void> release;
  auto released = release.get_future().share();
  UINT id = compat::timeSetEvent(
      1, 0,
      [&](UINT) {
        // Only the first call blocks; any later one returns at once.
        if (in_callback.exchange(true)) return;
        // The limit keeps a failed test from hanging forever.
        released.wait_for(10s);
        callback_done = true;
      },
      compat::TIME_PERIODIC);
  ASSERT_TRUE(WaitFor([&] { return in_callback.load(); }, 5s));
  auto killed = std::async(std::launch::async, [id] { return compat::timeKillEvent(id); });
  // Still not ready after 50 ms: the kill is held up by the blocked callback.
  EXPECT_EQ(killed.wait_for(50ms), std::future_status::timeout);
  release.set_value();
  ASSERT_EQ(killed.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(killed.get(), compat::TIMERR_NOERROR);
  // The flag is set as the callback's last step, so seeing it after the kill returned proves the
  // kill waited.
  EXPECT_TRUE(callback_done);
}

TEST(Timer, AThrowingCallbackLeavesTheThreadRunning) {
  // An exception that escaped the timer's thread would end the whole process, so it has to be
  // caught there.
  UINT bad = compat::timeSetEvent(
      1, 0, [](UINT) { throw std::runtime_error("boom"); }, compat::TIME_ONESHOT);
  ASSERT_NE(bad, 0u);
  std::atomic<int> calls{0};
  UINT good = compat::timeSetEvent(
      5, 0, [&](UINT) { ++calls; }, compat::TIME_PERIODIC);
  // Two ticks of a second timer show that timers still run after the throw.
  EXPECT_TRUE(WaitFor([&] { return calls >= 2; }, 5s));
  compat::timeKillEvent(good);
}

}  // namespace
