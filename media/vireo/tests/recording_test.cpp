// A channel's recording thread fed through the channel queue without a camera: where files start
// (the second key frame of a stream that begins at timestamp 0), stop and re-arm, the frame limit
// with its stopped-full event on a shown channel, an unwritable folder and a full disk (whose file
// keeps the frames that fit).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "media/vireo/ChannelManager.h"
#include "media/vireo/tests/VireoTesting.h"
#include "tests/support/TestHome.h"
#include "tests/support/Wait.h"

namespace {

using namespace vireo;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr uint32_t kTicksAt25Fps = 3600;

class Recording : public testing::Test {
 protected:
  void SetUp() override {
    player_ = std::make_unique<CChannelManager>(26);
    ch_ = player_->channel(0);
    player_->BindChannel(*ch_, 99);  // as an open channel: its recording thread runs
  }
  void TearDown() override { player_.reset(); }

  static TFrameInfo Info(const std::vector<uint8_t>& unit, bool key, uint32_t timestamp) {
    TFrameInfo info{};
    info.codec = kCodecH264;
    info.frameKind = key ? 1 : 2;
    info.width = 320;
    info.height = 180;
    info.dataLength = static_cast<uint32_t>(unit.size());
    info.timestamp = timestamp;
    return info;
  }
  // Queues a frame for the recording thread, waiting while the channel queue is full.
  void Push(const std::vector<uint8_t>& unit, bool key, uint32_t timestamp) {
    const TFrameInfo info = Info(unit, key, timestamp);
    ASSERT_TRUE(corvel::test::WaitFor([&] { return player_->ChannelPush(unit.data(), &info, 0, 1) == 0; }, 10s));
  }
  uint32_t Samples() {
    std::lock_guard lock(ch_->channelLock);
    return Mp4WriterSampleCount(ch_->writer);
  }

  std::unique_ptr<CChannelManager> player_;
  CMediaChannel* ch_ = nullptr;
};

TEST_F(Recording, StartsAtTheSecondKeyFrameOfAStreamFromTimestampZero) {
  const auto dir = corvel::test::HomeDir();
  const sdktest::Clip clip = vireotest::MakeClipWithHeaders(dir / "h.h264", 320, 180, 3);
  ASSERT_EQ(clip.units.size(), 75u);
  EXPECT_EQ(RecordingToLocalFile(ch_, ""), -1);
  EXPECT_EQ(RecordingToLocalFile(nullptr, "x"), -1);
  const auto first = dir / "first.mp4";
  ASSERT_EQ(RecordingToLocalFile(ch_, first.string()), 0);
  EXPECT_EQ(RecordingToLocalFile(ch_, first.string()), -2);
  // The first key frame's timestamp is 0: its rate is not known, so the file begins at the next one.
  for (size_t i = 0; i < clip.units.size(); ++i) Push(clip.units[i], clip.keys[i], kTicksAt25Fps * i);
  ASSERT_TRUE(corvel::test::WaitFor([&] { return Samples() == 50; }, 10s)) << Samples();
  StopRecordingToLocalFile(ch_);
  ASSERT_TRUE(corvel::test::WaitFor([&] { return fs::exists(first); }, 10s));
  EXPECT_EQ(vireotest::ProbeStream(first), vireotest::Probed({"h264", 320, 180, 50, 40}));
  const std::vector<std::vector<uint8_t>> recorded(clip.units.begin() + 25, clip.units.end());
  EXPECT_EQ(vireotest::PacketMd5s(first), vireotest::Md5s(recorded));
  EXPECT_EQ(vireotest::DecodedFrames(first), 50);

  // Armed again: with the rate known, the file starts at the very next key frame.
  const auto second = dir / "second.mp4";
  ASSERT_EQ(RecordingToLocalFile(ch_, second.string()), 0);
  for (size_t i = 0; i < clip.units.size(); ++i) Push(clip.units[i], clip.keys[i], kTicksAt25Fps * (75 + i));
  ASSERT_TRUE(corvel::test::WaitFor([&] { return Samples() == 75; }, 10s)) << Samples();
  StopRecordingToLocalFile(ch_);
  ASSERT_TRUE(corvel::test::WaitFor([&] { return fs::exists(second); }, 10s));
  EXPECT_EQ(vireotest::PacketMd5s(second), vireotest::Md5s(clip.units));
  EXPECT_EQ(vireotest::DecodedFrames(second), 75);
}

struct Events {
  std::atomic<int> pictures{0};
  std::atomic<int> stoppedFull{0};
};
Events* g_events = nullptr;
void COMPAT_STDCALL OnEvent(int, int handle, int, int type, const void*, TFrameInfo* info) {
  if (handle != 1000 || info == nullptr || info->codec == kCodecH264) return;  // raw frames
  if (type == 1) ++g_events->pictures;
  if (type == 4 && info->eventCode == 1) ++g_events->stoppedFull;
}

TEST_F(Recording, AFileEndsAfter54001FramesAndAShownChannelReportsItOnce) {
  const auto dir = corvel::test::HomeDir();
  const sdktest::Clip clip = sdktest::LoadClip("sub.h264");  // 50 frames, key frames at 0 and 25
  ASSERT_EQ(clip.units.size(), 50u);
  const auto path = dir / "full.mp4";
  ASSERT_EQ(RecordingToLocalFile(ch_, path.string()), 0);
  // The file starts at frame 25 (the first key frame after a known rate) and takes 54,001 frames;
  // the next one ends it.
  size_t i = 0;
  for (; i < 25 + 54001 + 1; ++i) Push(clip.units[i % 50], clip.keys[i % 50], kTicksAt25Fps * (i + 1));
  ASSERT_TRUE(corvel::test::WaitFor([&] { return ch_->stoppedFull.load() == 1; }, 60s));
  EXPECT_EQ(ch_->recording.load(), 0);
  ASSERT_TRUE(fs::exists(path));
  EXPECT_EQ(vireotest::ProbeStream(path), vireotest::Probed({"h264", 320, 180, 54001, 40}));
  {
    std::lock_guard lock(ch_->channelLock);
    EXPECT_EQ(ch_->writer, nullptr);
  }

  // Shown, the channel's next decoded picture carries the event, once.
  Events events;
  g_events = &events;
  player_->callback = OnEvent;
  ASSERT_EQ(player_->PlayStream(0, nullptr, 1), 0);
  for (size_t k = 0; k < 100 && events.pictures < 10; ++k, ++i) {
    TFrameInfo info = Info(clip.units[k % 50], clip.keys[k % 50], kTicksAt25Fps * (i + 1));
    player_->DispatchFrame(0, 1, clip.units[k % 50].data(), &info);
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_GE(events.pictures, 2);
  EXPECT_EQ(events.stoppedFull, 1);
  EXPECT_EQ(ch_->stoppedFull.load(), 0);
  player_->callback = nullptr;
  player_.reset();
  g_events = nullptr;
}

TEST_F(Recording, UnwritableFolderRecordsNothingAndAFullDiskStopsTheRecording) {
  const auto dir = corvel::test::HomeDir();
  const std::vector<uint8_t> frame(64 * 1024, 0x55);
  // No folder: arming succeeds, nothing is written until the recording is stopped.
  const auto missing = dir / "missing" / "a.mp4";
  ASSERT_EQ(RecordingToLocalFile(ch_, missing.string()), 0);
  for (uint32_t i = 0; i < 60; ++i) Push(frame, i % 25 == 0, kTicksAt25Fps * (i + 1));
  TFrameQueue* q = ch_->queue.load();
  ASSERT_NE(q, nullptr);
  ASSERT_TRUE(corvel::test::WaitFor(
      [&] {
        std::lock_guard lock(*q->mutex);
        return q->header->bytesInUse == 0;
      },
      10s));
  EXPECT_EQ(ch_->recording.load(), 1);
  StopRecordingToLocalFile(ch_);
  EXPECT_FALSE(fs::exists(dir / "missing"));

  vireotest::SmallTmpfs disk(dir / "small", "1m");
  if (!disk.ok()) GTEST_SKIP() << "no tmpfs (needs root)";
  const auto path = dir / "small" / "full.mp4";
  ASSERT_EQ(RecordingToLocalFile(ch_, path.string()), 0);
  uint32_t i = 60;
  for (; i < 400 && ch_->recording.load() == 1; ++i) Push(frame, i % 25 == 0, kTicksAt25Fps * (i + 1));
  ASSERT_TRUE(corvel::test::WaitFor([&] { return ch_->recording.load() == 0; }, 10s));
  EXPECT_LT(i, 400u);
  EXPECT_EQ(ch_->stoppedFull.load(), 0);
  // The file keeps the frames that fitted with its index (whole 64 KB frames, so the file stays
  // under the disk's 1 MB); its partial name is gone.
  ASSERT_TRUE(fs::exists(path));
  EXPECT_FALSE(fs::exists(path.string() + ".part"));
  const auto size = fs::file_size(path);
  EXPECT_GT(size, 10u * 64u * 1024u);
  EXPECT_LT(size, 1024u * 1024u);
}

}  // namespace
