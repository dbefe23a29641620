// The display thread's arithmetic (the pacing wait as a table, the OSD line and font) and the
// motion grid drawn into a window's surface, without a camera.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "compat/message.h"
#include "compat/video_surface.h"
#include "media/vireo/DisplayThread.h"
#include "media/vireo/MotionGraph.h"

namespace {

using namespace vireo;

TEST(Pacing, WaitTable) {
  struct Case {
    int interval, elapsed, fill, target, rate, wait;
  };
  const Case cases[] = {
      {40, 10, 4, 10, 25, 39},                                 // 30 + (10 - 4) × 40 / 25
      {40, 10, 25, 10, 25, 0},                                 // 2 × 10 is not above 25: no wait
      {40, 10, 19, 10, 25, 16},                                // 30 - (19 - 10) × 40 / 25 = 30 - 14
      {40, 10, 10, 10, 25, 30},                                // at the target: the rest of the interval
      {40, 10, 4, 0, 25, 0},                                   // no play cache: shown as decoded
      {40, 100, 4, 10, 25, 9},                                 // late: clamped to 0, then lengthened
      {33, 10, 4, 10, 0, 23},                                  // no frame rate: no correction
      {3000, 0, 10, 10, 25, 0},                                // clamped to 1500, which is not waited
      {3000, 1501, 10, 10, 25, 1499}, {1000, 0, 1, 10, 1, 0},  // 1000 + 9 × 1000 beyond 1499
      {40, 40, 10, 10, 25, 0},                                 // nothing left
  };
  for (const Case& c : cases)
    EXPECT_EQ(PacingWait(c.interval, c.elapsed, c.fill, c.target, c.rate), c.wait)
        << c.interval << " " << c.elapsed << " " << c.fill << " " << c.target << " " << c.rate;
}

TEST(Osd, LineAndFont) {
  TFrameInfo info{};
  info.codec = 28;
  info.width = 640;
  info.height = 480;
  info.frameRate = 25;
  info.frameKind = 1;
  info.bitRate = 1536.0f;
  EXPECT_EQ(OsdText(info, 3, 10), u"H264[640 x 480]  FPS: 25[I]    Bitrate: 1.50Mbps   Cache: 3 / 10");
  info.codec = 13;
  info.frameKind = 2;
  info.bitRate = 0;
  EXPECT_EQ(OsdText(info, 0, 0), u"MPEG4[640 x 480]  FPS: 25[P]    Bitrate: 0.00Mbps   Cache: 0 / 0");

  const D3DFontDesc font = OsdFont(1920);
  EXPECT_EQ(std::u16string(font.faceName), u"Arial Black");
  EXPECT_EQ(font.height, 38);  // trunc(1920 × 0.02)
  EXPECT_EQ(font.width, 15);   // trunc(38 / 2.5)
  EXPECT_EQ(font.reserved, 0);
  EXPECT_EQ(OsdFont(320).height, 6);
}

class Grid : public testing::Test {
 protected:
  void SetUp() override {
    window_ = compat::CreateMessageWindow(loop_, [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
    surface_ = compat::AttachSurface(window_);
    surface_->SetClientSize(640, 480);
  }
  void TearDown() override {
    compat::DetachSurface(window_);
    compat::DestroyWindow(window_);
  }
  // A 320 × 240 picture of one grey (B, G, R all 200) but for a dark bottom-right quarter.
  static std::vector<uint8_t> Picture() {
    std::vector<uint8_t> p(320 * 240 * 3, 200);
    for (int y = 120; y < 240; ++y)
      for (int x = 160; x < 320; ++x) std::memset(&p[(y * 320 + x) * 3], 40, 3);
    return p;
  }
  static uint32_t At(const compat::VideoPicture& p, int x, int y) {
    uint32_t v = 0;
    std::memcpy(&v, p.data[0] + static_cast<ptrdiff_t>(y) * p.stride[0] + 4 * x, 4);
    return v & 0xFFFFFF;
  }
  compat::MessageLoop loop_;
  HWND window_ = nullptr;
  compat::VideoSurfacePtr surface_;
};

TEST_F(Grid, TwoByThreeOn640x480) {
  TMotionGraph graph;
  const uint8_t cells[6] = {1, 0, 1, 0, 1, 0};  // (0,0), (0,2), (1,1)
  ASSERT_EQ(EnableMotionGraph(graph, true, 2, 3, cells, 1, 1), 0);
  ASSERT_TRUE(graph.state);
  const std::vector<uint8_t> picture = Picture();
  DrawMotionPicture(*graph.state, 2, 3, graph.marks, window_, picture.data(), 320, 240, 1);
  const compat::VideoPicturePtr shown = surface_->TakeLatest();
  ASSERT_TRUE(shown);
  ASSERT_EQ(shown->width, 640);
  ASSERT_EQ(shown->height, 480);
  ASSERT_EQ(graph.state->cells.size(), 6u);
  const RECT c12 = graph.state->cells[5].rect;  // cells of 213 × 240, row after row
  EXPECT_EQ(c12.left, 426);
  EXPECT_EQ(c12.top, 240);
  EXPECT_EQ(c12.right, 639);
  EXPECT_EQ(c12.bottom, 480);
  constexpr uint32_t kRed = 0xFF0000, kGrey = 0xC8C8C8, kTinted = 0xC8C800, kDark = 0x282828;
  EXPECT_EQ(At(*shown, 100, 100), kTinted);           // marked (0,0): the blue is gone
  EXPECT_EQ(At(*shown, 300, 100), kGrey);             // (0,1) is not marked
  EXPECT_EQ(At(*shown, 500, 100), kTinted);           // (0,2)
  EXPECT_EQ(At(*shown, 300, 400), kTinted);           // (1,1) over the grey
  EXPECT_EQ(At(*shown, 400, 400), kDark & 0xFFFF00);  // and over the picture's dark quarter
  EXPECT_EQ(At(*shown, 500, 400), kDark);             // (1,2) stretched untouched
  EXPECT_EQ(At(*shown, 0, 0), kRed);                  // (0,0)'s outline: top-left corner,
  EXPECT_EQ(At(*shown, 212, 0), kRed);                // its top edge,
  EXPECT_EQ(At(*shown, 213, 100), kRed);              // the right edge at its right coordinate
  EXPECT_EQ(At(*shown, 100, 240), kRed);              // and the bottom edge at its bottom coordinate
  EXPECT_EQ(At(*shown, 639, 100), kRed);              // (0,2)'s right edge: x 639, outside every cell
  EXPECT_EQ(At(*shown, 639, 400), kDark);             // beside (1,2), not marked: the picture

  // Without fill only the outlines; the same rows and columns keep the grid and take the marks.
  const uint8_t none[6] = {0, 0, 0, 0, 0, 1};
  const uint8_t* before = graph.grid.data();
  ASSERT_EQ(EnableMotionGraph(graph, true, 2, 3, none, 0, 1), 0);
  EXPECT_EQ(graph.grid.data(), before);
  DrawMotionPicture(*graph.state, 2, 3, graph.marks, window_, picture.data(), 320, 240, 0);
  const compat::VideoPicturePtr outlined = surface_->TakeLatest();
  EXPECT_EQ(At(*outlined, 100, 100), kGrey);
  EXPECT_EQ(At(*outlined, 500, 400), kDark);
  EXPECT_EQ(At(*outlined, 426, 300), kRed);  // (1,2)'s left edge

  // A resized window gets pictures of its new size.
  surface_->SetClientSize(300, 200);
  DrawMotionPicture(*graph.state, 2, 3, graph.marks, window_, picture.data(), 320, 240, 0);
  const compat::VideoPicturePtr resized = surface_->TakeLatest();
  EXPECT_EQ(resized->width, 300);
  EXPECT_EQ(resized->height, 200);
  // An empty client area draws nothing.
  surface_->SetClientSize(0, 0);
  DrawMotionPicture(*graph.state, 2, 3, graph.marks, window_, picture.data(), 320, 240, 0);
  EXPECT_EQ(surface_->PresentedCount(), 3u);
}

TEST(GridState, RefusalsAndWhenTheStateIsMade) {
  TMotionGraph graph;
  const uint8_t cells[4] = {1, 1, 1, 1};
  EXPECT_EQ(EnableMotionGraph(graph, true, 0, 3, cells, 1, 1), -1);  // would divide by zero
  EXPECT_EQ(EnableMotionGraph(graph, true, 2, 0, cells, 1, 1), -1);
  EXPECT_EQ(EnableMotionGraph(graph, true, 2, 2, nullptr, 1, 1), -1);
  EXPECT_EQ(EnableMotionGraph(graph, true, 2, 2, cells, 1, 2), 0);  // enable 2 makes no state
  EXPECT_FALSE(graph.state);
  EXPECT_EQ(EnableMotionGraph(graph, false, 2, 2, cells, 1, 1), 0);  // a Direct3D record: stored only
  EXPECT_FALSE(graph.state);
  EXPECT_EQ(graph.enable, 1);
  EXPECT_EQ(graph.grid, std::vector<uint8_t>(4, 1));
  EXPECT_EQ(EnableMotionGraph(graph, true, 1, 2, cells, 0, 1), 0);
  EXPECT_TRUE(graph.state);
  EXPECT_EQ(graph.grid.size(), 2u);
  FreeMotionGraph(graph);
  EXPECT_FALSE(graph.state);
}

}  // namespace
