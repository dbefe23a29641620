// The relay publisher end to end on loopback: the device tree's cameras logged in to the relay
// test server, streams from the simulated devices forwarded byte for byte, PTZ on the devices,
// and the server's restart, reboot and clock commands with their settings.

#include "client/main/RSCore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "client/core/MainMessages.h"
#include "client/core/SettingsFile.h"
#include "client/sessions/DVRNofityWnd.h"
#include "client/sessions/HikNetDVRCore.h"
#include "client/sessions/ReConnThread.h"
#include "compat/clock.h"
#include "compat/message.h"
#include "testbed/devsim/tests/DevsimTesting.h"
#include "testbed/relaysrv/RelayServer.h"
#include "tests/support/PowerDouble.h"
#include "tests/support/TestHome.h"
#include "tests/support/Wait.h"

namespace {

using namespace corvel::relay;
using namespace std::chrono_literals;
using corvel::test::WaitFor;
namespace fs = std::filesystem;

// Builds one device section of the simulator's configuration. SetUp joins two of these into one
// text, so each must end with a newline. The port is given as 0, and the fixture takes the real
// one from DeviceEndpoint.
std::string DeviceConfig(const std::string& name, int cameras) {
  return "[device " + name + "]\nmake = hik\naddress = 127.0.0.2\nport = 0\nuser = admin 12345\nanalog_channels = " +
         std::to_string(cameras) +
         "\nanalog_start = 1\nmain_clip = main.h264\nmain_size = 640x360\nsub_clip = sub.h264\nsub_size = 320x180\n";
}

// A relay reader beside the publisher's: every block of the stream it is handed, in order.
class TapReader : public TNetDVRDirect {
 public:
  TapReader() {
    Mode = 5;
    // Keeps all the bytes from the first block on, so that the relayed file can later be looked up
    // as one run inside them. The lock is needed because the test reads both members while blocks
    // still arrive.
    OnRelayData = [this](TNetDVRDataBase*, const void* data, int size) {
      std::lock_guard<std::mutex> g(lock);
      const auto* b = static_cast<const uint8_t*>(data);
      bytes.insert(bytes.end(), b, b + size);
      blocks++;
    };
  }
  std::mutex lock;
  std::vector<uint8_t> bytes;  // guarded by lock
  int blocks = 0;              // guarded by lock
};

// Holds a whole publisher setup: simulated devices, their sessions and streams, the device tree,
// the relay server and the window for restart messages. The core gets plain pointers to several of
// these, so it starts last and goes first.
class RSCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetNotifyDispatcher(&loop_);
    sim_ = devsim::testing::StartSimulator(DeviceConfig("dvr", 4) + DeviceConfig("nvr", 2));
    ASSERT_TRUE(sim_);
    dvr_mgr_ = std::make_unique<TDVRMgr>();
    stream_mgr_ = std::make_unique<TStreamMgr>(nullptr);
    tree_ = std::make_unique<corvel::TDeviceManager>(corvel::test::HomeDir() / "DevData.xml");
    corvel::TLayer* layer = tree_->AddLayer(true);
    // The order matters: "dvr" becomes sessions_[0] with login entries 0 to 3, and "nvr" becomes
    // sessions_[1] with entries 4 and 5. The tests use these numbers directly.
    for (const char* name : {"dvr", "nvr"}) {
      const auto ep = *sim_->DeviceEndpoint(name);
      auto s = dvr_mgr_->CreateDevice(0, 1);
      s->SetHost(ep.address);
      s->Port = ep.port;
      s->UserName = "admin";
      s->Password = "12345";
      s->UseDataCallback = true;
      s->SetActive(true);
      ASSERT_TRUE(s->Active) << name;
      // Only a plain pointer goes in here; sessions_ holds the reference that keeps the session
      // alive for the test.
      TStreamDVR* dvr = stream_mgr_->AddDevice(s.get());
      for (int i = 0; i < s->ChannelCount; ++i) dvr->AddChannel(i);
      corvel::TNetDVR* d = layer->AddDevice();
      d->Host = ep.address;
      d->Port = ep.port;
      d->DVRName = name;
      d->ChannelCount = s->ChannelCount;
      d->Vendor = 0;
      // Only the first camera has a name. The second is empty and later ones have no item at all;
      // the login test expects "Camera 02", "Camera 03" and so on for both cases.
      d->CameraNames = {std::string(name) == "dvr" ? "大门" : "仓库", ""};
      sessions_.push_back(s);
    }
    stream_mgr_->SetActive(true);
    server_ = std::make_unique<relaysrv::RelayServer>(0, corvel::test::HomeDir() / "relay");
    ASSERT_TRUE(server_->Listening());
    // The handler runs from loop_, so restarts_ rises only while a test runs that loop.
    window_ = compat::CreateMessageWindow(loop_, [this](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
      if (msg == corvel::mainwnd::WM_RESTART_APP) restarts_++;
      return 0;
    });
  }
  // Takes things down from user to used: the core before the managers and window it points to, and
  // the stream manager before the sessions it was given. The dispatcher is cleared while loop_
  // still exists, since members are destroyed only afterwards.
  void TearDown() override {
    core_.reset();
    stream_mgr_.reset();
    sessions_.clear();
    dvr_mgr_.reset();
    compat::DestroyWindow(window_);
    compat::SetClockOverride({});
    SetNotifyDispatcher(nullptr);
  }
  void StartCore(const std::string& host = "127.0.0.1") {
    // The pointers, address and identity are all set before SetActive, the step that starts the
    // login. The tree, managers and window remain the fixture's property.
    core_ = std::make_unique<TRSCore>();
    core_->DeviceManager = tree_.get();
    core_->DVRMgr = dvr_mgr_.get();
    core_->StreamMgr = stream_mgr_.get();
    core_->MainWindow = window_;
    core_->SetHost(host);
    core_->SetPort(server_->Port());
    core_->SetSID("中心");
    core_->SetAuthorID("12");
    core_->SetActive(true);
  }
  void WaitLogin() {
    // A failed ASSERT leaves only this helper, not the test that called it, so the caller's next
    // lines still run after a timeout.
    ASSERT_TRUE(WaitFor([&] { return core_ && core_->IsLoggedIn(); }, 15s));
  }
  int SimCount(const std::string& device, const std::string& prefix) {
    const auto log = sim_->Log(device);
    // rfind with position 0 can match only at the start of a line, so this counts lines that begin
    // with the prefix, whatever channel or values follow.
    return static_cast<int>(
        std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }

  compat::MessageLoop loop_;
  std::unique_ptr<devsim::Simulator> sim_;
  std::unique_ptr<TDVRMgr> dvr_mgr_;
  std::vector<TSessionPtr> sessions_;
  std::unique_ptr<TStreamMgr> stream_mgr_;
  std::unique_ptr<corvel::TDeviceManager> tree_;
  std::unique_ptr<relaysrv::RelayServer> server_;
  std::unique_ptr<TRSCore> core_;
  HWND window_ = nullptr;
  std::atomic<int> restarts_{0};
};

TEST_F(RSCoreTest, TheTreesCamerasLogInInTreeOrderAndAnEmptyHostStaysOff) {
  StartCore("");
  // The 4 cameras of "dvr" and the 2 of "nvr" are listed even though the client stays off.
  EXPECT_EQ(core_->Client->ChannelCount(), 6);
  EXPECT_FALSE(core_->Client->Active) << "an empty host never switches on";
  core_.reset();

  StartCore();
  WaitLogin();
  const auto logins = server_->Logins();
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].sid, "中心");
  EXPECT_EQ(logins[0].author, "12");
  ASSERT_EQ(logins[0].entries.size(), 6u);
  const auto dvr = *sim_->DeviceEndpoint("dvr");
  const auto nvr = *sim_->DeviceEndpoint("nvr");
  // Default names count within a device, not over the whole list: entry 5 is the second camera of
  // "nvr" and so is "Camera 02" again, not "Camera 06".
  const std::vector<std::string> names = {"大门", "Camera 02", "Camera 03", "Camera 04", "仓库", "Camera 02"};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(logins[0].entries[i].host, i < 4 ? dvr.address : nvr.address) << i;
    EXPECT_EQ(logins[0].entries[i].vendor, "0");
    EXPECT_EQ(logins[0].entries[i].name, names[i]) << i;
  }
  core_->SetActive(false);
  // The list is checked only after the core reports idle, as switching off may still be under way
  // when SetActive returns.
  ASSERT_TRUE(core_->WaitIdle(30s));
  EXPECT_EQ(core_->Client->ChannelCount(), 0);
}

TEST_F(RSCoreTest, AStreamIsForwardedByteForByteAndItsCloseReleasesTheDeviceStream) {
  StartCore();
  WaitLogin();
  // The second camera of "nvr" is entry 5 of the login; a tap on the same device stream first.
  const TSessionPtr nvr = sessions_[1];
  // Not deleted here: the reader is handed back through RemoveReader and ReleaseReader at the end
  // of the test.
  auto* tap = new TapReader();
  tap->Host = nvr->Host;
  tap->Port = static_cast<uint16_t>(nvr->Port);
  // Channels count from 0 here, so 1 is the second camera: 4 entries of "dvr" plus index 1 gives
  // login entry 5.
  tap->Channel = 1;
  tap->Sub = 0;
  tap->Attach(nvr.get(), 0, false);
  ASSERT_TRUE(stream_mgr_->AddReader(tap));
  ASSERT_TRUE(stream_mgr_->OpenSubChannel(tap, true, false));
  // The tap must be receiving before the relay stream opens. Otherwise the relayed file could
  // begin with data the tap never got, and the search below would fail.
  ASSERT_TRUE(WaitFor(
      [&] {
        std::lock_guard<std::mutex> g(tap->lock);
        return tap->blocks > 0;
      },
      10s));

  // "sent=1" tells only that the command went out. That entry 9 opened nothing shows later, when
  // the server lists exactly one stream.
  EXPECT_EQ(server_->Control("open 9 0"), "ok sent=1") << "beyond the list: nothing happens";
  EXPECT_EQ(server_->Control("open 5 0"), "ok sent=1");
  ASSERT_TRUE(WaitFor([&] { return !server_->Streams().empty() && server_->Streams()[0].data_blocks >= 20; }, 15s));
  EXPECT_EQ(server_->Streams().size(), 1u);
  // The server stops reading the relay stream: the preview of the same camera goes on.
  EXPECT_EQ(server_->Control("stall 5 0 on"), "ok streams=1");
  int seen = 0;
  {
    // The lock is held just for this copy, because the wait below takes the same mutex in its
    // condition and would deadlock if it were still held.
    std::lock_guard<std::mutex> g(tap->lock);
    seen = tap->blocks;
  }
  EXPECT_TRUE(WaitFor(
      [&] {
        std::lock_guard<std::mutex> g(tap->lock);
        return tap->blocks >= seen + 25;
      },
      10s));
  EXPECT_EQ(server_->Control("stall 5 0 off"), "ok streams=1");
  EXPECT_EQ(server_->Control("close 5 0"), "ok sent=1");
  // The file is read only after the server shows the stream as closed, so it is not compared while
  // still being written.
  ASSERT_TRUE(WaitFor([&] { return !server_->Streams()[0].open; }, 10s));
  const auto info = server_->Streams()[0];
  EXPECT_EQ(info.channel, 5u);
  EXPECT_EQ(info.sub, 0u);
  EXPECT_EQ(info.header_blocks, 1);
  EXPECT_EQ(info.errors, 0);

  std::ifstream in(info.file, std::ios::binary);
  const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const int header = tap->HeaderSize;
  ASSERT_GT(header, 0);
  // There must be data after the header: an empty run would be found anywhere and the search would
  // prove nothing.
  ASSERT_GT(file.size(), static_cast<size_t>(header));
  EXPECT_TRUE(std::equal(tap->Header, tap->Header + header, file.begin())) << "the stream header comes first";
  {
    // The tap is still reading, so the search needs the lock to keep the vector from growing under
    // its iterators.
    std::lock_guard<std::mutex> g(tap->lock);
    const auto found = std::search(tap->bytes.begin(), tap->bytes.end(), file.begin() + header, file.end());
    EXPECT_NE(found, tap->bytes.end()) << "the forwarded data is a run of what the device sent";
  }

  // With the tap still reading, the device stream stays; once it goes too, the stream closes.
  const int closes = SimCount("nvr", "stream close");
  // From the release on, tap must not be used. The count of closes was taken before, so only a
  // close logged after that ends the wait.
  stream_mgr_->RemoveReader(tap);
  stream_mgr_->ReleaseReader(tap);
  EXPECT_TRUE(WaitFor([&] { return SimCount("nvr", "stream close") > closes; }, 5s));
}

TEST_F(RSCoreTest, PTZCommandsReachTheCameraAsStartsOrStops) {
  StartCore();
  WaitLogin();
  struct Case {
    int camera;
    int stop;
    int command;
    // For 30 and 32 this carries the preset value, so 3 is expected as index=4. The expected lines
    // for 21 do not show it.
    int speed;
    std::string line;  // the simulator's, on "dvr"
  };
  // Entry 1 is the second camera of "dvr" (device channel 2). The Hik session turns 30 and 32
  // into the device's set and go-to preset (preset number = value + 1) and 21 into its code 16.
  const std::vector<Case> cases = {
      {1, 1, 32, 3, "preset ch=2 cmd=39 index=4"},  // 30..32 start whatever the stop flag
      {1, 1, 30, 1, "preset ch=2 cmd=8 index=2"},  {1, 0, 21, 4, "ptz ch=2 cmd=16 stop=0"},
      {1, 1, 21, 4, "ptz ch=2 cmd=16 stop=1"},  // others stop with the flag
      {0, 1, 21, 7, "ptz ch=1 cmd=16 stop=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Empties the log so that only a line caused by this case can end the wait. The first case
    // then sends "ptz 1 1 32 3".
    sim_->Control("clear dvr");
    EXPECT_EQ(server_->Control("ptz " + std::to_string(c.camera) + " " + std::to_string(c.stop) + " " +
                               std::to_string(c.command) + " " + std::to_string(c.speed)),
              "ok sent=1");
    EXPECT_TRUE(devsim::testing::WaitForLog(*sim_, "dvr", c.line, 5000));
  }
}

TEST_F(RSCoreTest, RestartRebootAndClockCommandsFollowTheSettings) {
  // Installed before any command is sent: the reboot is then read from this log as a command line.
  const auto power_log = corvel::test::InstallPowerDouble(0);
  std::atomic<int> clock_sets{0};
  // The count is raised before the comparison, so each call returns true. The clock change is seen
  // as a count.
  compat::SetClockOverride([&](const SYSTEMTIME&) { return ++clock_sets > 0; });
  // Both settings are written before the core starts; the check on AllowRemoteReboot after the
  // login shows that the client took up the first.
  corvel::WriteSettingBool("PlatformRemoteReboot", true);
  corvel::WriteSettingBool("PlatformRemoteClock", true);
  dvr_mgr_->SetAutoReconnect(true);
  dvr_mgr_->ReconnectThread->PeriodMs = 200;
  ASSERT_TRUE(WaitFor([&] { return dvr_mgr_->ReconnectThread->Passes > 0; }, 10s));
  StartCore();
  WaitLogin();
  ASSERT_TRUE(core_->Client->AllowRemoteReboot);

  EXPECT_EQ(server_->Control("remote 1"), "ok sent=1");
  // Runs the loop instead of just waiting, since the restart message reaches the window's handler
  // only through it.
  ASSERT_TRUE(loop_.RunUntil([&] { return restarts_ > 0; }, 10s));
  EXPECT_EQ(server_->Control("remote 2"), "ok sent=1");
  // The file can exist before its line is written: wait for the line.
  std::string line;
  ASSERT_TRUE(WaitFor(
      [&] {
        std::ifstream in(power_log);
        return std::getline(in, line) && !line.empty();
      },
      10s));
  EXPECT_EQ(line, "reboot --force");

  sim_->Control("clear dvr");
  // A leap day, valid in 2024. One command must have two effects: a call to set the local clock
  // and a time setting logged by the device.
  EXPECT_EQ(server_->Control("time 2024 2 29 13 45 30"), "ok sent=1");
  ASSERT_TRUE(WaitFor([&] { return clock_sets > 0; }, 10s));
  EXPECT_TRUE(devsim::testing::WaitForLog(*sim_, "dvr", "set cmd=119", 10000)) << "the devices take the time";
}

}  // namespace
