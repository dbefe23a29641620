// Sixteen channels of four GStreamer RTSP streams shown in windows, for a minute, while four
// threads open, show, move, stop, capture, arm, tune and close them at random: every call
// returns, and under the race detector (build-tsan) no race is reported.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "compat/message.h"
#include "compat/video_surface.h"
#include "media/vireo/Vireo.h"
#include "testbed/peers/RtspPeer.h"
#include "tests/support/TestHome.h"

namespace {

using corvel::testbed::RtspPeer;
using namespace std::chrono_literals;

constexpr int kPeers = 4;
constexpr int kWorkers = 4;
constexpr int kChannelsEach = 4;  // per worker: 16 in all
// As many windows as channels, but they are drawn at random, so several channels may land in one
// window while others get none.
constexpr int kWindows = 16;

// Runs on through both formats; the test compares it with its value at the start of each round.
std::atomic<int> g_pictures{0};

// Codec 28 marks the coded stream data, so only decoded pictures are counted.
void COMPAT_STDCALL OnFrame(int, int, int, int type, const void*, TFrameInfo* info) {
  if (type == 1 && info != nullptr && info->codec != 28) ++g_pictures;
}

// Each record belongs to one thread until that thread is joined, so its fields need no lock and
// add no race of the test's own.
struct Worker {
  int index = 0;
  std::array<int, kChannelsEach> handles{};  // 0: not open
  // Room for a 320 × 240 picture at four bytes a pixel, 307200 bytes.
  std::vector<uint8_t> memory = std::vector<uint8_t>(320 * 240 * 4);
  int calls = 0;
};

void RunWorker(Worker& w, const std::vector<std::string>& urls, const std::vector<HWND>& windows,
               std::chrono::steady_clock::time_point until) {
  // The fixed seeds (1, 7920, 15839, 23758) give each worker its own repeatable sequence; how the
  // threads interleave still differs from run to run.
  std::mt19937 random(static_cast<unsigned>(w.index) * 7919u + 1);
  const auto dir = corvel::test::HomeDir();
  const uint8_t cells[12] = {1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0};
  while (std::chrono::steady_clock::now() < until) {
    // A reference, so that opening and closing below update the slot itself.
    int& handle = w.handles[random() % kChannelsEach];
    const int op = static_cast<int>(random() % 12);
    ++w.calls;
    // An empty slot is opened whatever operation was drawn. A failed open leaves it 0, and a later
    // draw of the slot tries again.
    if (handle == 0) {
      const int opened = Player_OpenStream(urls[random() % urls.size()].c_str(), "", "", 0, 1, w.index);
      handle = opened > 0 ? opened : 0;
      continue;
    }
    // Results are ignored on purpose: a random order includes calls that may be refused, such as
    // stopping a channel that is not playing. What counts is that they return.
    switch (op) {
      // Three of the twelve draws show the channel or move it to another window, so showing is the
      // most frequent operation.
      case 0:
      case 1:
      case 2:
        Player_PlayStream(handle, windows[random() % windows.size()], static_cast<int>(random() % 4 != 0));
        break;
      case 3:
        Player_StopPlay(handle);
        break;
      case 4:
        Player_Capture2File(handle, (dir / ("w" + std::to_string(w.index) + ".bmp")).c_str());
        break;
      case 5:
        Player_Capture2Memory(handle, w.memory.data());
        break;
      case 6:
        Player_ShowOSD(handle, static_cast<int>(random() % 2));
        Player_SetPlayCache(handle, static_cast<int>(random() % 12));
        break;
      case 7:
        // The 3 and 4 match the 12 entries of the cell array.
        Player_EnableMotionGraph(handle, 3, 4, cells, static_cast<uint8_t>(random() % 2),
                                 static_cast<uint8_t>(random() % 3));
        break;
      case 8:
        Player_RecordingToLocalFile(handle, (dir / ("r" + std::to_string(handle) + ".mp4")).c_str());
        break;
      case 9:
        Player_StopRecordingToLocalFile(handle);
        break;
      case 10: {
        int codec = 0, width = 0, height = 0;
        Player_GetVideoInfo(handle, &codec, &width, &height);
        break;
      }
      // Only 11 gets here, so about one draw in twelve closes the channel; the slot is then free
      // to be opened again.
      default:
        Player_CloseStream(handle);
        handle = 0;
        break;
    }
  }
  for (int& h : w.handles)
    if (h != 0) Player_CloseStream(h);
}

TEST(Stress, SixteenChannelsShownMovedCapturedArmedAndClosedForAMinute) {
  std::vector<std::unique_ptr<RtspPeer>> peers;
  std::vector<std::string> urls;
  for (int i = 0; i < kPeers; ++i) {
    RtspPeer::Options options;
    options.in_band = true;
    options.extra = {"--fps", "25", "--key-int", "10"};
    peers.push_back(std::make_unique<RtspPeer>(corvel::test::BinDir().string(), options));
    ASSERT_TRUE(peers.back()->Start()) << peers.back()->error();
    urls.push_back(peers.back()->Url());
  }
  compat::MessageLoop loop;
  std::vector<HWND> windows;
  for (int i = 0; i < kWindows; ++i) {
    HWND h = compat::CreateMessageWindow(loop, [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
    // From 160 × 120 for the first to 400 × 240 for the last, so a channel that moves usually
    // meets a new size. Windows 0, 5, 10 and 15 are hidden.
    compat::AttachSurface(h)->SetClientSize(160 + 16 * i, 120 + 8 * i);
    compat::ShowWindow(h, i % 5 != 0 ? compat::SW_SHOW : compat::SW_HIDE);
    windows.push_back(h);
  }
  // Half the minute through the renderer, half through the 24-bit path with the grid.
  for (int format : {23, 26}) {
    SCOPED_TRACE(format);
    ASSERT_EQ(Player_Init(format), 0);
    ASSERT_EQ(Player_SetCallback(OnFrame), 0);
    const int before = g_pictures;
    std::array<Worker, kWorkers> workers;
    std::vector<std::thread> threads;
    // One deadline for the workers and the owner loop: 30 seconds for each of the two formats.
    const auto until = std::chrono::steady_clock::now() + 30s;
    for (int i = 0; i < kWorkers; ++i) {
      workers[i].index = i;
      // std::thread copies its arguments, hence the reference wrappers; the referenced objects
      // outlive the threads because of the join below.
      threads.emplace_back(RunWorker, std::ref(workers[i]), std::cref(urls), std::cref(windows), until);
    }
    // The owner thread takes the pictures as a window's painter would.
    while (std::chrono::steady_clock::now() < until) {
      for (HWND h : windows)
        if (auto s = compat::GetSurface(h)) s->TakeLatest();
      loop.RunPending();
      std::this_thread::sleep_for(20ms);
    }
    // The call counts may be read only after the join. A library call that never returns shows up
    // here as a hang, not as a failed expectation.
    for (std::thread& t : threads) t.join();
    int calls = 0;
    for (const Worker& w : workers) calls += w.calls;
    EXPECT_GT(calls, 100);
    EXPECT_GT(g_pictures - before, 0);  // pictures were decoded while all this went on
    // Comes after the workers have closed their channels and before the next round initialises the
    // library with another format.
    Player_Shutdown();
  }
  for (HWND h : windows) {
    compat::DetachSurface(h);
    compat::DestroyWindow(h);
  }
}

}  // namespace
