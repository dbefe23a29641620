/*
 * Checks that work given to the GUI dispatcher runs on the application object's thread, in posting
 * order, and is dropped with its dispatcher. The tests occupy that thread themselves, so queued
 * work runs only while they pump the event loop. Window procedures therefore touch captured locals
 * on the pumping thread, which is why plain vectors and counters do.
 */
#include "compat/qt/QtDispatcher.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The predicate is asked again after the loop, so a condition met by the last round of events
// counts even when time is up.
bool ProcessUntil(const std::function<bool()>& pred, int timeout_ms) {
  QElapsedTimer clock;
  clock.start();
  while (!pred() && clock.elapsed() < timeout_ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return pred();
}

TEST(QtDispatcher, PostedMessagesRunOnTheGuiThreadInOrder) {
  compat::QtDispatcher& gui = compat::GuiDispatcher();
  EXPECT_TRUE(gui.IsOwnerThread());
  // One list per sender, picked by wparam: order is checked within a sender, while the senders may
  // interleave freely.
  std::vector<std::vector<LPARAM>> seen(4);
  bool off_thread = false;
  int received = 0;
  HWND hwnd = compat::CreateMessageWindow(gui, [&](HWND, UINT, WPARAM w, LPARAM l) -> LRESULT {
    off_thread |= QThread::currentThread() != QCoreApplication::instance()->thread();
    seen[w].push_back(l);
    ++received;
    return 0;
  });
  std::vector<std::thread> senders;
  for (int s = 0; s < 4; ++s)
    senders.emplace_back([hwnd, s] {
      for (int i = 0; i < 500; ++i) compat::PostMessage(hwnd, compat::WM_USER, s, i);
    });
  for (auto& t : senders) t.join();
  EXPECT_TRUE(ProcessUntil([&] { return received == 2000; }, 10000));
  EXPECT_FALSE(off_thread);
  for (auto& list : seen)
    for (size_t i = 0; i < list.size(); ++i) ASSERT_EQ(list[i], static_cast<LPARAM>(i));
  compat::DestroyWindow(hwnd);
}

TEST(QtDispatcher, SendMessageFromAWorkerWaitsForTheGuiThread) {
  HWND hwnd = compat::CreateMessageWindow(compat::GuiDispatcher(), [](HWND, UINT, WPARAM w, LPARAM) -> LRESULT {
    return QThread::currentThread() == QCoreApplication::instance()->thread() ? static_cast<LRESULT>(w) + 1 : -1;
  });
  // Sent from a worker because this thread must keep pumping: calling get() before the loop would
  // block the thread that has to answer.
  auto result = std::async(std::launch::async, [hwnd] { return compat::SendMessage(hwnd, compat::WM_USER, 41, 0); });
  EXPECT_TRUE(ProcessUntil([&] { return result.wait_for(0s) == std::future_status::ready; }, 10000));
  EXPECT_EQ(result.get(), 42);
  compat::DestroyWindow(hwnd);
}

TEST(QtDispatcher, TasksOfADestroyedDispatcherAreDropped) {
  std::atomic<int> ran{0};
  {
    compat::QtDispatcher own;
    own.Dispatch([&] { ++ran; });
  }
  QCoreApplication::processEvents();
  EXPECT_EQ(ran, 0);
}

}  // namespace
