/*
 * Finds the sequence parameter set in a frame and works out the cropped picture size from it.
 * FindSps returns a view into the caller's frame, which must stay alive while the view is used;
 * ParseSpsSize strips the emulation bytes into its own copy and reads that bit by bit. The fields
 * have no fixed positions, so even unused ones must be read in order to reach the size. Errors
 * gather in the reader's failed flag, which is tested before a size is given out.
 */
#include "media/vireo/H264Sps.h"

#include <vector>

namespace vireo {
namespace {

// Exp-Golomb reader over the unit's payload with the emulation prevention bytes removed. Reads
// past the end, codes longer than 32 bits and values outside the range a caller gives set failed
// and give 0: every value is checked before any arithmetic uses it.
class BitReader {
 public:
  explicit BitReader(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  uint32_t Bit() {
    if (pos_ >= bytes_.size() * 8) {
      failed = true;
      return 0;
    }
    // Bits come highest first: position 0 is bit 7 of the first byte.
    const uint32_t bit = (bytes_[pos_ / 8] >> (7 - pos_ % 8)) & 1;
    ++pos_;
    return bit;
  }
  uint32_t Bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | Bit();
    return v;
  }
  // ue(v) within 0 .. max.
  uint32_t Ue(uint32_t max) {
    // For example the bits 00101: two zeros, the 1 that ends them, then the two bits 01, giving 4
    // - 1 + 1 = 4. The limit of 31 zeros keeps the largest code at 0xFFFFFFFE, the bound Se
    // passes.
    int zeros = 0;
    while (Bit() == 0 && !failed) {
      if (++zeros > 31) return Fail();
    }
    if (failed) return 0;
    const uint64_t v = (uint64_t{1} << zeros) - 1 + Bits(zeros);
    return v > max ? Fail() : static_cast<uint32_t>(v);
  }
  // se(v) within min .. max.
  int32_t Se(int32_t min, int32_t max) {
    const uint32_t k = Ue(0xFFFFFFFEu);
    if (failed) return 0;
    // Codes 1, 2, 3, 4 stand for 1, -1, 2, -2. The 64-bit arithmetic keeps the largest code from
    // overflowing before the range check.
    const int64_t v = (k & 1) != 0 ? (int64_t{k} + 1) / 2 : -(int64_t{k} / 2);
    if (v < min || v > max) return static_cast<int32_t>(Fail());
    return static_cast<int32_t>(v);
  }
  // Never cleared once set, so the parser can read many fields and test it once at the end.
  bool failed = false;

 private:
  uint32_t Fail() {
    failed = true;
    return 0;
  }
  std::vector<uint8_t> bytes_;
  size_t pos_ = 0;
};

constexpr int32_t kInt32Max = 2147483647;

// The values are thrown away, but the list must be walked because its length in bits depends on
// them. Once next becomes 0, as with a first delta of -8 (8 - 8), no further deltas are read.
void SkipScalingList(BitReader& r, int size) {
  int32_t last = 8;
  int32_t next = 8;
  for (int j = 0; j < size && !r.failed; ++j) {
    if (next != 0) next = (last + r.Se(-128, 127) + 256) % 256;  // delta_scale: -128 .. 127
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
      // Without this the zero would count as part of the unit.
      if (end > start && frame[end - 1] == 0) --end;  // the 4-byte start code's leading zero
      return {reinterpret_cast<const char*>(frame + start), end - start};
    }
    // The low five bits of the header byte are the unit type: 0x67 & 0x1F is 7.
    if (i + 3 < length && (frame[i + 3] & 0x1F) == 7) {
      inSps = true;
      start = i + 3;
    }
    // Together with the loop's own step this passes the three start code bytes.
    i += 2;
  }
  // The unit is the last in the frame, so it runs to the frame's end.
  if (inSps) return {reinterpret_cast<const char*>(frame + start), length - start};
  return {};
}

bool ParseSpsSize(std::string_view nal, TSpsSize* size) {
  // Four bytes are the least that can hold the header byte, profile, constraint flags and level.
  if (size == nullptr || nal.size() < 4 || (static_cast<uint8_t>(nal[0]) & 0x1F) != 7) return false;
  std::vector<uint8_t> rbsp;
  rbsp.reserve(nal.size());
  int zeros = 0;
  for (size_t i = 1; i < nal.size(); ++i) {
    const auto b = static_cast<uint8_t>(nal[i]);
    // 00 00 03 01 becomes 00 00 01. The zero count restarts after a dropped 3, so the next such
    // sequence is recognised by its own two zeros.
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
  r.Ue(31);    // seq_parameter_set_id
  // Profiles that do not carry the field mean 4:2:0, which is value 1.
  uint32_t chroma = 1;
  // Only these profiles carry the chroma, bit depth and scaling fields. A profile wrongly missing
  // or added here would shift every later field.
  if (profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44 || profile == 83 ||
      profile == 86 || profile == 118 || profile == 128 || profile == 138 || profile == 139 || profile == 134 ||
      profile == 135) {
    chroma = r.Ue(3);
    if (chroma == 3) r.Bit();  // separate_colour_plane_flag
    r.Ue(6);                   // bit_depth_luma_minus8, bit_depth_chroma_minus8
    r.Ue(6);
    r.Bit();  // qpprime_y_zero_transform_bypass_flag
    if (r.Bit() != 0) {
      const int lists = chroma != 3 ? 8 : 12;
      for (int i = 0; i < lists && !r.failed; ++i) {
        // The first six lists are 4x4 with 16 entries, the others 8x8 with 64. A cleared bit means
        // the list is absent.
        if (r.Bit() != 0) SkipScalingList(r, i < 6 ? 16 : 64);
      }
    }
  }
  r.Ue(12);  // log2_max_frame_num_minus4
  // Type 2 has no fields of its own, so neither branch runs for it.
  const uint32_t pocType = r.Ue(2);
  if (pocType == 0) {
    r.Ue(12);  // log2_max_pic_order_cnt_lsb_minus4
  } else if (pocType == 1) {
    r.Bit();
    r.Se(-kInt32Max, kInt32Max);  // offset_for_non_ref_pic
    r.Se(-kInt32Max, kInt32Max);  // offset_for_top_to_bottom_field
    const uint32_t cycle = r.Ue(255);
    for (uint32_t i = 0; i < cycle && !r.failed; ++i) r.Se(-kInt32Max, kInt32Max);
  }
  r.Ue(16);  // max_num_ref_frames
  r.Bit();   // gaps_in_frame_num_value_allowed_flag
  const uint32_t widthMbs = r.Ue(1023) + 1;
  // Counted in map units: when frameMbsOnly is 0, each unit covers two macroblock rows, hence the
  // factor 2 - frameMbsOnly below.
  const uint32_t heightUnits = r.Ue(1023) + 1;
  const uint32_t frameMbsOnly = r.Bit();
  if (frameMbsOnly == 0) r.Bit();
  r.Bit();  // direct_8x8_inference_flag
  // Each crop offset is at most the picture's size in its units (the check below refuses more).
  uint32_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
  if (r.Bit() != 0) {
    cropLeft = r.Ue(16384);
    cropRight = r.Ue(16384);
    cropTop = r.Ue(16384);
    cropBottom = r.Ue(16384);
  }
  // The output is left untouched on this and the other false results.
  if (r.failed || widthMbs > 1024 || heightUnits > 1024) return false;
  const uint32_t subWidth = chroma == 1 || chroma == 2 ? 2 : 1;
  const uint32_t subHeight = chroma == 1 ? 2 : 1;
  const uint32_t cropX = chroma == 0 ? 1 : subWidth;
  // Crop offsets count in chroma units. For 1920 x 1080 in 4:2:0 with frameMbsOnly 1, 68 units
  // give 1088 lines; a bottom crop of 4 times cropY 2 takes off 8, leaving 1080.
  const uint32_t cropY = (chroma == 0 ? 1 : subHeight) * (2 - frameMbsOnly);
  const int64_t width = int64_t{widthMbs} * 16 - int64_t{cropX} * (cropLeft + cropRight);
  const int64_t height = int64_t{2 - frameMbsOnly} * heightUnits * 16 - int64_t{cropY} * (cropTop + cropBottom);
  // Crop offsets may add up to more than the picture, which would leave a size of zero or below.
  if (width <= 0 || height <= 0 || width > 65535 || height > 65535) return false;
  size->width = static_cast<int>(width);
  size->height = static_cast<int>(height);
  return true;
}

}  // namespace vireo
