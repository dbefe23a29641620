// The Hik core over HCNetSDK against the simulator: channel numbering, names, PTZ, talk coding,
// the built hard-disk record, the 124 block and configuration writes, checked in the device's log.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "compat/bytes.h"
#include "scoutel/lib/HikNetDVRCore.h"
#include "sdk/HCNetSDK/HCNetSDK.h"
#include "testbed/devsim/tests/DevsimTesting.h"
#include "tests/support/Wait.h"

namespace scoutel {
namespace {

using namespace std::chrono_literals;

class HikCore : public ::testing::Test {
 protected:
  void Start(const std::string& extra) {
    sim_ = devsim::testing::StartSimulator(devsim::testing::HikDeviceConfig(extra));
    ASSERT_TRUE(sim_);
    ASSERT_TRUE(THikNetDVR::Startup(false));
    started_ = true;
    session_ = std::make_unique<THikNetDVR>();
    const auto dvr = sim_->DeviceEndpoint("dvr");
    ASSERT_TRUE(dvr);
    ASSERT_TRUE(session_->Login(dvr->address, "admin", "12345", dvr->port));
  }
  void TearDown() override {
    session_.reset();
    if (started_) THikNetDVR::Cleanup();
  }
  int Count(const std::string& line) const {
    const auto log = sim_->Log("dvr");
    return static_cast<int>(std::count(log.begin(), log.end(), line));
  }
  bool Has(const std::string& line) const { return Count(line) > 0; }
  std::unique_ptr<devsim::Simulator> sim_;
  // What the session's callbacks collect; declared before the session, which outlives the test body.
  std::mutex lock_;
  std::vector<int> blocks_;  // guarded by lock_
  std::unique_ptr<THikNetDVR> session_;
  bool started_ = false;
};

TEST_F(HikCore, IpOnlyDeviceNumbersFromItsFirstDigitalChannel) {
  Start("analog_channels = 0\nip_channels = 8\nip_start = 33\nname.35 = Dock\n");
  EXPECT_EQ(session_->ChannelCount, 8);
  for (int ch = 33; ch <= 40; ++ch) EXPECT_TRUE(Has("get cmd=6179 ch=" + std::to_string(ch) + " size=77640")) << ch;
  EXPECT_EQ(session_->GetChannel(2)->GetName(), "Dock");
  ASSERT_NE(session_->PTZControl(2, PTZ_LEFT, 50), 0);
  EXPECT_TRUE(Has("ptz ch=35 cmd=23 stop=0 speed=4"));
}

TEST_F(HikCore, HybridDeviceCountsAnalogueThenIpChannels) {
  Start("");  // 4 analogue from 1, 2 IP from 33
  ASSERT_EQ(session_->ChannelCount, 6);
  const int expected[] = {1, 2, 3, 4, 33, 34};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(session_->DeviceChannel(i), expected[i]);
    ASSERT_NE(session_->PTZStopControl(static_cast<uint8_t>(i), PTZ_UP, 100), 0);
    EXPECT_TRUE(Has("ptz ch=" + std::to_string(expected[i]) + " cmd=21 stop=1 speed=7")) << i;
  }
  EXPECT_EQ(session_->GetChannel(0)->GetName(), "Gate");
  EXPECT_EQ(session_->GetChannel(4)->GetName(), "Yard");
}

TEST_F(HikCore, PtzSpeedsAndPresets) {
  Start("");
  struct Case {
    uint8_t code;
    uint16_t value;
    const char* line;
  };
  for (const Case c :
       {Case{PTZ_RIGHT, 50, "ptz ch=1 cmd=24 stop=0 speed=4"}, Case{PTZ_RIGHT, 100, "ptz ch=1 cmd=24 stop=0 speed=7"},
        Case{PTZ_RIGHT, 5, "ptz ch=1 cmd=24 stop=0 speed=1"}, Case{PTZ_ZOOM_IN, 0, "ptz ch=1 cmd=11 stop=0 speed=1"},
        Case{PTZ_GOTO_PRESET, 3, "preset ch=1 cmd=39 index=4"}, Case{PTZ_SET_PRESET, 0, "preset ch=1 cmd=8 index=1"}}) {
    ASSERT_NE(session_->PTZControl(0, c.code, c.value), 0) << c.line;
    EXPECT_TRUE(Has(c.line)) << c.line;
  }
}

TEST_F(HikCore, TalkFallsBackToG711ForType112AndDecodesInBlocks) {
  Start("device_type = 112\nunsupported = 1058\n");
  session_->OnVoiceData = [this](TNetDVRBase*, const int16_t*, int size) {
    std::lock_guard g(lock_);
    blocks_.push_back(size);
  };
  ASSERT_TRUE(session_->VoiceComStart());
  EXPECT_EQ(session_->TalkCodec, 1);
  std::vector<uint8_t> pcm(320, 0);
  ASSERT_NE(session_->SetVoiceComData(pcm.data(), static_cast<int>(pcm.size())), 0);
  ASSERT_TRUE(devsim::testing::WaitForLog(*sim_, "dvr", "talk data bytes=160", 10000));
  EXPECT_TRUE(corvel::test::WaitFor(
      [&] {
        std::lock_guard g(lock_);
        return !blocks_.empty();
      },
      10000ms));
  {
    std::lock_guard g(lock_);
    blocks_.clear();
  }
  // A 480-byte block from the device (the simulator echoes what it gets) gives three PCM blocks.
  std::vector<char> coded(480, 0x55);
  ASSERT_TRUE(NET_DVR_VoiceComSendData(session_->TalkHandle, coded.data(), 480));
  EXPECT_TRUE(corvel::test::WaitFor(
      [&] {
        std::lock_guard g(lock_);
        return blocks_.size() >= 3;
      },
      10000ms));
  session_->VoiceComStop();  // no callback runs after this
  std::lock_guard g(lock_);
  EXPECT_EQ(blocks_, std::vector<int>({320, 320, 320}));
}

// A session freed while its talk runs ends the talk before its G.722 coder goes: the echoes still
// on their way reach no freed coder (ThreadSanitizer's pass sees the free and the decode race
// otherwise).
TEST_F(HikCore, FreeingASessionWithTalkOpenEndsTheTalkFirst) {
  Start("talk_codec = 0\n");
  std::atomic<int> decoded{0};
  session_->OnVoiceData = [&decoded](TNetDVRBase*, const int16_t*, int) { ++decoded; };
  ASSERT_TRUE(session_->VoiceComStart());
  ASSERT_EQ(session_->TalkCodec, 0);
  std::vector<uint8_t> pcm(1280, 0);
  ASSERT_NE(session_->SetVoiceComData(pcm.data(), static_cast<int>(pcm.size())), 0);
  ASSERT_TRUE(corvel::test::WaitFor([&] { return decoded > 0; }, 10000ms));
  // The device echoes every block: a sender of its own keeps the talk callback busy while the
  // session goes (the handle outlives the session only as a number the SDK then refuses).
  const LONG talk = session_->TalkHandle;
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    const std::vector<char> coded(80, 0x21);
    for (int i = 0; i < 5000 && !stop; ++i) {
      NET_DVR_VoiceComSendData(talk, coded.data(), 80);
      std::this_thread::sleep_for(200us);
    }
  });
  const int before = decoded;
  ASSERT_TRUE(corvel::test::WaitFor([&] { return decoded > before + 20; }, 10000ms));
  // Echoes decoded meanwhile are ordered with nothing the free does.
  std::this_thread::sleep_for(50ms);
  session_.reset();
  const int after = decoded;
  std::this_thread::sleep_for(200ms);
  stop = true;
  sender.join();
  EXPECT_EQ(decoded, after);
  // The device saw the talk end.
  EXPECT_TRUE(corvel::test::WaitFor([&] { return Has("talk close"); }, 5000ms));
}

TEST_F(HikCore, BuiltDiskRecordHoldsAtMostSixteenDisks) {
  Start("unsupported = 1054\ndisks = 40\n");
  std::vector<uint8_t> small(100, 0xAA);
  EXPECT_EQ(session_->GetDVRConfig(1, 1054, small.data(), 100), 100);
  EXPECT_EQ(compat::LoadLE32(small.data()), 4760u);
  std::vector<uint8_t> record(4760, 0xAA);
  ASSERT_EQ(session_->GetDVRConfig(1, 1054, record.data(), 4760), 4760);
  EXPECT_EQ(compat::LoadLE32(record.data() + 4), 16u);
  EXPECT_EQ(compat::LoadLE32(record.data() + 8 + 15 * 144), 15u);
  // Nothing past the sixteenth entry.
  EXPECT_TRUE(std::all_of(record.begin() + 8 + 16 * 144, record.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(HikCore, ConfigurationBlocksAndChannelRename) {
  Start("");
  // Command 124 needs room for its 2626 bytes.
  std::vector<uint8_t> block(2626, 0);
  EXPECT_EQ(session_->GetDVRConfig(1, 124, block.data(), 2625), -1);
  EXPECT_EQ(session_->GetDVRConfig(1, 124, block.data(), 2626), 2626);
  EXPECT_EQ(compat::LoadLE16(block.data()), 2624);
  // 125 always sends 5252 bytes.
  EXPECT_TRUE(session_->SetDVRConfig(1, 125, block.data(), 100));
  EXPECT_TRUE(devsim::testing::WaitForLog(*sim_, "dvr", "set cmd=125 ch=1 size=5252"));

  // A 201 write renames the channel, and OnChannelName tells.
  std::vector<uint8_t> picture(892, 0);
  ASSERT_EQ(session_->GetDVRConfig(2, 200, picture.data(), 892), 892);
  std::memcpy(picture.data() + 4, "Porch\0", 6);
  std::string told;
  session_->OnChannelName = [&](TNetDVRBase*, int index, const std::string& name) {
    told = std::to_string(index) + ":" + name;
  };
  ASSERT_TRUE(session_->SetDVRConfig(2, 201, picture.data(), 892));
  EXPECT_EQ(session_->GetChannel(1)->GetName(), "Porch");
  EXPECT_EQ(told, "1:Porch");
  ASSERT_TRUE(session_->RefreshChannelNames());
  EXPECT_EQ(session_->GetChannel(1)->GetName(), "Porch");
  // StopAlarm without an alarm channel: 1, nothing armed.
  EXPECT_EQ(session_->StopAlarm(), 1);
  EXPECT_FALSE(session_->AlarmArmed);
}

}  // namespace
}  // namespace scoutel
