// Waits that pump the calling thread's messages: the loop's queued tasks run, and a quit asked
// of the loop is reported without being taken.

#include <gtest/gtest.h>

#include <thread>

#include "compat/message.h"

namespace {

TEST(PumpThreadMessages, RunsTheLoopsTasksAndLeavesAQuitAsked) {
  compat::MessageLoop loop;
  int ran = 0;
  loop.Dispatch([&] { ++ran; });
  EXPECT_TRUE(compat::PumpThreadMessages());
  EXPECT_EQ(ran, 1);
  loop.Dispatch([&] { ++ran; });
  loop.Quit();
  EXPECT_FALSE(compat::PumpThreadMessages());
  EXPECT_EQ(ran, 2);
  EXPECT_TRUE(loop.IsQuitting());
  EXPECT_FALSE(compat::PumpThreadMessages());  // still asked
  loop.Run();                                  // takes the quit and returns at once
  EXPECT_FALSE(loop.IsQuitting());
  EXPECT_TRUE(compat::PumpThreadMessages());
}

TEST(PumpThreadMessages, ThreadWithoutALoopUsesItsPump) {
  std::thread([] {
    EXPECT_TRUE(compat::PumpThreadMessages());  // nothing to run
    int calls = 0;
    compat::SetThreadMessagePump([&] { return ++calls < 2; });
    EXPECT_TRUE(compat::PumpThreadMessages());
    EXPECT_FALSE(compat::PumpThreadMessages());
    EXPECT_EQ(calls, 2);
    compat::SetThreadMessagePump(nullptr);
  }).join();
}

}  // namespace
