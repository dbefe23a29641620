// The DH plug-in's exports against a simulated DH device on loopback (4 channels from 0, channel
// 0 named "Lobby", admin / admin123).

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DHPlugin.h"
#include "DevsimTesting.h"
#include "Wait.h"
#include "compat/bytes.h"
#include "compat/message.h"

namespace {

using namespace std::chrono_literals;
using corvel::test::WaitFor;

class DHPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = devsim::testing::StartSimulator("[control]\nsearch_port = 0\n" + devsim::testing::DhDeviceConfig());
    ASSERT_TRUE(sim_);
    const auto search = sim_->SearchEndpoint();
    setenv("DHPLUGIN_SEARCH_ENDPOINT", (search.address + ":" + std::to_string(search.port)).c_str(), 1);
    ASSERT_EQ(NVR_Startup(0, 0), 1);
  }
  void TearDown() override {
    NVR_Cleanup();
    if (sim_) sim_->Stop();
  }
  LONG LoginTo(const char* password = "admin123", TPluginDeviceInfo* info = nullptr) {
    const auto ep = *sim_->DeviceEndpoint("dh");
    return NVR_Login(ep.address.c_str(), "admin", password, ep.port, info);
  }
  std::vector<std::string> Lines(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& l : sim_->Log("dh"))
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }
  bool WaitLog(const std::string& prefix) const { return devsim::testing::WaitForLog(*sim_, "dh", prefix, 5000); }
  std::string Control(const std::string& line) { return sim_->Control(line); }

  std::unique_ptr<devsim::Simulator> sim_;
};

TEST_F(DHPluginTest, LoginFillsTheDeviceRecordAndRefusesWhatItCannotDo) {
  TPluginDeviceInfo info{};
  std::memset(info.Reserved, 0xAB, sizeof info.Reserved);
  const LONG id = LoginTo("admin123", &info);
  ASSERT_GT(id, 0);
  EXPECT_EQ(info.AlarmInCount, 4);
  EXPECT_EQ(info.AlarmOutCount, 2);
  EXPECT_EQ(info.Mode, 0);  // no IP channels
  EXPECT_EQ(info.DeviceType, 5);
  EXPECT_EQ(info.ChannelCount, 4);
  EXPECT_EQ(info.Reserved[0], 0);  // the whole record is written
  EXPECT_TRUE(WaitLog("login user=admin session="));

  // A second login without a record is a login like any other.
  const LONG sub = LoginTo("admin123", nullptr);
  EXPECT_GT(sub, 0);
  EXPECT_NE(sub, id);
  EXPECT_EQ(Lines("login user=admin session=").size(), 2u);

  TPluginDeviceInfo untouched{};
  untouched.ChannelCount = 77;
  EXPECT_EQ(LoginTo("wrong", &untouched), 0);
  EXPECT_EQ(NVR_GetLastError(), kDHErrorPassword);
  EXPECT_EQ(untouched.ChannelCount, 77);  // nothing written on failure
  EXPECT_TRUE(WaitLog("login user=admin refused"));

  // Only direct logins: byte 50 asking for peer-to-peer or a registered device is refused.
  for (BYTE mode : {kPluginModeP2P, kPluginModeRegistered}) {
    TPluginDeviceInfo asked{};
    asked.Mode = mode;
    EXPECT_EQ(LoginTo("admin123", &asked), 0) << int(mode);
    EXPECT_EQ(NVR_GetLastError(), kDHErrorUnsupported);
  }
  EXPECT_EQ(NVR_Login(nullptr, "admin", "x", 1, nullptr), 0);
  EXPECT_EQ(NVR_GetLastError(), kDHErrorParameter);

  EXPECT_EQ(NVR_Logout(sub), 1);
  EXPECT_EQ(NVR_Logout(id), 1);
  EXPECT_EQ(NVR_Logout(id), 0);
  EXPECT_EQ(NVR_GetLastError(), kDHErrorBadHandle);
  EXPECT_TRUE(WaitLog("logout"));

  // After Cleanup nothing logs in until the next Startup.
  NVR_Cleanup();
  EXPECT_EQ(LoginTo(), 0);
  EXPECT_EQ(NVR_GetLastError(), kDHErrorNotStarted);
}

TEST_F(DHPluginTest, TheDeviceKeepsItsRecordsAndSetsItsClock) {
  const LONG id = LoginTo();
  ASSERT_GT(id, 0);
  // Command 3: the channel record, size word 340 first, the name at 4.
  std::vector<uint8_t> rec(400, 0);
  LONG size = 400;
  ASSERT_EQ(NVR_GetDVRConfig(id, 3, 0, rec.data(), &size), 1);
  EXPECT_EQ(size, 340);
  EXPECT_EQ(compat::LoadLE16(rec.data()), 340);
  EXPECT_STREQ(reinterpret_cast<const char*>(rec.data() + 4), "Lobby");
  size = 400;
  ASSERT_EQ(NVR_GetDVRConfig(id, 3, 1, rec.data(), &size), 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(rec.data() + 4), "Camera 02");
  // A buffer smaller than the record is refused, not overrun.
  size = 100;
  EXPECT_EQ(NVR_GetDVRConfig(id, 3, 0, rec.data(), &size), 0);
  EXPECT_EQ(NVR_GetLastError(), kDHErrorBuffer);

  // The colour written in command 3 is what command 4 reads.
  size = 340;
  ASSERT_EQ(NVR_GetDVRConfig(id, 3, 2, rec.data(), &size), 1);
  rec[208] = 10, rec[209] = 20, rec[210] = 30, rec[211] = 40;
  ASSERT_EQ(NVR_SetDVRConfig(id, 3, 2, rec.data(), 340), 1);
  std::vector<uint8_t> color(100, 0);
  size = 100;
  ASSERT_EQ(NVR_GetDVRConfig(id, 4, 2, color.data(), &size), 1);
  EXPECT_EQ(std::vector<uint8_t>(color.begin() + 56, color.begin() + 60), (std::vector<uint8_t>{10, 20, 30, 40}));

  // Network (2), texts (35) and the 5252-byte command 0 are the device's records too.
  for (auto [command, bytes] : {std::pair{2, 1884}, {35, 212}, {0, 5252}}) {
    std::vector<uint8_t> b(6000, 0);
    size = 6000;
    ASSERT_EQ(NVR_GetDVRConfig(id, command, 0, b.data(), &size), 1) << command;
    EXPECT_EQ(size, bytes) << command;
  }

  SYSTEMTIME t{};
  t.wYear = 2031, t.wMonth = 2, t.wDay = 3, t.wHour = 4, t.wMinute = 5, t.wSecond = 6;
  ASSERT_EQ(NVR_SetTimer(id, &t, 16), 1);
  EXPECT_TRUE(WaitLog("clock set 2031-02-03 04:05:06"));
  std::vector<uint8_t> clock(24, 0);
  size = 24;
  ASSERT_EQ(NVR_GetDVRConfig(id, 8, 0, clock.data(), &size), 1);
  EXPECT_EQ(compat::LoadLE32(clock.data()), 2031u);
  EXPECT_EQ(compat::LoadLE32(clock.data() + 20), 6u);

  EXPECT_EQ(NVR_GetDVRConfig(id + 100, 3, 0, rec.data(), &size), 0);
  EXPECT_EQ(NVR_GetLastError(), kDHErrorBadHandle);
}

}  // namespace
