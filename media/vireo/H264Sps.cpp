#include "media/vireo/H264Sps.h"

#include <vector>

namespace vireo {
namespace {

// Exp-Golomb reader over the unit's payload with the emulation prevention bytes removed. Reads
// past the end set failed and give 0.
class BitReader {
 public:
  explicit BitReader(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  uint32_t Bit() {
    if (pos_ >= bytes_.size() * 8) {
      failed = true;
      return 0;
    }
    const uint32_t bit = (bytes_[pos_ / 8] >> (7 - pos_ % 8)) & 1;
    ++pos_;
    return bit;
  }
  uint32_t Bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | Bit();
    return v;
  }
  uint32_t Ue() {
    int zeros = 0;
    while (Bit() == 0 && !failed) {
      if (++zeros > 31) {
        failed = true;
        return 0;
      }
    }
    return zeros == 0 ? 0 : ((1u << zeros) - 1 + Bits(zeros));
  }
  int32_t Se() {
    const uint32_t k = Ue();
    return (k & 1) != 0 ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
  }
  bool failed = false;

 private:
  std::vector<uint8_t> bytes_;
  size_t pos_ = 0;
};

void SkipScalingList(BitReader& r, int size) {
  int32_t last = 8;
  int32_t next = 8;
  for (int j = 0; j < size && !r.failed; ++j) {
    if (next != 0) next = (last + r.Se() + 256) % 256;
    last = next == 0 ? last : next;
  }
}

}  // namespace

std::string_view FindSps(const uint8_t* frame, size_t length) {
  if (frame == nullptr) return {};
  size_t start = 0;
  bool inSps = false;
  for (size_t i = 0; i + 3 <= length; ++i) {
    if (frame[i] != 0 || frame[i + 1] != 0 || frame[i + 2] != 1) continue;
    if (inSps) {
      size_t end = i;
      if (end > start && frame[end - 1] == 0) --end;  // the 4-byte start code's leading zero
      return {reinterpret_cast<const char*>(frame + start), end - start};
    }
    if (i + 3 < length && (frame[i + 3] & 0x1F) == 7) {
      inSps = true;
      start = i + 3;
    }
    i += 2;
  }
  if (inSps) return {reinterpret_cast<const char*>(frame + start), length - start};
  return {};
}

bool ParseSpsSize(std::string_view nal, TSpsSize* size) {
  if (size == nullptr || nal.size() < 4 || (static_cast<uint8_t>(nal[0]) & 0x1F) != 7) return false;
  std::vector<uint8_t> rbsp;
  rbsp.reserve(nal.size());
  int zeros = 0;
  for (size_t i = 1; i < nal.size(); ++i) {
    const auto b = static_cast<uint8_t>(nal[i]);
    if (zeros >= 2 && b == 3) {
      zeros = 0;
      continue;
    }
    zeros = b == 0 ? zeros + 1 : 0;
    rbsp.push_back(b);
  }
  BitReader r(std::move(rbsp));
  const uint32_t profile = r.Bits(8);
  r.Bits(16);  // constraint flags, level
  r.Ue();      // seq_parameter_set_id
  uint32_t chroma = 1;
  if (profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44 || profile == 83 ||
      profile == 86 || profile == 118 || profile == 128 || profile == 138 || profile == 139 || profile == 134 ||
      profile == 135) {
    chroma = r.Ue();
    if (chroma > 3) return false;
    if (chroma == 3) r.Bit();  // separate_colour_plane_flag
    r.Ue();                    // bit depths
    r.Ue();
    r.Bit();  // qpprime_y_zero_transform_bypass_flag
    if (r.Bit() != 0) {
      const int lists = chroma != 3 ? 8 : 12;
      for (int i = 0; i < lists && !r.failed; ++i) {
        if (r.Bit() != 0) SkipScalingList(r, i < 6 ? 16 : 64);
      }
    }
  }
  r.Ue();  // log2_max_frame_num_minus4
  const uint32_t pocType = r.Ue();
  if (pocType == 0) {
    r.Ue();
  } else if (pocType == 1) {
    r.Bit();
    r.Se();
    r.Se();
    const uint32_t cycle = r.Ue();
    if (cycle > 255) return false;
    for (uint32_t i = 0; i < cycle && !r.failed; ++i) r.Se();
  } else if (pocType != 2) {
    return false;
  }
  r.Ue();   // max_num_ref_frames
  r.Bit();  // gaps_in_frame_num_value_allowed_flag
  const uint32_t widthMbs = r.Ue() + 1;
  const uint32_t heightUnits = r.Ue() + 1;
  const uint32_t frameMbsOnly = r.Bit();
  if (frameMbsOnly == 0) r.Bit();
  r.Bit();  // direct_8x8_inference_flag
  uint32_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
  if (r.Bit() != 0) {
    cropLeft = r.Ue();
    cropRight = r.Ue();
    cropTop = r.Ue();
    cropBottom = r.Ue();
  }
  if (r.failed || widthMbs > 1024 || heightUnits > 1024) return false;
  const uint32_t subWidth = chroma == 1 || chroma == 2 ? 2 : 1;
  const uint32_t subHeight = chroma == 1 ? 2 : 1;
  const uint32_t cropX = chroma == 0 ? 1 : subWidth;
  const uint32_t cropY = (chroma == 0 ? 1 : subHeight) * (2 - frameMbsOnly);
  const int64_t width = int64_t{widthMbs} * 16 - int64_t{cropX} * (cropLeft + cropRight);
  const int64_t height = int64_t{2 - frameMbsOnly} * heightUnits * 16 - int64_t{cropY} * (cropTop + cropBottom);
  if (width <= 0 || height <= 0 || width > 65535 || height > 65535) return false;
  size->width = static_cast<int>(width);
  size->height = static_cast<int>(height);
  return true;
}

}  // namespace vireo
