// The streaming wave output over SDL's disk driver, which writes what plays to a file: the bytes
// come out in the order written, whatever the sizes of the writes and though the caller reuses its
// buffer at once; what is still queued at the end is dropped; formats and writes it refuses.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "compat/waveout.h"
#include "tests/support/DiskAudio.h"
#include "tests/support/Wait.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using corvel::test::ReadBytes;
using corvel::test::UseDiskAudio;

// Stereo samples that never repeat within the test and are never silent (0, 0): a count in the
// left channel, its negation in the right.
std::vector<uint8_t> Samples(size_t frames) {
  std::vector<uint8_t> out(frames * 4);
  for (size_t k = 0; k < frames; ++k) {
    const auto left = static_cast<uint16_t>(k * 7 + 1), right = static_cast<uint16_t>(~left);
    out[4 * k] = static_cast<uint8_t>(left);
    out[4 * k + 1] = static_cast<uint8_t>(left >> 8);
    out[4 * k + 2] = static_cast<uint8_t>(right);
    out[4 * k + 3] = static_cast<uint8_t>(right >> 8);
  }
  return out;
}

TEST(WaveOutput, PlaysTheBytesInTheOrderWrittenFromAReusedBuffer) {
  const fs::path played = UseDiskAudio();
  auto out = compat::WaveOutput::Open(16000, 2);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->BytesPerSecond(), 64000u);
  const std::vector<uint8_t> sound = Samples(16000 / 2);  // half a second
  // Writes of uneven sizes (whole sample frames) through one buffer, spoilt right after each.
  std::vector<uint8_t> buffer;
  size_t at = 0;
  for (size_t n = 0; at < sound.size(); ++n) {
    const size_t bytes = std::min<size_t>(4 * (1 + n * 37 % 500), sound.size() - at);
    buffer.assign(sound.begin() + static_cast<long>(at), sound.begin() + static_cast<long>(at + bytes));
    ASSERT_TRUE(out->Write(buffer.data(), buffer.size()));
    std::fill(buffer.begin(), buffer.end(), uint8_t{0x5A});
    at += bytes;
  }
  // Played out: nothing queued, and the file holds the sound whole and in order, apart from the
  // silence the device plays while its queue is empty (before the first write, and wherever this
  // thread was too slow on a loaded machine). The sound has no silent sample frame of its own.
  ASSERT_TRUE(corvel::test::WaitFor([&] { return out->QueuedBytes() == 0; }, 20s));
  EXPECT_TRUE(corvel::test::WaitFor(
      [&] {
        const auto file = ReadBytes(played);
        std::vector<uint8_t> heard;
        for (size_t k = 0; k + 4 <= file.size(); k += 4)
          if (file[k] != 0 || file[k + 1] != 0 || file[k + 2] != 0 || file[k + 3] != 0)
            heard.insert(heard.end(), file.begin() + static_cast<long>(k), file.begin() + static_cast<long>(k + 4));
        return heard == sound;
      },
      10s));
}

TEST(WaveOutput, ClosingDropsWhatIsStillQueued) {
  const fs::path played = UseDiskAudio();
  auto out = compat::WaveOutput::Open(8000, 1);
  ASSERT_TRUE(out);
  const std::vector<uint8_t> sound = Samples(8000 * 10 / 2);  // ten seconds of mono samples
  ASSERT_TRUE(out->Write(sound.data(), sound.size()));
  std::this_thread::sleep_for(200ms);
  out.reset();
  // The device plays in real time: far less than the ten seconds reached the file.
  const size_t written = ReadBytes(played).size();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(ReadBytes(played).size(), written);  // nothing plays after the close
  EXPECT_LT(written, sound.size() / 2);
}

TEST(WaveOutput, RefusesFormatsAndWritesItCannotPlay) {
  UseDiskAudio();
  EXPECT_FALSE(compat::WaveOutput::Open(0, 1));
  EXPECT_FALSE(compat::WaveOutput::Open(-8000, 1));
  EXPECT_FALSE(compat::WaveOutput::Open(8000, 0));
  EXPECT_FALSE(compat::WaveOutput::Open(8000, 9));
  auto out = compat::WaveOutput::Open(8000, 8);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->BytesPerSecond(), 128000u);
  EXPECT_FALSE(out->Write(nullptr, 16));
  EXPECT_EQ(out->QueuedBytes(), 0u);
}

}  // namespace
