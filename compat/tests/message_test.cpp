#include "compat/message.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr UINT kMsg = compat::WM_USER + 1;

TEST(Message, EightSendersArriveOnTheOwnerThreadInOrderPerSender) {
  compat::MessageLoop loop;
  constexpr int kSenders = 8;
  constexpr int kPerSender = 2000;
  std::vector<std::vector<LPARAM>> seen(kSenders);  // touched on the owner thread only
  int received = 0;
  bool off_thread = false;
  const auto owner = std::this_thread::get_id();
  HWND hwnd = compat::CreateMessageWindow(loop, [&](HWND, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
    if (msg != kMsg) return 0;
    off_thread |= std::this_thread::get_id() != owner;
    seen[w].push_back(l);
    ++received;
    return 0;
  });
  ASSERT_NE(hwnd, nullptr);
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s)
    senders.emplace_back([hwnd, s] {
      for (int i = 0; i < kPerSender; ++i) EXPECT_TRUE(compat::PostMessage(hwnd, kMsg, s, i));
    });
  EXPECT_TRUE(loop.RunUntil([&] { return received == kSenders * kPerSender; }, 20s));
  for (auto& t : senders) t.join();
  EXPECT_FALSE(off_thread);
  for (int s = 0; s < kSenders; ++s) {
    ASSERT_EQ(seen[s].size(), static_cast<size_t>(kPerSender)) << "sender " << s;
    for (int i = 0; i < kPerSender; ++i) ASSERT_EQ(seen[s][i], i) << "sender " << s;
  }
  compat::DestroyWindow(hwnd);
}

// One message to many windows of one owner is one task there, delivered in the list's order;
// a window that is gone is passed over.
TEST(Message, PostToEachIsOneTaskForTheOwnersWindowsInOrder) {
  compat::MessageLoop loop;
  std::vector<int> seen;
  std::vector<HWND> windows;
  for (int i = 0; i < 4; ++i)
    windows.push_back(compat::CreateMessageWindow(loop, [&seen, i](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
      if (msg == kMsg) seen.push_back(i);
      return 0;
    }));
  std::swap(windows[0], windows[3]);
  compat::DestroyWindow(windows[1]);
  EXPECT_EQ(compat::PostMessageToEach(windows.data(), windows.size(), kMsg, 0, 0), 3u);
  EXPECT_EQ(loop.RunPending(), 1);
  EXPECT_EQ(seen, (std::vector<int>{3, 2, 0}));
  for (HWND w : windows) compat::DestroyWindow(w);
}

// RunUntil sleeps between tasks: a change another thread makes reaches it as a LoopSignal's Raise,
// Quit ends it, and an idle loop does not wake on its own.
TEST(Message, RunUntilWakesAtARaiseAndEndsAtQuit) {
  auto loop = std::make_unique<compat::MessageLoop>();
  compat::LoopSignal set(*loop);
  std::thread other([&] {
    std::this_thread::sleep_for(50ms);  // the loop is asleep by then
    set.Raise();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(loop->RunUntil([&] { return set.Raised(); }, 20s));
  other.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);

  // Idle for 300 ms: the condition is looked at once before and once at the deadline.
  int looks = 0;
  EXPECT_FALSE(loop->RunUntil([&] { return ++looks < 0; }, 300ms));
  EXPECT_LE(looks, 3);

  // Quit from another thread ends a RunUntil at once, and the ones after it until Run takes it.
  std::thread quitter([&] {
    std::this_thread::sleep_for(50ms);
    loop->Quit();
  });
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(loop->RunUntil([] { return false; }, 20s));
  quitter.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
  EXPECT_TRUE(loop->IsQuitting());
  EXPECT_FALSE(loop->RunUntil([] { return false; }, 20s));
  loop->Run();  // takes the request
  EXPECT_FALSE(loop->IsQuitting());

  // A signal raised after its loop is gone wakes nobody and harms nothing.
  loop.reset();
  set.Raise();
  EXPECT_EQ(set.Count(), 2u);
}

// A deadline reached with the condition true and nothing woken is a change made without a
// signal: the handler hears of it with the place of the RunUntil. A signal's change is not one.
TEST(Message, ADeadlineMetWithTheConditionTrueNamesTheRunUntil) {
  static std::vector<std::pair<std::string, unsigned>> heard;
  heard.clear();
  const compat::MissedWakeHandler before = compat::SetMissedWakeHandler(
      [](const std::source_location& where) { heard.emplace_back(where.file_name(), where.line()); });
  compat::MessageLoop loop;
  std::atomic<bool> bare{false};
  std::thread other([&] {
    std::this_thread::sleep_for(20ms);
    bare = true;  // no Raise: the loop sleeps through it
  });
  const unsigned line = __LINE__ + 1;
  EXPECT_TRUE(loop.RunUntil([&] { return bare.load(); }, 300ms));
  other.join();
  compat::LoopSignal signal(loop);
  std::thread raiser([&] {
    std::this_thread::sleep_for(20ms);
    signal.Raise();
  });
  EXPECT_TRUE(loop.RunUntil([&] { return signal.Raised(); }, 10s));
  raiser.join();
  EXPECT_FALSE(loop.RunUntil([] { return false; }, 20ms));  // false at the deadline: no fault
  compat::SetMissedWakeHandler(before);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(std::filesystem::path(heard[0].first).filename(), "message_test.cpp");
  EXPECT_EQ(heard[0].second, line);
}

TEST(Message, SendMessageReturnsTheHandlersResult) {
  compat::MessageLoop loop;
  const auto owner = std::this_thread::get_id();
  HWND hwnd = compat::CreateMessageWindow(loop, [&](HWND, UINT, WPARAM w, LPARAM l) -> LRESULT {
    return std::this_thread::get_id() == owner ? static_cast<LRESULT>(w) * 2 + l : -1;
  });
  // On the owner thread it runs at once, without the loop.
  EXPECT_EQ(compat::SendMessage(hwnd, kMsg, 20, 2), 42);

  std::atomic<LRESULT> answer{0};
  compat::LoopSignal answered(loop);
  auto result = std::async(std::launch::async, [&] {
    answer = compat::SendMessage(hwnd, kMsg, 100, 7);
    answered.Raise();
  });
  EXPECT_TRUE(loop.RunUntil([&] { return answered.Raised(); }, 10s));
  EXPECT_EQ(answer.load(), 207);
  result.get();
  compat::DestroyWindow(hwnd);
  EXPECT_EQ(compat::SendMessage(hwnd, kMsg, 1, 1), 0);
}

TEST(Message, DestroyedWindowDropsQueuedAndLaterMessages) {
  compat::MessageLoop loop;
  int calls = 0;
  HWND hwnd = compat::CreateMessageWindow(loop, [&](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return ++calls; });
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(compat::PostMessage(hwnd, kMsg, i, 0));
  EXPECT_TRUE(compat::IsWindow(hwnd));
  EXPECT_TRUE(compat::DestroyWindow(hwnd));
  EXPECT_FALSE(compat::IsWindow(hwnd));
  EXPECT_FALSE(compat::DestroyWindow(hwnd));
  EXPECT_FALSE(compat::PostMessage(hwnd, kMsg, 0, 0));
  EXPECT_EQ(loop.RunPending(), 100);  // the tasks run, the procedure does not
  EXPECT_EQ(calls, 0);
}

TEST(Message, DestroyReleasesASenderThatWaits) {
  compat::MessageLoop loop;  // never run: the message cannot be handled
  HWND hwnd = compat::CreateMessageWindow(loop, [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 5; });
  std::atomic<bool> sending{false};
  auto result = std::async(std::launch::async, [&] {
    sending = true;
    return compat::SendMessage(hwnd, kMsg, 0, 0);
  });
  while (!sending) std::this_thread::yield();
  std::this_thread::sleep_for(20ms);  // let the sender reach its wait; the outcome is the same if not
  EXPECT_TRUE(compat::DestroyWindow(hwnd));
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(result.get(), 0);
  loop.RunPending();
}

TEST(Message, DestroyFromAnotherThreadWaitsForTheRunningProcedure) {
  std::atomic<bool> in_proc{false};
  std::atomic<bool> proc_done{false};
  std::atomic<HWND> hwnd{nullptr};
  std::promise<void> release;
  auto released = release.get_future().share();
  std::optional<compat::LoopSignal> quit;  // outlives the owner's loop: raised after it may be gone
  std::thread owner([&] {
    compat::MessageLoop loop;
    quit.emplace(loop);
    hwnd = compat::CreateMessageWindow(loop, [&](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
      in_proc = true;
      released.wait_for(10s);
      proc_done = true;
      return 0;
    });
    loop.RunUntil([&] { return quit->Raised(); }, 20s);
  });
  while (hwnd.load() == nullptr) std::this_thread::yield();
  ASSERT_TRUE(compat::PostMessage(hwnd, kMsg, 0, 0));
  while (!in_proc) std::this_thread::yield();
  auto destroyed = std::async(std::launch::async, [&] { return compat::DestroyWindow(hwnd); });
  EXPECT_EQ(destroyed.wait_for(50ms), std::future_status::timeout);  // still inside the procedure
  release.set_value();
  ASSERT_EQ(destroyed.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(destroyed.get());
  EXPECT_TRUE(proc_done);
  quit->Raise();
  owner.join();
}

TEST(Message, DestroyFromInsideTheProcedureDoesNotWait) {
  compat::MessageLoop loop;
  int calls = 0;
  HWND hwnd = compat::CreateMessageWindow(loop, [&](HWND self, UINT, WPARAM, LPARAM) -> LRESULT {
    ++calls;
    compat::DestroyWindow(self);
    return 0;
  });
  compat::PostMessage(hwnd, kMsg, 0, 0);
  compat::PostMessage(hwnd, kMsg, 0, 0);
  loop.RunPending();
  EXPECT_EQ(calls, 1);
}

TEST(Message, FindWindowByNameIgnoresCase) {
  compat::MessageLoop loop;
  HWND hwnd = compat::CreateMessageWindow(
      loop, [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; }, "TfrmMain x/1");
  EXPECT_EQ(compat::FindWindow("tfrmmain X/1"), hwnd);
  EXPECT_EQ(compat::FindWindow("TfrmMain"), nullptr);
  EXPECT_EQ(compat::FindWindow(""), nullptr);
  EXPECT_EQ(compat::WindowProcessId(hwnd), static_cast<int>(::getpid()));
  compat::DestroyWindow(hwnd);
  EXPECT_EQ(compat::FindWindow("TfrmMain x/1"), nullptr);
  EXPECT_EQ(compat::WindowProcessId(hwnd), 0);
}

TEST(Message, AThrowingProcedureDoesNotStopTheLoop) {
  compat::MessageLoop loop;
  int after = 0;
  HWND hwnd = compat::CreateMessageWindow(loop, [&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == kMsg) throw std::runtime_error("boom");
    return ++after;
  });
  compat::PostMessage(hwnd, kMsg, 0, 0);
  compat::PostMessage(hwnd, kMsg + 1, 0, 0);
  EXPECT_EQ(loop.RunPending(), 2);
  EXPECT_EQ(after, 1);
  EXPECT_EQ(compat::SendMessage(hwnd, kMsg, 0, 0), 0);
  compat::DestroyWindow(hwnd);
}

TEST(MessageLoop, QuitFromAnotherThreadEndsRun) {
  compat::MessageLoop loop;
  int ran = 0;
  std::thread other([&] {
    loop.Dispatch([&] { ++ran; });
    loop.Quit();
  });
  loop.Run();
  other.join();
  EXPECT_LE(ran, 1);
  EXPECT_FALSE(loop.RunUntil([] { return false; }, 10ms));
  EXPECT_TRUE(loop.IsOwnerThread());
}

}  // namespace
