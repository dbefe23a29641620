// D3DRender stand-in: a table of renderers, each converting its pictures (libyuv) for its
// window's video surface and presenting them there.

#include "sdk/D3DRender/D3DRender.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <libyuv/convert_argb.h>
#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>

#include "compat/export_guard.h"
#include "compat/message.h"
#include "compat/video_surface.h"
#include "sdk/D3DRender/OsdText.h"

namespace {

constexpr int kMaxSide = 8192;
constexpr int kMinOsdPixels = 10;
constexpr int kGone = -2;

bool IsFormat(int format) {
  switch (format) {
    case 21:
    case 22:
    case 23:
    case 25:
    case 26:
    case kD3dFormatYV12:
    case kD3dFormatYUY2:
    case kD3dFormatUYVY:
      return true;
    default:
      return false;
  }
}

int BytesPerPixel(int format) {
  switch (format) {
    case 21:
    case 22:
      return 4;
    case 26:
      return 3;
    case kD3dFormatYV12:
      return 1;  // of the Y plane
    default:
      return 2;
  }
}

// The part of the picture to show: the source rectangle clipped to it, the whole picture when
// empty; left and top even for the formats whose colour covers two pixels.
RECT CropOf(const RECT* source, int format, int w, int h) {
  RECT r{0, 0, w, h};
  if (source != nullptr) {
    const RECT c{std::clamp<LONG>(source->left, 0, w), std::clamp<LONG>(source->top, 0, h),
                 std::clamp<LONG>(source->right, 0, w), std::clamp<LONG>(source->bottom, 0, h)};
    if (c.right > c.left && c.bottom > c.top) r = c;
  }
  if (format == kD3dFormatYV12 || format == kD3dFormatYUY2 || format == kD3dFormatUYVY) r.left &= ~1;
  if (format == kD3dFormatYV12) r.top &= ~1;
  return r;
}

// Turns pictures of one format into 32-bit pictures of a surface's size (libyuv, bilinear). A
// 4:2:0 picture is scaled in YUV first (a third of the bytes), then converted at the surface's
// size; the packed formats are converted at the picture's size and scaled in RGB; a picture of
// the surface's size is converted in one step. One per renderer (and one per thread for the
// renderer-less 24-bit path).
class Converter {
 public:
  // The picture's crop at dw × dh (the crop's size when either is below 1), or nullptr.
  std::shared_ptr<compat::VideoPicture> Convert(int format, const uint8_t* picture, int w, int h, const RECT& crop,
                                                int dw, int dh) {
    const int cw = crop.right - crop.left;
    const int ch = crop.bottom - crop.top;
    if (dw < 1 || dh < 1) {
      dw = cw;
      dh = ch;
    }
    dw = std::min(dw, kMaxSide);
    dh = std::min(dh, kMaxSide);
    auto out = pool_.Take(dw, dh);
    if (!out) return nullptr;
    uint8_t* dst = const_cast<uint8_t*>(out->data[0]);
    const int dst_stride = out->stride[0];
    const bool scaled = cw != dw || ch != dh;
    if (format == kD3dFormatYV12) {
      const uint8_t* v = picture + static_cast<ptrdiff_t>(w) * h;
      const uint8_t* u = v + static_cast<ptrdiff_t>(w / 2) * (h / 2);
      const int cs = w / 2;
      const uint8_t* py = picture + static_cast<ptrdiff_t>(crop.top) * w + crop.left;
      const uint8_t* pu = u + static_cast<ptrdiff_t>(crop.top / 2) * cs + crop.left / 2;
      const uint8_t* pv = v + static_cast<ptrdiff_t>(crop.top / 2) * cs + crop.left / 2;
      if (!scaled) return libyuv::I420ToARGB(py, w, pu, cs, pv, cs, dst, dst_stride, dw, dh) == 0 ? out : nullptr;
      const int ys = (dw + 31) & ~31, uvs = ((dw + 1) / 2 + 31) & ~31;
      const size_t ysize = static_cast<size_t>(ys) * dh, uvsize = static_cast<size_t>(uvs) * ((dh + 1) / 2);
      mid_.resize(ysize + 2 * uvsize);
      uint8_t* my = mid_.data();
      uint8_t* mu = my + ysize;
      uint8_t* mv = mu + uvsize;
      if (libyuv::I420Scale(py, w, pu, cs, pv, cs, cw, ch, my, ys, mu, uvs, mv, uvs, dw, dh, libyuv::kFilterBilinear) !=
          0)
        return nullptr;
      return libyuv::I420ToARGB(my, ys, mu, uvs, mv, uvs, dst, dst_stride, dw, dh) == 0 ? out : nullptr;
    }
    const int bpp = BytesPerPixel(format);
    const int stride = w * bpp;
    const uint8_t* src = picture + static_cast<ptrdiff_t>(crop.top) * stride + static_cast<ptrdiff_t>(crop.left) * bpp;
    if (format == 21 || format == 22) {
      return (scaled ? libyuv::ARGBScale(src, stride, cw, ch, dst, dst_stride, dw, dh, libyuv::kFilterBilinear)
                     : libyuv::ARGBCopy(src, stride, dst, dst_stride, dw, dh)) == 0
                 ? out
                 : nullptr;
    }
    // Packed: to 32 bits at the picture's size (straight into the output when no scaling follows).
    uint8_t* argb = dst;
    int argb_stride = dst_stride;
    if (scaled) {
      argb_stride = cw * 4;
      mid_.resize(static_cast<size_t>(argb_stride) * ch);
      argb = mid_.data();
    }
    int failed = 0;
    switch (format) {
      case 23:
        failed = libyuv::RGB565ToARGB(src, stride, argb, argb_stride, cw, ch);
        break;
      case 25:
        failed = libyuv::ARGB1555ToARGB(src, stride, argb, argb_stride, cw, ch);
        for (int y = 0; y < ch && failed == 0; ++y) {  // the unused top bit is no transparency
          uint8_t* row = argb + static_cast<ptrdiff_t>(y) * argb_stride;
          for (int x = 0; x < cw; ++x) row[4 * x + 3] = 0xFF;
        }
        break;
      case 26:
        failed = libyuv::RGB24ToARGB(src, stride, argb, argb_stride, cw, ch);
        break;
      case kD3dFormatYUY2:
        failed = libyuv::YUY2ToARGB(src, stride, argb, argb_stride, cw, ch);
        break;
      default:
        failed = libyuv::UYVYToARGB(src, stride, argb, argb_stride, cw, ch);
        break;
    }
    if (failed != 0) return nullptr;
    if (scaled && libyuv::ARGBScale(argb, argb_stride, cw, ch, dst, dst_stride, dw, dh, libyuv::kFilterBilinear) != 0)
      return nullptr;
    return out;
  }

 private:
  compat::PicturePool pool_;
  std::vector<uint8_t> mid_;  // the picture scaled in YUV, or converted before scaling
};

std::u16string_view TextOf(const char16_t* text) {
  if (text == nullptr) return {};
  size_t n = 0;
  while (n < 1024 && text[n] != 0) ++n;
  return {text, n};
}

// The OSD line over the converted picture, its height the font's scaled from the picture to the
// picture as shown.
void DrawOsd(compat::VideoPicture& out, int pictureWidth, std::u16string_view face, int fontHeight,
             std::u16string_view text) {
  if (text.empty()) return;
  const int asked = fontHeight > 0 ? fontHeight : pictureWidth / 50;
  const int pixels =
      std::max(kMinOsdPixels, static_cast<int>(static_cast<int64_t>(asked) * out.width / std::max(pictureWidth, 1)));
  d3drender::DrawOsdText(const_cast<uint8_t*>(out.data[0]), out.stride[0], out.width, out.height, face, pixels,
                         pixels / 2, pixels / 4, text);
}

struct Renderer {
  std::mutex lock;
  HWND window = nullptr;
  int width = 0;
  int height = 0;
  int format = 0;
  int flag = 0;                  // guarded by lock
  std::u16string face;           // the font description's
  int fontHeight = 0;            // the font description's
  Converter converter;           // guarded by lock
  compat::VideoPicturePtr next;  // guarded by lock: converted, not yet presented
};
using RendererPtr = std::shared_ptr<Renderer>;

struct Table {
  std::mutex lock;
  std::map<int, RendererPtr> renderers;  // guarded by lock
  int lastId = 0;                        // guarded by lock
};

// Never destroyed: renderers may be released from threads that outlive static destruction.
Table& Renderers() {
  static auto* table = new Table;
  return *table;
}

RendererPtr Find(int handle) {
  Table& t = Renderers();
  std::lock_guard guard(t.lock);
  auto it = t.renderers.find(handle);
  return it == t.renderers.end() ? nullptr : it->second;
}

struct Stats {
  std::atomic<int> initialCalls{0};
  std::atomic<int> initialFailed{0};
  std::atomic<int> releaseCalls{0};
  std::atomic<int> lastWidth{0};
  std::atomic<int> lastHeight{0};
  std::atomic<int> lastFormat{0};
  std::atomic<int> live{0};
  std::atomic<int> failInitial{0};
};
Stats g_stats;

// The window's surface size; 0 × 0 when the owner has not set one (the picture's size is used).
void SurfaceSize(const compat::VideoSurfacePtr& surface, int* w, int* h) {
  *w = *h = 0;
  if (surface) surface->ClientSize(w, h);
}

compat::VideoSurfacePtr LiveSurface(HWND window) {
  return compat::IsWindow(window) ? compat::GetSurface(window) : nullptr;
}

}  // namespace

extern "C" {

int D3D_GetSupportFormat(int* formats) {
  if (formats == nullptr) return -1;
  const int list[kD3dMaxFormats] = {21, 22, 23, 25, kD3dFormatYV12, kD3dFormatYUY2, kD3dFormatUYVY, 26};
  formats[0] = kD3dMaxFormats;
  std::copy(std::begin(list), std::end(list), formats + 1);
  return 0;
}

int D3D_Initial(int* handle, HWND window, int width, int height, int, int, int format, const D3DFontDesc* font) {
  return compat::GuardExport("D3D_Initial", -1, [&] {
    ++g_stats.initialCalls;
    if (handle != nullptr) *handle = 0;
    if (handle == nullptr || font == nullptr || !IsFormat(format) || width < 1 || height < 1 || width > kMaxSide ||
        height > kMaxSide || !LiveSurface(window) || g_stats.failInitial.load() != 0) {
      ++g_stats.initialFailed;
      return -1;
    }
    auto r = std::make_shared<Renderer>();
    r->window = window;
    r->width = width;
    r->height = height;
    r->format = format;
    size_t n = 0;
    while (n < std::size(font->faceName) && font->faceName[n] != 0) ++n;
    r->face.assign(font->faceName, n);
    r->fontHeight = font->height;
    Table& t = Renderers();
    {
      std::lock_guard guard(t.lock);
      *handle = ++t.lastId;
      t.renderers.emplace(*handle, std::move(r));
    }
    ++g_stats.live;
    g_stats.lastWidth = width;
    g_stats.lastHeight = height;
    g_stats.lastFormat = format;
    return 0;
  });
}

int D3D_SetDisplayFlag(int handle, int flag) {
  const RendererPtr r = Find(handle);
  if (!r) return -1;
  std::lock_guard guard(r->lock);
  r->flag = flag;
  return 0;
}

int D3D_UpdateData(int handle, int, const uint8_t* picture, int width, int height, const RECT* source, int, BOOL osdOn,
                   const char16_t* osdText) {
  return compat::GuardExport("D3D_UpdateData", -1, [&] {
    const RendererPtr r = Find(handle);
    if (!r || picture == nullptr || width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return -1;
    int dw = 0, dh = 0;
    SurfaceSize(compat::GetSurface(r->window), &dw, &dh);
    const RECT crop = CropOf(source, r->format, width, height);
    std::lock_guard guard(r->lock);
    auto out = r->converter.Convert(r->format, picture, width, height, crop, dw, dh);
    if (!out) return -1;
    if (osdOn) DrawOsd(*out, crop.right - crop.left, r->face, r->fontHeight, TextOf(osdText));
    r->next = std::move(out);
    return 0;
  });
}

int D3D_Render(int handle, HWND window, const RECT*, int, int) {
  return compat::GuardExport("D3D_Render", -1, [&] {
    const RendererPtr r = Find(handle);
    if (!r) return -1;
    const compat::VideoSurfacePtr surface = LiveSurface(window);
    if (!surface) return kGone;
    compat::VideoPicturePtr picture;
    {
      std::lock_guard guard(r->lock);
      picture = std::move(r->next);
    }
    if (picture) surface->Present(std::move(picture));
    return 0;
  });
}

int D3D_RenderRGB24ByGDI(HWND window, const uint8_t* picture, int width, int height, BOOL osdOn,
                         const char16_t* osdText) {
  return compat::GuardExport("D3D_RenderRGB24ByGDI", -1, [&] {
    if (picture == nullptr || width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return -1;
    const compat::VideoSurfacePtr surface = LiveSurface(window);
    if (!surface) return kGone;
    int dw = 0, dh = 0;
    SurfaceSize(surface, &dw, &dh);
    thread_local Converter converter;
    auto out = converter.Convert(26, picture, width, height, RECT{0, 0, width, height}, dw, dh);
    if (!out) return -1;
    if (osdOn) DrawOsd(*out, width, u"Arial Black", 0, TextOf(osdText));
    surface->Present(std::move(out));
    return 0;
  });
}

int D3D_Release(int* handle) {
  return compat::GuardExport("D3D_Release", -1, [&] {
    if (handle == nullptr) return -1;
    RendererPtr gone;  // freed after the table's lock
    {
      Table& t = Renderers();
      std::lock_guard guard(t.lock);
      auto it = t.renderers.find(*handle);
      if (it != t.renderers.end()) {
        gone = std::move(it->second);
        t.renderers.erase(it);
      }
    }
    *handle = 0;
    if (!gone) return -1;
    ++g_stats.releaseCalls;
    --g_stats.live;
    return 0;
  });
}

void D3DTest_FailInitial(int on) {
  g_stats.failInitial = on;
}

void D3DTest_GetStats(D3DTestStats* stats) {
  if (stats == nullptr) return;
  stats->initialCalls = g_stats.initialCalls;
  stats->initialFailed = g_stats.initialFailed;
  stats->releaseCalls = g_stats.releaseCalls;
  stats->lastWidth = g_stats.lastWidth;
  stats->lastHeight = g_stats.lastHeight;
  stats->lastFormat = g_stats.lastFormat;
  stats->live = g_stats.live;
}

}  // extern "C"
