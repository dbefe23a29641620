// TXMDPC over Marlin against a simulated XM device: search and names, play by name through its
// own XM port into the window, seeks in percent, no download by time, re-login, and closes in the
// middle of a fast playback (no block reaches the own port once CloseFile returns).

#include <gtest/gtest.h>

#include "client/sessions/XMDPCore.h"
#include "client/sessions/XMDVRsdk.h"
#include "compat/datetime.h"
#include "sdk/common/tests/PlayerTesting.h"
#include "sdk/common/wire/DevsimWire.h"
#include "testbed/devsim/tests/DevsimTesting.h"

namespace {

rpc::TDateTime At(int y, int mo, int d, int h, int mi, int s) {
  rpc::TDateTime v = 0;
  compat::TryEncodeDateTime({y, mo, d, h, mi, s, 0}, &v);
  return v;
}

class XMDPCTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The device manager starts the plug-in in the system.
    ASSERT_TRUE(TXMDPC::LoadLibrary());
    ASSERT_NE(MarlinApi().Startup(0, 0), 0);
    sim_ = devsim::testing::StartSimulator(
        devsim::testing::XmDeviceConfig("xm", "127.0.0.3",
                                        "recording = 0 1 20160105080000 20160105090000 4096 /idea0/rec00000.h264\n"
                                        "recording = 0 1 20160105100000 20160105160001 4096 312_rec.h264\n"));
    ASSERT_TRUE(sim_);
    ep_ = *sim_->DeviceEndpoint("xm");
  }
  bool Login(TXMDPC& d) { return d.Login(ep_.address, "admin", "123456", ep_.port); }
  bool LogHas(const std::string& line) const {
    for (const auto& l : sim_->Log("xm"))
      if (l == line) return true;
    return false;
  }
  std::unique_ptr<devsim::Simulator> sim_;
  devsim::Simulator::Endpoint ep_;
  const rpc::TDateTime day_ = At(2016, 1, 5, 0, 0, 0), night_ = At(2016, 1, 5, 23, 59, 59);
};

TEST_F(XMDPCTest, SearchesNamesAndPlaysThroughItsOwnPort) {
  TXMDPC d;
  EXPECT_EQ(d.Vendor, 18);
  EXPECT_EQ(d.SourceBufferSize, 500000);
  EXPECT_TRUE(d.CloseFile(true));  // nothing open: true, no plug-in call
  ASSERT_TRUE(Login(d));
  EXPECT_EQ(d.ChannelNames.front(), "Gate");
  ASSERT_EQ(d.FindFiles(0, 0, day_, night_), 2);
  EXPECT_EQ(d.RecFiles[0].Name,
            "101160105080000"
            "3600.MPG");
  EXPECT_EQ(d.RecFiles[1].Name,
            "313160105100000"
            "21601.MPG");
  EXPECT_EQ(d.RecFiles[1].RecType, 3);

  sdktest::TestWindow window(320, 180);
  d.Window = window.hwnd;
  d.AssignPort(3);
  ASSERT_TRUE(d.OpenFile(d.RecFiles[0].Name));
  EXPECT_EQ(d.StartTime, At(2016, 1, 5, 8, 0, 0));
  EXPECT_EQ(d.GetTotalTime(), 3600);
  ASSERT_TRUE(sdktest::WaitFor([&] { return window.surface->PresentedCount() >= 3; }));
  EXPECT_GT(d.BlocksFed(), 0u);

  // Seeks go in percent of the length: 0 asks 1, beyond the end 100.
  const int64_t start = devsim::TimeToSeconds(devsim::WireTime{2016, 1, 5, 8, 0, 0});
  EXPECT_TRUE(d.SeekSeconds(0));
  EXPECT_TRUE(LogHas("playback action=26 value=0 at=" + std::to_string(start + 36)));
  EXPECT_TRUE(d.SeekSeconds(1800));
  EXPECT_TRUE(LogHas("playback action=26 value=0 at=" + std::to_string(start + 1800)));
  EXPECT_TRUE(d.SeekSeconds(99999));
  EXPECT_TRUE(LogHas("playback action=26 value=0 at=" + std::to_string(start + 3600)));
  EXPECT_TRUE(d.Pause(true));
  EXPECT_EQ(d.State, RPC_STATE_PAUSED);
  EXPECT_TRUE(d.Pause(false));
  EXPECT_TRUE(d.CloseFile(true));
  EXPECT_EQ(d.PlayHandle, 0);
  EXPECT_EQ(d.GetTotalTime(), 1);

  // A file over five hours opens as 3600 seconds.
  ASSERT_TRUE(d.OpenFile(d.RecFiles[1].Name));
  EXPECT_EQ(d.TotalSeconds, 3600);
  d.CloseFile(true);
  EXPECT_FALSE(d.DownloadByTime(0, 0, At(2016, 1, 5, 8, 0, 0), At(2016, 1, 5, 9, 0, 0),
                                (sdktest::TempDir() / "x.MPG").string()));
}

TEST_F(XMDPCTest, LoggingInAgainLogsOutFirstAndRefillsTheNames) {
  TXMDPC d;
  ASSERT_TRUE(Login(d));
  const size_t names = d.ChannelNames.size();
  EXPECT_GT(names, 0u);
  sim_->Control("clear xm");
  ASSERT_TRUE(Login(d));
  EXPECT_TRUE(devsim::testing::WaitForLog(*sim_, "xm", "logout", 10000));
  EXPECT_EQ(d.ChannelNames.size(), names);
  EXPECT_TRUE(d.Logout());
  EXPECT_FALSE(d.Logout());
  EXPECT_FALSE(d.PlayByTime(0, 0, day_, 0, 0, 0));
}

TEST_F(XMDPCTest, NoBlockReachesTheOwnPortAfterACloseInAFlood) {
  TXMDPC d;
  ASSERT_TRUE(Login(d));
  ASSERT_EQ(d.FindFiles(0, 0, day_, night_), 2);
  sdktest::TestWindow window(320, 180);
  d.Window = window.hwnd;
  for (int round = 0; round < 10; ++round) {
    ASSERT_TRUE(d.OpenFile(d.RecFiles[0].Name)) << round;
    for (int k = 0; k < 4; ++k) d.Fast();  // 16 times the rate: the callback runs flat out
    const uint64_t before = d.BlocksFed();
    ASSERT_TRUE(sdktest::WaitFor([&] { return d.BlocksFed() > before + 5; })) << round;
    ASSERT_TRUE(d.CloseFile(true));
    const uint64_t at_close = d.BlocksFed();
    std::this_thread::yield();
    EXPECT_EQ(d.BlocksFed(), at_close) << round;
  }
}

}  // namespace
