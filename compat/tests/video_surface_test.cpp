#include "compat/video_surface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct SurfaceWindow : ::testing::Test {
  compat::MessageLoop loop;
  std::atomic<int> notices{0};
  HWND hwnd = compat::CreateMessageWindow(loop, [this](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == compat::WM_VIDEO_PICTURE) ++notices;
    return 0;
  });
  ~SurfaceWindow() override {
    compat::DetachSurface(hwnd);
    compat::DestroyWindow(hwnd);
  }
};

uint32_t PixelAt(const compat::VideoPicture& p, int x, int y) {
  uint32_t v = 0;
  std::memcpy(&v, p.data[0] + y * p.stride[0] + x * 4, 4);
  return v;
}

TEST_F(SurfaceWindow, AttachIsKeyedOnTheHandleAndKeepsTheClientSize) {
  EXPECT_EQ(compat::GetSurface(hwnd), nullptr);
  RECT r{};
  EXPECT_FALSE(compat::GetClientRect(hwnd, &r));
  auto surface = compat::AttachSurface(hwnd);
  ASSERT_NE(surface, nullptr);
  EXPECT_EQ(compat::AttachSurface(hwnd), surface);
  EXPECT_EQ(compat::GetSurface(hwnd), surface);
  surface->SetClientSize(352, 288);
  ASSERT_TRUE(compat::GetClientRect(hwnd, &r));
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.right, 352);
  EXPECT_EQ(r.bottom, 288);
  EXPECT_FALSE(compat::GetClientRect(hwnd, nullptr));
  compat::DetachSurface(hwnd);
  EXPECT_EQ(compat::GetSurface(hwnd), nullptr);
  EXPECT_EQ(compat::AttachSurface(nullptr), nullptr);
}

// Many pictures from another thread while the owner is busy reach it as one message; the owner
// sees the last one, and taking it re-arms the message.
TEST_F(SurfaceWindow, PicturesFromAnotherThreadAreCoalescedToTheLatest) {
  auto surface = compat::AttachSurface(hwnd);
  std::thread player([&] {
    for (uint32_t i = 1; i <= 50; ++i) surface->Present(compat::MakePicture(8, 4, i));
  });
  player.join();
  EXPECT_TRUE(loop.RunUntil([&] { return notices.load() == 1; }, 2s));
  loop.RunPending();
  EXPECT_EQ(notices.load(), 1);
  auto latest = surface->TakeLatest();
  ASSERT_NE(latest, nullptr);
  EXPECT_EQ(PixelAt(*latest, 7, 3), 0xff000032u);
  EXPECT_EQ(surface->PresentedCount(), 50u);
  EXPECT_EQ(surface->ReplacedCount(), 49u);

  surface->Present(compat::MakePicture(8, 4, 0x0000ff));
  EXPECT_TRUE(loop.RunUntil([&] { return notices.load() == 2; }, 2s));
  EXPECT_EQ(surface->TakeLatest(), surface->Latest());
  surface->Clear();
  EXPECT_EQ(surface->TakeLatest(), nullptr);

  // A planar picture is converted on the presenting thread; the owner only ever sees RGB32.
  auto i420 = std::make_shared<compat::VideoPicture>();
  static const uint8_t y_plane[4] = {235, 235, 235, 235};
  static const uint8_t chroma[1] = {128};
  i420->format = compat::PixelFormat::kI420;
  i420->width = 2;
  i420->height = 2;
  i420->data[0] = y_plane;
  i420->data[1] = i420->data[2] = chroma;
  i420->stride[0] = 2;
  i420->stride[1] = i420->stride[2] = 1;
  surface->Present(i420);
  auto shown = surface->TakeLatest();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->format, compat::PixelFormat::kRGB32);
  EXPECT_EQ(PixelAt(*shown, 1, 1), 0xffffffffu);
}

// Pictures of many surfaces that come within one tick of the notices wake their owner once for
// all of them, not once a surface.
TEST(SurfaceNotices, ManySurfacesPicturesReachTheOwnerInFewTasks) {
  compat::MessageLoop loop;
  constexpr int kCells = 16;
  std::vector<int> notices(kCells, 0);  // owner thread only
  std::vector<HWND> windows;
  std::vector<compat::VideoSurfacePtr> surfaces;
  for (int i = 0; i < kCells; ++i) {
    windows.push_back(compat::CreateMessageWindow(loop, [&notices, i](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
      if (msg == compat::WM_VIDEO_PICTURE) ++notices[i];
      return 0;
    }));
    surfaces.push_back(compat::AttachSurface(windows.back()));
  }
  auto all_told = [&] { return std::count(notices.begin(), notices.end(), 1) == kCells; };
  // The first picture is told at once; the others, presented right after it from another
  // thread, wait for the next tick and go out together.
  surfaces[0]->Present(compat::MakePicture(2, 2, 1));
  EXPECT_TRUE(loop.RunUntil([&] { return notices[0] == 1; }, 2s));
  std::thread player([&] {
    for (int i = 1; i < kCells; ++i) surfaces[i]->Present(compat::MakePicture(2, 2, 1));
  });
  player.join();
  int tasks = 0;
  const auto give_up = std::chrono::steady_clock::now() + 2s;
  while (!all_told() && std::chrono::steady_clock::now() < give_up) {
    tasks += loop.RunPending();
    std::this_thread::yield();
  }
  EXPECT_TRUE(all_told());
  // One batch, or a few when the player was held up across a tick; never one a surface.
  EXPECT_GE(tasks, 1);
  EXPECT_LE(tasks, 4);
  for (HWND w : windows) {
    compat::DetachSurface(w);
    compat::DestroyWindow(w);
  }
}

TEST_F(SurfaceWindow, PresentingAfterTheWindowIsGoneOnlyDropsTheMessage) {
  auto surface = compat::AttachSurface(hwnd);
  compat::DetachSurface(hwnd);
  compat::DestroyWindow(hwnd);
  surface->Present(compat::MakePicture(2, 2, 1));
  surface->Present(compat::MakePicture(2, 2, 2));
  // The notices go out in the order of the pictures: once a live window presented to after them
  // has had its notice, the dead one's would have come too.
  int live_notices = 0;
  HWND live = compat::CreateMessageWindow(loop, [&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == compat::WM_VIDEO_PICTURE) ++live_notices;
    return 0;
  });
  compat::AttachSurface(live)->Present(compat::MakePicture(2, 2, 3));
  EXPECT_TRUE(loop.RunUntil([&] { return live_notices == 1; }, 2s));
  EXPECT_EQ(notices.load(), 0);
  EXPECT_NE(surface->Latest(), nullptr);
  compat::DetachSurface(live);
  compat::DestroyWindow(live);
}

TEST(VideoPicture, I420IsConvertedToRgb32AndBadInputIsRefused) {
  // 3 x 2 picture (odd width: chroma rounded up to 2): white, black, studio red on row 0.
  const uint8_t y_plane[] = {235, 16, 81, 0, 235, 16, 81, 0};
  const uint8_t u_plane[] = {128, 90};
  const uint8_t v_plane[] = {128, 240};
  const uint8_t* planes[3] = {y_plane, u_plane, v_plane};
  const int strides[3] = {4, 2, 2};
  auto p = compat::CopyPicture(compat::PixelFormat::kI420, 3, 2, planes, strides);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->format, compat::PixelFormat::kRGB32);
  EXPECT_EQ(PixelAt(*p, 0, 0), 0xffffffffu);
  EXPECT_EQ(PixelAt(*p, 1, 0), 0xff000000u);
  const uint32_t red = PixelAt(*p, 2, 0);
  EXPECT_GE((red >> 16) & 0xff, 250u);
  EXPECT_LE((red >> 8) & 0xff, 5u);
  EXPECT_LE(red & 0xff, 5u);

  const int short_strides[3] = {2, 2, 2};
  EXPECT_EQ(compat::CopyPicture(compat::PixelFormat::kI420, 3, 2, planes, short_strides), nullptr);
  const uint8_t* missing[3] = {y_plane, nullptr, v_plane};
  EXPECT_EQ(compat::CopyPicture(compat::PixelFormat::kI420, 3, 2, missing, strides), nullptr);
  EXPECT_EQ(compat::CopyPicture(compat::PixelFormat::kRGB32, 0, 2, planes, strides), nullptr);
  const int rgb_strides[3] = {8, 0, 0};
  EXPECT_EQ(compat::CopyPicture(compat::PixelFormat::kRGB32, 3, 1, planes, rgb_strides), nullptr);
}

TEST(VideoPicture, Rgb32IsCopiedRowByRowWithTheSourceStride) {
  std::vector<uint32_t> src = {1, 2, 99, 3, 4, 99};  // 2 x 2 with one pad pixel a row
  const uint8_t* planes[3] = {reinterpret_cast<const uint8_t*>(src.data()), nullptr, nullptr};
  const int strides[3] = {12, 0, 0};
  auto p = compat::CopyPicture(compat::PixelFormat::kRGB32, 2, 2, planes, strides);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->stride[0], 8);
  EXPECT_EQ(PixelAt(*p, 1, 0), 2u);
  EXPECT_EQ(PixelAt(*p, 0, 1), 3u);
}

}  // namespace
