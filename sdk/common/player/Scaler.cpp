#include "sdk/common/player/Scaler.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}
#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/scale.h>

namespace sdkplayer {

Crop CropOf(const AVFrame* f, bool zoom, const RECT& r) {
  Crop c{0, 0, f->width, f->height};
  if (!zoom) return c;
  int left = std::clamp<int>(r.left, 0, f->width) & ~1;
  int top = std::clamp<int>(r.top, 0, f->height) & ~1;
  int right = std::clamp<int>(r.right, 0, f->width);
  int bottom = std::clamp<int>(r.bottom, 0, f->height);
  if (right - left < 2 || bottom - top < 2) return c;
  return Crop{left, top, right - left, bottom - top};
}

Converter::~Converter() {
  sws_freeContext(sws_);
}

SwsContext* Converter::Get(int sw, int sh, int from, int dw, int dh, const int colour[4]) {
  const int key[5] = {sw, sh, from, dw, dh};
  const bool same_key = sws_ && std::memcmp(key, key_, sizeof(key_)) == 0;
  if (same_key && std::memcmp(colour, colour_, sizeof(colour_)) == 0) return sws_;
  if (!same_key) {
    // A new context (perhaps at the old one's address) starts neutral.
    sws_ = sws_getCachedContext(sws_, sw, sh, static_cast<AVPixelFormat>(from), dw, dh, AV_PIX_FMT_BGRA,
                                SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws_) return nullptr;
    std::memcpy(key_, key, sizeof(key_));
  }
  // 64 is neutral; 0 and 128 are a quarter of the range darker or brighter, and half or one
  // and a half times the contrast and saturation (further, the converter's fixed-point tables
  // overflow and colours turn over).
  const int brightness = (colour[0] - 64) * (1 << 16) / 256;
  const int contrast = (1 << 16) / 2 + colour[1] * (1 << 16) / 128;
  const int saturation = (1 << 16) / 2 + colour[2] * (1 << 16) / 128;
  sws_setColorspaceDetails(sws_, sws_getCoefficients(SWS_CS_ITU601), 0, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                           brightness, contrast, saturation);
  std::memcpy(colour_, colour, sizeof(colour_));
  return sws_;
}

std::shared_ptr<std::vector<uint8_t>> Scaler::Convert(const AVFrame* f, const Crop& c, int dw, int dh,
                                                      const int colour[4], int* stride) {
  const uint8_t* src[4] = {nullptr, nullptr, nullptr, nullptr};
  int src_stride[4] = {0, 0, 0, 0};
  for (int p = 0; p < 3; ++p) {
    const int shift = p == 0 ? 0 : 1;
    src[p] = f->data[p] + (c.y >> shift) * f->linesize[p] + (c.x >> shift);
    src_stride[p] = f->linesize[p];
  }
  // Whole runs of 16 pixels a row: libswscale's vectorised converter writes them.
  *stride = ((dw + 15) & ~15) * 4;
  const auto format = static_cast<AVPixelFormat>(f->format);
  if (format != AV_PIX_FMT_YUV420P && format != AV_PIX_FMT_YUVJ420P) {
    SwsContext* sws = general_.Get(c.w, c.h, f->format, dw, dh, colour);
    if (!sws) return nullptr;
    auto buf = TakeBuffer(static_cast<size_t>(*stride) * static_cast<size_t>(dh));
    uint8_t* dst[4] = {buf->data(), nullptr, nullptr, nullptr};
    int dst_stride[4] = {*stride, 0, 0, 0};
    sws_scale(sws, src, src_stride, 0, c.h, dst, dst_stride);
    return buf;
  }
  const bool neutral = colour[0] == 64 && colour[1] == 64 && colour[2] == 64;
  const int rows = neutral ? dh : dh + (dh & 1);
  // libswscale's converter also reads whole runs of pixels: it converts straight from the
  // decoder's picture (whose rows are padded) only when its rows are shown whole.
  if (c.w != dw || c.h != dh || rows != dh || (!neutral && c.w != f->width)) {
    // Into the I420 buffer at the surface's size (with the spare row of an odd height), its
    // rows padded to 32 bytes.
    const int cw = (dw + 1) / 2;
    const int y_stride = (dw + 31) & ~31, c_stride = (cw + 31) & ~31;
    const size_t y_size = static_cast<size_t>(y_stride) * static_cast<size_t>(rows);
    const size_t c_size = static_cast<size_t>(c_stride) * static_cast<size_t>((rows + 1) / 2);
    mid_.resize(y_size + 2 * c_size);
    uint8_t* mid[3] = {mid_.data(), mid_.data() + y_size, mid_.data() + y_size + c_size};
    const int mid_stride[3] = {y_stride, c_stride, c_stride};
    const int failed =
        c.w != dw || c.h != dh
            ? libyuv::I420Scale(src[0], src_stride[0], src[1], src_stride[1], src[2], src_stride[2], c.w, c.h, mid[0],
                                mid_stride[0], mid[1], mid_stride[1], mid[2], mid_stride[2], dw, dh,
                                libyuv::kFilterBilinear)
            : libyuv::I420Copy(src[0], src_stride[0], src[1], src_stride[1], src[2], src_stride[2], mid[0],
                               mid_stride[0], mid[1], mid_stride[1], mid[2], mid_stride[2], dw, dh);
    if (failed != 0) return nullptr;
    if (rows != dh) std::memcpy(mid[0] + static_cast<ptrdiff_t>(dh) * y_stride, mid[0] + (dh - 1) * y_stride, dw);
    for (int p = 0; p < 3; ++p) {
      src[p] = mid[p];
      src_stride[p] = mid_stride[p];
    }
  }
  if (neutral) {
    auto buf = TakeBuffer(static_cast<size_t>(*stride) * static_cast<size_t>(rows));
    if (libyuv::I420ToARGB(src[0], src_stride[0], src[1], src_stride[1], src[2], src_stride[2], buf->data(), *stride,
                           dw, dh) != 0)
      return nullptr;
    return buf;
  }
  SwsContext* sws = rgb_.Get(dw, rows, AV_PIX_FMT_YUV420P, dw, rows, colour);
  if (!sws) return nullptr;
  auto buf = TakeBuffer(static_cast<size_t>(*stride) * static_cast<size_t>(rows));
  uint8_t* dst[4] = {buf->data(), nullptr, nullptr, nullptr};
  int dst_stride[4] = {*stride, 0, 0, 0};
  sws_scale(sws, src, src_stride, 0, rows, dst, dst_stride);
  return buf;
}

std::shared_ptr<std::vector<uint8_t>> Scaler::TakeBuffer(size_t size) {
  for (auto& b : pool_) {
    if (b && b.use_count() == 1 && b->size() == size) return b;
  }
  auto b = std::make_shared<std::vector<uint8_t>>(size);
  pool_[next_] = b;
  next_ = (next_ + 1) % pool_.size();
  return b;
}

}  // namespace sdkplayer
