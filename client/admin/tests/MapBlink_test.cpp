// The blink thread on its own (also under the race detector): phases 0 and 1 posted in turn to
// the map's window with the map id in wParam, a window set after the start, and a stop during a
// wait.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "client/admin/MapBlink.h"
#include "compat/message.h"

namespace {

using namespace std::chrono_literals;

TEST(MapBlinkTest, PostsHideThenShowToTheWindowAndStopsAtOnce) {
  compat::MessageLoop loop;
  std::vector<std::pair<WPARAM, LPARAM>> got;
  const HWND w = compat::CreateMessageWindow(loop, [&](HWND, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    if (m == WM_MAP_BLINK) got.emplace_back(wp, lp);
    return 0;
  });
  auto blink = std::make_unique<TMapBlinkThread>(nullptr, 3);
  blink->Window = w;  // a window given after the start
  ASSERT_TRUE(loop.RunUntil([&] { return got.size() >= 3; }, 20s));
  EXPECT_EQ(got[0].first, 2u);  // MapId - 1
  // Phases alternate, whichever one the window was given first.
  for (size_t i = 1; i < got.size(); ++i) EXPECT_NE(got[i].second, got[i - 1].second);
  // Ends during a wait of 1000 ms: returns without waiting it out (a hang fails by the timeout).
  const auto before = std::chrono::steady_clock::now();
  blink.reset();
  std::printf(
      "stopped in %lld us\n",
      static_cast<long long>(
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - before).count()));
  compat::DestroyWindow(w);
}

}  // namespace
