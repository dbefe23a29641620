// Recording the GStreamer RTSP stream through the exports: started and stopped while frames flow,
// the file holds exactly the frames the callback saw from its first key frame on, and closing the
// channel while recording completes the file.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "media/vireo/Vireo.h"
#include "media/vireo/tests/VireoTesting.h"
#include "testbed/peers/RtspPeer.h"
#include "tests/support/TestHome.h"
#include "tests/support/Wait.h"

namespace {

using corvel::testbed::RtspPeer;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Raw {
  std::mutex lock;
  std::vector<std::string> md5s;  // guarded by lock: every raw video frame of handle 1000
  std::vector<bool> keys;         // guarded by lock
};
Raw* g_raw = nullptr;

void COMPAT_STDCALL OnRaw(int, int handle, int, int type, const void* data, TFrameInfo* info) {
  if (handle != 1000 || type != 1 || data == nullptr || info == nullptr || info->codec != 28) return;
  const std::string md5 = vireotest::Md5(static_cast<const uint8_t*>(data), info->dataLength);
  std::lock_guard lock(g_raw->lock);
  g_raw->md5s.push_back(md5);
  g_raw->keys.push_back(info->frameKind == 1);
}

class RecordingRoad : public testing::Test {
 protected:
  void SetUp() override {
    RtspPeer::Options options;
    options.in_band = true;
    peer_ = std::make_unique<RtspPeer>(corvel::test::BinDir().string(), options);
    ASSERT_TRUE(peer_->Start()) << peer_->error();
    g_raw = &raw_;
    ASSERT_EQ(Player_Init(23), 0);
    ASSERT_EQ(Player_SetCallback(OnRaw), 0);
  }
  void TearDown() override {
    Player_Shutdown();
    g_raw = nullptr;
  }
  size_t Seen() {
    std::lock_guard lock(raw_.lock);
    return raw_.md5s.size();
  }
  // The file's packets are the frames the callback saw, in order, from a key frame on.
  void ExpectFramesOfTheStream(const fs::path& file) {
    const auto packets = vireotest::PacketMd5s(file);
    ASSERT_GE(packets.size(), 2u);
    std::lock_guard lock(raw_.lock);
    const auto at = std::find(raw_.md5s.begin(), raw_.md5s.end(), packets.front());
    ASSERT_NE(at, raw_.md5s.end());
    EXPECT_TRUE(raw_.keys[at - raw_.md5s.begin()]);
    ASSERT_LE(packets.size(), static_cast<size_t>(raw_.md5s.end() - at));
    EXPECT_TRUE(std::equal(packets.begin(), packets.end(), at));
    EXPECT_EQ(vireotest::DecodedFrames(file), static_cast<int>(packets.size()));
  }
  std::unique_ptr<RtspPeer> peer_;
  Raw raw_;
};

TEST_F(RecordingRoad, StartedAndStoppedWhileFramesFlow) {
  ASSERT_EQ(Player_OpenStream(peer_->Url().c_str(), "", "", 0, 1, 5), 1000);
  ASSERT_TRUE(corvel::test::WaitFor([&] { return Seen() >= 10; }, 20s));
  const auto dir = corvel::test::HomeDir();
  const auto path = dir / "road.mp4";
  EXPECT_EQ(Player_RecordingToLocalFile(1128, path.c_str()), -1);
  EXPECT_EQ(Player_RecordingToLocalFile(1000, ""), -1);
  EXPECT_EQ(Player_RecordingToLocalFile(1000, std::string(300, 'a').c_str()), -1);
  ASSERT_EQ(Player_RecordingToLocalFile(1000, path.c_str()), 0);
  EXPECT_EQ(Player_RecordingToLocalFile(1000, path.c_str()), -2);
  const size_t armed = Seen();
  // Two key frames (one every 25 frames) and more: the file has begun.
  ASSERT_TRUE(corvel::test::WaitFor([&] { return Seen() >= armed + 60; }, 20s));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(Player_StopRecordingToLocalFile(1000), 0);
  EXPECT_EQ(Player_StopRecordingToLocalFile(999), -1);
  ASSERT_TRUE(corvel::test::WaitFor([&] { return fs::exists(path); }, 10s));
  const vireotest::Probed probed = vireotest::ProbeStream(path);
  EXPECT_EQ(probed.codec, "h264");
  EXPECT_EQ(probed.width, 320);
  EXPECT_EQ(probed.height, 240);
  EXPECT_EQ(probed.firstDurationMs, 33);  // 30 frames per second
  EXPECT_GE(probed.frames, 30);
  ExpectFramesOfTheStream(path);

  // Closing the channel while it records completes the file.
  const auto closed = dir / "closed.mp4";
  ASSERT_EQ(Player_RecordingToLocalFile(1000, closed.c_str()), 0);
  const size_t again = Seen();
  // The close ends the file with what the recording thread has written: the frames still queued go
  // (as at any stop), and on a loaded machine the thread may run a second or more behind the
  // dispatch. Four seconds of frames leave it a few key frames' worth in any case.
  ASSERT_TRUE(corvel::test::WaitFor([&] { return Seen() >= again + 120; }, 30s));
  EXPECT_EQ(Player_CloseStream(1000), 0);
  ASSERT_TRUE(fs::exists(closed));
  ExpectFramesOfTheStream(closed);
}

}  // namespace
