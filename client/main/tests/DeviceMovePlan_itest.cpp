// A moved NVR's record plan records on its new address: the plan names the NVR by its old
// address; the entry moves (its session to another simulated NVR, logged in there), the move is
// written into the plan (MoveDeviceKeys) and the running recorder loads its schedule again, as the
// main window's device change does; the span's recording then runs on the new address. Before,
// nothing carried the new address into the plan, and the span recorded nothing, without a word.

#include <gtest/gtest.h>

#include "client/main/DeviceMove.h"
#include "client/recording/tests/RecorderFixture.h"

namespace {

using corvel::mainwnd::MoveDeviceKeys;
using corvel::rectest::Monday;
using corvel::test::WaitFor;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class MovedPlan : public corvel::rectest::RecorderFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(MovedPlan, ThePlanOfAMovedNvrRecordsOnItsNewAddress) {
  const bool only_port = GetParam();
  Start();
  auto moved = devsim::testing::StartSimulator(devsim::testing::HikMovedConfig(only_port));
  ASSERT_TRUE(moved);
  const auto to = *moved->DeviceEndpoint("moved");
  WritePlan({{1, 1, Monday(8, 0, 0), Monday(9, 59, 59)}});  // channel 2 on Mondays from 8:00
  core_->SetActive(true);
  ASSERT_TRUE(WaitPasses(1));

  const std::string old_host = session_->Host;
  const int old_port = session_->Port;
  ASSERT_NO_FATAL_FAILURE(MoveSessionTo(to));
  const auto r = MoveDeviceKeys(old_host, old_port, to.address, to.port);
  EXPECT_EQ(r.Plans, 1);
  EXPECT_TRUE(r.Failed.empty());
  core_->ReloadSchedule();

  compat::SetTestClock(Monday(8, 0, 5));
  EXPECT_TRUE(WaitFor([&] { return moved->Control("state moved").find("streams=1") != std::string::npos; }, 20s))
      << moved->Control("state moved");
  ASSERT_TRUE(WaitFor([&] { return Files().size() == 1 && fs::file_size(Files()[0]) > 4096; }, 20s))
      << "the plan recorded nothing on the new address";
  EXPECT_EQ(Files()[0].filename().string().substr(0, 3), "102") << "the plan file of channel 2";
  EXPECT_NE(sim_->Control("state dvr").find("streams=0"), std::string::npos) << sim_->Control("state dvr");
  Finish();
}

INSTANTIATE_TEST_SUITE_P(Moves, MovedPlan, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "OnlyThePort" : "TheAddress");
                         });

}  // namespace
