// The alarm channel of the plug-in sessions as each make's row says it, against the simulated XM
// and DH devices on loopback: the XM row stops only an armed channel of an active session and
// disarms whatever the plug-in answers; the DH row opens only on a login handle and stops on every
// call. (The ONVIF row's channel is HarrowDVR_itest's.)

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "client/sessions/DHNetDVRCore.h"
#include "client/sessions/MarlinDVRCore.h"
#include "client/sessions/tests/PluginTesting.h"
#include "testbed/devsim/tests/DevsimTesting.h"
#include "tests/support/Wait.h"

namespace {

using platform_test::PluginFolder;

struct MakeCase {
  const char* name;
  const char* plugin;
  const char* device;
  const char* password;
  std::function<std::string()> config;
  std::function<bool()> startup;
  std::function<void()> cleanup;
  std::function<std::unique_ptr<TPluginDVR>()> make;
  bool second_stop;  // what a StopAlarm answers once the channel is stopped
};

class PluginAlarmTest : public ::testing::TestWithParam<MakeCase> {
 protected:
  void SetUp() override {
    const MakeCase& c = GetParam();
    folder_ = std::make_unique<PluginFolder>();
    folder_->Add(c.plugin);
    ASSERT_TRUE(c.startup());
    sim_ = devsim::testing::StartSimulator(c.config());
    ASSERT_TRUE(sim_);
    session_ = c.make();
    const auto ep = *sim_->DeviceEndpoint(c.device);
    session_->SetHost(ep.address);
    session_->Port = ep.port;
    session_->UserName = "admin";
    session_->Password = c.password;
  }
  void TearDown() override {
    session_.reset();
    GetParam().cleanup();
    if (sim_) sim_->Stop();
    folder_.reset();
  }
  size_t Count(const std::string& line) const {
    size_t n = 0;
    for (const auto& l : sim_->Log(GetParam().device))
      if (l == line) ++n;
    return n;
  }
  bool WaitCount(const std::string& line, size_t n) const {
    using namespace std::chrono_literals;
    return corvel::test::WaitFor([&] { return Count(line) >= n; }, 5s);
  }

  std::unique_ptr<PluginFolder> folder_;
  std::unique_ptr<devsim::Simulator> sim_;
  std::unique_ptr<TPluginDVR> session_;
};

TEST_P(PluginAlarmTest, TheChannelOpensOnlyLoggedInAndEveryLogoutClosesIt) {
  EXPECT_FALSE(session_->StartAlarm());
  EXPECT_FALSE(session_->AlarmArmed);

  session_->SetActive(true);
  ASSERT_TRUE(session_->Active);
  ASSERT_TRUE(session_->StartAlarm());
  EXPECT_TRUE(session_->AlarmArmed);
  ASSERT_TRUE(WaitCount("alarm open", 1));
  EXPECT_TRUE(session_->StopAlarm());
  EXPECT_FALSE(session_->AlarmArmed);
  EXPECT_TRUE(WaitCount("alarm close", 1));
  EXPECT_EQ(session_->StopAlarm(), GetParam().second_stop);

  // Armed again, the logout of SetActive (false) takes the channel with it.
  ASSERT_TRUE(session_->StartAlarm());
  ASSERT_TRUE(WaitCount("alarm open", 2));
  session_->SetActive(false);
  EXPECT_FALSE(session_->AlarmArmed);
  EXPECT_TRUE(WaitCount("alarm close", 2));
  EXPECT_FALSE(session_->StartAlarm());
}

INSTANTIATE_TEST_SUITE_P(
    Makes, PluginAlarmTest,
    ::testing::Values(MakeCase{"xm", "libMarlin.so", "xm", "123456", [] { return devsim::testing::XmDeviceConfig(); },
                               [] { return TMarlinDVR::Startup(); }, [] { TMarlinDVR::Cleanup(); },
                               [] { return std::make_unique<TMarlinDVR>(); }, false},
                      MakeCase{"dh", "libDHPlugin.so", "dh", "admin123",
                               [] { return devsim::testing::DhDeviceConfig(); }, [] { return TDHNetDVR::Startup(); },
                               [] { TDHNetDVR::Cleanup(); }, [] { return std::make_unique<TDHNetDVR>(); }, false}),
    [](const ::testing::TestParamInfo<MakeCase>& info) { return std::string(info.param.name); });

}  // namespace
