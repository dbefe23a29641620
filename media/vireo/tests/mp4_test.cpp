// The MP4 writer's files: the two worked layouts as golden bytes, 10,001 samples across chained
// lists, samples above the output buffer's limit, refusals, a real clip that ffprobe and ffmpeg
// read sample for sample, and a full file system.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "compat/bytes.h"
#include "media/vireo/Mp4Writer.h"
#include "media/vireo/tests/VireoTesting.h"
#include "sdk/common/tests/PlayerTesting.h"
#include "tests/support/TestHome.h"

namespace {

using namespace vireo;
namespace fs = std::filesystem;

std::vector<uint8_t> ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> Hex(const std::string& text) {
  std::vector<uint8_t> out;
  std::string digits;
  for (char c : text)
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

// Writes samples (size, key) of the byte value (i & 0xFF) each at the rate into path; the close's
// result.
int64_t WriteFile(const fs::path& path, const std::vector<std::pair<uint32_t, bool>>& samples, uint32_t rate) {
  TMp4Writer* w = nullptr;
  EXPECT_EQ(Mp4WriterCreate(&w), 0);
  EXPECT_EQ(Mp4WriterSetVideo(w, 320, 240, rate), 0);
  EXPECT_EQ(Mp4WriterOpen(w, path.c_str()), 0);
  std::vector<uint8_t> data;
  for (size_t i = 0; i < samples.size(); ++i) {
    data.assign(samples[i].first, static_cast<uint8_t>(i));
    EXPECT_EQ(Mp4WriterAddSample(w, 1, data.data(), samples[i].first, samples[i].second ? 1 : 0, rate), 0);
  }
  const int64_t size = Mp4WriterClose(w);
  Mp4WriterFree(&w);
  EXPECT_EQ(w, nullptr);
  return size;
}

// The movie box of a 320 × 240 file up to its sample table, with the given duration.
std::string MoovHead(uint32_t moovSize, uint32_t duration, uint32_t trakSize, uint32_t mdiaSize, uint32_t minfSize,
                     uint32_t stblSize) {
  char d[9];
  std::snprintf(d, sizeof d, "%08x", duration);
  auto size = [](uint32_t v) {
    char s[9];
    std::snprintf(s, sizeof s, "%08x", v);
    return std::string(s);
  };
  return size(moovSize) + "6d6f6f76" +
         // mvhd: times (zeroed by the test), timescale 1000, duration, rate, volume, reserved,
         // matrix ending 0x01000000, pre_defined (times zeroed), next_track_ID 3
         "0000006c 6d766864 00000000 00000000 00000000 000003e8" + d +
         "00010000 0100 00000000000000000000"
         "00010000 00000000 00000000 00000000 00010000 00000000 00000000 00000000 01000000"
         "00000000 00000000 00000000 00000000 00000000 00000000 00000003" +
         size(trakSize) + "7472616b" +
         // tkhd: flags 1, track 1, duration, zero matrix, 320 × 240 in 16.16
         "0000005c 746b6864 00000001 00000000 00000000 00000001 00000000" + d + "0000000000000000 0000 0000 0000 0000" +
         std::string(72, '0') + "01400000 00f00000" + size(mdiaSize) +
         "6d646961"
         // mdhd: timescale 1000, duration, language zho
         "00000020 6d646864 00000000 00000000 00000000 000003e8" +
         d +
         "690f 0000"
         // hdlr: "vide", 24 zero bytes, "VideoHandler"
         "00000038 68646c72 00000000 00000000 76696465" +
         std::string(48, '0') + "566964656f48616e646c6572" + size(minfSize) +
         "6d696e66"
         "00000014 766d6864 00000001 0000 000000000000"
         "00000024 64696e66 0000001c 64726566 00000000 00000001 0000000c 75726c20 00000001" +
         size(stblSize) +
         "7374626c"
         // stsd with one avc1 of 86 bytes and an empty avcC
         "0000006e 73747364 00000000 00000001 0000005e 61766331 000000000000 0000 0000 0000 000000000000000000000000"
         "0140 00f0 0003a980 0003a980 00000000 0001" +
         std::string(64, '0') + "0018 ffff 00000008 61766343";
}

// The file with the creation times of mvhd zeroed (they hold the clock).
std::vector<uint8_t> WithoutTimes(std::vector<uint8_t> file, size_t moovAt) {
  for (size_t at : {moovAt + 20, moovAt + 24, moovAt + 88, moovAt + 108})
    if (at + 4 <= file.size()) compat::StoreBE32(&file[at], 0);
  return file;
}

TEST(Mp4Writer, WorkedCasesAsGoldenBytes) {
  const auto dir = corvel::test::HomeDir();
  {
    // One key frame of 1000 bytes at 25 frames per second.
    const auto path = dir / "one.mp4";
    ASSERT_EQ(WriteFile(path, {{1000, true}}, 25), 28 + 1000 + 590);
    const auto file = ReadAll(path);
    ASSERT_EQ(file.size(), 1618u);
    EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 28),
              Hex("00000014 66747970 69736f6d 00000001 69736f6d 000003f0 6d646174"));
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 28, file.begin() + 1028), std::vector<uint8_t>(1000, 0));
    const auto golden = Hex(MoovHead(590, 40, 474, 374, 278, 214) +
                            "00000018 73747473 00000000 00000001 00000001 00000028"  // delta 40
                            "0000001c 73747363 00000000 00000001 00000001 00000001 00000001"
                            "00000018 7374737a 00000000 00000000 00000001 000003e8"
                            "00000014 7374636f 00000000 00000001 0000001c");
    const auto got = WithoutTimes(file, 1028);
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + 1028, got.end()), golden);
  }
  {
    // Key, two others, key, one other, all of 100 bytes at 30 frames per second: chunk 1 holds
    // four samples at 28, chunk 2 one at 428; duration trunc(5 / 30 × 1000) = 166, delta 33.
    const auto path = dir / "two.mp4";
    ASSERT_EQ(WriteFile(path, {{100, true}, {100, false}, {100, false}, {100, true}, {100, false}}, 30),
              28 + 500 + 622);
    const auto file = ReadAll(path);
    ASSERT_EQ(file.size(), 1150u);
    EXPECT_EQ(compat::LoadBE32(&file[20]), 508u);
    const auto golden = Hex(MoovHead(622, 166, 506, 406, 310, 246) +
                            "00000018 73747473 00000000 00000001 00000005 00000021"
                            "00000028 73747363 00000000 00000002 00000001 00000004 00000001 00000002 00000001 00000001"
                            "00000028 7374737a 00000000 00000000 00000005 00000064 00000064 00000064 00000064 00000064"
                            "00000018 7374636f 00000000 00000002 0000001c 000001ac");
    const auto got = WithoutTimes(file, 528);
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + 528, got.end()), golden);
  }
}

// The sample table of a file: sizes (stsz) and chunk offsets (stco), found by their box names.
struct Table {
  std::vector<uint32_t> sizes;
  std::vector<uint32_t> chunkOffsets;
  std::vector<uint32_t> chunkSamples;
};
Table ReadTable(const std::vector<uint8_t>& f) {
  Table t;
  auto find = [&](const char* type) {
    for (size_t i = 4; i + 4 <= f.size(); ++i)
      if (std::equal(type, type + 4, f.begin() + static_cast<long>(i))) return i - 4;
    return size_t{0};
  };
  const size_t stsz = find("stsz");
  for (uint32_t i = 0; i < compat::LoadBE32(&f[stsz + 16]); ++i)
    t.sizes.push_back(compat::LoadBE32(&f[stsz + 20 + 4 * i]));
  const size_t stco = find("stco");
  for (uint32_t i = 0; i < compat::LoadBE32(&f[stco + 12]); ++i)
    t.chunkOffsets.push_back(compat::LoadBE32(&f[stco + 16 + 4 * i]));
  const size_t stsc = find("stsc");
  for (uint32_t i = 0; i < compat::LoadBE32(&f[stsc + 12]); ++i)
    t.chunkSamples.push_back(compat::LoadBE32(&f[stsc + 16 + 12 * i + 4]));
  return t;
}

TEST(Mp4Writer, ManySamplesAndSamplesAboveTheBufferLimit) {
  const auto dir = corvel::test::HomeDir();
  // 10,001 samples of varied sizes, a key frame every 25, and two samples of 1.5 MB and 3 MB (which
  // bypass the output buffer) among them: every size listed in order, every chunk's offset
  // pointing at its first sample's bytes.
  std::vector<std::pair<uint32_t, bool>> samples;
  for (uint32_t i = 0; i < 10001; ++i) samples.push_back({1 + (i * 7919) % 1500, i % 25 == 0});
  samples[5000].first = 3 * 1024 * 1024;
  samples[5001].first = 1536 * 1024;
  // Around the direct-write size and the file's pages: each goes partly through the buffer (its
  // start completes the buffer's last page, its tail stays for the next write).
  const uint32_t edges[] = {64 * 1024 - 1, 64 * 1024, 64 * 1024 + 1, 20 * 4096 + 7, 4096 * 16, 2 * 1024 * 1024 + 3};
  for (size_t i = 0; i < std::size(edges); ++i) samples[7000 + 3 * i].first = edges[i];
  const auto path = dir / "many.mp4";
  const int64_t size = WriteFile(path, samples, 25);
  const auto file = ReadAll(path);
  ASSERT_EQ(size, static_cast<int64_t>(file.size()));
  const Table t = ReadTable(file);
  ASSERT_EQ(t.sizes.size(), samples.size());
  uint64_t offset = 28;
  size_t sample = 0;
  ASSERT_EQ(t.chunkOffsets.size(), t.chunkSamples.size());
  // Chunk 1 ends at the second key frame, the last at sample 10,000, which ends the file: no empty
  // chunk follows it.
  EXPECT_EQ(t.chunkOffsets.size(), 400u);
  for (size_t c = 0; c < t.chunkOffsets.size(); ++c) {
    EXPECT_EQ(t.chunkOffsets[c], offset) << "chunk " << c;
    for (uint32_t k = 0; k < t.chunkSamples[c]; ++k, ++sample) {
      ASSERT_EQ(t.sizes[sample], samples[sample].first);
      const auto first = file.begin() + static_cast<long>(offset);
      EXPECT_TRUE(
          std::all_of(first, first + t.sizes[sample], [&](uint8_t b) { return b == static_cast<uint8_t>(sample); }))
          << "sample " << sample;
      offset += t.sizes[sample];
    }
  }
  EXPECT_EQ(sample, samples.size());
  EXPECT_EQ(compat::LoadBE32(&file[20]), offset - 20);
}

TEST(Mp4Writer, RefusalsAndFilesThatCannotBeMade) {
  TMp4Writer* w = nullptr;
  EXPECT_EQ(Mp4WriterCreate(nullptr), -1);
  ASSERT_EQ(Mp4WriterCreate(&w), 0);
  EXPECT_EQ(Mp4WriterSetVideo(nullptr, 1, 1, 1), -1);
  EXPECT_EQ(Mp4WriterSetVideo(w, 0, 240, 25), -1);
  EXPECT_EQ(Mp4WriterSetVideo(w, 320, 240, 0), -1);
  EXPECT_EQ(Mp4WriterOpen(nullptr, "x"), -1);
  const uint8_t byte = 0;
  EXPECT_EQ(Mp4WriterAddSample(w, 1, &byte, 1, 1, 25), -2);
  // A folder that does not exist: -3, then every sample -2 and nothing written at close.
  const auto dir = corvel::test::HomeDir();
  EXPECT_EQ(Mp4WriterOpen(w, (dir / "missing" / "a.mp4").c_str()), -3);
  EXPECT_EQ(Mp4WriterAddSample(w, 1, &byte, 1, 1, 25), -2);
  EXPECT_EQ(Mp4WriterClose(w), 0);
  EXPECT_FALSE(fs::exists(dir / "missing"));
  const auto path = dir / "twice.mp4";
  ASSERT_EQ(Mp4WriterOpen(w, path.c_str()), 0);
  EXPECT_EQ(Mp4WriterOpen(w, path.c_str()), -2);
  EXPECT_EQ(Mp4WriterAddSample(w, 2, &byte, 1, 1, 25), -1);
  EXPECT_EQ(Mp4WriterAddSample(w, 1, &byte, 0, 1, 25), -1);
  // Until closed, the file is not at its name.
  ASSERT_EQ(Mp4WriterAddSample(w, 1, &byte, 1, 1, 25), 0);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::exists(path.string() + ".part"));
  EXPECT_GT(Mp4WriterClose(w), 0);
  EXPECT_TRUE(fs::exists(path));
  EXPECT_FALSE(fs::exists(path.string() + ".part"));
  Mp4WriterFree(&w);
  Mp4WriterFree(&w);  // nil: nothing
}

TEST(Mp4Writer, RealClipReadsBackSampleForSample) {
  const auto dir = corvel::test::HomeDir();
  const sdktest::Clip clip = sdktest::LoadClip("sub.h264");
  ASSERT_FALSE(clip.units.empty());
  TMp4Writer* w = nullptr;
  ASSERT_EQ(Mp4WriterCreate(&w), 0);
  ASSERT_EQ(Mp4WriterSetVideo(w, 320, 180, 25), 0);
  const auto path = dir / "clip.mp4";
  ASSERT_EQ(Mp4WriterOpen(w, path.c_str()), 0);
  for (size_t i = 0; i < clip.units.size(); ++i)
    ASSERT_EQ(Mp4WriterAddSample(w, 1, clip.units[i].data(), static_cast<uint32_t>(clip.units[i].size()),
                                 clip.keys[i] ? 1 : 0, 25),
              0);
  ASSERT_GT(Mp4WriterClose(w), 0);
  Mp4WriterFree(&w);
  EXPECT_EQ(vireotest::ProbeStream(path),
            vireotest::Probed({"h264", 320, 180, static_cast<int>(clip.units.size()), 40}));
  EXPECT_EQ(vireotest::PacketMd5s(path), vireotest::Md5s(clip.units));
  EXPECT_EQ(vireotest::DecodedFrames(path), static_cast<int>(clip.units.size()));
}

// A file system of 1 MB of its own, filled by a recording of a real clip (over and over): the file
// keeps the frames it holds, cut back to make room for its index, and FFmpeg plays every frame
// kept, each the clip's. A file whose first key frame does not fit leaves nothing behind.
TEST(Mp4Writer, ARecordingThatFillsTheDiskKeepsWhatItHolds) {
  const auto dir = corvel::test::HomeDir() / "small";
  vireotest::SmallTmpfs disk(dir, "1m");
  if (!disk.ok()) GTEST_SKIP() << "no tmpfs (needs root)";
  const sdktest::Clip clip = sdktest::LoadClip("sub.h264");
  ASSERT_FALSE(clip.units.empty());
  TMp4Writer* w = nullptr;
  ASSERT_EQ(Mp4WriterCreate(&w), 0);
  ASSERT_EQ(Mp4WriterSetVideo(w, 320, 180, 25), 0);
  const auto path = dir / "full.mp4";
  ASSERT_EQ(Mp4WriterOpen(w, path.c_str()), 0);
  std::vector<std::vector<uint8_t>> written;
  int result = 0;
  for (size_t k = 0; result == 0 && k < 100000; ++k) {
    const size_t i = k % clip.units.size();
    result = Mp4WriterAddSample(w, 1, clip.units[i].data(), static_cast<uint32_t>(clip.units[i].size()),
                                clip.keys[i] ? 1 : 0, 25);
    if (result == 0) written.push_back(clip.units[i]);
  }
  ASSERT_EQ(result, -1);                                                    // the disk refused
  EXPECT_EQ(Mp4WriterAddSample(w, 1, clip.units[0].data(), 1, 0, 25), -1);  // the file has failed
  const int64_t size = Mp4WriterClose(w);
  ASSERT_GT(size, 0);
  ASSERT_TRUE(fs::exists(path));
  EXPECT_EQ(size, static_cast<int64_t>(fs::file_size(path)));
  EXPECT_FALSE(fs::exists(path.string() + ".part"));
  const vireotest::Probed probed = vireotest::ProbeStream(path);
  EXPECT_EQ(probed.codec, "h264");
  EXPECT_EQ(probed.width, 320);
  // The samples that reached the disk are kept, less the room for the index: nearly 1 MB of them
  // (those still in the writer's output buffer when the disk refused it are lost).
  ASSERT_GT(probed.frames, 0);
  ASSERT_LE(probed.frames, static_cast<int>(written.size()));
  written.resize(static_cast<size_t>(probed.frames));
  size_t kept = 0;
  for (const auto& u : written) kept += u.size();
  EXPECT_GT(kept, 900u * 1024u);
  EXPECT_EQ(vireotest::PacketMd5s(path), vireotest::Md5s(written));
  EXPECT_EQ(vireotest::DecodedFrames(path), probed.frames);
  fs::remove(path);

  // A first key frame larger than the disk: nothing can be kept, and nothing stays.
  ASSERT_EQ(Mp4WriterOpen(w, path.c_str()), 0);
  std::vector<uint8_t> huge(2 * 1024 * 1024, 1);
  EXPECT_EQ(Mp4WriterAddSample(w, 1, huge.data(), static_cast<uint32_t>(huge.size()), 1, 25), -1);
  EXPECT_EQ(Mp4WriterClose(w), -1);
  EXPECT_TRUE(fs::is_empty(dir));
  // A file that fits, through the same writer, completes.
  ASSERT_EQ(Mp4WriterOpen(w, path.c_str()), 0);
  ASSERT_EQ(Mp4WriterAddSample(w, 1, huge.data(), 100 * 1024, 1, 25), 0);
  const int64_t small = Mp4WriterClose(w);
  EXPECT_EQ(small, static_cast<int64_t>(fs::file_size(path)));
  Mp4WriterFree(&w);
}

}  // namespace
