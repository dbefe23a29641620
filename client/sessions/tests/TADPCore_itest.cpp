// TTADPC over the TA plug-in stand-in (sdk/TAPlugin) against a simulated TA device: the binding's
// entries, login id 0, the search with the TA codes, play by time drawn into the window with its
// picture time, and a download by time to its file with the (a, b) position.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "client/sessions/TADPCore.h"
#include "client/sessions/TADVRsdk.h"
#include "compat/datetime.h"
#include "sdk/common/tests/PlayerTesting.h"
#include "testbed/devsim/tests/DevsimTesting.h"

using namespace std::chrono_literals;

namespace {

rpc::TDateTime At(int y, int mo, int d, int h, int mi, int s) {
  rpc::TDateTime v = 0;
  compat::TryEncodeDateTime({y, mo, d, h, mi, s, 0}, &v);
  return v;
}

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool LogHas(const devsim::Simulator& sim, const std::string& line) {
  for (const auto& l : sim.Log("ta"))
    if (l == line) return true;
  return false;
}

class TADPCTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = devsim::testing::StartSimulator(
        devsim::testing::DhDeviceConfig("ta", "127.0.0.5",
                                        "make = ta\n"
                                        "recording = 0 1 20160105080000 20160105090000 4096 rec-0800.dav\n"
                                        "recording = 0 3 20160105100000 20160105100500 2048 3-motion.dav\n"
                                        "recording = 1 1 20160105080000 20160105090000 4096 other.dav\n"));
    ASSERT_TRUE(sim_);
    ep_ = *sim_->DeviceEndpoint("ta");
  }
  bool Login(TTADPC& d) { return d.Login(ep_.address, "admin", "admin123", ep_.port); }
  std::unique_ptr<devsim::Simulator> sim_;
  devsim::Simulator::Endpoint ep_;
};

TEST_F(TADPCTest, BindsTheRequiredAndTheOfferedOptionalEntries) {
  ASSERT_TRUE(TTADPC::LoadLibrary());
  const TPluginEntries& api = TAApi();
  // The 43 required entries are there; of the 18 optional ones the stand-in offers the three
  // download entries, the six of the LAN search, the four decoder entries and the transparent
  // channel (the discovery library's TA core uses the last).
  const bool required[] = {!!api.Startup,
                           !!api.Cleanup,
                           !!api.GetLastError,
                           !!api.FindFile,
                           !!api.FindGetData,
                           !!api.FindClose,
                           !!api.FilePlay,
                           !!api.FilePlayStop,
                           !!api.FilePlayControl,
                           !!api.FilePlayByTime,
                           !!api.FilePlayCapturePicture,
                           !!api.Login,
                           !!api.Logout,
                           !!api.GetChannelName,
                           !!api.SetExceptMessage,
                           !!api.SetTimer};
  for (bool e : required) EXPECT_TRUE(e);
  EXPECT_NE(api.GetFileByTime, nullptr);
  EXPECT_NE(api.GetFileDownloadPos, nullptr);
  EXPECT_NE(api.StopDownload, nullptr);
  EXPECT_NE(api.SearchInit, nullptr);
  EXPECT_EQ(api.SetColor, nullptr);
  EXPECT_NE(api.DecoderOpen, nullptr);
  EXPECT_NE(api.TransparentChannelOpen, nullptr);
  EXPECT_EQ(api.GetFileByName, nullptr);  // not the TA binding's: DownloadByName stays the base's
}

TEST_F(TADPCTest, LoginIdZeroCountsAndTheSearchUsesTheTaCodes) {
  TTADPC d;
  EXPECT_EQ(d.Vendor, 28);
  EXPECT_EQ(d.SourceBufferSize, 1000000);
  EXPECT_EQ(d.LoginHandle, -1);
  ASSERT_TRUE(Login(d));
  EXPECT_EQ(d.LoginHandle, 0);  // the plug-in's first login
  EXPECT_TRUE(d.LoggedIn);
  sim_->Control("clear ta");
  const auto day = At(2016, 1, 5, 0, 0, 0), night = At(2016, 1, 5, 23, 59, 59);
  ASSERT_EQ(d.FindFiles(0, 0, day, night), 2);
  EXPECT_TRUE(LogHas(*sim_, "find ch=0 type=255"));
  // The type is the name's first character, the channel its next two plus one (0 when no number).
  EXPECT_EQ(d.RecFiles[0].Name,
            "101160105080000"
            "3600.MPG");
  EXPECT_EQ(d.RecFiles[1].Name,
            "301160105100000"
            "0300.MPG");
  EXPECT_EQ(d.RecFiles[1].RecType, 3);
  d.FindFiles(0, 3, day, night);
  EXPECT_TRUE(LogHas(*sim_, "find ch=0 type=3"));  // motion
  EXPECT_FALSE(d.DownloadByName(d.RecFiles[0].Name, (sdktest::TempDir() / "x.MPG").string()));
  EXPECT_TRUE(d.Logout());
  EXPECT_FALSE(d.LoggedIn);
  EXPECT_EQ(d.FindFiles(0, 0, day, night), 0);
}

TEST_F(TADPCTest, PlaysByTimeIntoTheWindowFromItsPictureTime) {
  TTADPC d;
  ASSERT_TRUE(Login(d));
  sdktest::TestWindow window(320, 180);
  d.Window = window.hwnd;
  EXPECT_EQ(d.GetPlayedTime(), 0);
  EXPECT_EQ(d.GetVolume(), 1);  // nothing open
  ASSERT_TRUE(d.PlayByTime(0, 0, At(2016, 1, 5, 8, 30, 0), 0, 0, 0));
  EXPECT_EQ(d.StartTime, At(2016, 1, 5, 8, 30, 0));
  ASSERT_TRUE(sdktest::WaitFor([&] { return window.surface->PresentedCount() >= 3; }));
  EXPECT_GE(d.GetPlayedTime(), 0);
  EXPECT_TRUE(d.SetVolume(40));
  EXPECT_EQ(d.GetVolume(), 40);
  EXPECT_TRUE(d.Pause(true));
  EXPECT_EQ(d.State, RPC_STATE_PAUSED);
  EXPECT_TRUE(d.Pause(false));
  EXPECT_TRUE(d.SetSound(true));
  EXPECT_TRUE(d.SeekSeconds(600));
  const auto jpeg = sdktest::TempDir() / "ta.jpg";
  EXPECT_TRUE(d.CapturePicture(jpeg.string()));
  EXPECT_FALSE(sdktest::ProbeImageSize(jpeg).empty());
  EXPECT_TRUE(d.CloseFile(true));
  EXPECT_EQ(d.PlayHandle, -1);
  // The simulator logs the close after it answers it.
  EXPECT_TRUE(sdktest::WaitFor([&] { return LogHas(*sim_, "playback close"); }));
}

TEST_F(TADPCTest, DownloadsAnHourToItsFileWithTheSimulatorsBytes) {
  TTADPC d;
  ASSERT_TRUE(Login(d));
  const auto target = sdktest::TempDir() / "downloads";
  std::filesystem::create_directories(target);
  const auto file = target / "2016-01-05 08-00-00.MPG";
  EXPECT_EQ(d.GetDownloadPos(), 0);  // no download
  ASSERT_TRUE(d.DownloadByTime(0, 0, At(2016, 1, 5, 8, 0, 0), At(2016, 1, 5, 9, 0, 0), file.string()));
  EXPECT_GE(d.DownloadHandle, 0);
  int pos = 0;
  for (int k = 0; k < 300 && pos < 100; ++k) {
    std::this_thread::sleep_for(200ms);
    pos = d.GetDownloadPos();
    ASSERT_GE(pos, 0);
    ASSERT_LE(pos, 100);
  }
  ASSERT_EQ(pos, 100);
  EXPECT_TRUE(d.StopDownload());
  EXPECT_FALSE(d.StopDownload());  // once
  EXPECT_EQ(d.GetDownloadPos(), 0);
  // The file is the device's: as many bytes as the simulator reports, the clip's own.
  const std::string answer = sim_->Control("recordings ta");
  std::istringstream lines(answer);
  std::string line;
  std::getline(lines, line);
  std::getline(lines, line);
  ASSERT_EQ(line.rfind("rec-0800.dav ", 0), 0u) << answer;
  const auto bytes = std::stoull(line.substr(line.find("bytes=") + 6));
  EXPECT_EQ(std::filesystem::file_size(file), bytes);
  EXPECT_EQ(ReadAll(file), ReadAll(devsim::testing::FixtureDir() / "main.h264"));
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".part"));
}

TEST_F(TADPCTest, AnUnwritableTargetLeavesNoFile) {
  TTADPC d;
  ASSERT_TRUE(Login(d));
  const auto file = sdktest::TempDir() / "missing-folder" / "2016-01-05 08-00-00.MPG";
  EXPECT_FALSE(d.DownloadByTime(0, 0, At(2016, 1, 5, 8, 0, 0), At(2016, 1, 5, 9, 0, 0), file.string()));
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(std::filesystem::exists(file.parent_path()));
}

}  // namespace
