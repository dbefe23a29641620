/*
 * Checks that ExecInThread runs its method on another thread while the caller's events go on being
 * handled, that exceptions come back as text, and that the waits end on their time or flag. The
 * limits of several seconds are wide bounds against hanging, not measurements of speed.
 */
#include "client/core/widgets/ExecThread.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <atomic>
#include <chrono>
#include <stdexcept>

namespace corvel {
namespace {

TEST(ExecInThread, UiTimerKeepsTickingWhileTheMethodSleeps) {
  QTimer timer;
  // Atomic because the timer raises it on the UI thread while the worker reads it.
  std::atomic<int> ticks{0};
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(10);
  std::thread::id worker;
  bool ran = false;
  // The method waits for the UI thread's timer: it can tick only while ExecInThread pumps the UI
  // thread's events. Without the pump the method gives up after its bound and the check fails.
  EXPECT_TRUE(ExecInThread([&] {
    worker = std::this_thread::get_id();
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ticks.load() < 3 && std::chrono::steady_clock::now() < bound)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ran = true;
  }));
  EXPECT_TRUE(ran);
  EXPECT_NE(worker, std::this_thread::get_id());
  EXPECT_GE(ticks.load(), 3);
}

TEST(ExecInThread, ExceptionOfTheMethodIsReportedAndDoesNotHang) {
  std::string error;
  EXPECT_FALSE(ExecInThread([] { throw std::runtime_error("import failed: bad file"); }, &error));
  EXPECT_EQ(error, "import failed: bad file");
  // The same string is passed again, so the second text must replace the first; a thrown int has
  // no what(), hence the fixed wording.
  EXPECT_FALSE(ExecInThread([] { throw 42; }, &error));
  EXPECT_EQ(error, "unknown exception");
}

TEST(ExecInThread, QuickMethodAndNotifyWithSender) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(ExecInThread([] {}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  QObject sender;
  QObject* seen = nullptr;
  EXPECT_TRUE(ExecInThreadWithSender(&sender, [&](QObject* s) { seen = s; }));
  EXPECT_EQ(seen, &sender);
}

TEST(WaitWithMessages, PumpsAndEndsOnTheFlag) {
  QTimer timer;
  int ticks = 0;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(5);
  auto start = std::chrono::steady_clock::now();
  WaitWithMessages(100);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  EXPECT_GE(ticks, 1);

  std::atomic<uint8_t> flag{1};
  start = std::chrono::steady_clock::now();
  // The flag is already set, so returning within 5 s shows that the flag ended the wait and not
  // the 60000 ms limit.
  WaitWithMessagesUntil(&flag, 60000);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  flag = 0;
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    flag = 1;
  });
  WaitWithMessagesUntil(&flag, 60000);
  // Joined before flag goes out of scope, since the thread writes it through a reference.
  setter.join();
  EXPECT_EQ(flag.load(), 1);
}

}  // namespace
}  // namespace corvel
