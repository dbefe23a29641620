// Sound without a camera: G.711 A-law and µ-law, and AAC, frames handed to a shown channel's record
// at the dispatch come out of SDL's disk driver exactly as ffmpeg decodes them; the selection
// rules; the PCM player's refusals; the mixer scale.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "media/vireo/ChannelManager.h"
#include "media/vireo/tests/VireoTesting.h"
#include "sdk/FFDecoder/FFDecoder.h"
#include "tests/support/DiskAudio.h"
#include "tests/support/TestHome.h"
#include "tests/support/Wait.h"

namespace {

using namespace vireo;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

using corvel::test::ReadBytes;
using corvel::test::UseDiskAudio;

// Channel 0 bound, shown headless and selected for sound (a new audio state selects channel 0),
// its record's queue started by a key frame.
void ShowChannelZeroWithSound(CChannelManager& player) {
  player.BindChannel(*player.channel(0), 99);
  ASSERT_EQ(player.PlayStream(0, nullptr, 1), 0);
  EXPECT_EQ(player.PlaySound(0), -1);
  const sdktest::Clip clip = sdktest::LoadClip("sub.h264");
  TFrameInfo key{};
  key.codec = kCodecH264;
  key.frameKind = 1;
  key.width = 320;
  key.height = 180;
  key.dataLength = static_cast<uint32_t>(clip.units[0].size());
  player.DispatchFrame(0, 1, clip.units[0].data(), &key);
}

// The sample frames (frameBytes each) that are not silent: the device plays silence while its
// queue is empty, before the first block and wherever the decoding fell behind (a loaded machine).
std::vector<uint8_t> Sounding(const std::vector<uint8_t>& pcm, size_t frameBytes) {
  std::vector<uint8_t> out;
  for (size_t k = 0; k + frameBytes <= pcm.size(); k += frameBytes) {
    const auto frame = pcm.begin() + static_cast<long>(k);
    if (std::any_of(frame, frame + static_cast<long>(frameBytes), [](uint8_t b) { return b != 0; }))
      out.insert(out.end(), frame, frame + static_cast<long>(frameBytes));
  }
  return out;
}

// True once the file holds the samples in order (their silent frames, and the device's, aside),
// up to 20 s.
bool PlaysOut(const fs::path& played, const std::vector<uint8_t>& samples, size_t frameBytes) {
  const std::vector<uint8_t> wanted = Sounding(samples, frameBytes);
  return corvel::test::WaitFor(
      [&] {
        const auto heard = Sounding(ReadBytes(played), frameBytes);
        return std::search(heard.begin(), heard.end(), wanted.begin(), wanted.end()) != heard.end();
      },
      20s);
}

TEST(VireoSound, G711OfTheSelectedShownChannelPlaysAsFfmpegDecodesIt) {
  const auto dir = corvel::test::HomeDir();
  const auto played = UseDiskAudio();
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
    frames.push_back(ReadBytes(coded));
    expected.push_back(ReadBytes(reference));
    ASSERT_EQ(frames.back().size(), 16000u);
    ASSERT_EQ(expected.back().size(), 32000u);
  }

  CChannelManager player(26);
  ShowChannelZeroWithSound(player);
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
  // What played: every sample as decoded, in order.
  for (size_t k = 0; k < expected.size(); ++k) EXPECT_TRUE(PlaysOut(played, expected[k], 2)) << cases[k].format;
  // Another selection stops the device; the old channel's audio is no longer decoded.
  EXPECT_EQ(player.PlaySound(1), 0);
  EXPECT_FALSE(player.AudioSelected(0));
  EXPECT_EQ(player.StopSound(), 0);
  EXPECT_EQ(player.PlaySound(1001), 0);
  EXPECT_EQ(player.PlaySound(1001), -1);
}

// AAC (ADTS, 16 kHz stereo) the same way: one frame of 1024 samples a dispatch, through the decoder
// stand-in and the PCM player, heard as FFmpeg decodes the file.
TEST(VireoSound, AacOfTheSelectedShownChannelPlaysAsFfmpegDecodesIt) {
  const auto dir = corvel::test::HomeDir();
  const auto played = UseDiskAudio();
  const auto coded = dir / "tone.aac";
  const auto reference = dir / "tone.aac.pcm";
  sdktest::Run(
      "ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=550:sample_rate=16000:duration=2 "
      "-ac 2 -c:a aac -f adts " +
      vireotest::Quoted(coded));
  sdktest::Run("ffmpeg -hide_banner -loglevel error -y -i " + vireotest::Quoted(coded) + " -f s16le -ac 2 -ar 16000 " +
               vireotest::Quoted(reference));
  const std::vector<uint8_t> adts = ReadBytes(coded);
  const std::vector<uint8_t> expected = ReadBytes(reference);
  ASSERT_GT(expected.size(), 100000u);  // about two seconds of 16 kHz stereo

  CChannelManager player(26);
  ShowChannelZeroWithSound(player);
  int frames = 0;
  for (size_t at = 0; at + 7 <= adts.size();) {
    const size_t length = ((adts[at + 3] & 3u) << 11) | (adts[at + 4] << 3) | (adts[at + 5] >> 5);
    ASSERT_GE(length, 7u);
    ASSERT_LE(at + length, adts.size());
    TFrameInfo info{};
    info.codec = kFfdCodecAac;
    info.audioRate = 16000;
    info.audioChannels = 2;
    info.dataLength = static_cast<uint32_t>(length);
    info.timestamp = static_cast<uint32_t>(frames * 64);
    player.DispatchFrame(0, 2, adts.data() + at, &info);
    at += length;
    ++frames;
  }
  EXPECT_GT(frames, 30);
  EXPECT_TRUE(PlaysOut(played, expected, 4));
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
