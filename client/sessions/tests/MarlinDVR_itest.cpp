// The plug-in bindings with real plug-in files, and TMarlinDVR over Marlin against a simulated
// XM device on loopback (4 channels from 0, channel 0 named "Gate", admin / 123456).

#include <atomic>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "client/sessions/CruiseCore.h"
#include "client/sessions/MarlinDVRCore.h"
#include "client/sessions/XMDVRsdk.h"
#include "client/sessions/tests/PluginTesting.h"
#include "testbed/devsim/tests/DevsimTesting.h"
#include "tests/support/Wait.h"

namespace {

using namespace std::chrono_literals;
using corvel::test::WaitFor;
using platform_test::PluginFolder;

// Puts the plug-in file in place, binds it, starts the simulated device and fills in a session
// that is not yet logged in. Each test calls SetActive(true) itself, so it can change the password
// or attach events first.
class MarlinSessionTest : public ::testing::Test {
 protected:
  // The order matters: Startup binds the library from the file that the folder has just received.
  // An ASSERT that fails here returns early, so later members can still be null in TearDown.
  void SetUp() override {
    folder_ = std::make_unique<PluginFolder>();
    // without_ is read here, so a derived fixture must fill it in its constructor; its own SetUp
    // body after this one would be too late.
    folder_->Add("libMarlin.so", without_);
    ASSERT_TRUE(TMarlinDVR::Startup());
    sim_ = devsim::testing::StartSimulator(devsim::testing::XmDeviceConfig());
    ASSERT_TRUE(sim_);
    session_ = std::make_unique<TMarlinDVR>();
    const auto ep = *sim_->DeviceEndpoint("xm");
    session_->SetHost(ep.address);
    session_->Port = ep.port;
    session_->UserName = "admin";
    session_->Password = "123456";
    session_->UseDataCallback = true;
  }
  // Takes things down in reverse: the session goes while library and device are still there, then
  // the binding, the simulator and last the plug-in folder. sim_ is null if SetUp stopped before
  // starting it.
  void TearDown() override {
    session_.reset();
    TMarlinDVR::Cleanup();
    if (sim_) sim_->Stop();
    folder_.reset();
  }
  // Returns a snapshot of the log lines that begin with prefix, oldest first as the log gives
  // them. It does not wait, so call WaitLog first when a line may still be on its way.
  std::vector<std::string> Lines(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& l : sim_->Log("xm"))
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }
  bool WaitLog(const std::string& prefix) const { return devsim::testing::WaitForLog(*sim_, "xm", prefix, 5000); }

  std::vector<std::string> without_;
  std::unique_ptr<PluginFolder> folder_;
  std::unique_ptr<devsim::Simulator> sim_;
  std::unique_ptr<TMarlinDVR> session_;
};

TEST_F(MarlinSessionTest, LoginReadsTheDeviceAndNamesAndAFailedLoginStaysQuiet) {
  // Counts state changes: the refused login adds none, the good login makes it 1 and the logout 2.
  int changes = 0;
  session_->OnStateChange = [&](TNetDVRBase*) { ++changes; };
  session_->Password = "wrong";
  session_->SetActive(true);
  EXPECT_FALSE(session_->Active);
  EXPECT_EQ(changes, 0);
  EXPECT_TRUE(session_->SharedReadAllowed);

  session_->Password = "123456";
  session_->SetActive(true);
  ASSERT_TRUE(session_->Active);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(session_->Vendor, 18);
  EXPECT_EQ(session_->ChannelCount, 4);
  EXPECT_EQ(session_->AlarmInCount, 4);
  EXPECT_EQ(session_->AlarmOutCount, 2);
  EXPECT_GT(session_->LoginHandle, 0);
  ASSERT_NE(session_->GetChannel(0), nullptr);
  EXPECT_EQ(session_->GetChannel(0)->GetName(), "Gate");
  // A failed read reports -1, while the refused write below reports 0.
  EXPECT_EQ(session_->GetDVRConfig(0, 0, 16, std::vector<uint8_t>(16).data()), -1);
  // A command-0 block larger than the device's 5252 bytes is refused, not cut or overrun.
  std::vector<uint8_t> big(6000, 1);
  EXPECT_EQ(session_->SetDVRConfig(0, 0, 6000, big.data()), 0);

  session_->SetActive(false);
  EXPECT_FALSE(session_->Active);
  EXPECT_FALSE(session_->SharedReadAllowed);
  EXPECT_EQ(session_->LoginHandle, -1);
  EXPECT_EQ(changes, 2);
  EXPECT_TRUE(WaitLog("logout"));
}

TEST_F(MarlinSessionTest, SubStreamsRideASecondLoginThatTheLastCloseReleases) {
  session_->SetActive(true);
  ASSERT_TRUE(session_->Active);
  // Atomic because the stream callbacks may run on another thread while the test polls the counts.
  std::atomic<int> session_blocks{0}, channel_blocks{0};
  session_->OnData = [&](TNetDVRBase*, TDVRChannel*, uint8_t sub, const void*, int size) {
    if (sub == 1 && size > 0) ++session_blocks;
  };
  TDVRChannel* ch0 = session_->GetChannel(0);
  TDVRChannel* ch1 = session_->GetChannel(1);
  ch0->OnData = [&](TNetDVRBase*, TDVRChannel*, uint8_t sub, const void*, int) {
    if (sub == 1) ++channel_blocks;
  };
  ASSERT_EQ(Lines("login user=admin").size(), 1u);
  ASSERT_TRUE(ch0->OpenSubStream(1));
  ASSERT_TRUE(ch1->OpenSubStream(1));
  EXPECT_EQ(Lines("login user=admin").size(), 2u);  // one more login carries both
  EXPECT_EQ(session_->SubStreamCount, 2);
  EXPECT_GT(session_->SubLoginHandle, 0);
  const auto header = ch0->GetSubChannel(1)->HeaderBytes();
  EXPECT_EQ(std::string(header.begin(), header.end()), "XMAV");
  EXPECT_TRUE(WaitFor([&] { return session_blocks > 3 && channel_blocks > 3; }, 10s));

  ch0->CloseSubStream(1);
  // Channel 1 still uses the second login, so closing channel 0's sub stream must neither drop the
  // handle nor log out.
  EXPECT_GT(session_->SubLoginHandle, 0);
  EXPECT_TRUE(Lines("logout").empty());
  ch1->CloseSubStream(1);
  // A released sub login reads 0, unlike LoginHandle, which reads -1 after logout.
  EXPECT_EQ(session_->SubLoginHandle, 0);
  EXPECT_EQ(session_->SubStreamCount, 0);
  EXPECT_TRUE(WaitLog("logout"));
  EXPECT_TRUE(session_->Active);  // the main login stays
}

TEST_F(MarlinSessionTest, PtzCommandsFollowTheXmTable) {
  session_->SetActive(true);
  ASSERT_TRUE(session_->Active);
  struct Case {
    uint16_t code, speed;
    bool stop;
    std::string line;
  };
  // Apart from the preset, the speeds sent here equal speed * 8 / 100, rounded, and at least 1:
  // 100 gives 8, 50 gives 4, and 10 gives 0.8, sent as 1.
  const Case cases[] = {
      {30, 4, false, "ptz ch=0 cmd=17 stop=0 speed=5"},  // preset: speed + 1
      {10, 100, false, "ptz ch=0 cmd=2 stop=0 speed=8"},        {12, 50, true, "ptz ch=0 cmd=0 stop=1 speed=4"},
      {14, 6, false, "ptz ch=0 cmd=4 stop=0 speed=1"},   // 0.48 rounds to 0: sent as 1
      {15, 75, false, "ptz ch=0 cmd=5 stop=0 speed=6"},  // 6.0
      {16, 6250 / 100, false, "ptz ch=0 cmd=6 stop=0 speed=5"}, {29, 1, false, "ptz ch=0 cmd=44 stop=0 speed=1"},
      {9, 10, false, "ptz ch=0 cmd=255 stop=0 speed=1"},  // not a program code
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // An empty log makes the first ptz line below the one this case caused.
    sim_->Control("clear xm");
    if (c.stop) {
      session_->PTZStopControl(0, c.code, c.speed);
    } else {
      session_->PTZControl(0, c.code, c.speed);
    }
    ASSERT_TRUE(WaitLog("ptz "));
    // Compares only the expected length, so the device may log more after the speed.
    EXPECT_EQ(Lines("ptz ").at(0).substr(0, c.line.size()), c.line);
  }
  // Halves go to the even neighbour: 6.5 -> 6, 7.5 -> 8 (and 0.5 -> 0, sent as 1).
  EXPECT_EQ(TPluginDVR::PtzValue(10, 81), 6);
  EXPECT_EQ(TPluginDVR::PtzValue(10, 94), 8);
  EXPECT_EQ(TPluginDVR::PtzValue(10, 6), 1);
}

TEST_F(MarlinSessionTest, RecordTextThatTheDeviceDoesNotGiveChangesNothing) {
  session_->SetActive(true);
  ASSERT_TRUE(session_->Active);
  // Marlin keeps no record text: both fail without writing anything.
  EXPECT_FALSE(session_->StartDeviceRecord(2, 1));
  EXPECT_FALSE(session_->StopDeviceRecord(2));
  EXPECT_TRUE(Lines("record ").empty());
}

class MarlinWithoutNamesTest : public MarlinSessionTest {
 protected:
  // The constructor runs before SetUp, which hands this list to the plug-in folder.
  MarlinWithoutNamesTest() { without_ = {"Marlin_GetChannelName", "Marlin_SearchInit"}; }
};

TEST_F(MarlinWithoutNamesTest, OptionalEntriesMissingLeaveNamesEmptyAndSearchUnavailable) {
  ASSERT_TRUE(IsMarlinLoaded());
  // A missing optional entry leaves a null pointer while the library still counts as loaded, so
  // callers must test the pointer before use.
  EXPECT_EQ(MarlinApi().GetChannelName, nullptr);
  session_->SetActive(true);
  ASSERT_TRUE(session_->Active);
  ASSERT_NE(session_->GetChannel(0), nullptr);
  EXPECT_EQ(session_->GetChannel(0)->GetName(), "");
  EXPECT_FALSE(session_->RefreshChannelNames());
  int bytes = 0;
  EXPECT_EQ(session_->SearchDevice(10, nullptr, &bytes), -1);
}

TEST(MarlinBinding, AMissingFileBindsNothingAndIsTriedAgain) {
  PluginFolder folder;
  EXPECT_FALSE(TMarlinDVR::Startup());
  EXPECT_FALSE(IsMarlinLoaded());
  EXPECT_EQ(TMarlinDVR::OpenMarlinRemoteConfig(nullptr, "127.0.0.3", 34567, "admin", "123456"), 0);
  // The failed Startup is not remembered: once the file is there, the same call binds it.
  folder.Add("libMarlin.so");
  EXPECT_TRUE(TMarlinDVR::Startup());
  EXPECT_TRUE(IsMarlinLoaded());
  EXPECT_NE(MarlinApi().GetChannelName, nullptr);
  TMarlinDVR::Cleanup();
}

TEST(MarlinBindingDeathTest, AMissingRequiredEntryStopsNamingTheUnit) {
  // The threadsafe style runs this test again from its start in a child process, so the child
  // builds its own plug-in folder.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  PluginFolder folder;
  folder.Add("libMarlin.so", {"Marlin_OpenChannel"});
  EXPECT_DEATH(BindMarlinLibrary(),
               "Assertion failure \\(p2p\\\\platform\\\\XMDVRsdk, line [0-9]+\\): Marlin_OpenChannel");
  // The binding died in the child process; this checks that the parent still has nothing bound.
  EXPECT_FALSE(IsMarlinLoaded());
}

}  // namespace

namespace {

// Cruise steps as the simulator logs them: presets go out as command 19 with the preset + 1.
class MarlinCruiseTest : public MarlinSessionTest {
 protected:
  std::vector<std::string> Presets() const {
    std::vector<std::string> out;
    // The prefix is 29 characters long, so this takes the one digit after it. That suits presets 0
    // to 8, sent as 1 to 9.
    for (const auto& l : Lines("ptz ch=0 cmd=19 stop=0 speed=")) out.push_back(l.substr(29, 1));
    return out;
  }
};

TEST_F(MarlinCruiseTest, StopsRepeatInOrderWithTheirDwells) {
  session_->SetActive(true);
  ASSERT_TRUE(session_->Active);
  sim_->Control("clear xm");
  TDVRChannel* ch = session_->GetChannel(0);
  // Preset 1 for 1 s, then preset 2 for 2 s, logged as 2 and 3. Four steps show the list starting
  // over.
  ASSERT_TRUE(ch->SetCruise("001001002002"));
  ASSERT_TRUE(WaitFor([&] { return Presets().size() >= 4; }, 20s));
  // Stops the cruise before the log is read; a further step may already have gone out, so only the
  // first four are compared.
  ch->SetCruise("");
  const auto sent = Presets();
  ASSERT_GE(sent.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 4), (std::vector<std::string>{"2", "3", "2", "3"}));
}

TEST(CruiseText, GroupsParseIntoStopsAndShortTextsDoNotStart) {
  struct Case {
    const char* text;
    std::vector<std::pair<int, int>> stops;
    bool runs;
  };
  // Each group is six characters, three for the preset and three for the dwell in seconds.
  const Case cases[] = {
      {"001005002010", {{1, 5}, {2, 10}}, true},
      {"001abc", {{1, 3}}, true},     // a dwell that does not parse is 3 s
      {"x01002", {{0, 2}}, true},     // a preset that does not parse is 0
      {"-01002", {{0, 2}}, true},     // a negative preset is 0
      {"001005123", {{1, 5}}, true},  // the incomplete group is ignored
      {"00100", {}, false},           // 5 characters do not start it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TCruise cruise;
    // Start returns true even for the text too short to run; only IsRunning tells the two apart.
    EXPECT_TRUE(cruise.Start(c.text));
    EXPECT_EQ(cruise.IsRunning(), c.runs);
    std::vector<std::pair<int, int>> got;
    for (const auto& s : cruise.Stops()) got.emplace_back(s.Preset, s.DwellSeconds);
    EXPECT_EQ(got, c.stops);
  }
}

TEST(CruiseText, EachStepWaitsItsDwellAndAZeroDwellWaitsOneSecond) {
  TCruise cruise;
  std::mutex lock;
  std::vector<std::pair<int, uint32_t>> steps;  // guarded by lock: preset, interval set before it
  cruise.OnStep = [&](TCruise* c, int preset) {
    std::lock_guard g(lock);
    steps.emplace_back(preset, c->Interval());
  };
  // Preset 7 with dwell 0, 8 with 2 s and 9 with letters. The fourth step is preset 7 again and
  // shows the interval that preset 9 set.
  ASSERT_TRUE(cruise.Start("007000008002009abc"));
  ASSERT_TRUE(WaitFor(
      [&] {
        std::lock_guard g(lock);
        return steps.size() >= 4;
      },
      30s));
  // Must come before the lock is taken below: a step in flight needs that lock to finish, and this
  // call waits for it. It also ends the steps before the locals they write to go away.
  cruise.Start("");  // stops, waiting for a step in flight
  EXPECT_FALSE(cruise.IsRunning());
  std::lock_guard g(lock);
  // The interval each step found is the one the previous step set.
  EXPECT_EQ(steps[0], (std::pair<int, uint32_t>{7, 1000}));
  EXPECT_EQ(steps[1], (std::pair<int, uint32_t>{8, 1000}));  // dwell 0 -> 1 s
  EXPECT_EQ(steps[2], (std::pair<int, uint32_t>{9, 2000}));
  EXPECT_EQ(steps[3], (std::pair<int, uint32_t>{7, 3000}));  // the letter dwell
}

TEST_F(MarlinCruiseTest, FreeingDuringAStepIsClean) {
  session_->SetActive(true);
  ASSERT_TRUE(session_->Active);
  TDVRChannel* ch = session_->GetChannel(1);
  // Each round frees the cruise around its first step; a shorter text stops without freeing.
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(ch->SetCruise("001000"));
    // Lines from earlier rounds stay in the log, so the wait looks for growth rather than for a
    // first line.
    const size_t before = Lines("ptz ch=1").size();
    ASSERT_TRUE(WaitFor([&] { return Lines("ptz ch=1").size() > before; }, 10s));
    // The channel reports false for five characters, though TCruise::Start returns true for such a
    // text.
    EXPECT_FALSE(ch->SetCruise("12345"));
    EXPECT_TRUE(ch->SetCruise(""));
  }
  ASSERT_TRUE(ch->SetCruise("002000"));
  // Resets the session with the cruise still set; TearDown's own reset then finds an empty pointer
  // and does nothing.
  session_.reset();  // the session stops the cruise before it goes
}

}  // namespace
