#pragma once
// The encode page's fixed data and its arithmetic: the 19 resolutions with their pixel counts
// (PAL and NTSC), the bit-rate table T(r, q), the bit rate B(r, q, f, g), the fit of a stream to
// an encode-power budget, and the version gate of the combined-encoding controls.

#include <cstdint>
#include <string>

#include "compat/types.h"

namespace marlin {

inline constexpr int kResolutions = 19;
inline constexpr int kQualities = 6;

struct Resolution {
  const char* name_pal;
  const char* name_ntsc;
  int32_t pixels_pal;
  int32_t pixels_ntsc;
  uint32_t extra_mask;  // extra-stream resolutions allowed while the main stream uses this one
};

COMPAT_EXPORT const Resolution& ResolutionRow(int index);
// P(r) for the standard (ntsc false: PAL); 0 outside the table.
COMPAT_EXPORT int32_t Pixels(int index, bool ntsc);
COMPAT_EXPORT int32_t BitRateTable(int index, int quality);
// B(r, q, f, g) = T(r, q) x (g f + 9) / (g mf + 9), 32-bit, the multiplication first.
COMPAT_EXPORT int32_t EncodeBitRate(int index, int quality, int fps, int gop, int max_fps);

// The fit of a stream of resolution r to the budget b: without a ceiling the lists stay empty.
struct Fit {
  bool ceiling = false;
  int resolution = 0;  // the largest resolution index the budget allows
  int fps = 0;         // the frame-rate ceiling
};
COMPAT_EXPORT Fit FitStream(int index, int fps, int32_t budget, bool ntsc, int max_fps);

// Whether the device's software version text is at or after the given one (bytes compared as
// unsigned, the whole strings).
COMPAT_EXPORT bool VersionAtLeast(const std::string& version, const std::string& gate);

}  // namespace marlin
