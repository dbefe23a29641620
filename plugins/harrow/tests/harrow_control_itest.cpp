// Harrow's PTZ, presets and reboot against the simulator's ONVIF device, checked by what the device
// recorded it was told.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "plugins/harrow/Harrow.h"
#include "testbed/devsim/tests/DevsimTesting.h"

namespace {

class HarrowControl : public testing::Test {
 protected:
  void SetUp() override {
    sim_ = devsim::testing::StartSimulator(
        "[device cam]\nmake = onvif\naddress = 127.0.0.5\nport = 0\nuser = admin 12345\n"
        "onvif.stream = rtsp://127.0.0.1:1/none\n");
    ASSERT_TRUE(sim_);
    ASSERT_EQ(Harrow_Startup(0, 0), 1);
    login_ = Harrow_Login("127.0.0.5", "admin", "12345", sim_->DeviceEndpoint("cam")->port, nullptr);
    ASSERT_GT(login_, 0);
  }
  void TearDown() override { Harrow_Cleanup(); }
  // The device's last log line for a SOAP operation, without its "onvif OP auth=ok user=admin ".
  std::string Last(const std::string& op) {
    std::string found;
    const std::string prefix = "onvif " + op + " auth=ok user=admin ";
    for (const auto& line : sim_->Log("cam"))
      if (line.rfind(prefix, 0) == 0) found = line.substr(prefix.size());
    return found;
  }
  int Count(const std::string& op) {
    int n = 0;
    for (const auto& line : sim_->Log("cam"))
      if (line.rfind("onvif " + op + " ", 0) == 0) ++n;
    return n;
  }
  std::unique_ptr<devsim::Simulator> sim_;
  LONG login_ = 0;
};

TEST_F(HarrowControl, MovesByCommandAndSpeed) {
  struct Case {
    LONG command, speed;
    const char* sent;
  } cases[] = {
      {10, 30, "pan=-0.3 tilt=0 zoom=0"},     {11, 50, "pan=0.5 tilt=0 zoom=0"},
      {12, 10, "pan=0 tilt=0.1 zoom=0"},      {13, 10, "pan=0 tilt=-0.1 zoom=0"},
      {14, 20, "pan=-0.2 tilt=0.2 zoom=0"},   {15, 20, "pan=-0.2 tilt=-0.2 zoom=0"},
      {16, 20, "pan=0.2 tilt=0.2 zoom=0"},    {17, 20, "pan=0.2 tilt=-0.2 zoom=0"},
      {18, 90, "pan=0.2 tilt=0 zoom=0"},      {24, 40, "pan=0 tilt=0 zoom=0.4"},
      {25, 100, "pan=0 tilt=0 zoom=-1"},      {11, 0x10000, "pan=0 tilt=0 zoom=0"},  // low 16 bits 0
      {0x1000B, 50, "pan=0.5 tilt=0 zoom=0"},                                        // the command's low 16 bits count
      {99, 50, "pan=0 tilt=0 zoom=0"},                                               // unknown: nothing moves
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Harrow_PTZControl(login_, 3, c.command, c.speed), 1) << c.command << "/" << c.speed;
    EXPECT_EQ(Last("ContinuousMove"), c.sent) << c.command << "/" << c.speed;
    EXPECT_EQ(Harrow_PTZStopControl(login_, 3, c.command, c.speed), c.command == 18 ? 0 : 1) << c.command;
  }
  EXPECT_NE(sim_->Control("onvif cam state").find("moving=0"), std::string::npos);
}

TEST_F(HarrowControl, SpecialCommandsPresetsAndReboot) {
  ASSERT_EQ(Harrow_PTZControl(login_, 0, 18, 5), 1);
  const int stops = Count("Stop");
  EXPECT_EQ(Harrow_PTZStopControl(login_, 0, 18, 5), 0);  // 18 has no stop
  EXPECT_EQ(Harrow_PTZControl(login_, 0, 31, 4), 1);
  for (LONG command : {30, 31, 32}) EXPECT_EQ(Harrow_PTZStopControl(login_, 0, command, 4), 1);
  EXPECT_EQ(Count("Stop"), stops);
  const int moves = Count("ContinuousMove");
  ASSERT_EQ(Harrow_PTZControl(login_, 0, 30, 4), 1);
  EXPECT_EQ(Last("SetPreset"), "token=1 name=5");
  ASSERT_EQ(Harrow_PTZControl(login_, 0, 32, 4), 1);
  EXPECT_EQ(Last("GotoPreset"), "token=1 name=5");
  EXPECT_EQ(Harrow_PTZControl(login_, 0, 32, 8), 0);  // no preset "9" on the device
  EXPECT_EQ(Count("ContinuousMove"), moves);
  ASSERT_EQ(Harrow_DeviceControl(login_, 7, 0), 1);
  EXPECT_NE(sim_->Control("onvif cam state").find("presets=1:5 reboots=1"), std::string::npos)
      << sim_->Control("onvif cam state");
}

TEST_F(HarrowControl, RefusalsAndUnknownLogins) {
  for (const char* op : {"ContinuousMove", "Stop", "SetPreset", "GotoPreset", "SystemReboot"})
    ASSERT_EQ(sim_->Control(std::string("onvif cam fault ") + op + " 500"), "ok");
  EXPECT_EQ(Harrow_PTZControl(login_, 0, 11, 50), 0);
  EXPECT_EQ(Harrow_PTZStopControl(login_, 0, 11, 50), 0);
  EXPECT_EQ(Harrow_PTZControl(login_, 0, 30, 1), 0);
  EXPECT_EQ(Harrow_PTZControl(login_, 0, 32, 1), 0);
  EXPECT_EQ(Harrow_DeviceControl(login_, 0, 0), 0);
  EXPECT_NE(sim_->Control("onvif cam state").find("reboots=0"), std::string::npos);
  for (const char* op : {"ContinuousMove", "Stop", "SetPreset", "GotoPreset", "SystemReboot"})
    ASSERT_EQ(sim_->Control(std::string("onvif cam fault ") + op + " off"), "ok");
  const int requests = static_cast<int>(sim_->Log("cam").size());
  EXPECT_EQ(Harrow_PTZControl(login_ + 50, 0, 11, 50), 0);
  EXPECT_EQ(Harrow_PTZStopControl(login_ + 50, 0, 11, 50), 0);
  EXPECT_EQ(Harrow_DeviceControl(login_ + 50, 0, 0), 0);
  // A login made before start-up stays unusable until then.
  Harrow_Cleanup();
  const LONG early = Harrow_Login("127.0.0.5", "admin", "12345", sim_->DeviceEndpoint("cam")->port, nullptr);
  ASSERT_GT(early, 0);
  const int afterLogin = static_cast<int>(sim_->Log("cam").size());
  EXPECT_GT(afterLogin, requests);
  EXPECT_EQ(Harrow_PTZControl(early, 0, 11, 50), 0);
  EXPECT_EQ(Harrow_PTZStopControl(early, 0, 11, 50), 0);
  EXPECT_EQ(Harrow_DeviceControl(early, 0, 0), 0);
  EXPECT_EQ(static_cast<int>(sim_->Log("cam").size()), afterLogin);  // nothing reached the device
  ASSERT_EQ(Harrow_Startup(0, 0), 1);
  EXPECT_EQ(Harrow_PTZControl(early, 0, 11, 50), 1);
}

}  // namespace

namespace {

// Calls keep their connection to the device; one the device has closed (it restarted on the same
// address) is replaced, and the next call goes through.
TEST_F(HarrowControl, AConnectionTheDeviceClosedIsReplaced) {
  ASSERT_EQ(Harrow_PTZControl(login_, 0, 11, 50), 1);
  const uint16_t port = sim_->DeviceEndpoint("cam")->port;
  sim_.reset();
  sim_ = devsim::testing::StartSimulator(
      "[device cam]\nmake = onvif\naddress = 127.0.0.5\nport = " + std::to_string(port) +
      "\nuser = admin 12345\n"
      "onvif.stream = rtsp://127.0.0.1:1/none\n");
  ASSERT_TRUE(sim_);
  EXPECT_EQ(Harrow_PTZControl(login_, 0, 12, 20), 1);
  EXPECT_EQ(Last("ContinuousMove"), "pan=0 tilt=0.2 zoom=0");
  EXPECT_EQ(Harrow_PTZStopControl(login_, 0, 12, 20), 1);
}

}  // namespace

namespace {

// The device's clock moves 60 s after the login (as a relay's clock command or an NTP step moves
// one of the two): the tokens made with the login's offset are stale, the device refuses them as
// not authorized, and the plug-in reads the device's time again and retries once; the calls after
// it use the new offset at once.
TEST_F(HarrowControl, AClockMovedAfterTheLoginIsReadAgainOnARefusedToken) {
  ASSERT_EQ(Harrow_PTZControl(login_, 0, 11, 50), 1);
  const int clocks = Count("GetSystemDateAndTime");
  ASSERT_EQ(sim_->Control("onvif cam skew 60"), "ok");
  EXPECT_EQ(Harrow_PTZControl(login_, 0, 12, 20), 1);
  EXPECT_EQ(Last("ContinuousMove"), "pan=0 tilt=0.2 zoom=0");
  EXPECT_EQ(Count("GetSystemDateAndTime"), clocks + 1);
  EXPECT_EQ(Harrow_PTZStopControl(login_, 0, 12, 20), 1);
  ASSERT_EQ(Harrow_PTZControl(login_, 0, 30, 2), 1);
  EXPECT_EQ(Last("SetPreset"), "token=1 name=3");
  EXPECT_EQ(Count("GetSystemDateAndTime"), clocks + 1) << "the new offset serves the later calls";
  // And back: the clock moves the other way before a reboot.
  ASSERT_EQ(sim_->Control("onvif cam skew -45"), "ok");
  EXPECT_EQ(Harrow_DeviceControl(login_, 0, 0), 1);
  EXPECT_EQ(Count("GetSystemDateAndTime"), clocks + 2);
  EXPECT_NE(sim_->Control("onvif cam state").find("reboots=1"), std::string::npos);
}

}  // namespace
