// D3DRender stand-in: a table of renderers, each converting its pictures (libswscale) for its
// window's video surface and presenting them there.

#include "D3DRender.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "OsdText.h"
#include "compat/export_guard.h"
#include "compat/message.h"
#include "compat/video_surface.h"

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

AVPixelFormat PixelFormatOf(int format) {
  switch (format) {
    case 21:
    case 22:
      return AV_PIX_FMT_BGRA;
    case 23:
      return AV_PIX_FMT_RGB565LE;
    case 25:
      return AV_PIX_FMT_RGB555LE;
    case 26:
      return AV_PIX_FMT_BGR24;
    case kD3dFormatYV12:
      return AV_PIX_FMT_YUV420P;
    case kD3dFormatYUY2:
      return AV_PIX_FMT_YUYV422;
    default:
      return AV_PIX_FMT_UYVY422;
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

// Turns pictures of one format into 32-bit pictures of a surface's size. One per renderer (and one
// per thread for the renderer-less 24-bit path).
class Converter {
 public:
  Converter() = default;
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  ~Converter() { sws_freeContext(sws_); }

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
    const uint8_t* src[4] = {nullptr, nullptr, nullptr, nullptr};
    int stride[4] = {0, 0, 0, 0};
    if (format == kD3dFormatYV12) {
      const uint8_t* v = picture + static_cast<ptrdiff_t>(w) * h;
      const uint8_t* u = v + static_cast<ptrdiff_t>(w / 2) * (h / 2);
      stride[0] = w;
      stride[1] = stride[2] = w / 2;
      src[0] = picture + static_cast<ptrdiff_t>(crop.top) * w + crop.left;
      src[1] = u + static_cast<ptrdiff_t>(crop.top / 2) * (w / 2) + crop.left / 2;
      src[2] = v + static_cast<ptrdiff_t>(crop.top / 2) * (w / 2) + crop.left / 2;
    } else {
      const int bpp = BytesPerPixel(format);
      stride[0] = w * bpp;
      src[0] = picture + static_cast<ptrdiff_t>(crop.top) * stride[0] + static_cast<ptrdiff_t>(crop.left) * bpp;
    }
    const AVPixelFormat from = PixelFormatOf(format);
    sws_ = sws_getCachedContext(sws_, cw, ch, from, dw, dh, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (sws_ == nullptr) return nullptr;
    auto out = pool_.Take(dw, dh);
    if (!out) return nullptr;
    uint8_t* dst[4] = {const_cast<uint8_t*>(out->data[0]), nullptr, nullptr, nullptr};
    const int dst_stride[4] = {out->stride[0], 0, 0, 0};
    if (sws_scale(sws_, src, stride, 0, ch, dst, dst_stride) != dh) return nullptr;
    return out;
  }

 private:
  SwsContext* sws_ = nullptr;
  compat::PicturePool pool_;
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
