// Device commands against two simulated Hik devices: a batch over three devices of which one has
// no session counts two; a session that is not active logs in first; a device that refuses the
// login gets no clock.

#include "client/main/DeviceCommands.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "client/sessions/AllDVRMgr.h"
#include "testbed/devsim/tests/DevsimTesting.h"

namespace {

using namespace corvel::mainwnd;

class DeviceCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = devsim::testing::StartSimulator(devsim::testing::HikSearchConfig());
    ASSERT_TRUE(sim_);
    for (const char* name : {"dvr", "nvr"}) {
      const auto ep = *sim_->DeviceEndpoint(name);
      targets_.push_back({ep.address, ep.port, name, std::string("{") + name + "}"});
    }
  }
  void TearDown() override {
    sessions_.reset();
    sim_.reset();
  }
  TSessionPtr AddSession(const TDeviceTarget& t, const std::string& password = "12345") {
    return sessions_->CreateDevice(0, 1, [&](TNetDVRBase& s) {
      s.SetHost(t.Host);
      s.Port = t.Port;
      s.TreeGUID = t.GUID;
      s.UserName = "admin";
      s.Password = password;
    });
  }
  int Count(const std::string& device, const std::string& prefix) {
    const auto log = sim_->Log(device);
    return static_cast<int>(
        std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }

  std::unique_ptr<devsim::Simulator> sim_;
  std::unique_ptr<TDVRMgr> sessions_ = std::make_unique<TDVRMgr>();
  std::vector<TDeviceTarget> targets_;
};

TEST_F(DeviceCommandsTest, ABatchOfThreeWithOneWithoutSessionCountsTwo) {
  for (const auto& t : targets_) AddSession(t);
  std::vector<TDeviceTarget> batch = {targets_[0], {"127.0.0.9", 8000, "ghost", ""}, targets_[1]};
  std::vector<int> rows;
  const TBatchResult clock = RunDeviceBatch(
      sessions_.get(), batch, TDeviceAction::SyncTime, [] { return false; },
      [&](int row, TCommandResult) { rows.push_back(row); });
  EXPECT_EQ(clock.Done, 2);
  EXPECT_EQ(clock.Succeeded, 2);
  EXPECT_EQ(rows, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(clock.Rows[1], TCommandResult::NoSession);
  // Neither session was active: each logged in first, then got the clock.
  for (const char* d : {"dvr", "nvr"}) {
    EXPECT_TRUE(devsim::testing::WaitForLog(*sim_, d, "set cmd=", 20000)) << d;
    EXPECT_EQ(Count(d, "login user=admin"), 1) << d;
  }

  const TBatchResult reboot = RunDeviceBatch(sessions_.get(), batch, TDeviceAction::Reboot, {}, {});
  EXPECT_EQ(reboot.Done, 2);
  EXPECT_EQ(reboot.Succeeded, 2);
  EXPECT_TRUE(devsim::testing::WaitForLog(*sim_, "dvr", "reboot", 20000));
  EXPECT_TRUE(devsim::testing::WaitForLog(*sim_, "nvr", "reboot", 20000));

  // Stopped before the first device: nothing is tried.
  const TBatchResult stopped = RunDeviceBatch(sessions_.get(), batch, TDeviceAction::Reboot, [] { return true; }, {});
  EXPECT_EQ(stopped.Done, 0);
  EXPECT_TRUE(stopped.Rows.empty());
}

TEST_F(DeviceCommandsTest, ARefusedLoginGetsNoClock) {
  AddSession(targets_[0], "wrong");
  EXPECT_EQ(RunDeviceCommand(*sessions_, targets_[0], TDeviceAction::SyncTime), TCommandResult::Failed);
  EXPECT_TRUE(devsim::testing::WaitForLog(*sim_, "dvr", "login user=admin refused", 20000));
  EXPECT_EQ(Count("dvr", "set cmd="), 0);
  EXPECT_EQ(RunDeviceCommand(*sessions_, {"127.0.0.9", 1, "ghost", ""}, TDeviceAction::Reboot),
            TCommandResult::NoSession);
}

// Two entries of one address are two devices: a command goes through its own entry's session.
// The first entry's session is refused (a wrong password): by address the second entry's command
// went through it and failed.
TEST_F(DeviceCommandsTest, TwoEntriesOfOneAddressEachRunItsOwnCommand) {
  TDeviceTarget first = targets_[0];
  first.GUID = "{first}";
  TDeviceTarget second = targets_[0];
  second.GUID = "{second}";
  AddSession(first, "wrong");
  AddSession(second);
  EXPECT_EQ(RunDeviceCommand(*sessions_, second, TDeviceAction::SyncTime), TCommandResult::Succeeded);
  EXPECT_EQ(Count("dvr", "set cmd="), 1);
  EXPECT_EQ(RunDeviceCommand(*sessions_, first, TDeviceAction::SyncTime), TCommandResult::Failed);
  EXPECT_EQ(Count("dvr", "set cmd="), 1);
}

}  // namespace
