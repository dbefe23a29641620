// Sound without a camera: G.711 A-law and µ-law frames handed to a shown channel's record at the dispatch come out
// of SDL's disk driver exactly as ffmpeg decodes them; the selection rules; the PCM player's
// refusals; the mixer scale.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "FFDecoder.h"
#include "TestHome.h"
#include "Wait.h"
#include "media/vireo/ChannelManager.h"
#include "media/vireo/tests/VireoTesting.h"

namespace {

using namespace vireo;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::vector<uint8_t> ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(VireoSound, G711OfTheSelectedShownChannelPlaysAsFfmpegDecodesIt) {
  const auto dir = corvel::test::HomeDir();
  const auto played = dir / "played.raw";
  setenv("SDL_AUDIODRIVER", "disk", 1);  // before the process's first audio use
  setenv("SDL_DISKAUDIOFILE", played.c_str(), 1);
  struct Case {
    const char* format;  // ffmpeg's name of the raw format
    int codec;
    int hertz;
  };
  const Case cases[] = {{"alaw", kFfdCodecAlaw, 440}, {"mulaw", kFfdCodecMulaw, 660}};
  std::vector<std::vector<uint8_t>> frames, expected;
  for (const Case& c : cases) {
    const auto coded = dir / (std::string("tone.") + c.format);
    const auto reference = dir / (std::string("tone.") + c.format + ".pcm");
    sdktest::Run("ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=" + std::to_string(c.hertz) +
                 ":sample_rate=8000:duration=2 -c:a pcm_" + c.format + " -f " + c.format + " " +
                 vireotest::Quoted(coded));
    sdktest::Run("ffmpeg -hide_banner -loglevel error -y -f " + std::string(c.format) + " -ar 8000 -ac 1 -i " +
                 vireotest::Quoted(coded) + " -f s16le " + vireotest::Quoted(reference));
    frames.push_back(ReadAll(coded));
    expected.push_back(ReadAll(reference));
    ASSERT_EQ(frames.back().size(), 16000u);
    ASSERT_EQ(expected.back().size(), 32000u);
  }

  CChannelManager player(26);
  player.BindChannel(*player.channel(0), 99);
  ASSERT_EQ(player.PlayStream(0, nullptr, 1), 0);
  EXPECT_EQ(player.PlaySound(0), -1);  // a new audio state has channel 0 selected
  // The record's queue starts at the first key frame.
  const sdktest::Clip clip = sdktest::LoadClip("sub.h264");
  TFrameInfo key{};
  key.codec = kCodecH264;
  key.frameKind = 1;
  key.width = 320;
  key.height = 180;
  key.dataLength = static_cast<uint32_t>(clip.units[0].size());
  player.DispatchFrame(0, 1, clip.units[0].data(), &key);
  // Two seconds of each law as 20 ms frames, one after the other: each its own decoder.
  for (size_t k = 0; k < frames.size(); ++k) {
    for (size_t at = 0; at < frames[k].size(); at += 160) {
      TFrameInfo info{};
      info.codec = static_cast<uint32_t>(cases[k].codec);
      info.audioRate = 8000;
      info.audioChannels = 1;
      info.dataLength = 160;
      info.timestamp = static_cast<uint32_t>(k * frames[k].size() + at);
      player.DispatchFrame(0, 2, frames[k].data() + at, &info);
    }
  }
  // What played: silence until the device had the first block, then every sample as decoded.
  for (size_t k = 0; k < expected.size(); ++k) {
    SCOPED_TRACE(cases[k].format);
    EXPECT_TRUE(corvel::test::WaitFor(
        [&] {
          const auto out = ReadAll(played);
          return std::search(out.begin(), out.end(), expected[k].begin(), expected[k].end()) != out.end();
        },
        20s));
  }
  // Another selection stops the device; the old channel's audio is no longer decoded.
  EXPECT_EQ(player.PlaySound(1), 0);
  EXPECT_FALSE(player.AudioSelected(0));
  EXPECT_EQ(player.StopSound(), 0);
  EXPECT_EQ(player.PlaySound(1001), 0);
  EXPECT_EQ(player.PlaySound(1001), -1);
}

TEST(VireoSound, StopWithoutSelectionAndTheFirstSelection) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  CChannelManager player(26);
  EXPECT_EQ(player.StopSound(), 0);  // no audio state yet
  EXPECT_EQ(player.PlaySound(1), 0);
  EXPECT_EQ(player.PlaySound(1), -1);
  EXPECT_EQ(player.StopSound(), 0);
  EXPECT_EQ(player.PlaySound(1), 0);  // deselected: selecting again is a change
}

TEST(VireoSound, PcmPlayerRefusesStaleSessionsAndASecondStart) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  CPcmPlayer pcm;
  const std::vector<uint8_t> block(320, 1);
  EXPECT_EQ(pcm.Enqueue(pcm.session(), block.data(), 320), -1);  // no device
  ASSERT_EQ(pcm.Start(8000, 1), 0);
  EXPECT_EQ(pcm.Start(8000, 1), -1);
  const uint64_t session = pcm.session();
  // More blocks than slots: the producer waits while the device plays (20 ms a block).
  for (int i = 0; i < kPcmSlots + 20; ++i) ASSERT_EQ(pcm.Enqueue(session, block.data(), 320), 0) << i;
  EXPECT_EQ(pcm.Enqueue(session, block.data(), 0), -1);
  pcm.Stop();
  EXPECT_EQ(pcm.Enqueue(session, block.data(), 320), -1);
  ASSERT_EQ(pcm.Start(16000, 2), 0);
  EXPECT_EQ(pcm.Enqueue(session, block.data(), 320), -1);  // a block decoded for the old device
  EXPECT_EQ(pcm.Enqueue(pcm.session(), block.data(), 320), 0);
}

TEST(VireoSound, MixerScale) {
  const std::pair<int, uint32_t> cases[] = {{100, 65024}, {50, 32512}, {0, 0}, {1, 650}, {150, 65024}, {-5, 0}};
  for (const auto& [volume, value] : cases) EXPECT_EQ(MixerValueOf(volume), value) << volume;
  EXPECT_EQ(VolumeOfMixerValue(65024), 99);
  EXPECT_EQ(VolumeOfMixerValue(32512), 49);
  EXPECT_EQ(VolumeOfMixerValue(65535), 100);
}

}  // namespace
