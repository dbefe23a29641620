// TDVRMgr and its threads against simulated Hik and XM devices on loopback: the session class by
// class code, the finders, alarms from the SDK and the plug-in, and a dropped XM login going
// offline through the notice and the disconnect thread and coming back through the reconnect
// thread.

#include <arpa/inet.h>
#include <atomic>

#include <cstring>
#include <mutex>

#include <gtest/gtest.h>

#include "client/sessions/AllDVRMgr.h"
#include "client/sessions/HikNetDVRCore.h"
#include "client/sessions/MarlinDVRCore.h"
#include "client/sessions/ReConnThread.h"
#include "client/sessions/XMDVRsdk.h"
#include "client/sessions/tests/PluginTesting.h"
#include "compat/message.h"
#include "sdk/HCNetSDK/HCNetSDK.h"
#include "testbed/devsim/tests/DevsimTesting.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/Wait.h"

namespace {

using namespace std::chrono_literals;
using corvel::test::WaitFor;
using platform_test::PluginFolder;
using platform_test::Traces;

// The changes come from the reconnect thread as well as the loop's: each raises `added` of the
// loop given, for a RunUntil to wait on.
struct StateLog {
  // For tests that poll Get() from a WaitFor instead of running a loop; added then stays null and
  // Add skips the signal.
  StateLog() = default;
  explicit StateLog(compat::MessageLoop& loop) : added(std::make_unique<compat::LoopSignal>(loop)) {}
  struct Change {
    std::string host;
    uint16_t port;
    bool online;
    int tag;
  };
  std::mutex lock;
  std::vector<Change> changes;  // guarded by lock
  // The change is stored before the signal is raised, so a RunUntil woken by it finds the entry.
  // The lock covers both, as reports may come from two threads at once.
  void Add(const std::string& h, uint16_t p, bool o, int t) {
    std::lock_guard g(lock);
    changes.push_back({h, p, o, t});
    if (added) added->Raise();
  }
  // Returns a copy, so a test can go through the changes while another thread adds more.
  std::vector<Change> Get() {
    std::lock_guard g(lock);
    return changes;
  }
  std::unique_ptr<compat::LoopSignal> added;
};

// Keeps the kind and a copy of the flags of each alarm. Alarms can come on a thread of the SDK or
// the plug-in, so a test that reads the vector directly has to take the lock first.
struct AlarmLog {
  std::mutex lock;
  std::vector<std::pair<int, std::vector<uint8_t>>> alarms;  // guarded by lock
  void Add(int kind, const void* data, int count) {
    std::lock_guard g(lock);
    const auto* b = static_cast<const uint8_t*>(data);
    alarms.emplace_back(kind, std::vector<uint8_t>(b, b + count));
  }
  size_t Count() {
    std::lock_guard g(lock);
    return alarms.size();
  }
};

// To be called before SetActive, with a device name the running simulator knows: the endpoint is
// dereferenced without a test. The user is "admin" throughout, while the password differs by make.
void Configure(TNetDVRBase& s, const devsim::Simulator& sim, const std::string& device, const std::string& password) {
  const auto ep = *sim.DeviceEndpoint(device);
  s.SetHost(ep.address);
  s.Port = ep.port;
  s.UserName = "admin";
  s.Password = password;
}

class DVRMgrTest : public ::testing::Test {
 protected:
  void SetUp() override { SetNotifyDispatcher(&loop_); }
  // The manager goes before the simulator and the plug-in folder, as its sessions may still have
  // to log out. A test without a device leaves sim_ null.
  void TearDown() override {
    mgr_.reset();
    if (sim_) sim_->Stop();
    folder_.reset();
    SetNotifyDispatcher(nullptr);
  }
  // Called by the test itself, since the plug-in and the devices differ from one to the next. An
  // empty config means no simulator. The plug-in is in its folder before the manager is made.
  void Start(bool with_marlin, const std::string& config) {
    folder_ = std::make_unique<PluginFolder>();
    if (with_marlin) folder_->Add("libMarlin.so");
    if (!config.empty()) {
      sim_ = devsim::testing::StartSimulator(config);
      ASSERT_TRUE(sim_);
    }
    mgr_ = std::make_unique<TDVRMgr>();
  }

  compat::MessageLoop loop_;
  std::unique_ptr<PluginFolder> folder_;
  std::unique_ptr<devsim::Simulator> sim_;
  std::unique_ptr<TDVRMgr> mgr_;
};

TEST_F(DVRMgrTest, ClassCodesPickTheSessionAndAMissingPluginIsTriedAgain) {
  Start(false, {});
  struct Case {
    uint8_t code;
    uint8_t vendor;
  };
  // No plug-in is in the folder, so all four codes end in a Hik session with Vendor 0, even 18,
  // which gets a TMarlinDVR once its library is there.
  for (const Case c : {Case{0, 0}, Case{10, 0}, Case{18, 0}, Case{37, 0}}) {
    auto s = mgr_->CreateDevice(c.code, 3);
    ASSERT_NE(dynamic_cast<THikNetDVR*>(s.get()), nullptr) << int(c.code);
    EXPECT_EQ(s->Vendor, c.vendor);
    EXPECT_EQ(s->CreateFlag, 3);
  }
  EXPECT_FALSE(IsMarlinLoaded());
  folder_->Add("libMarlin.so");
  auto xm = mgr_->CreateDevice(18, 1);
  EXPECT_NE(dynamic_cast<TMarlinDVR*>(xm.get()), nullptr);
  EXPECT_EQ(xm->Vendor, 18);
  // The four Hik sessions made before stay in the list beside the new one. Indexes follow the
  // order of creation, so the new one is at 4, and an index outside 0 to 4 gives null.
  EXPECT_EQ(mgr_->GetDeviceCount(), 5);
  EXPECT_EQ(mgr_->GetDevice(4), xm);
  EXPECT_EQ(mgr_->GetDevice(5), nullptr);
  EXPECT_EQ(mgr_->GetDevice(-1), nullptr);
}

TEST_F(DVRMgrTest, FindersSkipRemovedSessionsAndPortZeroMatchesAnyPort) {
  Start(false, {});
  auto a = mgr_->CreateDevice(0, 1);
  auto b = mgr_->CreateDevice(0, 1);
  auto c = mgr_->CreateDevice(0, 1);
  // The first two sessions share an address and differ in port, while the third shares its port
  // with the first. A finder that compared just one of the two would pick the wrong session.
  a->SetHost("10.1.2.3");
  a->Port = 8000;
  a->TreeGUID = "{A}";
  b->SetHost("10.1.2.3");
  b->Port = 8001;
  b->TreeGUID = "{B}";
  c->SetHost("10.9.9.9");
  c->Port = 8000;
  // Two sessions fit when the port is 0, and the one created first is returned.
  EXPECT_EQ(mgr_->FindDevice("10.1.2.3", 0), a);
  EXPECT_EQ(mgr_->FindDevice("10.1.2.3", 8001), b);
  EXPECT_EQ(mgr_->FindDevice("10.1.2.4", 0), nullptr);
  EXPECT_EQ(mgr_->FindDeviceByGUID("{B}"), b);
  EXPECT_EQ(mgr_->FindDeviceByGUID("{b}"), nullptr);
  uint32_t ip = 0;
  // inet_pton leaves the address in network byte order, the form that FindDeviceByAddress and
  // IPToText both take.
  ASSERT_EQ(inet_pton(AF_INET, "10.9.9.9", &ip), 1);
  EXPECT_EQ(mgr_->FindDeviceByAddress(ip, 8000), c);
  EXPECT_EQ(TDVRMgr::IPToText(ip), "10.9.9.9");
  // The session is still in the manager and keeps its address; the mark alone makes the finders
  // pass over it. The same question with port 0 now gives the second session.
  a->Removed = true;
  EXPECT_EQ(mgr_->FindDevice("10.1.2.3", 0), b);
  EXPECT_EQ(mgr_->FindDeviceByGUID("{A}"), nullptr);

  EXPECT_EQ(mgr_->FindCompanion(c.get()), nullptr);
  auto companion = mgr_->CreateDevice(10, 1);
  // A companion has the same address and port as its session and is told apart by this mark.
  // Before it exists, FindCompanion gives null rather than the session asked about.
  companion->IsCompanion = 1;
  companion->SetHost("10.9.9.9");
  companion->Port = 8000;
  EXPECT_EQ(mgr_->FindCompanion(c.get()), companion);
  EXPECT_EQ(mgr_->FindCompanion(c.get()), companion);
}

TEST_F(DVRMgrTest, HikAlarmsBecomeFlagsOfTheSessionFoundByAddress) {
  Start(false,
        "[device dvr]\nmake = hik\naddress = 127.0.0.2\nport = 0\nuser = admin 12345\nanalog_channels = 4\n"
        "analog_start = 1\n");
  auto s = mgr_->CreateDevice(0, 1);
  Configure(*s, *sim_, "dvr", "12345");
  AlarmLog alarms;
  s->OnAlarm = [&](TNetDVRBase*, int kind, const void* data, int count) { alarms.Add(kind, data, count); };
  s->SetActive(true);
  ASSERT_TRUE(s->Active);
  // The alarm cases below rely on this count: with 4 channels, a flag for channel index 5 is out
  // of range.
  ASSERT_EQ(s->ChannelCount, 4);
  ASSERT_TRUE(s->StartAlarm());
  ASSERT_TRUE(devsim::testing::WaitForLog(*sim_, "dvr", "alarm open"));
  // Motion on the third camera (channel index 2).
  ASSERT_EQ(sim_->Control("alarm dvr 3 3"), "ok sent=1");
  ASSERT_TRUE(WaitFor([&] { return alarms.Count() == 1; }, 5s));
  {
    std::lock_guard g(alarms.lock);
    EXPECT_EQ(alarms.alarms[0].first, 3);
    // The Hik path hands over 64 flags of one byte each. The device counts its cameras from 1
    // (analog_start), so camera 3 sets index 2.
    std::vector<uint8_t> expected(64, 0);
    expected[2] = 1;
    EXPECT_EQ(alarms.alarms[0].second, expected);
  }

  // The older record (0x1100) as the SDK hands it over: kinds by its own offsets; a record
  // shorter than its kind's is dropped.
  NET_DVR_ALARMER who{};
  const std::string host = s->Host;
  // The record is matched to its session by this address and the port below. The structure was
  // zeroed, so the copied text ends in a zero.
  std::memcpy(who.sDeviceIP, host.data(), host.size());
  who.wLinkPort = static_cast<WORD>(s->Port);
  struct Case {
    uint32_t kind;
    size_t offset;   // where the value goes
    uint32_t value;  // as a 32-bit value
    int flag;        // the flag set, -1 none
  };
  // Kinds 2 and 3 keep their channel values from offset 88, kinds 1 and 5 their disks from 152, 4
  // bytes each. The last case, disk 15, is at 152 + 60 = 212, the final value of the 216-byte
  // record.
  const Case cases[] = {
      {0, 4, 67, 3},           // alarm input 67 & 63
      {1, 152 + 4 * 5, 1, 5},  // disk 5 full
      {2, 88 + 4 * 1, 1, 1},   // video loss on channel 1
      {3, 88 + 4 * 5, 1, -1},  // channel 5 of a 4-channel device: not flagged
      {5, 152 + 4 * 15, 1, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    std::vector<uint8_t> rec(216, 0);
    std::memcpy(rec.data(), &c.kind, 4);
    std::memcpy(rec.data() + c.offset, &c.value, 4);
    const size_t before = alarms.Count();
    // Called directly, so the alarm is in the log when the call returns and no wait is needed. The
    // manager is passed as its callback id, not as its address.
    TDVRMgr::OnHikAlarmMessage(0x1100, &who, reinterpret_cast<char*>(rec.data()), 216,
                               reinterpret_cast<void*>(mgr_->CallbackId()));
    // Holds for the out-of-range channel too: the owner still gets that alarm, with all 64 flags
    // at 0.
    ASSERT_EQ(alarms.Count(), before + 1);
    // Taken after the call to Count(), which locks the same mutex; it is not recursive, so the
    // other order would deadlock.
    std::lock_guard g(alarms.lock);
    const auto& flags = alarms.alarms.back().second;
    for (int i = 0; i < 64; ++i) EXPECT_EQ(flags[static_cast<size_t>(i)], i == c.flag ? 1 : 0) << i;
  }
  // All zero, so it reads as kind 0, but 100 bytes are fewer than that record needs. The second
  // call has a command the manager does not take as an alarm. Neither adds an entry.
  std::vector<uint8_t> short_rec(100, 0);
  const size_t before = alarms.Count();
  TDVRMgr::OnHikAlarmMessage(0x1100, &who, reinterpret_cast<char*>(short_rec.data()), 100,
                             reinterpret_cast<void*>(mgr_->CallbackId()));
  TDVRMgr::OnHikAlarmMessage(0x1234, &who, reinterpret_cast<char*>(short_rec.data()), 100,
                             reinterpret_cast<void*>(mgr_->CallbackId()));
  EXPECT_EQ(alarms.Count(), before);
}

TEST_F(DVRMgrTest, PluginAlarmsReachTheSessionOnlyWhileReconnecting) {
  Start(true, devsim::testing::XmDeviceConfig());
  auto s = mgr_->CreateDevice(18, 1);
  Configure(*s, *sim_, "xm", "123456");
  AlarmLog alarms;
  s->OnAlarm = [&](TNetDVRBase*, int kind, const void* data, int count) { alarms.Add(kind, data, count); };
  s->SetActive(true);
  ASSERT_TRUE(s->Active);
  ASSERT_TRUE(s->StartAlarm());
  ASSERT_TRUE(devsim::testing::WaitForLog(*sim_, "xm", "alarm open"));
  // Dropped while AutoReconnect is off; a later alarm shows the first one did not come late.
  ASSERT_EQ(sim_->Control("alarm xm 3 5"), "ok sent=1");
  // The drop has to be counted before reconnecting goes on, or the first alarm could slip through
  // after the switch.
  ASSERT_TRUE(WaitFor([&] { return mgr_->DroppedPluginAlarms == 1; }, 5s));
  mgr_->SetAutoReconnect(true);
  ASSERT_EQ(sim_->Control("alarm xm 3 2"), "ok sent=1");
  ASSERT_TRUE(WaitFor([&] { return alarms.Count() >= 1; }, 5s));
  mgr_->SetAutoReconnect(false);
  EXPECT_EQ(mgr_->DroppedPluginAlarms, 1u);
  std::lock_guard g(alarms.lock);
  ASSERT_EQ(alarms.alarms.size(), 1u);
  EXPECT_EQ(alarms.alarms[0].first, 3);
  // The plug-in path gives 32 flags where the Hik one gives 64. For this kind the number sent is
  // the index itself: 2 sets flag 2, and flag 5 of the dropped alarm stays clear.
  ASSERT_EQ(alarms.alarms[0].second.size(), 32u);
  EXPECT_EQ(alarms.alarms[0].second[2], 1);
  EXPECT_EQ(alarms.alarms[0].second[5], 0);
}

TEST_F(DVRMgrTest, ShutDownWithTheThreadsBusyAndCallbacksInFlightIsClean) {
  Start(true, devsim::testing::XmDeviceConfig());
  // The handlers refer to this counter, so the sessions have to go before it does. The test ends
  // by resetting the manager and clearing the vector for that reason.
  std::atomic<int> blocks{0};
  std::vector<TSessionPtr> sessions;
  for (int i = 0; i < 3; ++i) {
    auto s = mgr_->CreateDevice(18, 1);
    Configure(*s, *sim_, "xm", "123456");
    s->UseDataCallback = true;
    s->OnData = [&](TNetDVRBase*, TDVRChannel*, uint8_t, const void*, int) { ++blocks; };
    s->SetActive(true);
    ASSERT_TRUE(s->Active);
    ASSERT_TRUE(s->GetChannel(i)->OpenSubStream(1));
    ASSERT_TRUE(s->GetChannel(i)->SetCruise("001000"));
    sessions.push_back(s);
  }
  mgr_->SetAutoReconnect(true);
  // With a pass every 20 ms, the reconnect thread is likely to be in the middle of one when the
  // manager is destroyed.
  mgr_->ReconnectThread->PeriodMs = 20;
  ASSERT_TRUE(WaitFor([&] { return blocks > 10; }, 10s));
  // Every login breaks: notices, the disconnect queue and the reconnect passes all run while the
  // manager goes.
  ASSERT_EQ(sim_->Control("drop xm login").rfind("ok dropped=", 0), 0u);
  // Handles the notices that have already come to this loop and does not wait for more; later ones
  // meet a manager that is going.
  loop_.RunPending();
  mgr_.reset();
  for (const auto& s : sessions) EXPECT_FALSE(s->Active);
  sessions.clear();  // the last references: the sessions go here
}

// The Hik SDK's notice of a broken login finds its session by the login alone: a session whose
// make byte the owner set to another code still goes offline once, through the disconnect thread.
TEST_F(DVRMgrTest, ADroppedHikLoginOfASessionWithAnotherMakeByteGoesOffline) {
  Start(false, devsim::testing::HikDeviceConfig());
  Traces traces;
  StateLog states(loop_);
  mgr_->OnDeviceState = [&](const std::string& h, uint16_t p, bool o, int t) { states.Add(h, p, o, t); };
  auto s = mgr_->CreateDevice(0, 1);
  ASSERT_NE(dynamic_cast<THikNetDVR*>(s.get()), nullptr);
  Configure(*s, *sim_, "dvr", "12345");
  s->Tag = 3;
  s->SetActive(true);
  ASSERT_TRUE(s->Active);
  s->Vendor = 12;  // the tree node's make code, as the main window writes it

  ASSERT_EQ(sim_->Control("drop dvr login"), "ok dropped=1");
  // The loop has to run here, because the notice arrives through it. Sleeping in a WaitFor instead
  // would leave it undelivered.
  ASSERT_TRUE(loop_.RunUntil([&] { return states.added->Raised(); }, 10s));
  EXPECT_TRUE(traces.Has("[QVT] " + s->Host + " NET EXCEPTION."));
  ASSERT_TRUE(WaitFor([&] { return !s->Active; }, 10s));
  // The predicate never holds, so the loop runs for the full half second. A second report of the
  // same drop would arrive in that time and make the count below 2.
  loop_.RunUntil([] { return false; }, 500ms);
  const auto got = states.Get();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0].online);
  EXPECT_EQ(got[0].host, s->Host);
  // The session's Tag comes back with the report, which is how the owner can tell whose state
  // changed.
  EXPECT_EQ(got[0].tag, 3);
}

TEST_F(DVRMgrTest, ADroppedXmLoginGoesOfflineOnceAndTheReconnectThreadLogsItInAgain) {
  Start(true, devsim::testing::XmDeviceConfig());
  Traces traces;
  StateLog states(loop_);
  mgr_->OnDeviceState = [&](const std::string& h, uint16_t p, bool o, int t) { states.Add(h, p, o, t); };
  auto s = mgr_->CreateDevice(18, 1);
  Configure(*s, *sim_, "xm", "123456");
  s->Tag = 7;
  s->SetActive(true);
  ASSERT_TRUE(s->Active);
  mgr_->SetAutoReconnect(true);
  ASSERT_NE(mgr_->ReconnectThread, nullptr);
  mgr_->ReconnectThread->PeriodMs = 100;
  const int passes = mgr_->ReconnectThread->Passes;
  // Two passes, since one may already have been under way when the count was read. The second then
  // ran from start to end with the session online.
  ASSERT_TRUE(WaitFor([&] { return mgr_->ReconnectThread->Passes >= passes + 2; }, 10s));
  EXPECT_TRUE(states.Get().empty());  // online and answering: nothing to report

  ASSERT_EQ(sim_->Control("drop xm login"), "ok dropped=1");
  // The notice comes to the XM window on this thread's loop.
  ASSERT_TRUE(loop_.RunUntil([&] { return states.added->Raised(); }, 10s));
  ASSERT_TRUE(WaitFor([&] { return traces.Has("Device Disconnect"); }, 10s));
  EXPECT_TRUE(traces.Has("[QVT] " + s->Host + " Device Disconnect 0, Sub:0"));
  // The second change is the login made by the reconnect thread, so Active is true again once both
  // have been seen.
  ASSERT_TRUE(loop_.RunUntil([&] { return states.added->Count() >= 2; }, 20s));
  EXPECT_TRUE(s->Active);
  EXPECT_EQ(devsim::testing::WaitForLog(*sim_, "xm", "login user=admin"), true);
  const int after = mgr_->ReconnectThread->Passes;
  // Gives the thread two further passes in which a repeated report or a needless login would show
  // up in the counts below.
  ASSERT_TRUE(WaitFor([&] { return mgr_->ReconnectThread->Passes >= after + 2; }, 10s));
  const auto got = states.Get();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_FALSE(got[0].online);
  EXPECT_TRUE(got[1].online);
  for (const auto& c : got) {
    EXPECT_EQ(c.host, s->Host);
    EXPECT_EQ(c.port, s->Port);
    EXPECT_EQ(c.tag, 7);
  }
  size_t logins = 0;
  for (const auto& l : sim_->Log("xm"))
    if (l.rfind("login user=admin", 0) == 0) ++logins;
  // The test's own login and the one that brought the session back.
  EXPECT_EQ(logins, 2u);
}

}  // namespace

namespace {

// In a namespace of the test's own, with echoes to the device's address dropped at chosen times
// (its logins still pass): the reconnect thread's ping rules.
class ReconnectPingTest : public ::testing::Test {
 protected:
  static constexpr const char* kAddress = "127.0.0.20";
  void SetUp() override {
    ns_ = std::make_unique<corvel::test::NetNamespace>("reconn");
    // Where a namespace cannot be made, the test is skipped. TearDown still runs then, with the
    // later members null.
    if (!ns_->ok()) GTEST_SKIP() << ns_->error();
    // Entered before the simulator and the manager are made: a new thread inherits the network
    // namespace of the thread that starts it, so the device and the pings meet on the same
    // loopback.
    inside_ = std::make_unique<corvel::test::NetNamespace::Inside>(*ns_);
    ASSERT_TRUE(inside_->ok());
    folder_ = std::make_unique<PluginFolder>();
    folder_->Add("libMarlin.so");
    sim_ = devsim::testing::StartSimulator(devsim::testing::XmDeviceConfig("xm", kAddress));
    ASSERT_TRUE(sim_);
    mgr_ = std::make_unique<TDVRMgr>();
    mgr_->OnDeviceState = [this](const std::string& h, uint16_t p, bool o, int t) { states_.Add(h, p, o, t); };
    session_ = mgr_->CreateDevice(18, 1);
    Configure(*session_, *sim_, "xm", "123456");
    session_->Tag = 5;
    session_->SetActive(true);
    ASSERT_TRUE(session_->Active);
  }
  void TearDown() override {
    // The manager goes first, as its state handler points into this fixture. The thread leaves the
    // namespace before the namespace itself is given up.
    mgr_.reset();
    session_.reset();
    if (sim_) sim_->Stop();
    folder_.reset();
    inside_.reset();
    ns_.reset();
  }
  bool DropEchoes() {
    // Matches echo requests to this one address, so TCP logins to it still pass. The rule is not
    // taken out again, as it belongs to the namespace and goes with it; -w waits for the iptables
    // lock.
    return ns_->Run(std::string("iptables -w -A INPUT -d ") + kAddress + " -p icmp --icmp-type echo-request -j DROP");
  }
  void StartReconnecting() {
    mgr_->SetAutoReconnect(true);
    mgr_->ReconnectThread->PeriodMs = 50;
    const int passes = mgr_->ReconnectThread->Passes;
    // Two passes with the echoes still answered and nothing reported: changes seen later in the
    // test come from the dropped echoes.
    ASSERT_TRUE(WaitFor([&] { return mgr_->ReconnectThread->Passes >= passes + 2; }, 10s));
    ASSERT_TRUE(states_.Get().empty());
  }

  std::unique_ptr<corvel::test::NetNamespace> ns_;
  std::unique_ptr<corvel::test::NetNamespace::Inside> inside_;
  std::unique_ptr<PluginFolder> folder_;
  std::unique_ptr<devsim::Simulator> sim_;
  std::unique_ptr<TDVRMgr> mgr_;
  TSessionPtr session_;
  StateLog states_;
};

TEST_F(ReconnectPingTest, TheSecondMissedEchoSetsItOfflineAndALoginWithoutEchoesClearsPingFirst) {
  Traces traces;
  // -1 stands for "not seen yet", so the handler keeps the count of the first time the session
  // went offline and later changes leave it alone.
  std::atomic<int> failures_when_dropped{-1};
  session_->OnStateChange = [&](TNetDVRBase* s) {
    if (!s->Active && failures_when_dropped < 0) failures_when_dropped = s->PingFailures.load();
  };
  StartReconnecting();
  ASSERT_TRUE(DropEchoes());
  // Two changes: offline after the missed echoes, then online through a login that succeeds
  // although the echoes are still dropped.
  ASSERT_TRUE(WaitFor([&] { return states_.Get().size() >= 2; }, 20s));
  EXPECT_EQ(failures_when_dropped, 2);  // one miss stayed online
  EXPECT_TRUE(traces.Has(std::string("no act.") + kAddress));
  // Offline, no echo: logged in once without one, and the echo after it failing clears PingFirst.
  ASSERT_TRUE(WaitFor([&] { return !session_->PingFirst; }, 10s));
  EXPECT_TRUE(session_->Active);
  const int passes = mgr_->ReconnectThread->Passes;
  // Echoes are still being dropped in these three passes. With PingFirst cleared they no longer
  // take the session offline, so the number of changes stays at 2.
  ASSERT_TRUE(WaitFor([&] { return mgr_->ReconnectThread->Passes >= passes + 3; }, 20s));
  const auto got = states_.Get();
  ASSERT_EQ(got.size(), 2u);  // each change once
  EXPECT_FALSE(got[0].online);
  EXPECT_TRUE(got[1].online);
  EXPECT_EQ(got[0].tag, 5);
  EXPECT_EQ(got[1].tag, 5);
}

TEST_F(ReconnectPingTest, PingOnlyModeReportsOfflineAndStaysLoggedIn) {
  session_->PingOnlyMode = true;
  // Starts the session as answering, so the loss of the echoes is a change and gets reported.
  session_->PingState = true;
  StartReconnecting();
  ASSERT_TRUE(DropEchoes());
  ASSERT_TRUE(WaitFor([&] { return !states_.Get().empty(); }, 20s));
  const int passes = mgr_->ReconnectThread->Passes;
  // Three more passes without an echo must not report the same state again.
  ASSERT_TRUE(WaitFor([&] { return mgr_->ReconnectThread->Passes >= passes + 3; }, 20s));
  const auto got = states_.Get();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0].online);
  EXPECT_EQ(got[0].host, kAddress);
  // Unlike the test above, missed echoes here change what is reported and leave the login alone.
  EXPECT_TRUE(session_->Active);
  EXPECT_TRUE(session_->LoggedIn);
}

}  // namespace
