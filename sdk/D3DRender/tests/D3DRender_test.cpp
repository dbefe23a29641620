// The renderer on windows of a message loop with video surfaces: every format's picture arrives
// on the surface at the client size in its colour, the OSD line changes only the top band, and
// refused, released and gone handles and windows answer as the header says.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "compat/message.h"
#include "compat/video_surface.h"
#include "sdk/D3DRender/D3DRender.h"

namespace {

// Drives the D3D_ calls end to end and checks the pixels that come out. SolidPicture builds an
// input in memory, D3D_UpdateData and D3D_Render carry it through a handle from D3D_Initial, and
// TakeLatest fetches the picture the surface received. The fixture gives each test its own window
// and surface, twice the small picture's size, so drawing has to scale. The forced-failure switch
// and the call counters belong to no handle, so teardown resets the one and the last test compares
// differences of the other.
constexpr int kW = 64;
constexpr int kH = 48;
// The colour every test picture has: R 200, G 100, B 50 (Y 123, U 91, V 175 in BT.601).
constexpr int kR = 200, kG = 100, kB = 50;
// Limited-range values: Y = 16 + 0.257·200 + 0.504·100 + 0.098·50 ≈ 122.7, so 123. A full-range
// conversion would want about 124 and a V of 182, not 175.
constexpr uint8_t kY = 123, kU = 91, kV = 175;

// Rows are packed without padding. The YUV cases need an even width and height, since chroma is
// shared between pixels. An unlisted format gives an empty vector.
std::vector<uint8_t> SolidPicture(int format, int w, int h) {
  std::vector<uint8_t> p;
  const size_t pixels = static_cast<size_t>(w) * h;
  auto put16 = [&](uint16_t v) {
    for (size_t i = 0; i < pixels; ++i) {
      p.push_back(static_cast<uint8_t>(v));
      p.push_back(static_cast<uint8_t>(v >> 8));
    }
  };
  switch (format) {
    case 21:
    case 22:
      for (size_t i = 0; i < pixels; ++i) p.insert(p.end(), {kB, kG, kR, 255});
      break;
    case 23:
      // 25, 25 and 6 in 5-6-5 bits make 0xCB26, stored as 26 CB. Blue comes back as about 48
      // instead of 50.
      put16(static_cast<uint16_t>(((kR >> 3) << 11) | ((kG >> 2) << 5) | (kB >> 3)));
      break;
    case 25:
      // Green has five bits here: 100 >> 3 is 12, which widens to 96..99. The pixel is 0x6586.
      put16(static_cast<uint16_t>(((kR >> 3) << 10) | ((kG >> 3) << 5) | (kB >> 3)));
      break;
    case 26:
      for (size_t i = 0; i < pixels; ++i) p.insert(p.end(), {kB, kG, kR});
      break;
    case kD3dFormatYV12:
      p.assign(pixels, kY);
      // V goes before U. At 64 × 48 that is 3072 bytes of Y, then 768 of each chroma plane.
      p.insert(p.end(), pixels / 4, kV);
      p.insert(p.end(), pixels / 4, kU);
      break;
    case kD3dFormatYUY2:
      // Four bytes cover two pixels with one U and one V, hence half as many rounds.
      for (size_t i = 0; i < pixels / 2; ++i) p.insert(p.end(), {kY, kU, kY, kV});
      break;
    case kD3dFormatUYVY:
      for (size_t i = 0; i < pixels / 2; ++i) p.insert(p.end(), {kU, kY, kV, kY});
      break;
  }
  return p;
}

D3DFontDesc Font(int pictureWidth) {
  D3DFontDesc f{};
  const char16_t name[] = u"Arial Black";
  // sizeof counts the closing zero too: 12 characters of two bytes, 24 in all.
  std::memcpy(f.faceName, name, sizeof name);
  // Both sizes are cut, not rounded: a width of 640 gives height 12 and width 4, a width of 64
  // gives height 1 and width 0.
  f.height = static_cast<int32_t>(pictureWidth * 0.02);
  f.width = static_cast<int32_t>(f.height / 2.5);
  return f;
}

class Renderer : public testing::Test {
 protected:
  void SetUp() override {
    window_ = compat::CreateMessageWindow(loop_, [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
    surface_ = compat::AttachSurface(window_);
    surface_->SetClientSize(2 * kW, 2 * kH);
  }
  void TearDown() override {
    // Runs after a failed assertion too, so a forced failure cannot leak into the next test.
    D3DTest_FailInitial(0);
    compat::DetachSurface(window_);
    compat::DestroyWindow(window_);
  }
  // Reads a pixel as 0xRRGGBB from B, G, R bytes and drops the fourth byte, which carries no
  // colour.
  uint32_t Pixel(const compat::VideoPicture& p, int x, int y) const {
    uint32_t v = 0;
    std::memcpy(&v, p.data[0] + static_cast<ptrdiff_t>(y) * p.stride[0] + 4 * x, 4);
    return v & 0xFFFFFF;
  }
  // Declared first and so destroyed last, after the window and surface members that depend on it.
  compat::MessageLoop loop_;
  HWND window_ = nullptr;
  compat::VideoSurfacePtr surface_;
};

TEST_F(Renderer, EveryFormatArrivesAtTheClientSizeInItsColour) {
  // Slot 0 receives the count and the formats follow from slot 1.
  int formats[1 + kD3dMaxFormats] = {};
  ASSERT_EQ(D3D_GetSupportFormat(formats), 0);
  ASSERT_EQ(formats[0], kD3dMaxFormats);
  EXPECT_EQ(D3D_GetSupportFormat(nullptr), -1);
  for (int i = 1; i <= formats[0]; ++i) {
    const int format = formats[i];
    SCOPED_TRACE(format);
    const std::vector<uint8_t> picture = SolidPicture(format, kW, kH);
    const D3DFontDesc font = Font(kW);
    // The 24-bit format is drawn straight to the window, with no handle to open or release.
    if (format == 26) {
      ASSERT_EQ(D3D_RenderRGB24ByGDI(window_, picture.data(), kW, kH, FALSE, nullptr), 0);
    } else {
      int handle = 0;
      ASSERT_EQ(D3D_Initial(&handle, window_, kW, kH, 0, 1, format, &font), 0);
      ASSERT_NE(handle, 0);
      EXPECT_EQ(D3D_SetDisplayFlag(handle, 8), 0);
      // An all-zero source rectangle still has to fill the whole client area, as the corner checks
      // below show.
      const RECT none{0, 0, 0, 0};
      ASSERT_EQ(D3D_UpdateData(handle, 0, picture.data(), kW, kH, &none, 0, FALSE, nullptr), 0);
      RECT client{};
      ASSERT_TRUE(compat::GetClientRect(window_, &client));
      ASSERT_EQ(D3D_Render(handle, window_, &client, 0, 0), 0);
      EXPECT_EQ(D3D_Release(&handle), 0);
      EXPECT_EQ(handle, 0);
    }
    const compat::VideoPicturePtr shown = surface_->TakeLatest();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->width, 2 * kW);
    EXPECT_EQ(shown->height, 2 * kH);
    // First pixel, last pixel (127, 95) and centre: a short row or a missing last line would show
    // at a corner.
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{2 * kW - 1, 2 * kH - 1}, std::pair{kW, kH}}) {
      const uint32_t v = Pixel(*shown, x, y);
      // A margin of 8 absorbs the bits lost in the 16-bit formats and the rounding of YUV.
      EXPECT_NEAR(static_cast<int>(v >> 16), kR, 8) << x << "," << y;
      EXPECT_NEAR(static_cast<int>((v >> 8) & 0xFF), kG, 8) << x << "," << y;
      EXPECT_NEAR(static_cast<int>(v & 0xFF), kB, 8) << x << "," << y;
    }
  }
}

TEST_F(Renderer, OsdLineChangesOnlyTheTopBand) {
  const int w = 640, h = 360;
  // Client and picture sizes match here, so nothing is scaled and a differing pixel comes from the
  // text.
  surface_->SetClientSize(w, h);
  const std::vector<uint8_t> picture = SolidPicture(22, w, h);
  const D3DFontDesc font = Font(w);
  int handle = 0;
  ASSERT_EQ(D3D_Initial(&handle, window_, w, h, 0, 1, 22, &font), 0);
  const char16_t text[] = u"H264[640 x 360]  FPS: 25[I]    Bitrate: 0.29Mbps   Cache: 0 / 0";
  // The text is passed but its flag is FALSE, which gives the baseline without the line.
  ASSERT_EQ(D3D_UpdateData(handle, 0, picture.data(), w, h, nullptr, 0, FALSE, text), 0);
  ASSERT_EQ(D3D_Render(handle, window_, nullptr, 0, 0), 0);
  const compat::VideoPicturePtr plain = surface_->TakeLatest();
  ASSERT_EQ(D3D_UpdateData(handle, 0, picture.data(), w, h, nullptr, 0, TRUE, text), 0);
  ASSERT_EQ(D3D_Render(handle, window_, nullptr, 0, 0), 0);
  const compat::VideoPicturePtr osd = surface_->TakeLatest();
  ASSERT_TRUE(plain && osd && plain != osd);
  int changed = 0, lowest = 0, white = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (Pixel(*plain, x, y) != Pixel(*osd, x, y)) {
        ++changed;
        // Rows are visited downwards, so the last assignment holds the lowest changed row.
        lowest = y;
        white += Pixel(*osd, x, y) == 0xFFFFFF ? 1 : 0;
      }
  EXPECT_GT(changed, 500);  // the text is there, in white
  EXPECT_GT(white, 100);
  EXPECT_LT(lowest, h / 10);  // and only in the top band
  D3D_Release(&handle);
}

TEST_F(Renderer, RefusedReleasedAndGone) {
  const std::vector<uint8_t> picture = SolidPicture(23, kW, kH);
  const D3DFontDesc font = Font(kW);
  D3DTestStats before{};
  D3DTest_GetStats(&before);
  // Starts non-zero to prove that a refused call writes 0 into it.
  int handle = 7;
  HWND bare = compat::CreateMessageWindow(loop_, [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
  EXPECT_EQ(D3D_Initial(&handle, bare, kW, kH, 0, 1, 23, &font), -1);  // no surface
  EXPECT_EQ(handle, 0);
  EXPECT_EQ(D3D_Initial(&handle, window_, kW, kH, 0, 1, 24, &font), -1);
  EXPECT_EQ(D3D_Initial(&handle, window_, 0, kH, 0, 1, 23, &font), -1);
  EXPECT_EQ(D3D_Initial(&handle, window_, kW, kH, 0, 1, 23, nullptr), -1);
  // The arguments of the next call are valid, so only the switch can make it fail.
  D3DTest_FailInitial(1);
  EXPECT_EQ(D3D_Initial(&handle, window_, kW, kH, 0, 1, 23, &font), -1);
  D3DTest_FailInitial(0);
  ASSERT_EQ(D3D_Initial(&handle, window_, kW, kH, 0, 1, 23, &font), 0);
  D3DTestStats after{};
  D3DTest_GetStats(&after);
  // Six calls: no surface, format 24, width 0, no font, the forced failure and the one success.
  EXPECT_EQ(after.initialCalls - before.initialCalls, 6);
  EXPECT_EQ(after.initialFailed - before.initialFailed, 5);
  EXPECT_EQ(after.lastWidth, kW);
  EXPECT_EQ(after.lastFormat, 23);

  // Nothing converted yet: nothing to show, and no failure.
  EXPECT_EQ(D3D_Render(handle, window_, nullptr, 0, 0), 0);
  EXPECT_EQ(D3D_UpdateData(handle, 0, nullptr, kW, kH, nullptr, 0, FALSE, nullptr), -1);
  // A source rectangle beyond the picture is clipped to it.
  const RECT beyond{-5, -5, 2 * kW, 2 * kH};
  EXPECT_EQ(D3D_UpdateData(handle, 0, picture.data(), kW, kH, &beyond, 0, FALSE, nullptr), 0);
  EXPECT_EQ(D3D_Render(handle, bare, nullptr, 0, 0), -2);  // a window without a surface
  compat::DetachSurface(window_);
  EXPECT_EQ(D3D_Render(handle, window_, nullptr, 0, 0), -2);
  EXPECT_EQ(D3D_RenderRGB24ByGDI(window_, picture.data(), kW, kH, FALSE, nullptr), -2);
  // Attached again so that the fixture's teardown finds a surface to detach.
  surface_ = compat::AttachSurface(window_);
  compat::DestroyWindow(bare);
  EXPECT_EQ(D3D_RenderRGB24ByGDI(bare, picture.data(), kW, kH, FALSE, nullptr), -2);

  // A second copy of the number, because a release zeroes just the variable it is given.
  int stale = handle;
  EXPECT_EQ(D3D_Release(&handle), 0);
  EXPECT_EQ(handle, 0);
  EXPECT_EQ(D3D_Release(&stale), -1);  // released: never live again
  EXPECT_EQ(stale, 0);
  EXPECT_EQ(D3D_Release(nullptr), -1);
  EXPECT_EQ(D3D_SetDisplayFlag(12345, 8), -1);
  EXPECT_EQ(D3D_Render(12345, window_, nullptr, 0, 0), -1);
}

}  // namespace
