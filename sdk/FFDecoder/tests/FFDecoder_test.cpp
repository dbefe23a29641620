// The decoder stand-in against libavcodec's own decode: every output layout, errors and recovery,
// a 1080p stream, G.711 against our own G.711 tables, AAC from ffmpeg.

#include "sdk/FFDecoder/FFDecoder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

extern "C" {
#include <libswscale/swscale.h>
}

#include "sdk/common/tests/PlayerTesting.h"
#include "sdk/encoder/g711.h"

namespace {

// One row pairs an output code with the libswscale format that should give the same bytes. The
// numerator counts half bytes per pixel so that 4:2:0 stays a whole number: 3 means 1.5 bytes and
// 8 means 4.
struct Code {
  int code;
  AVPixelFormat format;
  int numerator;  // bytes = numerator * w * h / 2
};

// The order matters: later tests pick the planar row as kCodes[0] and the B, G, R, A row as
// kCodes[4].
const Code kCodes[] = {
    {0, AV_PIX_FMT_YUV420P, 3}, {1, AV_PIX_FMT_YUYV422, 4},   {3, AV_PIX_FMT_BGR24, 6},     {17, AV_PIX_FMT_UYVY422, 4},
    {30, AV_PIX_FMT_BGRA, 8},   {44, AV_PIX_FMT_RGB565LE, 4}, {46, AV_PIX_FMT_RGB555LE, 4},
};

// libswscale's conversion of an I420 picture into the packed layout (YV12 with V before U).
std::vector<uint8_t> Expected(const sdktest::Picture& p, const Code& c) {
  const int w = p.width, h = p.height;
  std::vector<uint8_t> out(static_cast<size_t>(c.numerator) * w * h / 2);
  const uint8_t* src[4] = {p.yuv.data(), p.yuv.data() + w * h, p.yuv.data() + w * h + (w / 2) * (h / 2), nullptr};
  const int src_stride[4] = {w, w / 2, w / 2, 0};
  uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
  // Bytes per row of a packed layout: at w = 320, code 3 gives 320 * 6 / 2 = 960. The planar case
  // below replaces it.
  int dst_stride[4] = {w * c.numerator / 2, 0, 0, 0};
  // libswscale writes U to plane 1 and V to plane 2, so swapping the two pointers yields YV12. At
  // 320 × 180 V starts at 57600 and U at 57600 + 14400 = 72000.
  if (c.code == 0) {
    dst_stride[0] = w;
    dst_stride[1] = dst_stride[2] = w / 2;
    dst[2] = out.data() + w * h;
    dst[1] = out.data() + w * h + (w / 2) * (h / 2);
  }
  SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, c.format, SWS_BILINEAR, nullptr, nullptr, nullptr);
  sws_scale(sws, src, src_stride, 0, h, dst, dst_stride);
  sws_freeContext(sws);
  return out;
}

// The length comes from b, so a must hold at least that many bytes; a guard byte after them is not
// compared.
int MaxDiff(const uint8_t* a, const std::vector<uint8_t>& b) {
  int worst = 0;
  for (size_t i = 0; i < b.size(); ++i) worst = std::max(worst, std::abs(int{a[i]} - int{b[i]}));
  return worst;
}

// Frees the decoder even when an ASSERT leaves the test early. A test that frees the id itself
// must set it to 0 first.
struct Handle {
  int id = 0;
  Handle() { EXPECT_EQ(FFD_Init(&id), 0); }
  ~Handle() {
    if (id) FFD_Deinit(&id);
  }
};

// Each of the first 30 units must give its picture at once, because unit k is compared with
// reference picture k.
TEST(FFDecoderTest, EveryOutputCodeGivesLibswscalesPictureAtItsSize) {
  const auto clip = sdktest::LoadClip("sub.h264");
  const auto reference = sdktest::ReferenceDecode(clip);
  ASSERT_GE(reference.size(), 30u);
  const int w = clip.width, h = clip.height;
  for (const Code& c : kCodes) {
    SCOPED_TRACE(c.code);
    Handle d;
    ASSERT_EQ(FFD_SetVideoDecoderParam(d.id, w, h, 28, c.code), 0);
    const size_t bytes = static_cast<size_t>(c.numerator) * w * h / 2;
    // One extra byte with a known value shows whether the decoder writes past the picture.
    std::vector<uint8_t> picture(bytes + 1, 0xA5);
    for (size_t k = 0; k < 30; ++k) {
      ASSERT_EQ(
          FFD_DecodeVideo3(d.id, clip.units[k].data(), static_cast<int>(clip.units[k].size()), picture.data(), w, h),
          0);
      EXPECT_LE(MaxDiff(picture.data(), Expected(reference[k], c)), 1) << "frame " << k;
      EXPECT_EQ(picture[bytes], 0xA5) << "wrote past " << bytes << " bytes";
    }
  }
}

TEST(FFDecoderTest, RefusesWhatItCannotDoAndResumesAfterGarbageAtAKeyFrame) {
  Handle d;
  uint8_t buf[64] = {};
  // An Annex B start code followed by the header byte of an IDR slice (0x65 & 0x1F = 5), with no
  // slice data.
  const uint8_t bytes[] = {0, 0, 0, 1, 0x65};
  // Not set up yet, unknown codec (the new number of H.264 among them) or code, odd planar sizes.
  EXPECT_EQ(FFD_DecodeVideo3(d.id, bytes, 5, buf, 2, 2), -1);
  EXPECT_EQ(FFD_SetVideoDecoderParam(d.id, 320, 180, 27, 30), -1);
  EXPECT_EQ(FFD_SetVideoDecoderParam(d.id, 320, 180, 28, 2), -1);
  EXPECT_EQ(FFD_SetVideoDecoderParam(d.id, 321, 180, 28, 0), -1);
  EXPECT_EQ(FFD_SetVideoDecoderParam(d.id + 5000, 320, 180, 28, 30), -1);
  EXPECT_EQ(FFD_Init(nullptr), -1);

  const auto clip = sdktest::LoadClip("sub.h264");
  const auto reference = sdktest::ReferenceDecode(clip);
  const int w = clip.width, h = clip.height;
  ASSERT_EQ(FFD_SetVideoDecoderParam(d.id, w, h, 28, 30), 0);
  std::vector<uint8_t> picture(static_cast<size_t>(4) * w * h + 1);
  // A picture larger than the size set is refused: the caller's buffer was sized for it.
  EXPECT_EQ(
      FFD_DecodeVideo3(d.id, clip.units[0].data(), static_cast<int>(clip.units[0].size()), picture.data(), w + 2, h),
      -1);
  std::vector<uint8_t> garbage(5000);
  uint32_t x = 12345;
  // A generator with a fixed seed, so every run feeds the same garbage; the top byte of each
  // 32-bit state is used.
  for (auto& b : garbage) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 24);
  garbage[0] = garbage[1] = garbage[2] = 0;
  garbage[3] = 1;
  garbage[4] = 0x41;  // a slice of a picture without its parameter sets
  // Both 1 (no picture) and -1 (error) are accepted here; only a claimed picture would be wrong.
  EXPECT_NE(FFD_DecodeVideo3(d.id, garbage.data(), static_cast<int>(garbage.size()), picture.data(), w, h), 0);
  // The search starts at 1, past the unit used for the refused call above.
  size_t key = 1;
  while (key < clip.units.size() && !clip.keys[key]) ++key;
  ASSERT_LT(key, clip.units.size());
  ASSERT_EQ(
      FFD_DecodeVideo3(d.id, clip.units[key].data(), static_cast<int>(clip.units[key].size()), picture.data(), w, h),
      0);
  EXPECT_LE(MaxDiff(picture.data(), Expected(reference[key], kCodes[4])), 1);
  // Deinit zeroes the copy, so d.id still holds the freed number and the next calls can show that
  // it is unknown.
  int gone = d.id;
  EXPECT_EQ(FFD_Deinit(&gone), 0);
  EXPECT_EQ(gone, 0);
  EXPECT_EQ(FFD_Deinit(&d.id), -1);
  EXPECT_EQ(FFD_DecodeVideo3(d.id, clip.units[key].data(), 5, picture.data(), w, h), -1);
  // Keeps the destructor from freeing the id a second time.
  d.id = 0;
}

// H.264 codes whole 16-line macroblock rows, so 1080 lines need 68 rows, or 1088 lines, and the
// stream's cropping takes off the last 8.
TEST(FFDecoderTest, A1080pStreamCodedAs1088DecodesAt1080) {
  const auto dir = sdktest::TempDir();
  const auto clip = sdktest::MakeClip(dir / "hd.h264", 1920, 1080, 0.2);
  ASSERT_FALSE(clip.units.empty());
  const auto reference = sdktest::ReferenceDecode(clip);
  ASSERT_EQ(reference[0].height, 1080);
  Handle d;
  ASSERT_EQ(FFD_SetVideoDecoderParam(d.id, 1920, 1080, 28, 0), 0);
  std::vector<uint8_t> picture(1920 * 1080 * 3 / 2 + 1, 0xA5);
  ASSERT_EQ(
      FFD_DecodeVideo3(d.id, clip.units[0].data(), static_cast<int>(clip.units[0].size()), picture.data(), 1920, 1080),
      0);
  EXPECT_LE(MaxDiff(picture.data(), Expected(reference[0], kCodes[0])), 1);
  EXPECT_EQ(picture.back(), 0xA5);
}

TEST(FFDecoderTest, G711DecodesAsTheStandardTablesAndAacGivesSixteenBitPcm) {
  std::vector<uint8_t> codes(256);
  // Every possible code once; each becomes one 16-bit sample, hence the 512 bytes expected below.
  for (int i = 0; i < 256; ++i) codes[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> pcm(kFfdPcmBufferBytes);
  for (const bool a_law : {true, false}) {
    SCOPED_TRACE(a_law);
    Handle d;
    ASSERT_EQ(FFD_SetAudioDecoderParam(d.id, 1, 8000, a_law ? 65543 : 65542), 0);
    int bytes = 0;
    ASSERT_EQ(FFD_DecodeAudio(d.id, codes.data(), 256, pcm.data(), &bytes), 0);
    ASSERT_EQ(bytes, 512);
    std::vector<uint8_t> expected(512);
    g711::DecodeBlock(a_law, codes.data(), 256, expected.data());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), pcm.begin()));
  }
  Handle bad;
  EXPECT_EQ(FFD_SetAudioDecoderParam(bad.id, 0, 8000, 65543), -1);
  EXPECT_EQ(FFD_SetAudioDecoderParam(bad.id, 1, 8000, 86017), -1);

  const auto dir = sdktest::TempDir();
  const auto file = dir / "tone.aac";
  sdktest::Run(
      "ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=16000:duration=1 "
      "-ac 2 -c:a aac -f adts '" +
      file.string() + "'");
  std::ifstream in(file, std::ios::binary);
  const std::vector<uint8_t> adts((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(adts.size(), 100u);
  Handle aac;
  ASSERT_EQ(FFD_SetAudioDecoderParam(aac.id, 2, 16000, 86018), 0);
  size_t at = 0;
  int total = 0;
  int loud = 0;
  // Walks the ADTS frames, whose headers take at least 7 bytes. The 13-bit frame length spans
  // bytes 3 to 5: low bits 0, then 0x2E and 0x60, give 368 + 3 = 371, header included.
  while (at + 7 <= adts.size()) {
    const size_t length = ((adts[at + 3] & 3u) << 11) | (adts[at + 4] << 3) | (adts[at + 5] >> 5);
    ASSERT_GE(length, 7u);
    ASSERT_LE(at + length, adts.size());
    int bytes = 0;
    const int r = FFD_DecodeAudio(aac.id, adts.data() + at, static_cast<int>(length), pcm.data(), &bytes);
    ASSERT_GE(r, 0);
    if (r == 0) {
      // An AAC frame holds 1024 samples per channel, here two channels of two bytes each.
      EXPECT_EQ(bytes, 1024 * 2 * 2);
      for (int i = 0; i < bytes / 2; ++i)
        loud = std::max(loud, std::abs(int{reinterpret_cast<int16_t*>(pcm.data())[i]}));
    }
    total += bytes;
    at += length;
  }
  // 16000 / 1024 is about 15.6, so at least 15 full frames must come out.
  EXPECT_GE(total, 15 * 4096);  // about a second of 16 kHz stereo
  EXPECT_GT(loud, 2000);        // the tone (an eighth of full scale), not silence
}

}  // namespace
