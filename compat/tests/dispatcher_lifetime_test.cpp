// A dispatcher destroyed while it still owns windows: the windows go with it, their messages are
// dropped, waiting senders are released, and a trace line names each window.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "compat/debug.h"
#include "compat/message.h"

namespace {

using namespace std::chrono_literals;

constexpr UINT kMsg = compat::WM_USER + 7;

class TraceLines {
 public:
  TraceLines() {
    old_ = compat::SetDebugSink([this](const std::string& text) {
      std::lock_guard lock(lock_);
      lines_.push_back(text);
    });
  }
  ~TraceLines() { compat::SetDebugSink(std::move(old_)); }
  std::vector<std::string> Containing(const std::string& part) {
    std::lock_guard lock(lock_);
    std::vector<std::string> out;
    for (const auto& l : lines_)
      if (l.find(part) != std::string::npos) out.push_back(l);
    return out;
  }

 private:
  compat::DebugSink old_;
  std::mutex lock_;
  std::vector<std::string> lines_;  // guarded by lock_
};

TEST(DispatcherLifetime, ALoopDestroyedWithItsWindowsTakesThemAlongAndNamesThem) {
  TraceLines trace;
  std::atomic<int> ran{0};
  auto proc = [&](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return ++ran; };
  HWND named = nullptr;
  HWND plain = nullptr;
  HWND kept = nullptr;
  compat::MessageLoop other;
  kept = compat::CreateMessageWindow(other, proc, "LifetimeKept");
  {
    compat::MessageLoop loop;
    named = compat::CreateMessageWindow(loop, proc, "LifetimeOrphan");
    plain = compat::CreateMessageWindow(loop, proc);
    ASSERT_TRUE(compat::PostMessage(named, kMsg, 1, 0));  // queued, never run
    ASSERT_EQ(compat::FindWindow("LifetimeOrphan"), named);
  }
  EXPECT_EQ(ran, 0);
  EXPECT_FALSE(compat::IsWindow(named));
  EXPECT_FALSE(compat::IsWindow(plain));
  EXPECT_FALSE(compat::PostMessage(named, kMsg, 2, 0));
  EXPECT_EQ(compat::SendMessage(plain, kMsg, 3, 0), 0);
  EXPECT_EQ(compat::FindWindow("LifetimeOrphan"), nullptr);
  EXPECT_FALSE(compat::DestroyWindow(plain));
  const auto lines = trace.Containing("destroyed while it owned window");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("\"LifetimeOrphan\""), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1].find('"'), std::string::npos) << lines[1];
  // Another loop's window is not touched.
  EXPECT_TRUE(compat::IsWindow(kept));
  EXPECT_EQ(compat::SendMessage(kept, kMsg, 4, 0), 1);
  EXPECT_TRUE(compat::DestroyWindow(kept));
}

// A SendMessage waiting on another thread returns 0 when the loop goes without running it.
TEST(DispatcherLifetime, AWaitingSenderIsReleasedWhenTheLoopGoes) {
  auto loop = std::make_unique<compat::MessageLoop>();
  std::atomic<int> ran{0};
  HWND hwnd = compat::CreateMessageWindow(*loop, [&](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return ++ran; });
  std::atomic<bool> sending{false};
  std::atomic<bool> returned{false};
  LRESULT result = -1;
  std::thread sender([&] {
    sending = true;
    result = compat::SendMessage(hwnd, kMsg, 0, 0);
    returned = true;
  });
  while (!sending) std::this_thread::yield();
  loop.reset();
  sender.join();  // would hang if the queued send were never released
  EXPECT_TRUE(returned);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ran, 0);
}

// Threads posting while the loop is destroyed: every post either queues before the loop goes or
// is refused; none reaches a destroyed loop (the sanitizer builds see it).
TEST(DispatcherLifetime, PostsRacingTheLoopsDestructionNeverReachIt) {
  for (int round = 0; round < 20; ++round) {
    auto loop = std::make_unique<compat::MessageLoop>();
    HWND hwnd = compat::CreateMessageWindow(*loop, [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
    std::atomic<bool> stop{false};
    std::atomic<int> refused{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t)
      posters.emplace_back([&] {
        for (int i = 0; i < 100000 && !stop; ++i) {
          if (!compat::PostMessage(hwnd, kMsg, 0, i)) ++refused;
        }
      });
    loop->RunPending();
    loop.reset();
    stop = true;
    for (auto& p : posters) p.join();
    EXPECT_FALSE(compat::PostMessage(hwnd, kMsg, 0, 0));
  }
}

}  // namespace
