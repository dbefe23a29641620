// THikDPC against the simulator through the HCNetSDK stand-in: searches on its thread with the
// SDK's "still searching" answers, synthesized names, lengths, the IP-channel offset of each
// login, play by name into a window, and play by time with and without the picture time.

#include <gtest/gtest.h>

#include <chrono>

#include "client/sessions/hikDPCore.h"
#include "compat/datetime.h"
#include "sdk/HCNetSDK/HCNetSDK.h"
#include "sdk/common/tests/PlayerTesting.h"
#include "testbed/devsim/tests/DevsimTesting.h"

using namespace std::chrono_literals;

namespace {

rpc::TDateTime At(int y, int mo, int d, int h, int mi, int s) {
  rpc::TDateTime v = 0;
  compat::TryEncodeDateTime({y, mo, d, h, mi, s, 0}, &v);
  return v;
}

bool LogHas(const devsim::Simulator& sim, const std::string& line) {
  for (const auto& l : sim.Log("dvr"))
    if (l == line) return true;
  return false;
}

class HikDPCTest : public ::testing::Test {
 protected:
  void Start(const std::string& extra = {}) {
    ASSERT_TRUE(NET_DVR_Init());
    sim_ = devsim::testing::StartSimulator(
        devsim::testing::HikDeviceConfig("recording = 33 0 20160105080000 20160105090000 1048576 ch33_0800.mp4\n"
                                         "recording = 33 6 20160105100000 20160105100500 65536 ch33_1000.mp4\n"
                                         "recording = 33 2 20160105120000 20160105180001 65536 ch33_1200.mp4\n"
                                         "recording = 1 0 20160105080000 20160105090000 1048576 ch01_0800.mp4\n"
                                         "recording = 1 0 20160105090000 20160105093000 1048576 nonumber.mp4\n" +
                                         extra));
    ASSERT_TRUE(sim_);
    ep_ = *sim_->DeviceEndpoint("dvr");
  }
  void TearDown() override { NET_DVR_Cleanup(); }
  bool Login(THikDPC& d) { return d.Login(ep_.address, "admin", "12345", ep_.port); }
  std::unique_ptr<devsim::Simulator> sim_;
  devsim::Simulator::Endpoint ep_;
  const rpc::TDateTime day_ = At(2016, 1, 5, 0, 0, 0), night_ = At(2016, 1, 5, 23, 59, 59);
};

TEST_F(HikDPCTest, SearchesOnItsThreadAndNamesTheFiles) {
  Start();
  THikDPC d;
  EXPECT_EQ(d.Vendor, 0);
  EXPECT_TRUE(d.IsRemote);
  EXPECT_EQ(d.SourceBufferSize, 2000000);
  EXPECT_FALSE(d.PlayByTime(0, 0, day_, 0, 0, 0));  // not logged in
  ASSERT_TRUE(Login(d));
  EXPECT_EQ(d.ChannelOffset, 32);
  // The stand-in answers "still searching" before every file list: the search waits it out.
  ASSERT_EQ(d.FindFiles(0, 0, day_, night_), 3);
  EXPECT_EQ(d.RecFiles[0].Name,
            "133160105080000"
            "3600.MPG");
  EXPECT_EQ(d.RecFiles[0].FileName, "ch33_0800.mp4");
  EXPECT_EQ(d.RecFiles[0].RecType, 1);
  EXPECT_EQ(d.RecFiles[0].FileSize, 1048576u);
  EXPECT_EQ(d.RecFiles[1].Name,
            "233160105100000"
            "0300.MPG");
  EXPECT_EQ(d.RecFiles[2].RecType, 4);
  // Manual records only (record type 2 asks for the SDK's type 6).
  ASSERT_EQ(d.FindFiles(0, 2, day_, night_), 1);
  EXPECT_EQ(d.RecFiles[0].FileName, "ch33_1000.mp4");
  EXPECT_EQ(d.FindFiles(3, 0, day_, night_), 0);
  EXPECT_TRUE(d.RecFiles.empty());

  // A file over five hours plays as 3600 seconds; a name the list does not hold gives nothing.
  ASSERT_EQ(d.FindFiles(0, 0, day_, night_), 3);
  uint32_t size = 0;
  rpc::TDateTime start = 0;
  std::string device_name;
  d.GetFileInfo(d.RecFiles[2].Name, &size, &start, &device_name);
  EXPECT_EQ(device_name, "ch33_1200.mp4");
  EXPECT_EQ(d.TotalSeconds, 3600);
  EXPECT_EQ(start, At(2016, 1, 5, 12, 0, 0));
  d.GetFileInfo("nothing.MPG", &size, &start, &device_name);
  EXPECT_EQ(device_name, "");
}

TEST_F(HikDPCTest, EachLoginSetsTheChannelOffset) {
  Start();
  THikDPC d;
  ASSERT_TRUE(Login(d));
  sim_->Control("clear dvr");
  d.FindFiles(0, 0, day_, night_);
  EXPECT_TRUE(LogHas(*sim_, "find ch=33 type=255"));
  d.Logout();
  // The same driver on a device without IP channels: channel 0 is the device's channel 1.
  ASSERT_EQ(sim_->Control("channels dvr 4 0").rfind("ok", 0), 0u);
  ASSERT_TRUE(Login(d));
  EXPECT_EQ(d.ChannelOffset, 0);
  sim_->Control("clear dvr");
  ASSERT_EQ(d.FindFiles(0, 0, day_, night_), 2);
  EXPECT_TRUE(LogHas(*sim_, "find ch=1 type=255"));
  // Characters 3 and 4 of "nonumber.mp4" are no number: channel 1.
  EXPECT_EQ(d.RecFiles[1].Name,
            "101160105090000"
            "1800.MPG");
}

TEST_F(HikDPCTest, PlaysByNameIntoTheWindowAndCloses) {
  Start();
  THikDPC d;
  ASSERT_TRUE(Login(d));
  ASSERT_EQ(d.FindFiles(0, 0, day_, night_), 3);
  sdktest::TestWindow window(320, 180);
  d.Window = window.hwnd;
  std::vector<uint8_t> states;
  d.OnStateChange = [&](TRPCBase*, uint8_t s) { states.push_back(s); };
  ASSERT_TRUE(d.OpenFile(d.RecFiles[0].Name));
  EXPECT_TRUE(d.Opened);
  EXPECT_EQ(d.State, RPC_STATE_PLAYING);
  EXPECT_EQ(d.StartTime, At(2016, 1, 5, 8, 0, 0));
  EXPECT_EQ(d.TotalSeconds, 3600);
  ASSERT_TRUE(sdktest::WaitFor([&] { return window.surface->PresentedCount() >= 3; }));
  EXPECT_FALSE(d.Play());  // already playing: no call, and the flag is cleared
  EXPECT_FALSE(d.Playing);
  EXPECT_TRUE(d.Pause(true));
  EXPECT_EQ(d.State, RPC_STATE_PAUSED);
  EXPECT_TRUE(d.Pause(false));
  EXPECT_TRUE(d.SetVolume(100));
  EXPECT_TRUE(LogHas(*sim_, "playback action=11 value=65535"));
  EXPECT_TRUE(d.SetVolume(0));
  EXPECT_TRUE(LogHas(*sim_, "playback action=11 value=0"));
  EXPECT_GE(d.GetPlayedTime(), 0);
  const auto jpeg = sdktest::TempDir() / "cap.jpg";
  EXPECT_TRUE(d.CapturePicture(jpeg.string()));
  EXPECT_EQ(sdktest::ProbeImageSize(jpeg), "640x360");
  EXPECT_TRUE(d.CloseFile(true));
  EXPECT_EQ(d.PlayHandle, -1);
  EXPECT_EQ(d.State, RPC_STATE_STOPPED);
  EXPECT_FALSE(d.CloseFile(true));
  EXPECT_FALSE(d.CapturePicture(jpeg.string()));
  EXPECT_EQ(d.GetPlayedTime(), 0);
  EXPECT_EQ(states.back(), RPC_STATE_STOPPED);
}

TEST_F(HikDPCTest, PlayByTimeTakesTheFirstPictureTime) {
  Start();
  THikDPC d;
  ASSERT_TRUE(Login(d));
  ASSERT_TRUE(d.PlayByTime(0, 0, At(2016, 1, 5, 8, 30, 0), 0, 0, 0));
  const auto from = devsim::TimeToSeconds(devsim::WireTime{2016, 1, 5, 8, 30, 0});
  EXPECT_TRUE(LogHas(*sim_, "playback open ch=33 from=" + std::to_string(from)));
  EXPECT_NE(d.StartTime, 0.0);
  const auto t = compat::DecodeDateTime(d.StartTime);
  EXPECT_EQ(t.hour, 8);
  EXPECT_EQ(t.minute, 30);
  EXPECT_TRUE(d.Opened);
}

TEST_F(HikDPCTest, ADeviceWithoutPictureTimeGivesUpAfterAboutThreeSeconds) {
  Start("playback_osd = 0\n");
  THikDPC d;
  ASSERT_TRUE(Login(d));
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(d.PlayByTime(0, 0, At(2016, 1, 5, 8, 30, 0), 0, 0, 0));
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(d.StartTime, 0.0);
  EXPECT_GE(waited, 2900ms);
  EXPECT_LT(waited, 30s);
  EXPECT_EQ(d.GetPlayedTime(), 1);  // no picture time: 1
}

}  // namespace
