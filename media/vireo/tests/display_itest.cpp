// Showing the GStreamer RTSP stream in windows with video surfaces (windows of a message loop):
// hidden windows drop their pictures, a second channel takes a window without a thread restart
// and the renderer restarts at its size, format 26 draws without the renderer and the motion
// grid takes its place, failed renderer starts are retried at most every 2 s, and with the
// adapter flag 0 the third record draws at 24 bits.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "compat/display_adapter.h"
#include "compat/message.h"
#include "compat/video_surface.h"
#include "media/vireo/Vireo.h"
#include "sdk/D3DRender/D3DRender.h"
#include "testbed/peers/RtspPeer.h"
#include "tests/support/TestHome.h"
#include "tests/support/Wait.h"

namespace {

using corvel::test::WaitFor;
using corvel::testbed::RtspPeer;
using namespace std::chrono_literals;

// Decoded pictures per channel handle: how many, the format they came in, the decode thread.
struct Seen {
  std::mutex lock;
  std::map<int, int> count;               // guarded by lock
  std::map<int, int> format;              // guarded by lock
  std::map<int, std::thread::id> thread;  // guarded by lock
  int Count(int handle) {
    std::lock_guard guard(lock);
    return count[handle];
  }
};
Seen* g_seen = nullptr;

void COMPAT_STDCALL OnPicture(int, int handle, int, int type, const void*, TFrameInfo* info) {
  if (type != 1 || info == nullptr || info->codec == 28 || g_seen == nullptr) return;  // raw frames
  std::lock_guard guard(g_seen->lock);
  ++g_seen->count[handle];
  g_seen->format[handle] = static_cast<int>(info->codec);
  g_seen->thread[handle] = std::this_thread::get_id();
}

D3DTestStats Stats() {
  D3DTestStats s{};
  D3DTest_GetStats(&s);
  return s;
}

class Display : public testing::Test {
 protected:
  void SetUp() override { g_seen = &seen_; }
  void TearDown() override {
    Player_Shutdown();
    D3DTest_FailInitial(0);
    compat::ClearDisplayAdapterOverride();
    g_seen = nullptr;
    for (HWND w : windows_) {
      compat::DetachSurface(w);
      compat::DestroyWindow(w);
    }
  }
  std::unique_ptr<RtspPeer> StartPeer(std::vector<std::string> extra = {}) {
    RtspPeer::Options options;
    options.in_band = true;
    options.extra = std::move(extra);
    auto peer = std::make_unique<RtspPeer>(corvel::test::BinDir().string(), options);
    EXPECT_TRUE(peer->Start()) << peer->error();
    return peer;
  }
  // A shown window of the given client size, with its surface.
  HWND Window(int width, int height, bool shown = true) {
    HWND w = compat::CreateMessageWindow(loop_, [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
    compat::AttachSurface(w)->SetClientSize(width, height);
    if (shown) compat::ShowWindow(w, compat::SW_SHOW);
    windows_.push_back(w);
    return w;
  }
  // Waits until n more pictures of the channel were decoded.
  bool MorePictures(int handle, int n) {
    const int from = seen_.Count(handle);
    return WaitFor([&] { return seen_.Count(handle) >= from + n; }, 20s);
  }
  compat::MessageLoop loop_;
  std::vector<HWND> windows_;
  Seen seen_;
};

TEST_F(Display, HiddenWindowsAndShowZeroDropShownWindowsDraw) {
  auto peer = StartPeer();
  ASSERT_EQ(Player_Init(22), 0);
  ASSERT_EQ(Player_SetCallback(OnPicture), 0);
  HWND w = Window(320, 240, false);
  auto surface = compat::GetSurface(w);
  ASSERT_EQ(Player_OpenStream(peer->Url().c_str(), "", "", 0, 1, 0), 1000);
  ASSERT_EQ(Player_PlayStream(1000, w, 1), 0);
  ASSERT_TRUE(MorePictures(1000, 10));
  EXPECT_EQ(surface->PresentedCount(), 0u);  // hidden: decoded, not drawn
  compat::ShowWindow(w, compat::SW_SHOW);
  ASSERT_TRUE(WaitFor([&] { return surface->PresentedCount() >= 5; }, 10s));
  const compat::VideoPicturePtr shown = surface->Latest();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->width, 320);
  EXPECT_EQ(shown->height, 240);
  // show 0: the same record keeps decoding and draws nothing.
  ASSERT_EQ(Player_PlayStream(1000, w, 0), 0);
  ASSERT_TRUE(MorePictures(1000, 3));  // what was being drawn is done
  const uint64_t presented = surface->PresentedCount();
  ASSERT_TRUE(MorePictures(1000, 10));
  EXPECT_EQ(surface->PresentedCount(), presented);
}

TEST_F(Display, ASecondChannelTakesTheWindowWithoutAThreadRestartAtItsOwnSize) {
  auto small = StartPeer({"--width", "1280", "--height", "720", "--fps", "10"});
  auto large = StartPeer({"--width", "1920", "--height", "1080", "--fps", "10"});
  ASSERT_EQ(Player_Init(23), 0);
  ASSERT_EQ(Player_SetCallback(OnPicture), 0);
  HWND w = Window(640, 360);
  auto surface = compat::GetSurface(w);
  ASSERT_EQ(Player_OpenStream(small->Url().c_str(), "", "", 0, 1, 0), 1000);
  ASSERT_EQ(Player_OpenStream(large->Url().c_str(), "", "", 0, 1, 0), 1001);
  ASSERT_EQ(Player_PlayStream(1000, w, 1), 0);
  ASSERT_TRUE(WaitFor([] { return Stats().lastWidth == 1280 && Stats().lastHeight == 720; }, 20s));
  ASSERT_TRUE(WaitFor([&] { return surface->PresentedCount() >= 3; }, 10s));
  const int releases = Stats().releaseCalls;
  ASSERT_EQ(Player_PlayStream(1001, w, 1), 0);
  int codec = -1;
  EXPECT_EQ(Player_GetVideoInfo(1000, &codec, nullptr, nullptr), 0);
  EXPECT_EQ(codec, 0);  // the first channel left the record
  ASSERT_TRUE(MorePictures(1001, 3));
  ASSERT_TRUE(WaitFor([] { return Stats().lastWidth == 1920 && Stats().lastHeight == 1080; }, 20s));
  EXPECT_GT(Stats().releaseCalls, releases);  // the 720p renderer went first
  const uint64_t presented = surface->PresentedCount();
  ASSERT_TRUE(WaitFor([&] { return surface->PresentedCount() >= presented + 3; }, 10s));
  std::lock_guard guard(seen_.lock);
  EXPECT_EQ(seen_.thread[1000], seen_.thread[1001]);  // one decode thread served both
}

TEST_F(Display, Format26DrawsWithoutTheRendererAndTheGridTakesItsPlace) {
  auto peer = StartPeer({"--pattern", "white"});
  ASSERT_EQ(Player_Init(26), 0);
  ASSERT_EQ(Player_SetCallback(OnPicture), 0);
  const int initials = Stats().initialCalls;
  HWND w = Window(640, 480);
  auto surface = compat::GetSurface(w);
  ASSERT_EQ(Player_OpenStream(peer->Url().c_str(), "", "", 0, 1, 0), 1000);
  const uint8_t cells[6] = {1, 1, 1, 1, 1, 1};
  EXPECT_EQ(Player_EnableMotionGraph(1000, 2, 3, cells, 1, 1), -1);  // not shown yet
  ASSERT_EQ(Player_PlayStream(1000, w, 1), 0);
  ASSERT_TRUE(WaitFor([&] { return surface->PresentedCount() >= 5; }, 20s));
  auto blueAt = [&](int x, int y) {
    const compat::VideoPicturePtr p = surface->Latest();
    return p ? p->data[0][static_cast<ptrdiff_t>(y) * p->stride[0] + 4 * x] : -1;
  };
  EXPECT_GT(blueAt(100, 100), 200);  // white

  // Enable 2 before any drawing state: the grid path draws nothing.
  EXPECT_EQ(Player_EnableMotionGraph(1000, 0, 3, cells, 1, 2), -1);
  ASSERT_EQ(Player_EnableMotionGraph(1000, 2, 3, cells, 1, 2), 0);
  ASSERT_TRUE(MorePictures(1000, 3));
  const uint64_t stopped = surface->PresentedCount();
  ASSERT_TRUE(MorePictures(1000, 10));
  EXPECT_EQ(surface->PresentedCount(), stopped);

  // Enable 1 makes the state: every cell tinted yellow (blue 0) and outlined in red.
  ASSERT_EQ(Player_EnableMotionGraph(1000, 2, 3, cells, 1, 1), 0);
  ASSERT_TRUE(WaitFor([&] { return blueAt(100, 100) == 0; }, 10s));
  const compat::VideoPicturePtr grid = surface->Latest();
  uint32_t outline = 0;
  std::memcpy(&outline, grid->data[0] + static_cast<ptrdiff_t>(100) * grid->stride[0] + 4 * 213, 4);
  EXPECT_EQ(outline & 0xFFFFFF, 0xFF0000u);
  // Enable 0: the plain drawing again.
  ASSERT_EQ(Player_EnableMotionGraph(1000, 2, 3, cells, 1, 0), 0);
  ASSERT_TRUE(WaitFor([&] { return blueAt(100, 100) > 200; }, 10s));
  EXPECT_EQ(Stats().initialCalls, initials);  // 26 never starts a renderer
}

TEST_F(Display, FailedRendererStartsAreRetriedAtMostEveryTwoSeconds) {
  auto peer = StartPeer();
  ASSERT_EQ(Player_Init(22), 0);
  ASSERT_EQ(Player_SetCallback(OnPicture), 0);
  HWND w = Window(320, 240);
  auto surface = compat::GetSurface(w);
  D3DTest_FailInitial(1);
  const int failed = Stats().initialFailed;
  ASSERT_EQ(Player_OpenStream(peer->Url().c_str(), "", "", 0, 1, 0), 1000);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Player_PlayStream(1000, w, 1), 0);
  ASSERT_TRUE(WaitFor([&] { return Stats().initialFailed >= failed + 3; }, 20s));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const int tries = Stats().initialFailed - failed;
  // The first try at the first picture, then one per 2 s at most.
  EXPECT_LE(tries, 1 + static_cast<int>(elapsed / 2s)) << tries;
  EXPECT_EQ(surface->PresentedCount(), 0u);
  D3DTest_FailInitial(0);
  ASSERT_TRUE(WaitFor([&] { return surface->PresentedCount() >= 3; }, 10s));
}

TEST_F(Display, WithAdapterFlag0TheThirdRecordDrawsAt24Bits) {
  auto peer = StartPeer();
  compat::SetDisplayAdapterOverride(0);
  ASSERT_EQ(Player_Init(23), 0);
  ASSERT_EQ(Player_SetCallback(OnPicture), 0);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(Player_OpenStream(peer->Url().c_str(), "", "", 0, 1, 0), 1000 + i);
    ASSERT_EQ(Player_PlayStream(1000 + i, nullptr, 1), 0);
  }
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(MorePictures(1000 + i, 3));
  std::lock_guard guard(seen_.lock);
  EXPECT_EQ(seen_.format[1000], 23);
  EXPECT_EQ(seen_.format[1001], 23);
  EXPECT_EQ(seen_.format[1002], 26);
}

}  // namespace
