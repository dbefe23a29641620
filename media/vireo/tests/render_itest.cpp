// Showing channels of the GStreamer RTSP stream headless (window 0): decoded pictures at every
// render format in the callback, BMP snapshots ffprobe reads at the stream's size, memory
// captures, and the requests that are refused.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/vireo/Vireo.h"
#include "testbed/peers/RtspPeer.h"
#include "tests/support/TestHome.h"
#include "tests/support/Wait.h"

namespace {

using corvel::testbed::RtspPeer;
using namespace std::chrono_literals;

// Checks that the player delivers decoded pictures in the format it was initialised with, and that
// captures work only while a channel is shown. A local RTSP peer streams at 320 × 240, and the
// callback holds each picture against the format and size that the test body stored in the shared
// counters. The tests wait until enough pictures count as good, then issue snapshot and capture
// requests. The expectations must be set before the stream is opened, and the player shut down
// before the shared pointer is cleared.
struct Pictures {
  std::atomic<int> format{0};
  std::atomic<int> good{0};
  std::atomic<int> bad{0};
  std::atomic<uint32_t> expected{0};
};
Pictures* g_pictures = nullptr;

void COMPAT_STDCALL OnPicture(int, int handle, int, int type, const void* data, TFrameInfo* info) {
  if (type != 1 || info == nullptr || info->codec == 28) return;  // raw frames
  // Null data counts as a bad picture, while a null info was skipped above and counts as neither.
  const bool ok = handle == 1000 && data != nullptr && static_cast<int>(info->codec) == g_pictures->format &&
                  info->dataLength == g_pictures->expected && info->width == 320 && info->height == 240;
  ++(ok ? g_pictures->good : g_pictures->bad);
}

// Gives "width,height" and a newline. A failed start or an unreadable file gives an empty string,
// so the caller's comparison fails.
std::string Probe(const std::filesystem::path& file) {
  const std::string cmd =
      "ffprobe -v error -show_entries stream=width,height -of csv=p=0 '" + file.string() + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return {};
  char out[64] = {};
  const size_t n = fread(out, 1, sizeof out - 1, p);
  pclose(p);
  return std::string(out, n);
}

class Render : public testing::Test {
 protected:
  void SetUp() override {
    RtspPeer::Options options;
    options.in_band = true;
    peer_ = std::make_unique<RtspPeer>(corvel::test::BinDir().string(), options);
    ASSERT_TRUE(peer_->Start()) << peer_->error();
    g_pictures = &pictures_;
  }
  void TearDown() override {
    // The callback uses g_pictures without a null check, so the player goes down first. After a
    // failed assertion in mid-round this is also the only shutdown.
    Player_Shutdown();
    g_pictures = nullptr;
  }
  std::unique_ptr<RtspPeer> peer_;
  Pictures pictures_;
};

TEST_F(Render, EveryFormatDecodesSnapsAndCaptures) {
  struct Case {
    int format;
    uint32_t bytes;  // of a 320 × 240 picture
    // Bytes a memory capture fills, or 0 where the capture must be refused with -1.
    uint32_t memory;
  };
  const Case cases[] = {
      {21, 320 * 240 * 4, 320 * 240 * 4},         {22, 320 * 240 * 4, 320 * 240 * 4},
      {23, 320 * 240 * 2, 320 * 240 * 2},         {25, 320 * 240 * 2, 320 * 240 * 2},
      {26, 320 * 240 * 3, 320 * 240 * 3},         {0x32315659, 320 * 240 * 3 / 2, 0},
      {0x32595559, 320 * 240 * 2, 320 * 240 * 2}, {0x59565955, 320 * 240 * 2, 320 * 240 * 2},
  };
  const auto dir = corvel::test::HomeDir();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    pictures_.format = c.format;
    pictures_.expected = c.bytes;
    pictures_.good = pictures_.bad = 0;
    // The render format is an argument of Player_Init, so each round runs the player from init to
    // shutdown, and the handle is 1000 every time.
    ASSERT_EQ(Player_Init(c.format), 0);
    ASSERT_EQ(Player_SetCallback(OnPicture), 0);
    ASSERT_EQ(Player_OpenStream(peer_->Url().c_str(), "", "", 0, 1, 7), 1000);
    ASSERT_EQ(Player_PlayStream(1000, nullptr, 1), 0);
    ASSERT_TRUE(corvel::test::WaitFor([&] { return pictures_.good >= 3; }, 20s));
    EXPECT_EQ(pictures_.bad, 0);
    const auto path = dir / ("snap" + std::to_string(c.format) + ".jpg");
    ASSERT_EQ(Player_Capture2File(1000, path.c_str()), 0);
    const auto bmp = dir / ("snap" + std::to_string(c.format) + ".bmp");
    // A return of 0 only means the request was accepted, so the file has to be waited for. The
    // .jpg name asked for becomes .bmp.
    ASSERT_TRUE(corvel::test::WaitFor([&] { return std::filesystem::exists(bmp); }, 10s));
    EXPECT_EQ(Probe(bmp), "320,240\n");
    std::vector<uint8_t> memory(320 * 240 * 4 + 16, 0xEE);
    EXPECT_EQ(Player_Capture2Memory(1000, memory.data()), c.memory == 0 ? -1 : 0);
    if (c.memory != 0) {
      // The first byte past the picture must keep its 0xEE fill: at 2 bytes a pixel that is index
      // 153,600 of 307,216.
      EXPECT_EQ(memory[c.memory], 0xEE);
    }
    int codec = 0, width = 0, height = 0;
    EXPECT_EQ(Player_GetVideoInfo(1000, &codec, &width, &height), 0);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(Player_CloseStream(1000), 0);
    Player_Shutdown();
  }
}

TEST_F(Render, RefusedAndStalledRequests) {
  ASSERT_EQ(Player_Init(26), 0);
  ASSERT_EQ(Player_SetCallback(OnPicture), 0);
  pictures_.format = 26;
  pictures_.expected = 320 * 240 * 3;
  ASSERT_EQ(Player_OpenStream(peer_->Url().c_str(), "", "", 0, 1, 7), 1000);
  std::vector<uint8_t> memory(320 * 240 * 3);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Player_Capture2Memory(1000, memory.data()), -1);  // not shown: at once
  // A refusal and a timeout both return -1, so only the elapsed time tells them apart.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(Player_Capture2File(1000, "/tmp/x"), -1);
  // Handles run from 1000 to 1127, so 1128 and 999 lie just outside either end.
  EXPECT_EQ(Player_PlayStream(1128, nullptr, 1), -1);
  EXPECT_EQ(Player_StopPlay(999), -1);
  ASSERT_EQ(Player_PlayStream(1000, nullptr, 1), 0);
  ASSERT_TRUE(corvel::test::WaitFor([&] { return pictures_.good >= 3; }, 20s));
  peer_->Stop();
  // Once the pictures have stopped, requests wait: three are queued, the fourth refused, and a
  // memory capture gives up after 2 s.
  bool settled = false;
  for (int round = 0; round < 20 && !settled; ++round) {
    const int seen = pictures_.good;
    std::this_thread::sleep_for(500ms);
    // Half a second without a new good picture counts as stopped, tried for up to 10 s. A picture
    // arriving later could serve a waiting request and make room for the fourth.
    settled = pictures_.good == seen;
  }
  ASSERT_TRUE(settled);
  const auto dir = corvel::test::HomeDir();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Player_Capture2File(1000, (dir / ("q" + std::to_string(i))).c_str()), 0);
  EXPECT_EQ(Player_Capture2File(1000, (dir / "q3").c_str()), -1);
  const auto stalled = std::chrono::steady_clock::now();
  EXPECT_EQ(Player_Capture2Memory(1000, memory.data()), -1);
  // The bound sits 100 ms under the 2 s limit as a margin for timing.
  EXPECT_GE(std::chrono::steady_clock::now() - stalled, 1900ms);
  EXPECT_EQ(Player_StopPlay(1000), 0);
  EXPECT_EQ(Player_Capture2Memory(1000, memory.data()), -1);
}

}  // namespace
