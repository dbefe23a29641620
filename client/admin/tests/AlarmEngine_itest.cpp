// The linkage engine against simulated Hik devices through TDVRMgr: arming, the control port's
// alarms reaching the actions, disarming, the companion of a make-10 device, and AddAlarm racing
// the engine's switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "client/admin/AlarmClass.h"
#include "client/sessions/AllDVRMgr.h"
#include "compat/message.h"
#include "compat/paths.h"
#include "testbed/devsim/tests/DevsimTesting.h"
#include "tests/support/Wait.h"

namespace {

using namespace std::chrono_literals;
using corvel::test::WaitFor;

int CountLog(const devsim::Simulator& sim, const std::string& device, const std::string& prefix) {
  const auto lines = sim.Log(device);
  return static_cast<int>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

class AlarmEngineITest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetNotifyDispatcher(&loop_);
    sim_ = devsim::testing::StartSimulator(devsim::testing::HikSearchConfig());
    ASSERT_TRUE(sim_);
    dvr_ = std::make_unique<TDVRMgr>();
    mgr_ = std::make_unique<TAlarmTaskMgr>(dvr_.get());
  }
  void TearDown() override {
    mgr_.reset();
    dvr_.reset();
    if (sim_) sim_->Stop();
    SetNotifyDispatcher(nullptr);
  }
  // A logged-in session whose alarms go to the engine the way the main window maps them
  // (motion flags up to the channel count, alarm inputs up to 16).
  TSessionPtr Login(const std::string& device) {
    auto s = dvr_->CreateDevice(0, 1);
    const auto ep = *sim_->DeviceEndpoint(device);
    s->SetHost(ep.address);
    s->Port = ep.port;
    s->UserName = "admin";
    s->Password = "12345";
    TAlarmTaskMgr* mgr = mgr_.get();
    s->OnAlarm = [mgr](TNetDVRBase* session, int kind, const void* data, int count) {
      const auto* flags = static_cast<const uint8_t*>(data);
      const int bound = kind == 3 ? session->ChannelCount.load() : kind == 0 ? 16 : 0;
      const uint8_t type = kind == 3 ? aiMotion : aiExternal;
      for (int i = 0; i < 16 && i < bound && i < count; ++i)
        if (flags[i] == 1) mgr->AddAlarm(type, session->Host, static_cast<uint16_t>(session->Port), i, 0);
    };
    s->SetActive(true);
    EXPECT_TRUE(s->Active);
    return s;
  }
  TAlarmTask* Task(const TSessionPtr& s, uint8_t channel, bool with_def) {
    TAlarmTask* t = mgr_->AddTask();
    t->Host = s->Host;
    t->Port = static_cast<uint16_t>(s->Port);
    t->AlarmChannel = channel;
    if (with_def) {
      TAlarmDef* d = t->NewDef();
      d->In.Type = aiMotion;
      d->Out.ShowWord = 1;
      d->Out.RecordCam = 2;
    }
    return t;
  }

  compat::MessageLoop loop_;
  std::unique_ptr<devsim::Simulator> sim_;
  std::unique_ptr<TDVRMgr> dvr_;
  std::unique_ptr<TAlarmTaskMgr> mgr_;
};

TEST_F(AlarmEngineITest, ArmsEveryHostRaisesTheActionsAndClosesWhenOffOrWithoutDefinitions) {
  auto dvr = Login("dvr");
  auto nvr = Login("nvr");
  Task(dvr, 0, true);
  // The nvr's first task is bare; its second has the definition, so it is armed all the same.
  Task(nvr, 0, false);
  Task(nvr, 1, true);
  std::mutex lock;
  std::vector<std::string> events;  // guarded by lock
  mgr_->SetOnAlarmAction([&](uint8_t action, const std::string& host, uint16_t, uint8_t ch, uint8_t, int) {
    std::lock_guard g(lock);
    events.push_back("action " + std::to_string(action) + " " + host + " ch" + std::to_string(ch));
  });
  mgr_->SetOnAlarm([&](uint8_t, const std::string& host, uint16_t, uint8_t ch, uint8_t) {
    std::lock_guard g(lock);
    events.push_back("alarm " + host + " ch" + std::to_string(ch));
  });
  mgr_->SetActive(true);
  ASSERT_TRUE(devsim::testing::WaitForLog(*sim_, "dvr", "alarm open", 5000));
  ASSERT_TRUE(devsim::testing::WaitForLog(*sim_, "nvr", "alarm open", 5000));

  // Motion on the second camera (the device counts cameras from 1): channel 1.
  ASSERT_EQ(sim_->Control("alarm nvr 3 2"), "ok sent=1");
  ASSERT_TRUE(WaitFor(
      [&] {
        std::lock_guard g(lock);
        return events.size() >= 3;
      },
      5s));
  {
    std::lock_guard g(lock);
    const std::vector<std::string> expected = {"action 4 " + nvr->Host + " ch1", "action 0 " + nvr->Host + " ch1",
                                               "alarm " + nvr->Host + " ch1"};
    EXPECT_EQ(events, expected);
  }

  // Switched off: every channel closes.
  mgr_->SetActive(false);
  EXPECT_TRUE(devsim::testing::WaitForLog(*sim_, "dvr", "alarm close", 5000));
  EXPECT_TRUE(devsim::testing::WaitForLog(*sim_, "nvr", "alarm close", 5000));
  EXPECT_FALSE(dvr->AlarmArmed);

  // Reloaded with the dvr's definitions gone while the engine runs: the dvr is disarmed.
  mgr_->SetActive(true);
  ASSERT_TRUE(WaitFor([&] { return dvr->AlarmArmed.load() && nvr->AlarmArmed.load(); }, 5s));
  mgr_->SetActive(false);
  ASSERT_TRUE(mgr_->SaveToFile());
  std::filesystem::remove(mgr_->File());
  ASSERT_TRUE(mgr_->LoadFromFile());
  Task(dvr, 0, false);
  mgr_->SetActive(true);
  const int closes = CountLog(*sim_, "dvr", "alarm close");
  dvr->StartAlarm();  // armed from outside; the engine closes it again
  ASSERT_TRUE(WaitFor([&] { return CountLog(*sim_, "dvr", "alarm close") > closes; }, 5s));
}

TEST_F(AlarmEngineITest, AMakeTenDeviceGetsOneCompanionHowManyCyclesPass) {
  auto dvr = Login("dvr");
  dvr->Vendor = 10;
  Task(dvr, 0, true);
  mgr_->QuietListenMs = 10;  // every cycle a pass over the devices, as a busy engine makes them
  mgr_->SetActive(true);
  ASSERT_TRUE(WaitFor([&] { return dvr_->FindCompanion(dvr.get()) != nullptr; }, 5s));
  auto companion = dvr_->FindCompanion(dvr.get());
  EXPECT_EQ(companion->Vendor, 10);
  EXPECT_EQ(companion->UserName, "admin");
  EXPECT_TRUE(companion->UseDataCallback);
  // The session layer logs the companion in (the reconnect thread in the client); here the test.
  companion->SetActive(true);
  ASSERT_TRUE(companion->Active);
  ASSERT_TRUE(WaitFor([&] { return companion->AlarmArmed.load(); }, 5s));
  EXPECT_FALSE(dvr->AlarmArmed);  // the alarms ride the companion
  // 100 more cycles of the running engine, each of which could have made another companion.
  const uint64_t before = mgr_->CycleCount();
  ASSERT_TRUE(WaitFor([&] { return mgr_->CycleCount() >= before + 100; }, 30s));
  int companions = 0;
  for (const auto& s : dvr_->Devices()) companions += s->IsCompanion == 1;
  EXPECT_EQ(companions, 1);
  EXPECT_EQ(CountLog(*sim_, "dvr", "login"), 2);
  mgr_->SetActive(false);
  EXPECT_FALSE(companion->AlarmArmed);
}

// A quiet engine sleeps through its whole cadence (ten minutes here) unless an alarm comes: the
// alarm is taken at once, and a stop ends the sleep (the test's end would wait otherwise).
TEST_F(AlarmEngineITest, AQuietEngineSleepsUntilAnAlarmOrAStopWakesIt) {
  auto nvr = Login("nvr");
  Task(nvr, 1, true);
  Task(nvr, 2, true);
  std::atomic<int> fired{0};
  mgr_->SetOnAlarm([&](uint8_t, const std::string&, uint16_t, uint8_t, uint8_t) { ++fired; });
  mgr_->SetOnAlarmAction([](uint8_t, const std::string&, uint16_t, uint8_t, uint8_t, int) {});
  mgr_->QuietListenMs = 600000;
  mgr_->SetActive(true);
  ASSERT_TRUE(WaitFor([&] { return nvr->AlarmArmed.load(); }, 10s));
  std::this_thread::sleep_for(500ms);  // the arming cycle has ended
  const uint64_t idle = mgr_->CycleCount();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(mgr_->CycleCount(), idle);  // no alarm, no cycle

  // Two cameras in turn, so the hold drops neither: the engine goes quiet after the first and
  // is woken again by the second.
  for (int round = 1; round <= 2; ++round) {
    ASSERT_EQ(sim_->Control("alarm nvr 3 " + std::to_string(round + 1)), "ok sent=1");
    ASSERT_TRUE(WaitFor([&] { return fired.load() == round; }, 10s)) << "round " << round;
  }
  EXPECT_GT(mgr_->CycleCount(), idle);
  mgr_->SetActive(false);
  EXPECT_FALSE(nvr->AlarmArmed);
}

TEST_F(AlarmEngineITest, AddAlarmFromEightThreadsWhileTheEngineIsSwitched) {
  auto dvr = Login("dvr");
  Task(dvr, 0, true);
  std::atomic<int> fired{0};
  mgr_->SetOnAlarm([&](uint8_t, const std::string&, uint16_t, uint8_t, uint8_t) { ++fired; });
  mgr_->SetOnAlarmAction([](uint8_t, const std::string&, uint16_t, uint8_t, uint8_t, int) {});
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  struct Join {
    std::atomic<bool>& stop;
    std::vector<std::thread>& threads;
    ~Join() {
      stop = true;
      for (auto& t : threads) t.join();
    }
  } join{stop, threads};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      while (!stop) mgr_->AddAlarm(aiMotion, dvr->Host, static_cast<uint16_t>(dvr->Port), 0, 0);
    });
  for (int i = 0; i < 100; ++i) mgr_->SetActive(i % 2 == 0);
  mgr_->SetActive(true);
  EXPECT_TRUE(WaitFor([&] { return fired > 0; }, 5s));
}

}  // namespace
