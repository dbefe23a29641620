// The XM core over Marlin against the simulator's XM device, checked in the device's log.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "DevsimTesting.h"
#include "MarlinDVRCore.h"

namespace scoutel {
namespace {

class XmCore : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = devsim::testing::StartSimulator(devsim::testing::XmDeviceConfig());
    ASSERT_TRUE(sim_);
    ASSERT_TRUE(TMarlinDVR::Class.Startup(false));
    started_ = true;
    session_ = std::make_unique<TMarlinDVR>();
    const auto at = sim_->DeviceEndpoint("xm");
    ASSERT_TRUE(at);
    session_->Host = at->address;
    session_->Port = at->port;
    session_->UserName = "admin";
    session_->Password = "123456";
  }
  void TearDown() override {
    session_.reset();
    if (started_) TMarlinDVR::Class.Cleanup();
  }
  int Lines(const std::string& prefix) const {
    const auto log = sim_->Log("xm");
    return static_cast<int>(
        std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }
  std::unique_ptr<devsim::Simulator> sim_;
  int changes_ = 0;  // OnStateChange fires on the test's thread
  std::unique_ptr<TMarlinDVR> session_;
  bool started_ = false;
};

TEST_F(XmCore, SetActiveTwiceLogsInOnceAndTellsTwice) {
  session_->OnStateChange = [this](TNetDVRBase*) { ++changes_; };
  session_->SetActive(true);
  session_->SetActive(true);
  EXPECT_TRUE(session_->Active);
  EXPECT_EQ(changes_, 2);
  EXPECT_EQ(Lines("login user=admin session"), 1);
  EXPECT_EQ(session_->ChannelCount, 4);
  EXPECT_EQ(session_->GetChannel(0)->GetName(), "Gate");
  const int handle = session_->OpenChannel(0, 0, 0, nullptr);
  ASSERT_GT(handle, 0);
  EXPECT_EQ(session_->GetChannel(0)->StreamHeader(0), std::vector<uint8_t>({'X', 'M', 'A', 'V'}));
  session_->SetActive(false);
  EXPECT_FALSE(session_->Active);
  EXPECT_EQ(changes_, 3);
  EXPECT_EQ(session_->StreamCount(), 0);
}

TEST_F(XmCore, LogoutAfterAFailedLoginRunsOnceThenReturnsAtOnce) {
  int logouts = 0;
  session_->OnLogout = [&](TNetDVRBase*) { ++logouts; };
  const auto at = sim_->DeviceEndpoint("xm");
  EXPECT_FALSE(session_->Login(at->address, "admin", "wrong", at->port));
  EXPECT_EQ(session_->Logout(), 0);
  EXPECT_EQ(session_->LoginHandle, -1);
  EXPECT_EQ(logouts, 1);
  EXPECT_EQ(session_->Logout(), 0);
  EXPECT_EQ(logouts, 1);
  session_->OnLogout = nullptr;
  // Not Active: no open, close, key frame or alarm reaches the plug-in.
  EXPECT_EQ(session_->OpenChannel(0, 0, 0, nullptr), -1);
  EXPECT_EQ(session_->CloseChannel(5), 0);
  EXPECT_EQ(session_->StartAlarm(), 0);
  EXPECT_EQ(Lines("login user=admin session"), 0);
}

TEST_F(XmCore, PtzTableAndTheExtendedCommand) {
  session_->SetActive(true);
  ASSERT_TRUE(session_->LoggedIn);
  struct Case {
    uint8_t code;
    uint16_t value;
    const char* line;
  };
  for (const Case c : {Case{PTZ_LEFT, 100, "ptz ch=0 cmd=2 stop=0 speed=8"},
                       Case{PTZ_GOTO_PRESET, 5, "ptz ch=0 cmd=19 stop=0 speed=5"},
                       Case{PTZ_ZOOM_IN, 50, "ptz ch=0 cmd=9 stop=0 speed=4"},
                       Case{PTZ_ZOOM_OUT, 50, "ptz ch=0 cmd=8 stop=0 speed=4"}}) {
    session_->PTZControl(0, c.code, c.value);
    EXPECT_TRUE(devsim::testing::WaitForLog(*sim_, "xm", c.line, 5000)) << c.line;
  }
  const int before = Lines("ptz ");
  const int16_t three[] = {1, 2, 3};
  EXPECT_FALSE(session_->PTZControlEx(0, 40, three));
  EXPECT_EQ(Lines("ptz "), before);
  const int16_t four[] = {1, 2, 3, 4};
  session_->PTZControlEx(0, 40, four);
  EXPECT_TRUE(devsim::testing::WaitForLog(*sim_, "xm", "ptz ch=0 cmd=40", 5000));
}

}  // namespace
}  // namespace scoutel
