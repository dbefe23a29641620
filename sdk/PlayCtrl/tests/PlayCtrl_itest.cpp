// The Hik player stand-in through its exports, over the simulator's clips: every frame decodes as
// FFmpeg decodes it, record files play to their end, seek and capture, and the port pool.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "compat/message.h"
#include "compat/video_surface.h"
#include "sdk/PlayCtrl/PlayCtrl.h"
#include "sdk/common/tests/PlayerTesting.h"

using namespace std::chrono_literals;

namespace {

// Decoded pictures that reach the display callback, per port.
struct Seen {
  // Guards the three maps below: the callbacks write them on the ports' threads while the test's
  // thread reads them.
  std::mutex lock;
  std::condition_variable cv;
  // In order of arrival, so the index of a picture can be matched with the index of its reference.
  std::map<LONG, std::vector<sdktest::Picture>> pictures;
  // A count rather than a flag, so a test waiting for exactly 1 would not accept a repeated
  // notice.
  std::map<LONG, int> file_ends;
  std::map<LONG, int> index_done;
};
// Global because the display callback has no user pointer through which a test could pass its own
// object.
Seen g_seen;

// Converts the picture at once, since the buffer lives only for the call. That happens before the
// lock is taken, so one port's conversion does not hold up another's callback.
void COMPAT_STDCALL OnDisplay(LONG port, char* buf, LONG, LONG w, LONG h, LONG, LONG, LONG) {
  auto p = sdktest::FromYV12(reinterpret_cast<const uint8_t*>(buf), w, h);
  std::lock_guard<std::mutex> g(g_seen.lock);
  g_seen.pictures[port].push_back(std::move(p));
  g_seen.cv.notify_all();
}
void COMPAT_STDCALL OnFileEnd(LONG port, void*) {
  std::lock_guard<std::mutex> g(g_seen.lock);
  ++g_seen.file_ends[port];
  g_seen.cv.notify_all();
}
void COMPAT_STDCALL OnIndex(LONG port, void*) {
  std::lock_guard<std::mutex> g(g_seen.lock);
  ++g_seen.index_done[port];
  g_seen.cv.notify_all();
}

// The predicate runs with g_seen.lock held, so it may read the maps directly but must not take the
// lock itself; the mutex is not recursive. The result is the predicate's last answer, false if the
// limit passed first.
template <class Pred>
bool WaitSeen(Pred pred, std::chrono::milliseconds limit = 10s) {
  std::unique_lock<std::mutex> g(g_seen.lock);
  return g_seen.cv.wait_for(g, limit, pred);
}

// Feeds bytes in blocks of random size (1 .. max_block), offering a refused block again.
void Feed(LONG port, const std::vector<uint8_t>& bytes, size_t max_block, uint32_t seed) {
  // The seed is fixed by the caller, so a failing split into blocks can be repeated.
  std::mt19937 rng(seed);
  size_t pos = 0;
  // A port that stops taking data ends the loop after 20 s and fails the test instead of hanging
  // it.
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (pos < bytes.size() && std::chrono::steady_clock::now() < until) {
    // With max_block 700 the draw is 1 to 700, cut to what is left; with 1 it is 1 each time.
    const size_t n = std::min(bytes.size() - pos, size_t(1) + rng() % max_block);
    if (PlayM4_InputData(port, bytes.data() + pos, static_cast<DWORD>(n))) {
      pos += n;
    } else {
      // A full buffer is the one accepted reason for a refusal, as it drains while the port plays.
      // Another error leaves Feed at once.
      ASSERT_EQ(PlayM4_GetLastError(port), 11u);
      std::this_thread::sleep_for(1ms);
    }
  }
  // Fails when the time ran out. An ASSERT here leaves Feed only; the calling test goes on.
  ASSERT_EQ(pos, bytes.size());
}

// Clears the shared record before each test and returns the ports afterwards, even when an ASSERT
// ended the test early.
class PlayCtrlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // g_seen outlives each test and port numbers are used again, so old pictures would be counted
    // for the new port.
    std::lock_guard<std::mutex> g(g_seen.lock);
    g_seen.pictures.clear();
    g_seen.file_ends.clear();
    g_seen.index_done.clear();
  }
  void TearDown() override {
    for (LONG p : taken_) PlayM4_FreePort(p);
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value.
  LONG TakePort() {
    LONG p = -1;
    EXPECT_TRUE(PlayM4_GetPort(&p));
    taken_.push_back(p);
    return p;
  }
  std::vector<LONG> taken_;
};

// Plays the same stream three times with different block sizes and compares each picture with
// FFmpeg's, which shows that frames are put together correctly wherever the blocks are cut.
TEST_F(PlayCtrlTest, LiveRoadDecodesEveryFrameAsFFmpegDoesWhateverTheBlocks) {
  const auto clip = sdktest::LoadClip("main.h264");
  const auto reference = sdktest::ReferenceDecode(clip);
  // One picture for each unit, so a lost frame shows up as a wrong count.
  ASSERT_EQ(reference.size(), clip.units.size());
  const auto header = sdkmedia::MakeStreamHeader(sdkmedia::Make::kHik, {clip.width, clip.height, clip.fps});
  const auto frames = sdktest::FramesOf(sdkmedia::Make::kHik, clip);
  ASSERT_EQ(header.size(), PlayM4_GetFileHeadLength());

  compat::MessageLoop loop;
  HWND hwnd = compat::CreateMessageWindow(loop, [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
  auto surface = compat::AttachSurface(hwnd);
  // Half the clip's 640x360 each way, so that the later size check proves the picture was scaled.
  surface->SetClientSize(320, 180);

  // Blocks of one byte cut every header and frame at every possible place; blocks of up to 65536
  // can hold several frames.
  for (size_t max_block : {size_t(1), size_t(700), size_t(65536)}) {
    const LONG port = TakePort();
    ASSERT_TRUE(PlayM4_SetStreamOpenMode(port, 0));
    ASSERT_TRUE(PlayM4_OpenStream(port, header.data(), static_cast<DWORD>(header.size()), 2097152));
    // A second open of an open port: error 2, close first.
    EXPECT_FALSE(PlayM4_OpenStream(port, header.data(), static_cast<DWORD>(header.size()), 2097152));
    EXPECT_EQ(PlayM4_GetLastError(port), 2u);
    // Set before Play and before any data, so the first picture is not missed.
    ASSERT_TRUE(PlayM4_SetDisplayCallBack(port, OnDisplay));
    ASSERT_TRUE(PlayM4_Play(port, hwnd));
    Feed(port, frames, max_block, static_cast<uint32_t>(max_block));
    // Waits for at least the full number; the exact comparison after it then catches surplus
    // pictures.
    ASSERT_TRUE(WaitSeen([&] { return g_seen.pictures[port].size() >= reference.size(); })) << max_block;
    {
      // The port is still open and its thread may call OnDisplay, so the vector is read under the
      // lock.
      std::lock_guard<std::mutex> g(g_seen.lock);
      const auto& got = g_seen.pictures[port];
      ASSERT_EQ(got.size(), reference.size());
      for (size_t k = 0; k < got.size(); ++k) ASSERT_GE(sdktest::Psnr(got[k], reference[k]), 45.0) << "frame " << k;
    }
    LONG w = 0, h = 0;
    EXPECT_TRUE(PlayM4_GetPictureSize(port, &w, &h));
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 360);
    // Presented at the surface's size.
    auto pic = surface->Latest();
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->width, 320);
    EXPECT_EQ(pic->height, 180);
    EXPECT_TRUE(PlayM4_Stop(port));
    EXPECT_TRUE(PlayM4_CloseStream(port));
    // Data on a closed port is refused.
    EXPECT_FALSE(PlayM4_InputData(port, frames.data(), 100));
  }
  // The three rounds share the window, so it goes only after the last port is closed.
  compat::DetachSurface(hwnd);
  compat::DestroyWindow(hwnd);
}

// The shown picture is the decoded one at the window's size, whatever the size (odd, not a
// multiple of 8, one pixel, the picture's own) and through both converters (neutral colour, and a
// colour one step off neutral).
TEST_F(PlayCtrlTest, ShownPicturesAreThePictureAtTheWindowsSize) {
  const auto clip = sdktest::LoadClip("main.h264");
  const auto reference = sdktest::ReferenceDecode(clip);
  ASSERT_FALSE(reference.empty());
  const auto header = sdkmedia::MakeStreamHeader(sdkmedia::Make::kHik, {clip.width, clip.height, clip.fps});
  compat::MessageLoop loop;
  HWND hwnd = compat::CreateMessageWindow(loop, [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
  auto surface = compat::AttachSurface(hwnd);
  surface->SetClientSize(clip.width, clip.height);
  const LONG port = TakePort();
  ASSERT_TRUE(PlayM4_OpenStream(port, header.data(), static_cast<DWORD>(header.size()), 2097152));
  ASSERT_TRUE(PlayM4_SetDisplayCallBack(port, OnDisplay));
  ASSERT_TRUE(PlayM4_Play(port, hwnd));
  Feed(port, sdktest::FramesOf(sdkmedia::Make::kHik, clip), 65536, 7);
  // Once the last picture has arrived, the refreshes below show that one, which is why they are
  // compared with reference.back().
  ASSERT_TRUE(WaitSeen([&] { return g_seen.pictures[port].size() >= reference.size(); }));

  struct Case {
    int width, height, brightness;
    double min_psnr;
  };
  // Against libswscale's bicubic scale (chroma interpolated) of FFmpeg's last picture, a test
  // pattern of hard edges: the players' bilinear scale of it keeps 20 to 30 dB of that, and less
  // in tiny windows, where a pixel stands for a larger part of the picture. Swapped planes, a
  // shifted crop or rows of stale bytes fall far below.
  const Case cases[] = {
      {640, 360, 64, 28}, {320, 180, 64, 22}, {240, 135, 64, 20}, {241, 137, 64, 18}, {17, 9, 64, 8},
      {1, 1, 64, 20},     {640, 360, 65, 28}, {240, 135, 65, 20}, {241, 137, 65, 18}, {17, 9, 65, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " brightness " +
                 std::to_string(c.brightness));
    // Size and colour are both in place before the refresh, so the picture it presents has the
    // case's values.
    surface->SetClientSize(c.width, c.height);
    ASSERT_TRUE(PlayM4_SetColor(port, 0, c.brightness, 64, 64, 64));
    // Read before the refresh; without it, Latest could still return the picture of the case
    // before.
    const uint64_t before = surface->PresentedCount();
    ASSERT_TRUE(PlayM4_RefreshPlay(port));
    ASSERT_TRUE(sdktest::WaitFor([&] { return surface->PresentedCount() > before; }));
    const auto pic = surface->Latest();
    ASSERT_TRUE(pic);
    ASSERT_EQ(pic->width, c.width);
    ASSERT_EQ(pic->height, c.height);
    // Four bytes a pixel. Rows may be longer than that, so the comparison is given the stride.
    ASSERT_GE(pic->stride[0], c.width * 4);
    const double psnr = sdktest::RgbPsnr(pic->data[0], pic->stride[0],
                                         sdktest::ReferenceRgb(reference.back(), c.width, c.height), c.width, c.height);
    EXPECT_GE(psnr, c.min_psnr);
  }
  EXPECT_TRUE(PlayM4_CloseStream(port));
  compat::DetachSurface(hwnd);
  compat::DestroyWindow(hwnd);
}

// Puts broken data in front of intact frames and expects each intact frame to decode all the same,
// so recovery must not swallow the frame that follows.
TEST_F(PlayCtrlTest, MalformedDataIsSkippedToTheNextFrame) {
  const auto clip = sdktest::LoadClip("sub.h264");
  const auto reference = sdktest::ReferenceDecode(clip);
  std::vector<uint8_t> bytes;
  std::mt19937 rng(3);
  for (size_t k = 0; k < clip.units.size(); ++k) {
    // 40 ms a frame, matching the rate of 25.
    sdkmedia::FrameInfo info{clip.keys[k], static_cast<uint32_t>(k * 40), clip.width, clip.height, 25};
    auto f = sdkmedia::EncodeFrame(sdkmedia::Make::kHik, info, clip.units[k]);
    // Before every third frame: garbage, a header announcing 4 GB, or a frame cut short.
    if (k % 3 == 1) {
      // The remainder rotates the three kinds: k = 1 gets garbage, 4 the huge length, 7 the cut
      // frame, and 10 garbage again.
      switch (k % 9) {
        case 1:
          for (int n = 0; n < 500; ++n) bytes.push_back(static_cast<uint8_t>(rng()));
          break;
        case 4: {
          std::vector<uint8_t> huge(f.begin(), f.begin() + 24);
          // These four bytes carry the length; all ones make it 4294967295, far above the source
          // buffer's 2097152, so waiting for that much data would stall the stream.
          huge[4] = huge[5] = huge[6] = huge[7] = 0xff;
          bytes.insert(bytes.end(), huge.begin(), huge.end());
          break;
        }
        default:
          // The next frame begins where the rest of this one should be, so its start has to be
          // found inside data that seems to belong to the cut frame.
          bytes.insert(bytes.end(), f.begin(), f.begin() + 20);
      }
    }
    bytes.insert(bytes.end(), f.begin(), f.end());
  }
  const LONG port = TakePort();
  const auto header = sdkmedia::MakeStreamHeader(sdkmedia::Make::kHik, {clip.width, clip.height, 25});
  ASSERT_TRUE(PlayM4_OpenStream(port, header.data(), static_cast<DWORD>(header.size()), 2097152));
  ASSERT_TRUE(PlayM4_SetDisplayCallBack(port, OnDisplay));
  // Without a window the pictures are decoded and reach the callback, but nothing is presented.
  ASSERT_TRUE(PlayM4_Play(port, nullptr));
  Feed(port, bytes, 4096, 1);
  ASSERT_TRUE(WaitSeen([&] { return g_seen.pictures[port].size() >= reference.size(); }));
  // Released when the test body returns, before TearDown frees the port, whose thread may be
  // waiting for this lock in OnDisplay.
  std::lock_guard<std::mutex> g(g_seen.lock);
  for (size_t k = 0; k < reference.size(); ++k) EXPECT_GE(sdktest::Psnr(g_seen.pictures[port][k], reference[k]), 45.0);
}

TEST_F(PlayCtrlTest, SourceBufferRefusesWhatDoesNotFit) {
  const auto clip = sdktest::LoadClip("main.h264");
  const auto frames = sdktest::FramesOf(sdkmedia::Make::kHik, clip);
  const auto header = sdkmedia::MakeStreamHeader(sdkmedia::Make::kHik, {clip.width, clip.height, 25});
  const LONG port = TakePort();
  ASSERT_TRUE(PlayM4_OpenStream(port, header.data(), static_cast<DWORD>(header.size()), 4096));
  // Not playing: nothing is taken out, so the buffer fills.
  EXPECT_TRUE(PlayM4_InputData(port, frames.data(), 4000));
  EXPECT_EQ(PlayM4_GetSourceBufferRemain(port), 4000u);
  // Only 96 of the 4096 bytes are free, so the block of 200 is refused as a whole.
  EXPECT_FALSE(PlayM4_InputData(port, frames.data() + 4000, 200));
  EXPECT_EQ(PlayM4_GetLastError(port), 11u);
  EXPECT_TRUE(PlayM4_ResetSourceBuffer(port));
  // The reset empties the buffer but does not close the port, which still answers.
  EXPECT_EQ(PlayM4_GetSourceBufferRemain(port), 0u);
}

TEST_F(PlayCtrlTest, PoolNeverHandsOutZeroOr92AndRunsOut) {
  std::vector<LONG> got;
  LONG p = -1;
  while (PlayM4_GetPort(&p)) got.push_back(p);
  // Handed to TearDown right away, so that a failed check below cannot leave the pool empty for
  // later tests.
  taken_ = got;
  // 255 numbers less the 92 make 254. This also needs the earlier tests to have returned all their
  // ports.
  EXPECT_EQ(got.size(), size_t(PLAYM4_MAX_POOL_PORT - 1));
  for (LONG q : got) {
    EXPECT_NE(q, 0);
    EXPECT_NE(q, 92);
  }
  // With the pool empty, the freed number is the only one left, so the next request must return
  // exactly that one.
  ASSERT_TRUE(PlayM4_FreePort(got[10]));
  EXPECT_FALSE(PlayM4_FreePort(got[10]));  // not handed out any more
  ASSERT_TRUE(PlayM4_GetPort(&p));
  EXPECT_EQ(p, got[10]);
  EXPECT_FALSE(PlayM4_FreePort(92));
  // Ports run from 0 to 511, so 512 is the first number out of range.
  EXPECT_FALSE(PlayM4_OpenStream(PLAYM4_PORT_COUNT, reinterpret_cast<const BYTE*>("DSMH"), 4, 4096));
  EXPECT_EQ(PlayM4_GetLastError(-1), 15u);
}

// Adds a record file, written anew for each test from the same clip as the reference pictures.
class PlayCtrlFileTest : public PlayCtrlTest {
 protected:
  void SetUp() override {
    // The base version clears the shared record and has to be called by hand, as this override
    // replaces it.
    PlayCtrlTest::SetUp();
    clip_ = sdktest::LoadClip("main.h264");
    reference_ = sdktest::ReferenceDecode(clip_);
    dir_ = sdktest::TempDir();
    file_ = dir_ / "rec.mp4";
    const auto bytes = sdktest::StreamOf(sdkmedia::Make::kHik, clip_);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a test opens the file.
    std::ofstream(file_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  sdktest::Clip clip_;
  std::vector<sdktest::Picture> reference_;
  std::filesystem::path dir_, file_;
};

// Plays a whole file at the highest speed and expects each frame once, one end callback and one
// posted message.
TEST_F(PlayCtrlFileTest, RecordFilePlaysToItsEndWithTheNotice) {
  compat::MessageLoop loop;
  std::vector<std::pair<WPARAM, LPARAM>> notices;
  constexpr UINT kEnd = 3024;
  HWND notify = compat::CreateMessageWindow(loop, [&](HWND, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
    if (msg == kEnd) notices.emplace_back(w, l);
    return 0;
  });
  const LONG port = TakePort();
  // The callbacks are set before the file is opened, so the index cannot be finished unnoticed.
  ASSERT_TRUE(PlayM4_SetFileRefCallBack(port, OnIndex, nullptr));
  ASSERT_TRUE(PlayM4_SetFileEndCallback(port, OnFileEnd, nullptr));
  ASSERT_TRUE(PlayM4_SetFileEndMsg(port, notify, kEnd));
  ASSERT_TRUE(PlayM4_OpenFile(port, file_.c_str()));
  // The frame total and the length checked next depend on the finished index.
  ASSERT_TRUE(WaitSeen([&] { return g_seen.index_done[port] == 1; }));
  // ffprobe's count of the clip, and its length at 25 frames a second.
  const int probed = sdktest::ProbeFrameCount(sdktest::FixtureDir() / "main.h264");
  EXPECT_EQ(PlayM4_GetFileTotalFrames(port), DWORD(probed));
  // Whole seconds by integer division: 50 frames give 2.
  EXPECT_EQ(PlayM4_GetFileTime(port), DWORD(probed / 25));
  EXPECT_EQ(PlayM4_GetCurrentFrameRate(port), 25u);
  ASSERT_TRUE(PlayM4_SetDisplayCallBack(port, OnDisplay));
  ASSERT_TRUE(PlayM4_Play(port, nullptr));
  for (int k = 0; k < 4; ++k) ASSERT_TRUE(PlayM4_Fast(port));  // x16
  ASSERT_TRUE(WaitSeen([&] { return g_seen.file_ends[port] == 1; }));
  // The message is handled while this loop runs, on the test's own thread, so notices needs no
  // lock.
  EXPECT_TRUE(loop.RunUntil([&] { return !notices.empty(); }, 5s));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].first, WPARAM(port));
  EXPECT_EQ(notices[0].second, 0);
  // Frame numbers start at 0, so 50 frames end at 49.
  EXPECT_EQ(PlayM4_GetCurrentFrameNum(port), DWORD(probed - 1));
  {
    std::lock_guard<std::mutex> g(g_seen.lock);
    // Even at sixteen times the speed no frame may be left out.
    ASSERT_EQ(g_seen.pictures[port].size(), reference_.size());
    for (size_t k = 0; k < reference_.size(); ++k)
      EXPECT_GE(sdktest::Psnr(g_seen.pictures[port][k], reference_[k]), 45.0) << k;
  }
  EXPECT_TRUE(PlayM4_CloseFile(port));
  compat::DestroyWindow(notify);
}

TEST_F(PlayCtrlFileTest, SeeksStepsAndKeyFramesLandOnTheirFrames) {
  const LONG port = TakePort();
  ASSERT_TRUE(PlayM4_SetFileRefCallBack(port, OnIndex, nullptr));
  ASSERT_TRUE(PlayM4_OpenFile(port, file_.c_str()));
  ASSERT_TRUE(WaitSeen([&] { return g_seen.index_done[port] == 1; }));
  ASSERT_TRUE(PlayM4_SetDisplayCallBack(port, OnDisplay));
  ASSERT_TRUE(PlayM4_Play(port, nullptr));
  // Paused, the frame number changes only through the seeks and steps below, so it can be compared
  // exactly.
  ASSERT_TRUE(PlayM4_Pause(port, 1));
  struct Case {
    DWORD ms;
    DWORD frame;
  };
  // A frame lasts 40 ms and the time is rounded down: 1039 / 40 = 25.9 gives frame 25, 120 / 40
  // gives 3 and 1960 / 40 gives 49, the last one.
  for (const Case& c : {Case{1000, 25}, Case{1039, 25}, Case{120, 3}, Case{1960, 49}}) {
    // Holds the lock for the count alone. Kept through the wait below, it would block OnDisplay
    // and the new picture could not arrive.
    const size_t before = [&] {
      std::lock_guard<std::mutex> g(g_seen.lock);
      return g_seen.pictures[port].size();
    }();
    ASSERT_TRUE(PlayM4_SetPlayedTimeEx(port, c.ms));
    // A seek delivers a new picture even when it lands on the same frame, as 1039 does after 1000.
    ASSERT_TRUE(WaitSeen([&] { return g_seen.pictures[port].size() > before; }));
    ASSERT_TRUE(sdktest::WaitFor([&] { return PlayM4_GetCurrentFrameNum(port) == c.frame; })) << c.ms;
    std::lock_guard<std::mutex> g(g_seen.lock);
    EXPECT_GE(sdktest::Psnr(g_seen.pictures[port].back(), reference_[c.frame]), 45.0) << c.ms;
  }
  // One step on, one step back.
  ASSERT_TRUE(PlayM4_SetPlayedTimeEx(port, 400));
  // 400 / 40 = 10. The number is polled because the seek is carried out after the call has
  // returned.
  ASSERT_TRUE(sdktest::WaitFor([&] { return PlayM4_GetCurrentFrameNum(port) == 10; }));
  ASSERT_TRUE(PlayM4_OneByOne(port));
  ASSERT_TRUE(sdktest::WaitFor([&] { return PlayM4_GetCurrentFrameNum(port) == 11; }));
  ASSERT_TRUE(PlayM4_OneByOneBack(port));
  ASSERT_TRUE(sdktest::WaitFor([&] { return PlayM4_GetCurrentFrameNum(port) == 10; }));
  // 400 ms is less than a full second, so the seconds answer is 0 while the millisecond answer
  // keeps 400.
  EXPECT_EQ(PlayM4_GetPlayedTime(port), 0u);
  EXPECT_EQ(PlayM4_GetPlayedTimeEx(port), 400u);

  // Key frames: one a second. At or before 1.2 s: frame 25; at or after 0.2 s and 1 s: frame 25;
  // none at or after 1.2 s in a clip of 2 s.
  FRAME_POS a{}, b{}, c{};
  ASSERT_TRUE(PlayM4_GetKeyFramePos(port, 1200, 2, &a));
  EXPECT_EQ(a.nFrameNum, 25);
  EXPECT_FALSE(PlayM4_GetNextKeyFramePos(port, 1200, 2, &b));
  ASSERT_TRUE(PlayM4_GetNextKeyFramePos(port, 200, 2, &b));
  ASSERT_TRUE(PlayM4_GetNextKeyFramePos(port, 1000, 2, &c));
  EXPECT_EQ(b.nFrameNum, 25);
  EXPECT_EQ(c.nFrameNum, 25);
  // Both searches reach frame 25, one from 1200 ms backwards and one from 200 ms forwards, so the
  // file position must agree too.
  EXPECT_EQ(a.nFilePos, b.nFilePos);
  EXPECT_GT(a.nFilePos, 40);
  ASSERT_TRUE(PlayM4_GetKeyFramePos(port, 0, 2, &a));
  EXPECT_EQ(a.nFilePos, 40);  // the first frame follows the header
  EXPECT_TRUE(PlayM4_CloseFile(port));
}

TEST_F(PlayCtrlFileTest, CapturesAreJpegsAndBmpsOfThePicture) {
  const LONG port = TakePort();
  ASSERT_TRUE(PlayM4_SetFileRefCallBack(port, OnIndex, nullptr));
  ASSERT_TRUE(PlayM4_OpenFile(port, file_.c_str()));
  ASSERT_TRUE(WaitSeen([&] { return g_seen.index_done[port] == 1; }));
  DWORD written = 0;
  // Comes to 1843254 bytes, well above the 691254 that the BMP needs.
  std::vector<BYTE> buf(640 * 360 * 8 + 54);
  EXPECT_FALSE(PlayM4_GetJPEG(port, buf.data(), DWORD(buf.size()), &written));  // nothing decoded yet
  ASSERT_TRUE(PlayM4_SetDisplayCallBack(port, OnDisplay));
  ASSERT_TRUE(PlayM4_Play(port, nullptr));
  ASSERT_TRUE(PlayM4_Pause(port, 1));
  ASSERT_TRUE(PlayM4_SetPlayedTimeEx(port, 800));
  // 800 / 40 = 20, which is why the captures are compared with reference_[20].
  ASSERT_TRUE(sdktest::WaitFor([&] { return PlayM4_GetCurrentFrameNum(port) == 20; }));
  // The stronger compression at 60 loses more of the picture, hence the lower limit of 30 dB
  // against 38. The quality belongs to the engine, so the 60 stays set after this test.
  for (int quality : {100, 60}) {
    ASSERT_TRUE(PlayM4_SetJpegQuality(quality));
    ASSERT_TRUE(PlayM4_GetJPEG(port, buf.data(), DWORD(buf.size()), &written));
    ASSERT_GT(written, 1024u);
    // Only the written bytes belong to the JPEG; the rest of buf is left over.
    std::vector<uint8_t> jpeg(buf.begin(), buf.begin() + written);
    const auto path = dir_ / ("cap" + std::to_string(quality) + ".jpg");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(written));
    EXPECT_EQ(sdktest::ProbeImageSize(path), "640x360");
    EXPECT_GE(sdktest::Psnr(sdktest::DecodeJpeg(jpeg), reference_[20]), quality == 100 ? 38.0 : 30.0) << quality;
  }
  // A buffer too small for the JPEG: refused.
  EXPECT_FALSE(PlayM4_GetJPEG(port, buf.data(), 100, &written));
  ASSERT_TRUE(PlayM4_GetBMP(port, buf.data(), DWORD(buf.size()), &written));
  // A row is 640 * 3 = 1920 bytes, already a multiple of 4, so no padding is added: 54 + 1920 *
  // 360 = 691254.
  EXPECT_EQ(written, 54u + 640u * 3u * 360u);
  EXPECT_EQ(buf[0], 'B');
  const auto bmp = dir_ / "cap.bmp";
  std::ofstream(bmp, std::ios::binary).write(reinterpret_cast<const char*>(buf.data()), std::streamsize(written));
  EXPECT_EQ(sdktest::ProbeImageSize(bmp), "640x360");
  EXPECT_TRUE(PlayM4_CloseFile(port));
}

TEST_F(PlayCtrlFileTest, ForeignAndMissingFilesDoNotOpen) {
  const LONG port = TakePort();
  EXPECT_FALSE(PlayM4_OpenFile(port, (dir_ / "none.mp4").c_str()));
  // The raw H.264 clip exists but does not start with the Hik header, so it is refused too.
  EXPECT_FALSE(PlayM4_OpenFile(port, (sdktest::FixtureDir() / "main.h264").c_str()));
  EXPECT_EQ(PlayM4_GetFileTime(port), 0xffffffffu);
  // With no file open there is no index, so even a seek to 0 fails.
  EXPECT_FALSE(PlayM4_SetPlayedTimeEx(port, 0));
}

// Eight threads feed ports while another opens, closes and frees them: data on a closing or
// closed port is refused, never a crash (run under ThreadSanitizer in the sanitizer build).
TEST_F(PlayCtrlTest, FeedingWhilePortsOpenCloseAndFreeIsSafe) {
  const auto clip = sdktest::LoadClip("sub.h264");
  const auto frames = sdktest::FramesOf(sdkmedia::Make::kHik, clip);
  const auto header = sdkmedia::MakeStreamHeader(sdkmedia::Make::kHik, {clip.width, clip.height, 25});
  constexpr int kPorts = 4;
  // Each slot holds the port that two of the eight feeders aim at; -1 means none at the moment.
  std::atomic<LONG> ports[kPorts];
  for (auto& p : ports) p = -1;
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> accepted{0};
  std::vector<std::thread> feeders;
  for (int t = 0; t < 8; ++t) {
    feeders.emplace_back([&, t] {
      size_t pos = 0;
      while (!stop) {
        // The port may be closed or freed between this read and the call below, which is the
        // overlap the test is after.
        const LONG p = ports[t % kPorts].load();
        const size_t n = std::min<size_t>(frames.size() - pos, 1500);
        // An empty slot is fed as port 1, so calls go on while no port is set.
        if (PlayM4_InputData(p < 0 ? 1 : p, frames.data() + pos, DWORD(n))) ++accepted;
        // Starts again at the beginning after the last byte. Two feeders share a port and mix
        // their bytes, so the test checks acceptance and not pictures.
        pos = (pos + n) % frames.size();
      }
    });
  }
  const auto until = std::chrono::steady_clock::now() + 30s;
  int round = 0;
  while (std::chrono::steady_clock::now() < until) {
    // The first four rounds fill the slots; from the fifth on, each round closes the oldest port
    // and replaces it.
    const int slot = round++ % kPorts;
    LONG p = ports[slot].load();
    if (p >= 0) {
      // The slot still names the port during these three calls, so the feeders go on hitting it
      // while it closes.
      PlayM4_Stop(p);
      PlayM4_CloseStream(p);
      PlayM4_FreePort(p);
      ports[slot] = -1;
    }
    LONG q = -1;
    ASSERT_TRUE(PlayM4_GetPort(&q));
    ASSERT_TRUE(PlayM4_OpenStream(q, header.data(), DWORD(header.size()), 200000));
    ASSERT_TRUE(PlayM4_Play(q, nullptr));
    // Published only once the port is open and playing, so the feeders find it ready for data.
    ports[slot] = q;
    std::this_thread::sleep_for(5ms);
  }
  stop = true;
  for (auto& f : feeders) f.join();
  // These ports were not taken through TakePort, so TearDown does not know them.
  for (auto& p : ports)
    if (p >= 0) PlayM4_FreePort(p);
  // Shows that the feeders did reach open ports; with all data refused the test would prove
  // nothing.
  EXPECT_GT(accepted.load(), 0u);
}

}  // namespace
