/*
 * Supplies the numbers behind the encode page's lists: pixel counts, bit rates, the largest fit
 * within a power budget and a version comparison. Everything is keyed by a resolution index, which
 * is the row in both tables and the bit in the resolution masks. FitStream builds on Pixels, and
 * EncodeBitRate scales a figure from BitRateTable. The functions keep no state, so they can be
 * called in any order.
 */
#include "plugins/marlin/config/EncodeTables.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace marlin {

namespace {

// Rows must keep their positions, since stored records and masks refer to them by index. The last
// column is a mask over the same indices: 27 is bits 0, 1, 3 and 4, so D1, HD1, CIF and QCIF.
constexpr Resolution kRows[kResolutions] = {
    {"D1(704x576)", "D1(704x480)", 405504, 337920, 27},
    {"HD1(704x288)", "HD1(704x240)", 202752, 168960, 26},
    {"BCIF(352x576)", "BCIF(352x480)", 202752, 168960, 28},
    {"CIF(352x288)", "CIF(352x240)", 101376, 84480, 24},
    {"QCIF(176x144)", "QCIF(176x120)", 25344, 21120, 16},
    {"VGA(640x480)", "VGA(640x480)", 307200, 307200, 96},
    {"QVGA(320x240)", "QVGA(320x240)", 76800, 76800, 64},
    {"SVCD(480x480)", "SVCD(480x480)", 230400, 230400, 128},
    {"QQVGA(160x128)", "QQVGA(160x128)", 20480, 20480, 256},
    {"ND1(240*192)", "ND1(240*192)", 46080, 46080, 512},
    {"960H(960*576)", "960H(960*480)", 552960, 460800, 27},
    {"720(1280*720)", "720(1280*720)", 921600, 921600, 27},
    {"1.3M(1280*960)", "1.3M(1280*960)", 1228800, 1228800, 27},
    {"UXGA(1600*1200)", "UXGA(1600*1200)", 1920000, 1920000, 27},
    {"1080P(1920*1080)", "1080P(1920*1080)", 2073600, 2073600, 27},
    {"WUXGA(1920*1200)", "WUXGA(1920*1200)", 2304000, 2304000, 27},
    {"2.5M(1872*1408)", "2.5M(1872*1408)", 2635776, 2635776, 27},
    {"3M(2048*1536)", "3M(2048*1536)", 3145728, 3145728, 27},
    {"5M(3744*1408)", "5M(3744*1408)", 5271552, 5271552, 27},
};

// Rows follow kRows, three to a source line; columns are qualities 1 to 6.
constexpr int32_t kBitRates[kResolutions][kQualities] = {
    {512, 768, 1024, 1536, 2048, 3072},    {384, 512, 768, 1024, 1536, 2048},     {384, 512, 768, 1024, 1536, 2048},
    {64, 192, 384, 512, 768, 1024},        {64, 128, 192, 384, 448, 512},         {512, 768, 896, 1280, 1536, 2048},
    {256, 384, 512, 640, 768, 1024},       {512, 768, 896, 1280, 1536, 2048},     {64, 128, 192, 384, 448, 512},
    {64, 128, 256, 448, 512, 768},         {896, 1024, 1536, 2048, 3072, 4096},   {1024, 1536, 2048, 2560, 3072, 4096},
    {1024, 1536, 2048, 3072, 4096, 5120},  {1024, 2048, 3072, 4096, 6144, 8192},  {1024, 2048, 3072, 4096, 6144, 8192},
    {1177, 2355, 3532, 4710, 7065, 10240}, {1280, 2560, 3840, 5120, 7680, 10240}, {1536, 3072, 4096, 6144, 8192, 10240},
    {2048, 3072, 4096, 6144, 8192, 10240},
};

}  // namespace

const Resolution& ResolutionRow(int index) {
  return kRows[std::clamp(index, 0, kResolutions - 1)];
}

int32_t Pixels(int index, bool ntsc) {
  if (index < 0 || index >= kResolutions) return 0;
  return ntsc ? kRows[index].pixels_ntsc : kRows[index].pixels_pal;
}

int32_t BitRateTable(int index, int quality) {
  if (index < 0 || index >= kResolutions || quality < 1 || quality > kQualities) return 0;
  return kBitRates[index][quality - 1];
}

int32_t EncodeBitRate(int index, int quality, int fps, int gop, int max_fps) {
  // The frame figures come from the device's record and can be anything: held to a range no real
  // stream leaves and computed wide, so a damaged record gives a wrong figure, never an overflow.
  const auto held = [](int v) { return int64_t{std::clamp(v, -(1 << 20), 1 << 20)}; };
  const int64_t divisor = held(gop) * held(max_fps) + 9;
  if (divisor == 0) return 0;
  // D1 at quality 3, gop 10 and 10 of 25 frames gives 1024 x 109 / 259 = 430. The full frame rate
  // returns the table's figure unchanged.
  const int64_t rate = BitRateTable(index, quality) * (held(gop) * held(fps) + 9) / divisor;
  return static_cast<int32_t>(
      std::clamp<int64_t>(rate, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

Fit FitStream(int index, int fps, int32_t budget, bool ntsc, int max_fps) {
  Fit fit;
  if (budget <= 0) {
    // Nothing to fit to: the stream keeps what it has.
    fit.ceiling = true;
    fit.resolution = index;
    fit.fps = fps;
    return fit;
  }
  const int32_t own = Pixels(index, ntsc);
  // Not even one frame per second fits, so the result has no ceiling.
  if (own <= 0 || own > budget) return fit;
  fit.ceiling = true;
  fit.fps = std::min(budget / own, max_fps);
  fit.resolution = index;
  // Row 0 stays the top size whatever the budget.
  if (index == 0) return fit;
  int32_t best = 0;
  for (int r = 0; r < kResolutions; ++r) {
    const int32_t p = Pixels(r, ntsc);
    // Finds the largest size that can run at one frame per second or more. Of equal sizes the
    // first wins, which is harmless because the caller compares pixel counts.
    if (p > own && p <= budget && p > best) {
      best = p;
      fit.resolution = r;
    }
  }
  return fit;
}

bool VersionAtLeast(const std::string& version, const std::string& gate) {
  // True when the gate sorts before the version. A longer text that begins with the gate therefore
  // passes, as "V1.22.R03.1" does for "V1.22.R03".
  return std::lexicographical_compare(
             gate.begin(), gate.end(), version.begin(), version.end(),
             [](char a, char b) { return static_cast<unsigned char>(a) < static_cast<unsigned char>(b); }) ||
         version == gate;
}

}  // namespace marlin
