// Handing work to the GUI thread: a task that is dropped unrun (its event removed from the queue,
// as when the receiver goes) wakes the worker waiting for it with the default result.
#include "client/core/widgets/GuiThread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace corvel {
namespace {

using namespace std::chrono_literals;

TEST(CallOnGui, ATaskDroppedUnrunWakesItsCallerWithTheDefaultResult) {
  // Shared with the worker: a worker that never wakes is left behind, not joined.
  struct TState {
    std::atomic<bool> ran{false};
    std::promise<int> answer;
  };
  auto state = std::make_shared<TState>();
  std::future<int> got = state->answer.get_future();
  std::thread worker([state] {
    state->answer.set_value(CallOnGui([state] {
      state->ran = true;
      return 7;
    }));
  });
  // The GUI thread never gets back to its loop here: every task posted to it is dropped unrun.
  const auto bound = std::chrono::steady_clock::now() + 10s;
  while (got.wait_for(10ms) != std::future_status::ready && std::chrono::steady_clock::now() < bound)
    QCoreApplication::removePostedEvents(nullptr, 0);
  if (got.wait_for(0s) != std::future_status::ready) {
    worker.detach();
    FAIL() << "the caller of a dropped task still waits";
  }
  worker.join();
  EXPECT_FALSE(state->ran.load());
  EXPECT_EQ(got.get(), 0);
}

TEST(CallOnGui, ATaskThatRunsGivesItsResult) {
  std::future<int> got = std::async(std::launch::async, [] { return CallOnGui([] { return 7; }); });
  const auto bound = std::chrono::steady_clock::now() + 10s;
  while (got.wait_for(10ms) != std::future_status::ready && std::chrono::steady_clock::now() < bound)
    QCoreApplication::processEvents();
  ASSERT_EQ(got.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(got.get(), 7);
}

}  // namespace
}  // namespace corvel
