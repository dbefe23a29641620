// The XM core over Marlin against the simulator's XM device, checked in the device's log.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "scoutel/lib/MarlinDVRCore.h"
#include "testbed/devsim/tests/DevsimTesting.h"
#include "tests/support/Wait.h"

namespace scoutel {
namespace {

// Each test gets its own simulator, a started library and a session that has an address and
// credentials but is not yet logged in. sim_ is declared before session_, so it is destroyed after
// it and the device is still there when the session goes.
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
    // Freeing the session can still log out through the library, so it has to happen before
    // Cleanup. TearDown also runs when an ASSERT stopped SetUp, which is why Cleanup depends on
    // started_.
    session_.reset();
    if (started_) TMarlinDVR::Class.Cleanup();
  }
  // Counts the lines in the device's log so far that begin with prefix; rfind from position 0 can
  // match nowhere but at the start of a line.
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

// The second SetActive(true) fires OnStateChange again but reuses the login, hence two changes
// against one login line.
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
  // The open stream is not closed by hand: going inactive has to drop its record as well, so
  // StreamCount ends at 0.
  session_->SetActive(false);
  EXPECT_FALSE(session_->Active);
  EXPECT_EQ(changes_, 3);
  EXPECT_EQ(session_->StreamCount(), 0);
}

TEST_F(XmCore, LogoutAfterAFailedLoginRunsOnceThenReturnsAtOnce) {
  int logouts = 0;
  session_->OnLogout = [&](TNetDVRBase*) { ++logouts; };
  const auto at = sim_->DeviceEndpoint("xm");
  // Login is called directly with a wrong password. The first Logout after it still fires
  // OnLogout, the second finds nothing to end and stays silent.
  EXPECT_FALSE(session_->Login(at->address, "admin", "wrong", at->port));
  EXPECT_EQ(session_->Logout(), 0);
  EXPECT_EQ(session_->LoginHandle, -1);
  EXPECT_EQ(logouts, 1);
  EXPECT_EQ(session_->Logout(), 0);
  EXPECT_EQ(logouts, 1);
  // The handler refers to the local logouts, while the session lives on until TearDown; clearing
  // it keeps a later logout from writing to a dead variable.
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
  // The expected lines show the scaling: a value of 100 arrives as speed 8 and 50 as speed 4,
  // while preset 5 goes through unchanged.
  for (const Case c : {Case{PTZ_LEFT, 100, "ptz ch=0 cmd=2 stop=0 speed=8"},
                       Case{PTZ_GOTO_PRESET, 5, "ptz ch=0 cmd=19 stop=0 speed=5"},
                       Case{PTZ_ZOOM_IN, 50, "ptz ch=0 cmd=9 stop=0 speed=4"},
                       Case{PTZ_ZOOM_OUT, 50, "ptz ch=0 cmd=8 stop=0 speed=4"}}) {
    session_->PTZControl(0, c.code, c.value);
    EXPECT_TRUE(devsim::testing::WaitForLog(*sim_, "xm", c.line, 5000)) << c.line;
  }
  // The table above has already left ptz lines in the log, so the refused call is checked against
  // this count and not against zero.
  const int before = Lines("ptz ");
  const int16_t three[] = {1, 2, 3};
  EXPECT_FALSE(session_->PTZControlEx(0, 40, three));
  EXPECT_EQ(Lines("ptz "), before);
  const int16_t four[] = {1, 2, 3, 4};
  session_->PTZControlEx(0, 40, four);
  EXPECT_TRUE(devsim::testing::WaitForLog(*sim_, "xm", "ptz ch=0 cmd=40", 5000));
}

// The login keeps a channel name's first 32 characters; a refresh keeps all the plug-in gives
// (the device holds 63 of the 100 configured: its name slots are 64 bytes).
TEST_F(XmCore, RefreshKeepsTheWholeNameTheLoginItsFirst32) {
  // Repeats A to Z up to 100 characters, so a cut shows in the last letter: the first 32 end in F,
  // the first 63 in K.
  const std::string name = [] {
    std::string n;
    for (int i = 0; n.size() < 100; ++i) n += static_cast<char>('A' + i % 26);
    return n;
  }();
  // The new simulator starts before the assignment frees the one from SetUp, and the session must
  // then be pointed at the new endpoint. The name.1 setting is read back through GetChannel(1);
  // channel 0 keeps its default name.
  sim_ = devsim::testing::StartSimulator(devsim::testing::XmDeviceConfig("xm", "127.0.0.3", "name.1 = " + name + "\n"));
  ASSERT_TRUE(sim_);
  const auto at = sim_->DeviceEndpoint("xm");
  session_->Host = at->address;
  session_->Port = at->port;
  session_->SetActive(true);
  ASSERT_TRUE(session_->LoggedIn);
  EXPECT_EQ(session_->GetChannel(1)->GetName(), name.substr(0, 32));
  ASSERT_TRUE(session_->RefreshChannelNames());
  EXPECT_EQ(session_->GetChannel(1)->GetName(), name.substr(0, 63));
  EXPECT_EQ(session_->GetChannel(0)->GetName(), "Gate");
}

// A session freed with a sub stream open and no logout first ends both of its logins.
TEST_F(XmCore, FreeingASessionWithASubStreamOpenLogsBothLoginsOut) {
  session_->SetActive(true);
  ASSERT_TRUE(session_->Active);
  ASSERT_GT(session_->OpenChannel(0, 0, 0, nullptr), 0);
  // This open makes the session log in a second time, which gives SubLoginHandle its value and the
  // log its second login line.
  ASSERT_GT(session_->OpenChannel(1, 0, 1, nullptr), 0);
  ASSERT_GT(session_->SubLoginHandle, 0);
  EXPECT_EQ(Lines("login user=admin session"), 2);
  session_.reset();
  // The logout lines may reach the log after the destructor has returned, so the test waits for
  // them before asking the device for its session count.
  EXPECT_TRUE(corvel::test::WaitFor([&] { return Lines("logout") == 2; }, std::chrono::milliseconds(10000)))
      << Lines("logout");
  EXPECT_EQ(sim_->Control("state xm").rfind("ok sessions=0 ", 0), 0u) << sim_->Control("state xm");
}

}  // namespace
}  // namespace scoutel
