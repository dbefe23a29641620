#pragma once
// The conversion of a decoded picture to what a window shows: the shown part (a zoom's rectangle
// or the whole picture), scaled to the window's client size, in RGB32 with the port's colour.
// One Scaler per thread that shows pictures (a port's decode thread; the live view's benchmark
// uses the same one for its floor).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "compat/types.h"

struct AVFrame;
struct SwsContext;

namespace sdkplayer {

// The part of a picture that is shown.
struct Crop {
  int x = 0, y = 0, w = 0, h = 0;
};

// The whole picture, or with zoom the rectangle r clamped to it (its corner on even pixels, as
// 4:2:0 chroma lies); the whole picture for a rectangle under 2 pixels either way.
Crop CropOf(const AVFrame* f, bool zoom, const RECT& r);

// One libswscale context for a fixed conversion, with the colour applied.
class Converter {
 public:
  Converter() = default;
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  ~Converter();

  // The context for these sizes and formats (from: an AVPixelFormat) with that colour; nullptr
  // when it cannot be made.
  SwsContext* Get(int sw, int sh, int from, int dw, int dh, const int colour[4]);

 private:
  SwsContext* sws_ = nullptr;
  int key_[5] = {0, 0, 0, 0, 0};
  int colour_[4] = {-1, -1, -1, -1};
};

// Converts (crops, scales, recolours) into RGB32 for one surface. One per thread.
//
// A 4:2:0 picture is scaled in YUV first (libyuv, bilinear: a third of the bytes of RGB32, and
// vectorised at any ratio), then converted at the surface's size: by libyuv in neutral colour,
// else by libswscale's unscaled converter, which applies the colour. That one works on pairs of
// rows, so an odd height is converted with its last row repeated, into a buffer one row taller.
// Other formats go through libswscale's scaler in one step.
class Scaler {
 public:
  // colour: brightness, contrast, saturation on 0..128 (64 neutral). The RGB32 rows are whole
  // runs of 16 pixels (*stride bytes apart). nullptr when the conversion fails.
  std::shared_ptr<std::vector<uint8_t>> Convert(const AVFrame* f, const Crop& c, int dw, int dh, const int colour[4],
                                                int* stride);

 private:
  // A buffer no picture holds any more, or a new one (three kept, so a painter still holding
  // one never meets its bytes changing).
  std::shared_ptr<std::vector<uint8_t>> TakeBuffer(size_t size);
  Converter rgb_;             // I420 at the surface's size to RGB32 in a colour not neutral
  Converter general_;         // any other format, scaled and converted at once
  std::vector<uint8_t> mid_;  // the picture scaled in I420
  std::array<std::shared_ptr<std::vector<uint8_t>>, 3> pool_;
  size_t next_ = 0;
};

}  // namespace sdkplayer
