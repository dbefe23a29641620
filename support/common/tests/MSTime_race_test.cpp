// The timer thread may run a new timer's first tick before timeSetEvent has returned to the
// thread that started it. Here that order is forced: this program's own timeSetEvent (it takes
// the place of compat's for the code linked into it) starts the real timer and, while a test
// asks for it, returns only once the first tick has begun. timeKillEvent is watched the same way.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "compat/timer.h"
#include "support/common/MSTime.h"
#include "tests/support/Wait.h"

namespace {

std::atomic<bool> hold_first_tick{false};

std::mutex killed_lock;
std::vector<UINT> killed;  // guarded by killed_lock

template <class Fn>
Fn Real(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

namespace compat {

UINT timeSetEvent(UINT delay_ms, UINT resolution_ms, TimerCallback callback, UINT flags) {
  using Fn = UINT (*)(UINT, UINT, TimerCallback, UINT);
  static const Fn real = Real<Fn>("_ZN6compat12timeSetEventEjjSt8functionIFvjEEj");
  if (!hold_first_tick) return real(delay_ms, resolution_ms, std::move(callback), flags);
  struct Entered {
    std::mutex lock;
    std::condition_variable changed;
    bool is_entered = false;  // guarded by lock
  };
  auto entered = std::make_shared<Entered>();
  const UINT id = real(
      delay_ms, resolution_ms,
      [entered, callback = std::move(callback)](UINT tick_id) {
        {
          std::lock_guard lock(entered->lock);
          entered->is_entered = true;
        }
        entered->changed.notify_all();
        callback(tick_id);
      },
      flags);
  if (id != 0) {
    std::unique_lock lock(entered->lock);
    entered->changed.wait_for(lock, std::chrono::seconds(10), [&] { return entered->is_entered; });
  }
  return id;
}

MMRESULT timeKillEvent(UINT timer_id) {
  using Fn = MMRESULT (*)(UINT);
  static const Fn real = Real<Fn>("_ZN6compat13timeKillEventEj");
  {
    std::lock_guard lock(killed_lock);
    killed.push_back(timer_id);
  }
  return real(timer_id);
}

}  // namespace compat

namespace {

// A stop or a delete from the first tick finds the timer's id and kills that timer, also when
// the tick came before the starting thread could store the id (otherwise the timer runs on, into
// freed memory after a delete).
TEST(TMSTimerFirstTick, AStopOrDeleteFromAFirstTickThatCameEarlyKillsTheTimer) {
  for (const bool is_delete : {false, true}) {
    SCOPED_TRACE(is_delete ? "delete" : "stop");
    std::atomic<int> calls{0};
    auto* timer = new TMSTimer;
    timer->SetInterval(1);
    {
      std::lock_guard lock(killed_lock);
      killed.clear();
    }
    hold_first_tick = true;
    timer->SetOnTimer([&calls, is_delete](TMSTimer* sender) {
      if (is_delete)
        delete sender;
      else
        sender->SetEnabled(false);
      ++calls;  // counted once the stop or delete has returned
    });
    hold_first_tick = false;
    ASSERT_TRUE(corvel::test::WaitFor([&] { return calls > 0; }, std::chrono::seconds(10))) << "no tick ran";
    {
      std::lock_guard lock(killed_lock);
      EXPECT_EQ(killed.size(), 1u) << "the tick must kill the running timer";
    }
    if (!is_delete) {
      EXPECT_FALSE(timer->Enabled());
      delete timer;
    }
  }
}

}  // namespace
