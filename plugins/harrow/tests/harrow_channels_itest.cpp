// Harrow's channel records under opens and closes on several threads: the player hands a freed
// handle to the next open at once, so a close must never take out the record of a channel opened
// in between on another thread.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "compat/debug.h"
#include "compat/message.h"
#include "plugins/harrow/Harrow.h"
#include "testbed/devsim/tests/DevsimTesting.h"

namespace {

// Two cameras, each opened and closed 1000 times on a thread of its own. A close that answers 0
// left its player channel and stream held for good (nobody can close it any more); every open
// must be closed.
TEST(HarrowChannels, TwoThreadsOpeningAndClosingHoldNoChannelAtTheEnd) {
  // The streams lead nowhere: the opens return at once and the test is about the records.
  auto sim = devsim::testing::StartSimulator(
      "[device cam1]\nmake = onvif\naddress = 127.0.0.5\nport = 0\nuser = admin 12345\n"
      "onvif.stream = rtsp://127.0.0.1:1/one\n"
      "[device cam2]\nmake = onvif\naddress = 127.0.0.6\nport = 0\nuser = admin 12345\n"
      "onvif.stream = rtsp://127.0.0.1:1/two\n");
  ASSERT_TRUE(sim);
  ASSERT_EQ(Harrow_Startup(0, 0), 1);
  const LONG logins[2] = {Harrow_Login("127.0.0.5", "admin", "12345", sim->DeviceEndpoint("cam1")->port, nullptr),
                          Harrow_Login("127.0.0.6", "admin", "12345", sim->DeviceEndpoint("cam2")->port, nullptr)};
  ASSERT_GT(logins[0], 0);
  ASSERT_GT(logins[1], 0);
  // A close is held up for a moment right after the player freed its handle (its "end" line),
  // as a thread that loses the processor there is: the other thread's open takes the handle
  // meanwhile.
  compat::SetDebugSink([](const std::string& line) {
    if (line.rfind("Harrow_CloseChannel end", 0) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  constexpr int kRounds = 1000;
  std::atomic<int> opened{0};
  std::atomic<int> held{0};
  std::vector<std::thread> threads;
  for (const LONG login : logins) {
    threads.emplace_back([&, login] {
      // A quit asked on this thread ends the wait for the first frame at once (it stays asked).
      compat::MessageLoop loop;
      loop.Quit();
      for (int i = 0; i < kRounds; ++i) {
        const LONG handle = Harrow_OpenChannel(login, 0, 0, 0, 0, 0);
        if (handle < 1000) continue;
        ++opened;
        if (Harrow_CloseChannel(handle) != 1) ++held;
      }
    });
  }
  for (auto& t : threads) t.join();
  compat::SetDebugSink(nullptr);
  std::printf("two threads: %d opens, %d channels held at the end\n", opened.load(), held.load());
  EXPECT_EQ(opened, 2 * kRounds);
  EXPECT_EQ(held, 0);
  Harrow_Cleanup();
}

}  // namespace
