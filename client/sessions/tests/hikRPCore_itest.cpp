// THikRPC over the PlayCtrl stand-in: the live road from the simulator through HCNetSDK and the
// Hik session into a surface, the file road with its notice, seeks and cuts, and the state,
// colour, port and capture rules of the port.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "client/sessions/AllRealPlayApi.h"
#include "client/sessions/HikNetDVRCore.h"
#include "client/sessions/hikRPCore.h"
#include "compat/message.h"
#include "compat/video_surface.h"
#include "sdk/common/tests/PlayerTesting.h"
#include "testbed/devsim/tests/DevsimTesting.h"

using namespace std::chrono_literals;

namespace {

// The stream is a temporary, flushed and closed when the statement ends, so a caller can open the
// returned path at once. An existing file of that name is truncated.
std::filesystem::path WriteFile(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return p;
}

// The clip twice over (4 s, key frames at 0, 1, 2 and 3 s), as a Hik record file.
std::vector<uint8_t> TwoClipRecord(const sdktest::Clip& clip) {
  auto twice = clip;
  // The range comes from clip and not from twice, because a vector may not insert a range of its
  // own elements. Units and keys are both doubled, so the two lists stay in step.
  twice.units.insert(twice.units.end(), clip.units.begin(), clip.units.end());
  twice.keys.insert(twice.keys.end(), clip.keys.begin(), clip.keys.end());
  return sdktest::StreamOf(sdkmedia::Make::kHik, twice);
}

TEST(HikRPC, LiveStreamFromTheDeviceReachesTheSurface) {
  auto sim = devsim::testing::StartSimulator(devsim::testing::HikDeviceConfig({}));
  ASSERT_TRUE(sim);
  // Startup and Cleanup enclose the inner block, so the session and the port are destroyed before
  // Cleanup runs.
  THikNetDVR::Startup();
  {
    const auto ep = *sim->DeviceEndpoint("dvr");
    THikNetDVR session;
    session.SetHost(ep.address);
    session.Port = ep.port;
    session.UserName = "admin";
    session.Password = "12345";
    session.UseDataCallback = true;
    sdktest::TestWindow window(320, 180);
    THikRPC port;
    std::mutex lock;  // guards port's feeding against its opening and closing
    bool live = false;
    // The handler is in place before SetActive, so no data can arrive while it is being assigned.
    // It takes the same lock as the opening and closing below.
    session.OnData = [&](TNetDVRBase*, TDVRChannel*, uint8_t, const void* buf, int size) {
      std::lock_guard<std::mutex> g(lock);
      // Data is dropped until the port plays and again once it is being stopped. The header is not
      // lost by this: it is read from the sub-channel and handed to OpenStream.
      if (live && port.Playing) port.InputData(buf, size);
    };
    session.SetActive(true);
    ASSERT_TRUE(session.Active);
    TDVRChannel* gate = session.GetChannel(0);
    ASSERT_TRUE(gate->OpenSubStream(0));
    // OpenStream needs the header before any data, so the test waits up to 3000 ms for it.
    ASSERT_TRUE(gate->GetSubChannel(0)->WaitHeader(3000));
    const auto header = gate->GetSubChannel(0)->HeaderBytes();
    {
      std::lock_guard<std::mutex> g(lock);
      port.Window = window.hwnd;
      port.AssignPort(0);
      ASSERT_GT(port.Port, 0);
      ASSERT_TRUE(port.SetStreamOpenMode(0));
      ASSERT_TRUE(port.OpenStream(header.data(), static_cast<int>(header.size())));
      // 2097152 bytes is 2 * 1024 * 1024, the buffer size the port has without the test setting
      // one.
      EXPECT_EQ(port.SourceBufferSize, 2097152);
      ASSERT_TRUE(port.Play());
      live = true;
    }
    EXPECT_EQ(port.State, RPC_STATE_PLAYING);
    // The lock is free during this wait, since the handler needs it to feed the port; holding it
    // here would keep pictures from the surface. Ten pictures show a stream that keeps flowing,
    // not just a first frame.
    ASSERT_TRUE(sdktest::WaitFor([&] { return window.surface->PresentedCount() >= 10; }));
    auto pic = window.surface->Latest();
    ASSERT_TRUE(pic);
    // The surface holds the picture at the window's width, 320, while GetPictureSize reports the
    // stream's own 640 x 360.
    EXPECT_EQ(pic->width, 320);
    int w = 0, h = 0;
    EXPECT_TRUE(port.GetPictureSize(&w, &h));
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 360);
    {
      std::lock_guard<std::mutex> g(lock);
      // The device still sends until SetActive(false), so the flag is cleared and the port closed
      // under one hold of the lock; no InputData call can then fall between Stop and CloseStream.
      live = false;
      EXPECT_TRUE(port.Stop());
      EXPECT_TRUE(port.CloseStream());
    }
    EXPECT_EQ(port.Port, -1);
    EXPECT_EQ(port.State, RPC_STATE_STOPPED);
    session.SetActive(false);
  }
  THikNetDVR::Cleanup();
}

// Gives each test a Hik record of the main clip, as SetUp runs before every one. clip_ stays at
// hand for building other records, and dir_ for the files a test makes.
class HikRPCFile : public ::testing::Test {
 protected:
  void SetUp() override {
    clip_ = sdktest::LoadClip("main.h264");
    dir_ = sdktest::TempDir();
    file_ = WriteFile(dir_ / "rec.mp4", sdktest::StreamOf(sdkmedia::Make::kHik, clip_));
  }
  sdktest::Clip clip_;
  std::filesystem::path dir_, file_;
};

TEST_F(HikRPCFile, PlaysToItsEndAndNotifiesTheWindow) {
  sdktest::TestWindow notify;
  THikRPC port;
  int ends = 0;
  std::vector<uint8_t> states;
  port.OnFileEnd = [&](TRPCBase* sender) {
    EXPECT_EQ(sender, &port);
    ++ends;
  };
  port.OnStateChange = [&](TRPCBase*, uint8_t s) { states.push_back(s); };
  port.SetNotifyWindow(notify.hwnd, WM_PLAY_FILE_END);
  ASSERT_TRUE(port.OpenFile(file_.string()));
  EXPECT_EQ(port.FileName, file_.string());
  const int probed = sdktest::ProbeFrameCount(sdktest::FixtureDir() / "main.h264");
  EXPECT_EQ(port.GetTotalFrames(), probed);
  // Times are whole seconds at 25 frames a second: 50 frames give 2.
  EXPECT_EQ(port.GetTotalTime(), probed / 25);
  EXPECT_EQ(port.GetFileDuration(file_.string()), probed / 25);
  EXPECT_EQ(port.GetFileFrameCount(file_.string()), probed);
  EXPECT_EQ(port.GetFileDurationAlt(file_.string()), probed / 25);
  // A file that cannot be opened has a duration of 0.
  EXPECT_EQ(port.GetFileDuration((dir_ / "missing.mp4").string()), 0);
  ASSERT_TRUE(port.Play());
  // Four steps reach the highest speed level, 4, so the end comes well within the 10 s allowed
  // below.
  for (int k = 0; k < 4; ++k) port.Fast();
  // The loop has to run for the window to get its message. By the time the message is seen,
  // OnFileEnd must already have run, exactly once.
  ASSERT_TRUE(notify.loop.RunUntil([&] { return !notify.messages.empty(); }, 10s));
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(notify.messages[0].msg, WM_PLAY_FILE_END);
  EXPECT_EQ(notify.messages[0].wparam, WPARAM(port.Port));
  EXPECT_EQ(notify.messages[0].lparam, 0);
  // Frames count from 0, so the last of 50 is 49. At 40 ms a frame the played time is 49 * 40 /
  // 1000 = 1 s, one less than the total time of 2 s.
  EXPECT_EQ(port.GetCurrentFrame(), probed - 1);
  EXPECT_EQ(port.GetPlayedTime(), (probed - 1) * 40 / 1000);
  ASSERT_TRUE(port.CloseFile(false));
  EXPECT_EQ(port.Port, -1);
  EXPECT_EQ(states.front(), RPC_STATE_OPENED);
  EXPECT_EQ(states.back(), RPC_STATE_STOPPED);
  // Closing what is not open: false, port kept.
  EXPECT_FALSE(port.CloseFile(true));
}

TEST_F(HikRPCFile, StatesAndSpeedLevels) {
  THikRPC port;
  EXPECT_EQ(port.State, RPC_STATE_STOPPED);
  EXPECT_EQ(port.SpeedLevel, 0);
  EXPECT_TRUE(port.RecFiles.empty());
  EXPECT_FALSE(port.Stop());  // state 5: no call
  // With nothing open, volume and sound are refused as well.
  EXPECT_FALSE(port.SetVolume(50));
  EXPECT_FALSE(port.SetSound(true));
  ASSERT_TRUE(port.OpenFile(file_.string()));
  ASSERT_TRUE(port.Play());
  ASSERT_TRUE(port.Pause(true));
  struct Step {
    const char* what;
    uint8_t state;
    int level;
  };
  std::vector<Step> seen;
  auto step = [&](const char* what, bool ok) {
    EXPECT_TRUE(ok) << what;
    seen.push_back({what, port.State, port.SpeedLevel});
  };
  step("pause off", port.Pause(false));
  EXPECT_EQ(port.State, RPC_STATE_PAUSED);  // resuming leaves the state
  // Five calls for four levels: the fifth still succeeds but leaves the level at 4. The slow side
  // below stops at -4 in the same way.
  for (int k = 0; k < 5; ++k) step("fast", port.Fast());
  EXPECT_EQ(port.SpeedLevel, 4);
  EXPECT_EQ(port.State, RPC_STATE_FAST);
  // Play returns to normal speed from any level, so the slow steps start again from 0.
  step("play", port.Play());
  EXPECT_EQ(port.SpeedLevel, 0);
  for (int k = 0; k < 5; ++k) step("slow", port.Slow());
  EXPECT_EQ(port.SpeedLevel, -4);
  EXPECT_EQ(port.State, RPC_STATE_SLOW);
  EXPECT_TRUE(port.SetVolume(50));
  EXPECT_EQ(port.GetVolume(), 49);  // 32767 of 65535, integer division both ways
  step("stop", port.Stop());
  EXPECT_EQ(port.State, RPC_STATE_STOPPED);
  EXPECT_FALSE(port.Playing);
  // Remote operations on a local port.
  EXPECT_FALSE(port.Login("127.0.0.1", "a", "b", 1));
  EXPECT_EQ(port.FindFiles(1, 1, {}, {}), 0);
  // The text starts as "x" to show that GetFileInfo empties it and does not merely leave it alone;
  // the null outputs are allowed.
  std::string name = "x";
  port.GetFileInfo("n", nullptr, nullptr, &name);
  EXPECT_EQ(name, "");
  EXPECT_FALSE(port.DownloadByName("a", "b"));
  EXPECT_EQ(port.GetDownloadPos(), 0);
}

TEST(HikRPC, ColourScalesToThePlayersRange) {
  struct Case {
    int value;
    int player;
  };
  for (const Case& c : {Case{50, 64}, Case{0, 0}, Case{100, 128}, Case{25, 32}})
    EXPECT_EQ(TRPCBase::ColorToPlayer(c.value), c.player) << c.value;
  // The way back is value * 100 / 128 with halves going to the even neighbour: 16 gives 12.5 and
  // becomes 12, 48 gives 37.5 and becomes 38.
  for (const Case& c : {Case{50, 64}, Case{12, 16}, Case{38, 48}, Case{100, 128}})
    EXPECT_EQ(TRPCBase::ColorFromPlayer(c.player), c.value) << c.player;

  auto clip = sdktest::LoadClip("sub.h264");
  auto dir = sdktest::TempDir();
  auto file = WriteFile(dir / "rec.mp4", sdktest::StreamOf(sdkmedia::Make::kHik, clip));
  THikRPC port;
  ASSERT_TRUE(port.OpenFile(file.string()));
  ASSERT_TRUE(port.SetColor(50, 50, 50, 50));
  int b = 0, c = 0, s = 0, h = 0;
  // Asks the player directly, because reading back through the port would scale the value again
  // and could hide a wrong factor.
  ASSERT_TRUE(AllRealPlayApi::PlayM4_GetColor(port.Port, 0, &b, &c, &s, &h));
  EXPECT_EQ(b, 64);
  EXPECT_EQ(h, 64);
  // The other direction: raw player values are set, and the port must return them on its 0 to 100
  // scale.
  ASSERT_TRUE(AllRealPlayApi::PlayM4_SetColor(port.Port, 0, 16, 48, 64, 128));
  ASSERT_TRUE(port.GetColor(&b, &c, &s, &h));
  EXPECT_EQ(b, 12);
  EXPECT_EQ(c, 38);
  EXPECT_EQ(s, 50);
  EXPECT_EQ(h, 100);
}

TEST(HikRPC, AssignPortTakesThePoolsPortAndTheOwnersWhenItRunsOut) {
  THikRPC port;
  // The argument is only a fallback; while the pool has a free port, that one is taken.
  port.AssignPort(7);
  EXPECT_NE(port.Port, 7);
  EXPECT_GT(port.Port, 0);
  // Drains the pool, so that the one port it can still get back is the one this object holds.
  std::vector<LONG> held;
  LONG p = -1;
  while (AllRealPlayApi::PlayM4_GetPort(&p)) held.push_back(p);
  port.AssignPort(7);  // the old one goes back and is taken again
  // Anything but 7 proves that AssignPort frees the old port before it asks for a new one; asking
  // first would have found the pool empty.
  EXPECT_NE(port.Port, 7);
  LONG last = -1;
  // The pool is empty again, which forces the next object onto its fallback, 7.
  ASSERT_FALSE(AllRealPlayApi::PlayM4_GetPort(&last));
  THikRPC other;
  other.AssignPort(7);
  EXPECT_EQ(other.Port, 7);
  // The port objects and these direct calls draw on one pool, so ports kept here would be missing
  // for later tests in the same process.
  for (LONG q : held) AllRealPlayApi::PlayM4_FreePort(q);
}

TEST_F(HikRPCFile, SeeksLandOnTheFrameAtThatTime) {
  THikRPC port;
  ASSERT_TRUE(port.OpenFile(file_.string()));
  // OpenFile can return before the index is ready, so the test waits for the flag before it seeks.
  ASSERT_TRUE(sdktest::WaitFor([&] { return port.IndexReady.load(); }));
  ASSERT_TRUE(port.Play());
  // Paused, so that playback cannot run past the target frame before it is checked.
  ASSERT_TRUE(port.Pause(true));
  ASSERT_TRUE(port.SeekSeconds(1));
  // One second at 25 frames a second is frame 25, and 25 * 40 / 1000 gives the played time of 1 s.
  EXPECT_TRUE(sdktest::WaitFor([&] { return port.GetCurrentFrame() == 25; }));
  EXPECT_EQ(port.GetPlayedTime(), 1);
  port.CloseFile(true);
}

TEST_F(HikRPCFile, CutFileHoldsExactlyTheKeyFrameSpan) {
  const auto record = WriteFile(dir_ / "long.mp4", TwoClipRecord(clip_));
  THikRPC port;
  ASSERT_TRUE(port.OpenFile(record.string()));
  ASSERT_TRUE(sdktest::WaitFor([&] { return port.IndexReady.load(); }));
  const auto cut = dir_ / "cut.mp4";
  ASSERT_TRUE(port.CutFile(cut.string(), 1, 2));
  // Header, then frames 25 .. 49: the key frame at 1 s up to the one at 2 s.
  sdkmedia::FileIndex idx;
  std::string why;
  ASSERT_TRUE(sdkmedia::IndexFile(cut.string(), sdkmedia::Make::kHik, &idx, &why)) << why;
  // The key frame at 2 s, frame 50, is the end of the span and is not part of it.
  ASSERT_EQ(idx.frames.size(), 25u);
  EXPECT_TRUE(idx.frames.front().info.key);
  // The cut keeps the source's time stamps: its first frame is still at 25 * 40 = 1000 ms, not at
  // 0.
  EXPECT_EQ(idx.frames.front().info.timestamp_ms, 1000u);
  // Its Annex-B, as ffprobe counts it.
  std::ifstream in(cut, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  sdkmedia::FrameReader reader(sdkmedia::Make::kHik);
  // Skips the 40-byte file header, since the reader is given frames alone.
  reader.Feed(std::span<const uint8_t>(bytes.data() + 40, bytes.size() - 40));
  std::vector<uint8_t> annexb;
  sdkmedia::FrameRef f;
  std::span<const uint8_t> payload;
  while (reader.Next(&f, &payload)) annexb.insert(annexb.end(), payload.begin(), payload.end());
  const auto h264 = WriteFile(dir_ / "cut.h264", annexb);
  // An outside tool counts the frames here, so a mistake shared by the project's own writer and
  // reader would still show.
  EXPECT_EQ(sdktest::ProbeFrameCount(h264), 25);
  // The cut plays.
  THikRPC player;
  ASSERT_TRUE(player.OpenFile(cut.string()));
  EXPECT_EQ(player.GetTotalFrames(), 25);
  EXPECT_EQ(player.GetTotalTime(), 1);

  // Refused: a span backwards, an end past the last key frame, a source cut short after the
  // index was built. No file is left.
  const auto bad = dir_ / "bad.mp4";
  EXPECT_FALSE(port.CutFile(bad.string(), 2, 1));
  // The last key frame is at 3 s, so there is none at 4 s to end on.
  EXPECT_FALSE(port.CutFile(bad.string(), 1, 4));
  // Leaves the header and 5000 bytes while the index still lists every frame. The span from 2 to 3
  // s therefore looks valid and fails only when its bytes are read.
  std::filesystem::resize_file(record, 40 + 5000);
  EXPECT_FALSE(port.CutFile(bad.string(), 2, 3));
  EXPECT_FALSE(std::filesystem::exists(bad));
  // Searches the whole folder, since a refused cut must not leave a partly written file under
  // another name either.
  for (const auto& e : std::filesystem::directory_iterator(dir_))
    EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
}

TEST(HikRPC, CapturesKeepOnlyJpegsOverOneKilobyte) {
  auto dir = sdktest::TempDir();
  // A 16 x 16 clip: its JPEG is smaller than 1024 bytes.
  const auto small = sdktest::MakeClip(dir / "tiny.h264", 16, 16, 0.2);
  ASSERT_FALSE(small.units.empty());
  auto big = sdktest::LoadClip("main.h264");
  struct Case {
    std::filesystem::path record;
    bool kept;
  };
  for (const Case& c : {Case{WriteFile(dir / "small.mp4", sdktest::StreamOf(sdkmedia::Make::kHik, small)), false},
                        Case{WriteFile(dir / "big.mp4", sdktest::StreamOf(sdkmedia::Make::kHik, big)), true}}) {
    THikRPC port;
    ASSERT_TRUE(port.OpenFile(c.record.string()));
    ASSERT_TRUE(port.Play());
    // Waits until a picture size is known; a capture refused for want of a picture would look just
    // like the refusal of a small JPEG.
    ASSERT_TRUE(sdktest::WaitFor([&] {
      int w = 0, h = 0;
      return port.GetPictureSize(&w, &h);
    }));
    const auto jpg = dir / (c.record.stem().string() + ".jpg");
    EXPECT_EQ(port.CapturePicture(jpg.string()), c.kept) << c.record;
    // The file must agree with the result: a refused capture leaves nothing on the disk.
    EXPECT_EQ(std::filesystem::exists(jpg), c.kept);
    if (c.kept) {
      EXPECT_EQ(sdktest::ProbeImageSize(jpg), "640x360");
    }
  }
}

TEST(HikRPC, ZoomScalesTheWindowRectangleToThePicture) {
  auto clip = sdktest::LoadClip("main.h264");
  auto dir = sdktest::TempDir();
  auto file = WriteFile(dir / "rec.mp4", sdktest::StreamOf(sdkmedia::Make::kHik, clip));
  sdktest::TestWindow window(320, 180);
  THikRPC port;
  port.Window = window.hwnd;
  ASSERT_TRUE(port.OpenFile(file.string()));
  ASSERT_TRUE(port.Play());
  // The scale needs the picture's size as well as the window's, so a first picture must have been
  // shown.
  ASSERT_TRUE(sdktest::WaitFor([&] { return window.surface->PresentedCount() > 0; }));
  // The picture is 640 x 360 in a 320 x 180 window, so each edge doubles: 10, 5, 170, 95 become
  // 20, 10, 340, 190. The caller's rectangle is overwritten with the result.
  RECT r{10, 5, 170, 95};
  ASSERT_TRUE(port.SetDisplayRegion(&r, true));
  EXPECT_EQ(r.left, 20);
  EXPECT_EQ(r.top, 10);
  EXPECT_EQ(r.right, 340);
  EXPECT_EQ(r.bottom, 190);
  EXPECT_TRUE(port.SetDisplayRegion(&r, false));
  window.surface->SetClientSize(0, 0);
  RECT z{1, 1, 50, 50};
  EXPECT_FALSE(port.SetDisplayRegion(&z, true));  // no client area
}

}  // namespace
