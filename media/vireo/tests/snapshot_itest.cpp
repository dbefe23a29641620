// Snapshots of the GStreamer RTSP stream: the BMP of every render format is read alike by FFmpeg
// and ImageMagick and is within 35 dB PSNR of the nearest picture of FFmpeg's decode of the same
// stream bytes (those the callback saw; the snapshots stay in build/test-output/vireo), and memory
// captures into buffers unmapped as soon as each call returns never fault.

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "media/vireo/Vireo.h"
#include "sdk/common/tests/PlayerTesting.h"
#include "testbed/peers/RtspPeer.h"
#include "tests/support/TestHome.h"
#include "tests/support/Wait.h"

namespace {

using corvel::testbed::RtspPeer;
using namespace std::chrono_literals;

std::atomic<int> g_pictures{0};
// The stream's access units as the callback saw them, from the first key frame on.
std::mutex g_rawLock;
std::string g_raw;  // guarded by g_rawLock

void COMPAT_STDCALL OnPicture(int, int, int, int type, const void* data, TFrameInfo* info) {
  if (type != 1 || info == nullptr) return;
  if (info->codec != 28) {
    ++g_pictures;
    return;
  }
  std::lock_guard lock(g_rawLock);
  if (data != nullptr && (!g_raw.empty() || info->frameKind == 1))
    g_raw.append(static_cast<const char*>(data), info->dataLength);
}

std::string Quoted(const std::filesystem::path& p) {
  return "'" + p.string() + "'";
}

// FFmpeg's PSNR of a picture against the nearest of the reference pictures (raw 4:2:0 frames of
// 320 × 240): the highest per-picture average; 0 when it cannot tell.
double NearestPsnr(const std::filesystem::path& picture, const std::filesystem::path& frames) {
  const auto stats = picture.string() + ".psnr";
  sdktest::Run("ffmpeg -v error -nostdin -f rawvideo -pix_fmt yuv420p -s 320x240 -i " + Quoted(frames) +
               " -loop 1 -i " + Quoted(picture) + " -lavfi '[0][1]psnr=shortest=1:stats_file=" + stats +
               "' -f null - 2>&1");
  std::istringstream lines(sdktest::Run("cat " + Quoted(stats)));
  double best = 0;
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find("psnr_avg:");
    if (at == std::string::npos) continue;
    best = std::max(best, line.compare(at + 9, 3, "inf") == 0 ? 99.0 : std::atof(line.c_str() + at + 9));
  }
  return best;
}

std::unique_ptr<RtspPeer> StillPeer() {
  RtspPeer::Options options;
  options.in_band = true;
  options.extra = {"--pattern", "smpte75", "--bitrate", "2000"};
  auto peer = std::make_unique<RtspPeer>(corvel::test::BinDir().string(), options);
  EXPECT_TRUE(peer->Start()) << peer->error();
  return peer;
}

TEST(Snapshots, EveryFormatIsFfmpegsPictureWithin35dB) {
  auto peer = StillPeer();
  const auto dir = corvel::test::HomeDir();
  for (int format : {21, 22, 23, 25, 26, 0x32315659, 0x32595559, 0x59565955}) {
    SCOPED_TRACE(format);
    ASSERT_EQ(Player_Init(format), 0);
    ASSERT_EQ(Player_SetCallback(OnPicture), 0);
    ASSERT_EQ(Player_OpenStream(peer->Url().c_str(), "", "", 0, 1, 0), 1000);
    ASSERT_EQ(Player_PlayStream(1000, nullptr, 1), 0);
    const int from = g_pictures;
    ASSERT_TRUE(corvel::test::WaitFor([&] { return g_pictures >= from + 10; }, 20s));
    const auto snapshot = dir / ("snap" + std::to_string(format) + ".bmp");
    ASSERT_EQ(Player_Capture2File(1000, snapshot.c_str()), 0);
    ASSERT_TRUE(corvel::test::WaitFor([&] { return std::filesystem::exists(snapshot); }, 10s));
    Player_Shutdown();
    // FFmpeg's decode of the same bytes, every picture of them.
    const auto raw = dir / "stream.h264";
    const auto frames = dir / "ffmpeg.yuv";
    {
      std::lock_guard lock(g_rawLock);
      std::ofstream(raw, std::ios::binary) << g_raw;
      g_raw.clear();
    }
    sdktest::Run("ffmpeg -v error -nostdin -f h264 -i " + Quoted(raw) + " -f rawvideo -pix_fmt yuv420p -y " +
                 Quoted(frames) + " 2>&1");
    ASSERT_GT(std::filesystem::file_size(frames), 0u);
    EXPECT_EQ(sdktest::Run("ffprobe -v error -show_entries stream=width,height -of csv=p=0 " + Quoted(snapshot)),
              "320,240\n");
    // ImageMagick reads the file as FFmpeg does: the size, and the same pixels as FFmpeg's
    // reading written out as PNG (16-bit samples widened to 8 may differ by one level).
    EXPECT_EQ(sdktest::Run("identify -format '%w,%h' " + Quoted(snapshot) + " 2>&1"), "320,240");
    const auto ffmpeg_png = dir / ("snap" + std::to_string(format) + ".ffmpeg.png");
    sdktest::Run("ffmpeg -v error -nostdin -y -i " + Quoted(snapshot) + " " + Quoted(ffmpeg_png) + " 2>&1");
    EXPECT_EQ(
        sdktest::Run("compare -metric AE -fuzz 1% " + Quoted(snapshot) + " " + Quoted(ffmpeg_png) + " null: 2>&1"),
        "0");
    const double psnr = NearestPsnr(snapshot, frames);
    EXPECT_GE(psnr, 35.0);
    std::printf("format %d: %.2f dB\n", format, psnr);
    std::filesystem::copy_file(snapshot, corvel::test::OutputDir("vireo") / snapshot.filename(),
                               std::filesystem::copy_options::overwrite_existing);
  }
}

// The decoded-picture callback runs with no lock of the library held: it asks for a file
// snapshot and a memory copy of the picture, and pictures keep coming. A snapshot whose file cannot
// be written is told to the callback.
struct FromCallback {
  std::atomic<int> pictures{0};
  std::atomic<int> copies{0};
  std::atomic<int> failures{0};
  std::mutex lock;
  std::string failedPath;  // guarded by lock
  std::string goodPath;
  std::string badPath;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(320 * 240 * 4);
};
FromCallback* g_from = nullptr;

void COMPAT_STDCALL AskFromCallback(int, int handle, int, int type, const void* data, TFrameInfo* info) {
  if (info == nullptr) return;
  FromCallback& f = *g_from;
  if (type == 4 && info->eventCode == kEventSnapshotFailed) {
    std::lock_guard lock(f.lock);
    f.failedPath.assign(static_cast<const char*>(data), info->dataLength);
    ++f.failures;
    return;
  }
  if (type != 1 || info->codec == 28) return;
  const int n = ++f.pictures;
  if (n == 5) Player_Capture2File(handle, f.goodPath.c_str());
  if (n == 6) Player_Capture2File(handle, f.badPath.c_str());
  if (n >= 5 && n < 10 && Player_Capture2Memory(handle, f.buffer.data()) == 0) ++f.copies;
}

TEST(Snapshots, TakenFromThePictureCallback) {
  auto peer = StillPeer();
  const auto dir = corvel::test::HomeDir();
  FromCallback from;
  from.goodPath = (dir / "fromcb.bmp").string();
  from.badPath = (dir / "missing" / "fromcb.bmp").string();
  g_from = &from;
  ASSERT_EQ(Player_Init(22), 0);
  ASSERT_EQ(Player_SetCallback(AskFromCallback), 0);
  ASSERT_EQ(Player_OpenStream(peer->Url().c_str(), "", "", 0, 1, 0), 1000);
  ASSERT_EQ(Player_PlayStream(1000, nullptr, 1), 0);
  EXPECT_TRUE(corvel::test::WaitFor([&] { return from.pictures >= 40 && from.failures >= 1; }, 20s));
  Player_Shutdown();
  g_from = nullptr;
  EXPECT_GE(from.pictures.load(), 40);
  EXPECT_EQ(from.copies.load(), 5);
  EXPECT_EQ(sdktest::Run("ffprobe -v error -show_entries stream=width,height -of csv=p=0 " + Quoted(from.goodPath)),
            "320,240\n");
  EXPECT_EQ(from.failures.load(), 1);
  EXPECT_EQ(from.failedPath, from.badPath);
  // A grey-free copy: the picture's bytes, not the zeroed buffer.
  EXPECT_NE(std::count(from.buffer.begin(), from.buffer.end(), 0), static_cast<long>(from.buffer.size()));
}

TEST(Snapshots, MemoryCapturesIntoBuffersUnmappedAtOnceNeverFault) {
  auto peer = StillPeer();
  ASSERT_EQ(Player_Init(22), 0);
  constexpr int kChannels = 4;
  constexpr int kCallsEach = 250;
  for (int i = 0; i < kChannels; ++i) {
    ASSERT_EQ(Player_OpenStream(peer->Url().c_str(), "", "", 0, 1, 0), 1000 + i);
    ASSERT_EQ(Player_PlayStream(1000 + i, nullptr, 1), 0);
  }
  const size_t bytes = 320 * 240 * 4;
  std::atomic<int> delivered{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kChannels; ++i) {
    threads.emplace_back([&, handle = 1000 + i] {
      for (int call = 0; call < kCallsEach; ++call) {
        void* buffer = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (buffer == MAP_FAILED) return;
        if (Player_Capture2Memory(handle, buffer) == 0) ++delivered;
        munmap(buffer, bytes);  // a write into it after the call returned would fault
      }
    });
  }
  for (std::thread& t : threads) t.join();
  Player_Shutdown();
  EXPECT_GT(delivered, kChannels * kCallsEach / 2);
}

}  // namespace
