// The wake-up counter: a waiter sleeps until the count moves and wakes on the bump, a wait on a
// count that has moved already returns at once, and a producer and a consumer handing over
// many items one at a time never lose a wake-up (a lost one would hang the consumer).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "compat/wake_counter.h"
#include "tests/support/Wait.h"

namespace {

using namespace std::chrono_literals;

TEST(WakeCounter, AWaiterSleepsUntilTheCountMoves) {
  compat::WakeCounter counter;
  EXPECT_EQ(counter.load(), 0u);
  counter.wait(5);       // differs already: no sleep
  counter.notify_all();  // nobody waits: nothing happens
  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    while (counter.load() == 0) counter.wait(0);
    woke = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(woke.load());
  EXPECT_EQ(++counter, 1u);
  counter.notify_one();
  EXPECT_TRUE(corvel::test::WaitFor([&] { return woke.load(); }, 10s));
  waiter.join();
  EXPECT_EQ(counter.fetch_add(2), 1u);
  EXPECT_EQ(counter.load(), 3u);
}

TEST(WakeCounter, NoWakeUpIsLostBetweenAProducerAndAConsumer) {
  compat::WakeCounter counter;
  std::atomic<int> items{0};
  constexpr int kItems = 20000;
  std::thread consumer([&] {
    int taken = 0;
    while (taken < kItems) {
      const uint32_t seen = counter.load(std::memory_order_acquire);
      if (items.load() > taken) {
        ++taken;
        continue;
      }
      counter.wait(seen, std::memory_order_acquire);
    }
  });
  for (int i = 0; i < kItems; ++i) {
    items.fetch_add(1);
    counter.fetch_add(1, std::memory_order_release);
    counter.notify_one();
    if (i % 1000 == 0) std::this_thread::sleep_for(1ms);  // let the consumer fall asleep now and then
  }
  consumer.join();  // hangs (the test times out) if a wake-up was lost
  EXPECT_EQ(items.load(), kItems);
}

}  // namespace
