// Picture sizes from sequence parameter sets that x264 wrote (ffmpeg -c:v libx264 -profile:v ...),
// one per profile family and with and without cropping; broken units are refused.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/vireo/H264Sps.h"

namespace {

using vireo::FindSps;
using vireo::ParseSpsSize;
using vireo::TSpsSize;

// The bytes start at the NAL header 0x67, with no start code before it, and keep their emulation
// prevention bytes (the 0x03 after two zeros). The size is the one expected after cropping.
struct SpsCase {
  const char* name;
  std::vector<uint8_t> nal;
  int width;
  int height;
};

// Copies nothing, so the vector has to outlive the view.
std::string_view View(const std::vector<uint8_t>& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

const std::vector<SpsCase>& Cases() {
  // In the first set 120 × 68 macroblocks give 1920 × 1088; a bottom crop of 4 units of 2 lines
  // takes off 8, leaving 1080.
  static const std::vector<SpsCase> cases = {
      {"High1080Cropped",
       {0x67, 0x64, 0x00, 0x28, 0xac, 0xd9, 0x40, 0x78, 0x02, 0x27, 0xe5, 0xc0, 0x44, 0x00,
        0x00, 0x03, 0x00, 0x04, 0x00, 0x00, 0x03, 0x00, 0xc8, 0x3c, 0x60, 0xc6, 0x58},
       1920,
       1080},
      {"HighCif",
       {0x67, 0x64, 0x00, 0x0d, 0xac, 0xd9, 0x41, 0x60, 0x96, 0xc0, 0x44, 0x00, 0x00,
        0x03, 0x00, 0x04, 0x00, 0x00, 0x03, 0x00, 0xc8, 0x3c, 0x50, 0xa6, 0x58},
       352,
       288},
      {"Baseline320",
       {0x67, 0x42, 0xc0, 0x0d, 0xd9, 0x01, 0x41, 0xfb, 0x01, 0x10, 0x00, 0x00,
        0x03, 0x00, 0x10, 0x00, 0x00, 0x03, 0x03, 0x20, 0xf1, 0x42, 0xa4, 0x80},
       320,
       240},
      {"Main576",
       {0x67, 0x4d, 0x40, 0x1e, 0xec, 0xa0, 0x5a, 0x09, 0x36, 0x02, 0x20, 0x00,
        0x00, 0x03, 0x00, 0x20, 0x00, 0x00, 0x06, 0x41, 0xe2, 0xc5, 0xb2, 0xc0},
       720,
       576},
  };
  return cases;
}

TEST(Sps, SizesOfRealParameterSets) {
  for (const SpsCase& c : Cases()) {
    TSpsSize size;
    ASSERT_TRUE(ParseSpsSize(View(c.nal), &size)) << c.name;
    EXPECT_EQ(size.width, c.width) << c.name;
    EXPECT_EQ(size.height, c.height) << c.name;
  }
}

// The result must be the bare unit: neither the start code before it nor any zero of the one
// behind it may be included.
TEST(Sps, FoundInAKeyFrameBehindStartCodes) {
  const SpsCase& c = Cases()[0];
  std::vector<uint8_t> frame = {0, 0, 0, 1, 0x09, 0xF0};  // access unit delimiter
  frame.insert(frame.end(), {0, 0, 0, 1});
  frame.insert(frame.end(), c.nal.begin(), c.nal.end());
  // A four-byte start code ends the parameter set, and a three-byte one precedes the key slice, so
  // both forms occur.
  frame.insert(frame.end(), {0, 0, 0, 1, 0x68, 0xEB, 0xE3, 0xCB, 0, 0, 1, 0x65, 0x88});
  EXPECT_EQ(FindSps(frame.data(), frame.size()), View(c.nal));
  const std::vector<uint8_t> none = {0, 0, 0, 1, 0x65, 0x88, 0x84};
  EXPECT_TRUE(FindSps(none.data(), none.size()).empty());
}

// Cuts of 0 to 7 bytes end at or shortly after the four bytes of header, profile, constraints and
// level, before the size can be read.
TEST(Sps, TruncatedAndForeignUnitsRefused) {
  TSpsSize size;
  for (const SpsCase& c : Cases()) {
    for (size_t n = 0; n < 8; ++n)
      EXPECT_FALSE(ParseSpsSize(View(c.nal).substr(0, n), &size)) << c.name << " cut to " << n;
  }
  const std::vector<uint8_t> pps = {0x68, 0xEB, 0xE3, 0xCB, 0x22, 0xC0};
  EXPECT_FALSE(ParseSpsSize(View(pps), &size));
  const std::vector<uint8_t> zeros(40, 0);
  // With nothing but zeros behind the header, the first Exp-Golomb code never meets its 1 bit, so
  // the reader has to stop at the end of the data.
  std::vector<uint8_t> allZero = {0x67};
  allZero.insert(allZero.end(), zeros.begin(), zeros.end());
  EXPECT_FALSE(ParseSpsSize(View(allZero), &size));
  // A camera's 12 bytes whose scaling list deltas are out of range (their sum overflowed), and a
  // width of 2^32 macroblocks.
  const std::vector<uint8_t> camera = {0x67, 0x7a, 0x00, 0xff, 0xff, 0x00, 0x00, 0x00, 0x01, 0xff, 0xff, 0xff};
  EXPECT_FALSE(ParseSpsSize(View(camera), &size));
  // 0xf4 uses up the fields ahead of the width, whose code then opens with 33 zero bits: a value
  // no 32-bit integer holds.
  const std::vector<uint8_t> wide = {0x67, 0x42, 0x00, 0x1e, 0xf4, 0x00, 0x00,
                                     0x00, 0x00, 0x7f, 0xff, 0xff, 0xff, 0xf0};
  EXPECT_FALSE(ParseSpsSize(View(wide), &size));
}

}  // namespace
