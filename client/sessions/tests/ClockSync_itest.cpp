// The reconnect thread setting device clocks, watched in the simulator's log of what each device
// was sent: a Hik device (configuration 119), an XM device (the NetSDK clock block through
// Marlin_SetTimer), a DH device (its plug-in's record 8) and an ONVIF camera, whose plug-in does
// not set clocks (nothing reaches it).
// The first pass logs the auto-connect hosts in and sets their clocks (the camera's login is
// all that reaches it); later passes set them when
// asked (RequestTimeSync) or when SyncHours have passed since the last sync, and only then.

#include <chrono>
#include <ctime>

#include <gtest/gtest.h>

#include "client/sessions/AllDVRMgr.h"
#include "client/sessions/ReConnThread.h"
#include "client/sessions/tests/PluginTesting.h"
#include "compat/message.h"
#include "testbed/devsim/tests/DevsimTesting.h"
#include "tests/support/Wait.h"

namespace {

using namespace std::chrono_literals;
using corvel::test::WaitFor;
using platform_test::PluginFolder;

// The device's clock sets, as logged ("set cmd=C ch=0 size=S data=...").
std::vector<std::string> ClockSets(const devsim::Simulator& sim, const std::string& device, const std::string& cmd) {
  std::vector<std::string> out;
  for (const auto& l : sim.Log(device))
    if (l.rfind("set cmd=" + cmd + " ", 0) == 0) out.push_back(l);
  return out;
}

// The little-endian hex of the current year, as the first value of both clock records.
std::string YearHex() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  const int year = tm.tm_year + 1900;
  char text[16];
  std::snprintf(text, sizeof text, "%02x%02x0000", year & 0xFF, year >> 8);
  return text;
}

class ClockSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetNotifyDispatcher(&loop_);
    folder_ = std::make_unique<PluginFolder>();
    folder_->Add("libMarlin.so");
    folder_->Add("libHarrow.so");
    folder_->Add("libDHPlugin.so");
    sim_ = devsim::testing::StartSimulator(
        devsim::testing::HikDeviceConfig() + devsim::testing::XmDeviceConfig() + devsim::testing::DhDeviceConfig() +
        "[device cam]\nmake = onvif\naddress = 127.0.0.5\nport = 0\nuser = admin 12345\n"
        "onvif.stream = rtsp://127.0.0.1:9/none\n");
    ASSERT_TRUE(sim_);
    mgr_ = std::make_unique<TDVRMgr>();
    struct Device {
      uint8_t code;
      const char* name;
      const char* password;
    };
    std::vector<std::string> hosts;
    for (const Device d : {Device{0, "dvr", "12345"}, Device{18, "xm", "123456"}, Device{1, "dh", "admin123"},
                           Device{6, "cam", "12345"}}) {
      auto s = mgr_->CreateDevice(d.code, 1);
      ASSERT_EQ(s->Vendor, d.code);
      const auto ep = *sim_->DeviceEndpoint(d.name);
      s->SetHost(ep.address);
      s->Port = ep.port;
      s->UserName = "admin";
      s->Password = d.password;
      hosts.push_back(ep.address);
    }
    mgr_->SetAutoConnectHosts(hosts);
  }
  void TearDown() override {
    mgr_.reset();
    if (sim_) sim_->Stop();
    folder_.reset();
    SetNotifyDispatcher(nullptr);
  }
  void Passes(int n) {
    const int from = mgr_->ReconnectThread->Passes;
    ASSERT_TRUE(WaitFor([&] { return mgr_->ReconnectThread->Passes >= from + n; }, 20s));
  }
  // Clock sets so far, Hik, XM and DH; the camera got nothing after its login.
  void ExpectSets(size_t count) {
    struct Record {
      const char* device;
      std::string command;
      const char* size;
    };
    for (const Record& r :
         {Record{"dvr", "119", "24"}, Record{"xm", std::to_string(0xFFFF0010u), "32"}, Record{"dh", "8", "24"}}) {
      SCOPED_TRACE(r.device);
      const auto sets = ClockSets(*sim_, r.device, r.command);
      ASSERT_EQ(sets.size(), count);
      for (const auto& l : sets)
        EXPECT_NE(l.find(std::string("size=") + r.size + " data=" + YearHex()), std::string::npos) << l;
    }
    const auto cam = sim_->Log("cam");
    if (camera_lines_ == 0) camera_lines_ = cam.size();
    EXPECT_EQ(cam.size(), camera_lines_) << cam.back();
  }

  size_t camera_lines_ = 0;  // the camera's log after its login
  compat::MessageLoop loop_;
  std::unique_ptr<PluginFolder> folder_;
  std::unique_ptr<devsim::Simulator> sim_;
  std::unique_ptr<TDVRMgr> mgr_;
};

TEST_F(ClockSyncTest, TheFirstPassARequestAndTheScheduleEachSetTheClocksOnce) {
  std::atomic<bool> connected{false};
  mgr_->OnAutoConnectDone = [&](TDVRMgr*) { connected = true; };
  mgr_->SetAutoReconnect(true);
  mgr_->ReconnectThread->PeriodMs = 50;
  mgr_->SetTimeSyncInterval(24);
  ASSERT_TRUE(WaitFor([&] { return connected.load(); }, 20s));
  for (const auto& s : mgr_->Devices()) EXPECT_TRUE(s->Active) << s->Host;
  Passes(3);
  ExpectSets(1);  // the first pass's; 24 hours have not passed since

  mgr_->RequestTimeSync();
  Passes(3);
  ExpectSets(2);

  // A day and an hour ago: the next pass syncs, and the one after finds it done.
  mgr_->ReconnectThread->LastSync = std::chrono::steady_clock::now() - 25h;
  Passes(3);
  ExpectSets(3);
  for (const auto& s : mgr_->Devices()) EXPECT_TRUE(s->Active) << s->Host;
}

TEST_F(ClockSyncTest, WithoutAnIntervalOnlyRequestsSetTheClocks) {
  mgr_->SetAutoReconnect(true);
  mgr_->ReconnectThread->PeriodMs = 50;
  ASSERT_TRUE(WaitFor([&] { return ClockSets(*sim_, "xm", std::to_string(0xFFFF0010u)).size() == 1; }, 20s));
  Passes(2);
  ExpectSets(1);
  mgr_->ReconnectThread->LastSync = std::chrono::steady_clock::now() - 1000h;
  Passes(3);
  ExpectSets(1);
  mgr_->RequestTimeSync();
  Passes(3);
  ExpectSets(2);
}

}  // namespace
