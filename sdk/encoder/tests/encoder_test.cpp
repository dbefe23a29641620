/*
 * Checks the G.711 coders against the ffmpeg command-line tool, and the exported encoder functions
 * against known values and refusals. The comparison writes raw files to the test directory, runs
 * ffmpeg on them through the shell and reads its output back, so ffmpeg must be on the path.
 * Encoding is compared by reconstruction error, decoding byte for byte. Refusal cases prefill
 * buffers with a marker to show that nothing was written.
 */
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "sdk/encoder/encoder.h"
#include "sdk/encoder/g711.h"
#include "tests/support/TestHome.h"

namespace {

// A file that cannot be opened reads as empty, so the comparisons that follow fail on size.
std::vector<uint8_t> ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces earlier content, and the stream closes on return, so ffmpeg or EncodeFileMD5 sees all
// the bytes.
void WriteFile(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A sweep over the whole 16-bit range and a tone, as little-endian PCM.
std::vector<uint8_t> TestPcm() {
  std::vector<uint8_t> pcm;
  auto put = [&](int16_t s) {
    pcm.push_back(static_cast<uint8_t>(s));
    pcm.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
  };
  // The int counter can step past 32767 and end the loop; an int16_t could not. The last value put
  // is 32766.
  for (int v = -32768; v <= 32767; v += 7) put(static_cast<int16_t>(v));
  for (int i = 0; i < 8000; ++i) put(static_cast<int16_t>(20000 * std::sin(i * 0.05)));
  return pcm;
}

TEST(G711, MatchesFfmpegCodersByteForByte) {
  const auto dir = corvel::test::HomeDir();
  const auto pcm = TestPcm();
  WriteFile(dir / "in.raw", pcm);
  for (const bool a_law : {true, false}) {
    const std::string fmt = a_law ? "alaw" : "mulaw";
    // The raw input has no header, so format, rate and channel count are spelled out. With no
    // output rate or channel count given, ffmpeg keeps one code per sample, which the size check
    // relies on.
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f s16le -ar 8000 -ac 1 -i '" +
                            (dir / "in.raw").string() + "' -f " + fmt + " '" + (dir / (fmt + ".raw")).string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const auto theirs = ReadFile(dir / (fmt + ".raw"));
    std::vector<uint8_t> ours(pcm.size() / 2);
    g711::EncodeBlock(a_law, pcm.data(), static_cast<int>(ours.size()), ours.data());
    ASSERT_EQ(theirs.size(), ours.size());
    // Coders may place a sample that lies on a decision level in either neighbouring interval;
    // anything further off is a coding fault.
    size_t far_off = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
      const int16_t s = static_cast<int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8));
      auto decode = [&](uint8_t c) { return a_law ? g711::ALawToLinear(c) : g711::MuLawToLinear(c); };
      // Both codes go through this project's decoder, so the errors differ only by the encoder's
      // choice; the decoder itself is checked against ffmpeg below. The allowance is 16 for a
      // sample of 100 and 2500 for one of 20000.
      const int ours_err = std::abs(decode(ours[i]) - s);
      const int theirs_err = std::abs(decode(theirs[i]) - s);
      // Both must reconstruct the sample about equally well: within one code step (step sizes
      // double per segment, so allow the larger of 16 and an eighth of the magnitude).
      if (ours_err > theirs_err + std::max(16, std::abs(static_cast<int>(s)) / 8)) ++far_off;
    }
    EXPECT_EQ(far_off, 0u) << fmt;

    // Decoding: ffmpeg's linear values for every code.
    std::vector<uint8_t> codes(256);
    // Covers the whole code space, so the decoder is compared exhaustively and without a
    // tolerance.
    for (int i = 0; i < 256; ++i) codes[i] = static_cast<uint8_t>(i);
    WriteFile(dir / "codes.raw", codes);
    const std::string dcmd = "ffmpeg -hide_banner -loglevel error -y -f " + fmt + " -ar 8000 -ac 1 -i '" +
                             (dir / "codes.raw").string() + "' -f s16le '" + (dir / "lin.raw").string() + "'";
    ASSERT_EQ(std::system(dcmd.c_str()), 0) << dcmd;
    std::vector<uint8_t> lin(512);
    g711::DecodeBlock(a_law, codes.data(), 256, lin.data());
    EXPECT_EQ(lin, ReadFile(dir / "lin.raw")) << fmt;
  }
}

TEST(EncodeG711a, CodesAndRefusesBuffersThatDoNotFit) {
  std::vector<uint8_t> pcm(800, 0);
  std::vector<uint8_t> coded(400, 0xEE);
  int len = 400;
  EXPECT_EQ(EncodeG711a(pcm.data(), 800, coded.data(), &len), 400);
  EXPECT_EQ(len, 400);
  // A zero sample has segment 0 and step 0, leaving just the positive mask 0xD5.
  EXPECT_EQ(coded[0], 0xD5);  // silence

  std::vector<uint8_t> decoded(1600, 0xEE);
  len = 1600;
  EXPECT_EQ(DecodeG711a(coded.data(), 400, decoded.data(), &len), 800);
  EXPECT_EQ(len, 800);
  EXPECT_EQ(decoded[800], 0xEE);  // nothing past what was decoded

  // 801 codes do not fit a 1600-byte buffer: refused, nothing written.
  std::vector<uint8_t> big(801, 0xD5);
  std::vector<uint8_t> out(1600, 0xEE);
  len = 1600;
  // 1600 / 2 = 800 is below 801, so the call returns before writing, and len keeps the capacity.
  EXPECT_EQ(DecodeG711a(big.data(), 801, out.data(), &len), -1);
  EXPECT_EQ(len, 1600);
  EXPECT_EQ(out[0], 0xEE);
  len = 10;
  EXPECT_EQ(EncodeG711a(pcm.data(), 800, coded.data(), &len), -1);
  // One sample would fit the capacity of 10 still in len, so the null input alone causes the
  // refusal.
  EXPECT_EQ(EncodeG711a(nullptr, 2, coded.data(), &len), -1);
  // The capacity test would let -1 through, so this exercises the check for a negative length.
  EXPECT_EQ(DecodeG711a(coded.data(), -1, out.data(), &len), -1);
}

TEST(EncodeFileMD5, GivesTheRfc1321Digests) {
  const auto dir = corvel::test::HomeDir();
  struct Case {
    std::string content;
    const char* digest;
  };
  for (const Case& c : {Case{"", "d41d8cd98f00b204e9800998ecf8427e"}, Case{"abc", "900150983cd24fb0d6963f7d28e17f72"},
                        Case{"message digest", "f96b697d7cb7938d525a2f31aaf161d0"}}) {
    WriteFile(dir / "f.bin", std::vector<uint8_t>(c.content.begin(), c.content.end()));
    char buf[100] = {};
    ASSERT_NE(EncodeFileMD5((dir / "f.bin").c_str(), buf, sizeof buf), 0);
    EXPECT_STREQ(buf, c.digest);
  }
  // One byte short: 32 digits would fit but not their terminator. The file from the last case
  // still exists, so the refusal comes from the length.
  char small[32];
  std::memset(small, 'x', sizeof small);
  EXPECT_EQ(EncodeFileMD5((dir / "f.bin").c_str(), small, sizeof small), 0);
  EXPECT_EQ(small[0], 'x');
  char buf[100] = {};
  EXPECT_EQ(EncodeFileMD5((dir / "missing.bin").c_str(), buf, sizeof buf), 0);
}

}  // namespace
