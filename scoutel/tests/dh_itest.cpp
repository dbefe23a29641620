// The DH core over the DH plug-in against the simulator's DH device, checked in the device's log.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "compat/bytes.h"
#include "scoutel/lib/DHNetDVRCore.h"
#include "testbed/devsim/tests/DevsimTesting.h"
#include "tests/support/Wait.h"

namespace scoutel {
namespace {

using namespace std::chrono_literals;

class DhCore : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = devsim::testing::StartSimulator(devsim::testing::DhDeviceConfig());
    ASSERT_TRUE(sim_);
    ASSERT_TRUE(TDHNetDVR::Class.Startup(false));
    started_ = true;
    session_ = std::make_unique<TDHNetDVR>();
    const auto at = sim_->DeviceEndpoint("dh");
    ASSERT_TRUE(at);
    session_->Host = at->address;
    session_->Port = at->port;
    session_->UserName = "admin";
    session_->Password = "admin123";
    ASSERT_TRUE(session_->Login(at->address, "admin", "admin123", at->port));
  }
  void TearDown() override {
    session_.reset();
    if (started_) TDHNetDVR::Class.Cleanup();
  }
  int Lines(const std::string& prefix) const {
    const auto log = sim_->Log("dh");
    return static_cast<int>(
        std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }
  std::unique_ptr<devsim::Simulator> sim_;
  // What the session's callbacks collect; declared before the session, which outlives the test body.
  std::mutex lock_;
  int pcm_bytes_ = 0;  // guarded by lock_
  std::unique_ptr<TDHNetDVR> session_;
  bool started_ = false;
};

TEST_F(DhCore, NamesHeaderAndTheSubStreamsSecondLogin) {
  EXPECT_EQ(session_->ChannelCount, 4);
  EXPECT_EQ(session_->AlarmInCount, 4);
  EXPECT_EQ(session_->GetChannel(0)->GetName(), "Lobby");
  EXPECT_EQ(session_->GetChannel(1)->GetName(), "Camera 02");
  EXPECT_EQ(Lines("get cmd=3 ch="), 4);

  const int main = session_->OpenChannel(0, 0, 0, nullptr);
  ASSERT_GT(main, 0);
  EXPECT_EQ(session_->GetChannel(0)->StreamHeader(0), std::vector<uint8_t>({'D', 'H', 'A', 'V'}));
  const int sub = session_->OpenChannel(1, 0, 1, nullptr);
  ASSERT_GT(sub, 0);
  EXPECT_EQ(session_->SubStreamCount, 1);
  EXPECT_GT(session_->SubLoginHandle, 0);
  EXPECT_EQ(Lines("login user=admin session"), 2);
  // Logout closes both streams and logs both logins out.
  session_->Logout();
  EXPECT_EQ(session_->SubLoginHandle, 0);
  EXPECT_TRUE(corvel::test::WaitFor([&] { return Lines("logout") == 2; }, 10000ms)) << Lines("logout");
  EXPECT_EQ(session_->StreamCount(), 0);
}

// A session freed with a sub stream open and no logout first ends both of its logins: the
// device keeps no login place for it.
TEST_F(DhCore, FreeingASessionWithASubStreamOpenLogsBothLoginsOut) {
  ASSERT_GT(session_->OpenChannel(0, 0, 0, nullptr), 0);
  ASSERT_GT(session_->OpenChannel(1, 0, 1, nullptr), 0);
  ASSERT_GT(session_->SubLoginHandle, 0);
  EXPECT_EQ(Lines("login user=admin session"), 2);
  session_.reset();
  EXPECT_TRUE(corvel::test::WaitFor([&] { return Lines("logout") == 2; }, 10000ms)) << Lines("logout");
  EXPECT_TRUE(corvel::test::WaitFor([&] { return sim_->Control("state dh").rfind("ok sessions=0 ", 0) == 0; }, 10000ms))
      << sim_->Control("state dh");
}

TEST_F(DhCore, ClosingTheLastSubStreamLogsTheSecondLoginOut) {
  const int a = session_->OpenChannel(0, 0, 1, nullptr);
  const int b = session_->OpenChannel(1, 0, 1, nullptr);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_EQ(Lines("login user=admin session"), 2);
  EXPECT_EQ(session_->CloseChannel(a), 1);
  EXPECT_GT(session_->SubLoginHandle, 0);
  EXPECT_EQ(session_->CloseChannel(b), 1);
  EXPECT_EQ(session_->SubLoginHandle, 0);
  EXPECT_TRUE(corvel::test::WaitFor([&] { return Lines("logout") == 1; }, 10000ms));
  // A handle the plug-in no longer knows counts as closed.
  EXPECT_EQ(session_->CloseChannel(b), 1);
  EXPECT_EQ(session_->CloseChannel(0), 0);
}

TEST_F(DhCore, SecondLoginKeepsChannelsAndAFailedSubLoginTriesAgain) {
  session_->GetChannel(1)->SetName("Renamed");
  const auto at = sim_->DeviceEndpoint("dh");
  ASSERT_TRUE(session_->Login(at->address, "admin", "admin123", at->port));
  EXPECT_EQ(session_->GetChannel(1)->GetName(), "Renamed");
  EXPECT_EQ(Lines("get cmd=3 ch="), 4);  // no names read again

  // The second login of a sub stream fails: -1, no count, and the next open tries again.
  session_->Password = "wrong";
  EXPECT_EQ(session_->OpenChannel(0, 0, 1, nullptr), -1);
  EXPECT_EQ(session_->SubStreamCount, 0);
  EXPECT_EQ(session_->SubLoginHandle, 0);
  session_->Password = "admin123";
  EXPECT_GT(session_->OpenChannel(0, 0, 1, nullptr), 0);
  EXPECT_EQ(session_->SubStreamCount, 1);
}

TEST_F(DhCore, PtzTableAndScaling) {
  struct Case {
    uint8_t code;
    uint16_t value;
    const char* line;
  };
  for (const Case c :
       {Case{PTZ_LEFT, 100, "ptz ch=0 cmd=2 stop=0 speed=8"}, Case{PTZ_LEFT, 1, "ptz ch=0 cmd=2 stop=0 speed=1"},
        Case{PTZ_UP, 50, "ptz ch=0 cmd=0 stop=0 speed=4"}, Case{PTZ_SET_PRESET, 7, "preset ch=0 cmd=11 index=7"},
        Case{33, 50, "ptz ch=0 cmd=255 stop=0 speed=4"}}) {
    session_->PTZControl(0, c.code, c.value);
    EXPECT_TRUE(devsim::testing::WaitForLog(*sim_, "dh", c.line, 5000)) << c.line;
  }
  session_->PTZStopControl(0, PTZ_ZOOM_IN, 100);
  EXPECT_TRUE(devsim::testing::WaitForLog(*sim_, "dh", "ptz ch=0 cmd=4 stop=1 speed=8", 5000));
}

TEST_F(DhCore, RecordsTextsAndBlocks) {
  ASSERT_NE(session_->StartDeviceRecord(1, 12), 0);
  EXPECT_TRUE(devsim::testing::WaitForLog(*sim_, "dh", "record ch=1 start type=1", 5000));
  // A channel past the device's record text is refused without a write.
  EXPECT_EQ(session_->StartDeviceRecord(200, 1), 0);
  ASSERT_NE(session_->StopDeviceRecord(1), 0);
  EXPECT_TRUE(devsim::testing::WaitForLog(*sim_, "dh", "record ch=1 stop", 5000));

  std::vector<TShowText> texts;
  for (int i = 0; i < 6; ++i) texts.push_back({1, "Text " + std::to_string(i), 10 * i, 20 * i});
  texts[1].Show = 0;
  texts[2].Text = std::string(60, 'x');
  ASSERT_NE(session_->SetShowString(0, texts, 6), 0);
  std::vector<TShowText> read(4);
  int count = 0;
  ASSERT_TRUE(session_->GetShowString(0, read, count));
  // Four entries were looked at, the hidden one skipped: three sent, moved up.
  ASSERT_EQ(count, 3);
  EXPECT_EQ(read[0].Text, "Text 0");
  EXPECT_EQ(read[1].Text, std::string(44, 'x'));
  EXPECT_EQ(read[2].Text, "Text 3");
  std::vector<uint8_t> raw(212);
  ASSERT_EQ(session_->GetDVRConfig(0, 35, raw.data(), 212), 212);
  EXPECT_EQ(compat::LoadLE16(raw.data() + 4 + 52 + 2), 44);  // the length field stays within the text

  std::vector<uint8_t> small(10, 0x5A);
  EXPECT_TRUE(session_->SetDVRConfig(0, 0, small.data(), 10));
  EXPECT_TRUE(devsim::testing::WaitForLog(*sim_, "dh", "set cmd=0 ch=0 size=5252", 5000));
  EXPECT_EQ(session_->GetDVRConfig(0, 0, small.data(), 10), -1);
}

// A show-string read the device refuses, or answers short, fails with no texts: nothing is made
// up from the zeros of a record that never came.
TEST_F(DhCore, AShowStringReadThatFailsGivesNoTexts) {
  std::vector<TShowText> texts{{1, "Gate", 8, 16}};
  ASSERT_NE(session_->SetShowString(0, texts, 1), 0);
  for (const char* fault : {"read=-1", "short=12"}) {
    ASSERT_EQ(sim_->Control(std::string("fault dh 35 0 ") + fault), "ok");
    std::vector<TShowText> read(4);
    int count = -1;
    EXPECT_FALSE(session_->GetShowString(0, read, count)) << fault;
    EXPECT_EQ(count, 0) << fault;
    ASSERT_EQ(sim_->Control("fault dh 35 0 clear"), "ok");
  }
  std::vector<TShowText> read(4);
  int count = 0;
  ASSERT_TRUE(session_->GetShowString(0, read, count));
  ASSERT_EQ(count, 1);
  EXPECT_EQ(read[0].Text, "Gate");
  EXPECT_EQ(read[0].X, 8);
}

// A device whose length word falls short of its text: the text is read from its 44-byte field.
TEST_F(DhCore, AShowStringIsReadFromItsFieldWhateverItsLengthWord) {
  ASSERT_NE(session_->SetShowString(0, std::vector<TShowText>{{1, "Gate house", 8, 16}}, 1), 0);
  std::vector<uint8_t> raw(212);
  ASSERT_EQ(session_->GetDVRConfig(0, 35, raw.data(), 212), 212);
  compat::StoreLE16(raw.data() + 4 + 2, 4);
  ASSERT_TRUE(session_->SetDVRConfig(0, 35, raw.data(), 212));
  std::vector<TShowText> read(4);
  int count = 0;
  ASSERT_TRUE(session_->GetShowString(0, read, count));
  ASSERT_EQ(count, 1);
  EXPECT_EQ(read[0].Text, "Gate house");
}

TEST_F(DhCore, TalkLeavesInHeadedFramesAndComesBackWhole) {
  session_->OnVoiceData = [this](TNetDVRBase*, const int16_t*, int size) {
    std::lock_guard g(lock_);
    pcm_bytes_ += size;
  };
  ASSERT_TRUE(session_->VoiceComStart());
  std::vector<int16_t> pcm(5000, 1000);
  ASSERT_NE(session_->SetVoiceComData(pcm.data(), 10000), 0);
  EXPECT_TRUE(corvel::test::WaitFor(
      [&] {
        std::lock_guard g(lock_);
        return pcm_bytes_ >= 10000;
      },
      15000ms));
  session_->VoiceComStop();
  EXPECT_EQ(Lines("talk data bytes=1596"), 3);
  EXPECT_EQ(Lines("talk data bytes=212"), 1);
  std::lock_guard g(lock_);
  EXPECT_EQ(pcm_bytes_, 10000);
}

}  // namespace
}  // namespace scoutel
