// THarrowDVR over Harrow against the simulator's ONVIF device (admin / 12345, two profiles) whose
// stream addresses point at the GStreamer RTSP server (Digest, 1280 x 720): logins, names,
// streams to OnData with the HXVS header's size kept, PTZ codes as the device sees them, the slots
// an ONVIF camera does not offer here; the device manager making the session for class code 6;
// and, in a namespace of the test's own, a broken ONVIF login found by the reconnect thread's
// pings and logged in again.

#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <gtest/gtest.h>

#include "client/sessions/AllDVRMgr.h"
#include "client/sessions/HarrowDVRCore.h"
#include "client/sessions/HikNetDVRCore.h"
#include "client/sessions/ONVDVRsdk.h"
#include "client/sessions/ReConnThread.h"
#include "client/sessions/tests/PluginTesting.h"
#include "compat/adapters.h"
#include "compat/message.h"
#include "testbed/devsim/tests/DevsimTesting.h"
#include "testbed/peers/RtspPeer.h"
#include "tests/support/FreePort.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/TestHome.h"
#include "tests/support/Wait.h"

namespace {

using namespace std::chrono_literals;
using corvel::test::WaitFor;
using corvel::testbed::RtspPeer;
using platform_test::PluginFolder;
using platform_test::Traces;

// Port 0 leaves the port to the simulator, so tests read the real one back from DeviceEndpoint.
// The stream line appears twice, once for each of the camera's two profiles, and both play the
// same address. Text in extra lands inside the [device cam] section and has to bring its own line
// ends.
std::string OnvifConfig(const std::string& address, const std::string& stream, const std::string& extra = {}) {
  return "[device cam]\nmake = onvif\naddress = " + address +
         "\nport = 0\nuser = admin 12345\nonvif.stream = " + stream + "\nonvif.stream = " + stream + "\n" + extra;
}

// Counts the lines that begin with prefix since the last "clear cam". A shorter prefix therefore
// matches more: "onvif GetCapabilities auth=ok" covers each user, while a longer one can pin down
// a single profile.
size_t CountLines(const devsim::Simulator& sim, const std::string& prefix) {
  size_t n = 0;
  for (const auto& l : sim.Log("cam"))
    if (l.rfind(prefix, 0) == 0) ++n;
  return n;
}

// One directly made session against a live camera, without the device manager. SetUp builds from
// the outside in (stream server, plug-in, simulator, session) and TearDown undoes it from the
// session outwards, so a session does not outlive what it talks to.
class HarrowSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RtspPeer::Options options;
    options.auth = "digest";
    options.user = "admin";
    options.password = "12345";
    options.in_band = true;
    options.extra = {"--width", "1280", "--height", "720", "--fps", "15"};
    // The stream server has to run before the simulator starts, because its Url() is written into
    // the camera's configuration.
    peer_ = std::make_unique<RtspPeer>(corvel::test::BinDir().string(), options);
    ASSERT_TRUE(peer_->Start()) << peer_->error();
    folder_ = std::make_unique<PluginFolder>();
    folder_->Add("libHarrow.so");
    ASSERT_TRUE(THarrowDVR::Startup());
    sim_ = devsim::testing::StartSimulator(OnvifConfig("127.0.0.5", peer_->Url()));
    ASSERT_TRUE(sim_);
    session_ = std::make_unique<THarrowDVR>();
    const auto ep = *sim_->DeviceEndpoint("cam");
    session_->SetHost(ep.address);
    session_->Port = ep.port;
    session_->UserName = "admin";
    session_->Password = "12345";
    session_->UseDataCallback = true;
  }
  // Runs also when an ASSERT in SetUp has ended it early, hence the null test on sim_; resetting
  // an empty pointer does nothing. The session goes first, while the plug-in and the camera are
  // still there for its logout.
  void TearDown() override {
    session_.reset();
    THarrowDVR::Cleanup();
    if (sim_) sim_->Stop();
    folder_.reset();
    peer_.reset();
  }
  void LogIn() {
    session_->SetActive(true);
    ASSERT_TRUE(session_->Active);
  }

  std::unique_ptr<RtspPeer> peer_;
  std::unique_ptr<PluginFolder> folder_;
  std::unique_ptr<devsim::Simulator> sim_;
  std::unique_ptr<THarrowDVR> session_;
};

// The same session object goes through a refused login, a good one, a repeated one and a logout. A
// failed attempt must leave it reusable with just the password changed.
TEST_F(HarrowSessionTest, AWrongPasswordStaysOfflineAndTheRightOneReadsTheCamera) {
  int changes = 0;
  session_->OnStateChange = [&](TNetDVRBase*) { ++changes; };
  EXPECT_EQ(session_->Vendor, 6);
  EXPECT_TRUE(session_->SharedReadAllowed);
  EXPECT_EQ(session_->LoginHandle, -1);

  session_->Password = "wrong";
  session_->SetActive(true);
  EXPECT_FALSE(session_->Active);
  EXPECT_FALSE(session_->LoggedIn);
  EXPECT_EQ(session_->LoginHandle, -1);
  EXPECT_EQ(changes, 1);  // after every call, also when nothing changed
  // At least one refusal, not exactly one, so the login may ask more than once. The zero count of
  // accepted calls shows that the wrong password was used throughout.
  EXPECT_GE(CountLines(*sim_, "onvif GetCapabilities auth=refused"), 1u);
  EXPECT_EQ(CountLines(*sim_, "onvif GetCapabilities auth=ok"), 0u);

  session_->Password = "12345";
  LogIn();
  EXPECT_EQ(changes, 2);
  EXPECT_GT(session_->LoginHandle, 0);
  EXPECT_EQ(session_->ChannelCount, 1);
  EXPECT_EQ(session_->AlarmInCount, 1);
  EXPECT_EQ(session_->AlarmOutCount, 1);
  EXPECT_EQ(session_->DeviceType, 0);
  ASSERT_NE(session_->GetChannel(0), nullptr);
  EXPECT_EQ(session_->GetChannel(0)->GetName(), "Camera 01");
  EXPECT_TRUE(session_->RefreshChannelNames());
  // A second activation of a session that is already logged in still raises OnStateChange, which
  // takes the count from 2 to 3.
  session_->SetActive(true);
  EXPECT_EQ(changes, 3);

  session_->SetActive(false);
  EXPECT_FALSE(session_->Active);
  EXPECT_FALSE(session_->LoggedIn);
  EXPECT_EQ(session_->LoginHandle, -1);
  EXPECT_TRUE(session_->SharedReadAllowed);
  EXPECT_EQ(changes, 4);
}

TEST_F(HarrowSessionTest, BothStreamsRideOneLoginAndTheHeaderSizeIsKept) {
  LogIn();
  // Atomic because the stream callbacks raise these while the test's thread polls them in WaitFor.
  std::atomic<int> headers{0}, main_frames{0}, sub_frames{0}, channel_frames{0};
  std::atomic<bool> framed{true};
  session_->OnStreamHeader = [&](TNetDVRBase*) { ++headers; };
  session_->OnData = [&](TNetDVRBase*, TDVRChannel*, uint8_t sub, const void* data, int size) {
    // The size is tested first so that memcmp does not read past a short packet. The flag starts
    // true and is only ever lowered, so one bad packet at any moment fails the test.
    if (size < 16 || std::memcmp(data, "HXVF", 4) != 0) framed = false;
    ++(sub ? sub_frames : main_frames);
  };
  TDVRChannel* ch = session_->GetChannel(0);
  // The channel has its own OnData beside the session's; each frame is expected at both.
  ch->OnData = [&](TNetDVRBase*, TDVRChannel*, uint8_t, const void*, int) { ++channel_frames; };
  ASSERT_TRUE(ch->OpenSubStream(0));
  ASSERT_TRUE(ch->OpenSubStream(1));
  EXPECT_EQ(session_->SubLoginHandle, 0);
  EXPECT_EQ(session_->SubStreamCount, 0);
  // Two headers means one for each open stream.
  ASSERT_TRUE(WaitFor([&] { return headers >= 2 && main_frames > 5 && sub_frames > 5; }, 20s));
  EXPECT_TRUE(framed);
  // The counters are read while frames still flow, so a frame on either stream may be counted at
  // the session and not yet at the channel. The 2 allows for one such frame per stream: with 6
  // main and 6 sub frames, 10 at the channel are enough.
  EXPECT_GE(channel_frames, main_frames + sub_frames - 2);
  for (int sub : {0, 1}) {
    SCOPED_TRACE(sub);
    TSubChannel* s = ch->GetSubChannel(sub);
    // Word 2 carries the width and word 1 the height, as given to the stream server in SetUp.
    EXPECT_EQ(s->HeaderWord2, 1280);
    EXPECT_EQ(s->HeaderWord1, 720);
    const auto header = s->HeaderBytes();
    // Has to stop the test on failure, since the next line reads the first four bytes.
    ASSERT_EQ(header.size(), 16u);
    EXPECT_EQ(std::string(header.begin(), header.begin() + 4), "HXVS");
  }
  // Exactly one address request per profile: each stream asks once, for its own profile, under the
  // login already made.
  EXPECT_EQ(CountLines(*sim_, "onvif GetStreamUri auth=ok user=admin profile=profile_0"), 1u);
  EXPECT_EQ(CountLines(*sim_, "onvif GetStreamUri auth=ok user=admin profile=profile_1"), 1u);

  // Only stream 1 is closed by hand, which leaves stream 0 running for the logout to close.
  ch->CloseSubStream(1);
  EXPECT_FALSE(ch->GetSubChannel(1)->Open);
  // The logout closes the stream left open; nothing is delivered after it.
  session_->SetActive(false);
  // The count is taken after SetActive(false) has returned. At 15 frames a second the 300 ms pause
  // would bring about four more frames if the stream were still running.
  const int after = main_frames;
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(main_frames, after);
  EXPECT_EQ(session_->OpenChannel(0, 0, 0, nullptr), -1);
}

TEST_F(HarrowSessionTest, PtzCodesReachThePluginUnchangedAndASpeedOfZeroMovesAtOne) {
  LogIn();
  struct Case {
    uint16_t code, speed;
    std::string line;  // the device's log line, after "onvif "
  };
  // Speeds are hundredths of the full range: 50 becomes 0.5 and 30 becomes 0.3. The code picks
  // axis and sign, so 10 and 11 pan opposite ways. For the preset codes the second number is a
  // zero-based preset index and not a speed.
  const Case cases[] = {
      {10, 0, "ContinuousMove auth=ok user=admin pan=-0.01 tilt=0 zoom=0"},  // 0 moves at 1
      {11, 50, "ContinuousMove auth=ok user=admin pan=0.5 tilt=0 zoom=0"},
      {12, 100, "ContinuousMove auth=ok user=admin pan=0 tilt=1 zoom=0"},
      {24, 30, "ContinuousMove auth=ok user=admin pan=0 tilt=0 zoom=0.3"},
      {30, 0, "SetPreset auth=ok user=admin token=1 name=1"},  // a preset keeps 0: named 0 + 1
      {32, 0, "GotoPreset auth=ok user=admin token=1 name=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Empties the log so that a line from an earlier case cannot satisfy this one.
    sim_->Control("clear cam");
    EXPECT_EQ(session_->PTZControl(0, c.code, c.speed), 1);
    ASSERT_TRUE(devsim::testing::WaitForLog(*sim_, "cam", "onvif " + c.line, 5000));
  }
  sim_->Control("clear cam");
  EXPECT_EQ(session_->PTZStopControl(0, 10, 0), 1);
  EXPECT_TRUE(devsim::testing::WaitForLog(*sim_, "cam", "onvif Stop auth=ok", 5000));
  // The rule behind the table, asked directly: code 31 keeps a zero like its neighbours 30 and 32,
  // while 18 has it raised to 1.
  EXPECT_EQ(THarrowDVR::PtzSpeed(31, 0), 0);
  EXPECT_EQ(THarrowDVR::PtzSpeed(18, 0), 1);
  EXPECT_TRUE(session_->PTZControlEx(0, 1, {1, 2, 3, 4}));  // the base answer: nothing is sent
}

TEST_F(HarrowSessionTest, SlotsTheCameraDoesNotOfferAnswerWithoutReachingIt) {
  LogIn();
  // Drops the login's own requests, so that the empty log checked further down speaks for the
  // calls in between.
  sim_->Control("clear cam");
  // OSD, network and compression answer true and leave what the caller set.
  int show = 7, x = 8, y = 9, type = 10, attrib = 11, week = 12;
  EXPECT_TRUE(session_->GetOSD(0, show, x, y, type, attrib, week));
  EXPECT_EQ(std::vector<int>({show, x, y, type, attrib, week}), std::vector<int>({7, 8, 9, 10, 11, 12}));
  std::string ip = "keep";
  std::string mask, server, gateway;
  uint16_t port = 5;
  EXPECT_TRUE(session_->GetNetConfig(0, ip, port, mask, server, gateway));
  EXPECT_EQ(ip, "keep");
  EXPECT_EQ(port, 5);
  EXPECT_TRUE(session_->SetShowString(0, {TShowText{1, "Gate", 8, 8}}, 1));
  EXPECT_EQ(session_->SetOSD(0, 1, 2, 3, 0, 0, 0), 1);
  EXPECT_EQ(session_->SetCompression(0, 1, 1, 1, 25, 0, 512), 1);
  // Blocks, the clock, colour, talk and device recording are not offered: they fail cleanly.
  std::vector<uint8_t> block(64, 1);
  EXPECT_EQ(session_->GetDVRConfig(0, 0, 64, block.data()), -1);
  EXPECT_EQ(session_->SetDVRConfig(0, 0, 64, block.data()), 0);
  EXPECT_EQ(session_->SetVideoColor(0, 50, 100, 0, 50), 0);
  int b = 1, c = 2, s = 3, h = 4;
  EXPECT_FALSE(session_->GetVideoColor(0, b, c, s, h));
  EXPECT_EQ(std::vector<int>({b, c, s, h}), std::vector<int>({1, 2, 3, 4}));
  // SYSTEMTIME puts the weekday before the day: 5 is the weekday and 18 the day of the month.
  EXPECT_FALSE(session_->SetTime(SYSTEMTIME{2026, 12, 5, 18, 12, 0, 0, 0}));
  EXPECT_FALSE(session_->VoiceComStart());
  EXPECT_FALSE(session_->IsTalking());
  EXPECT_FALSE(session_->StartDeviceRecord(0, 1));
  EXPECT_EQ(session_->RestoreConfig(), 0);
  EXPECT_EQ(session_->SaveConfig(), 0);
  // The plug-in arms alarms it never reports; the logout disarms them.
  EXPECT_TRUE(session_->StartAlarm());
  EXPECT_TRUE(session_->AlarmArmed);
  // Must come before DeviceControl(0), which does reach the camera. The message after << is
  // evaluated only when the check fails, so front() is not called on an empty log.
  EXPECT_TRUE(sim_->Log("cam").empty()) << sim_->Log("cam").front();

  // Command 0 restarts the camera, as its reboot count shows; command 2 is refused.
  EXPECT_FALSE(session_->DeviceControl(2));
  EXPECT_TRUE(session_->DeviceControl(0));
  EXPECT_NE(sim_->Control("onvif cam state").find("reboots=1"), std::string::npos);
  session_->SetActive(false);
  EXPECT_FALSE(session_->AlarmArmed);
  EXPECT_TRUE(session_->StopAlarm());  // logged out: nothing to stop
}

// Panel values 0 to 100 become 0 to 255 as value * 255 / 100, rounded down: 10 gives 25 (25.5) and
// 49 gives 124 (124.95). Exactly 50 is the panel's default and gives -1; 49 and 51 are there to
// show that its neighbours are scaled. The result swaps the middle two, with saturation ahead of
// contrast, so contrast 49 lands in the third word.
TEST(HarrowColour, PanelValuesAreScaledAndTheDefaultLeavesTheDeviceValue) {
  struct Case {
    int brightness, contrast, saturation, hue;
    std::array<int32_t, 4> words;  // brightness, saturation, contrast, hue
  };
  const Case cases[] = {
      {50, 100, 0, 50, {-1, 0, 255, -1}},
      {10, 49, 51, 99, {25, 130, 124, 252}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(THarrowDVR::ColorWords(c.brightness, c.contrast, c.saturation, c.hue), c.words);
  }
}

TEST(HarrowBindingDeathTest, AHarrowWithoutChannelNamesStopsNamingTheUnit) {
  // In this style the child process starts the test binary afresh and runs only this test, instead
  // of continuing from a fork of a process that may have other threads. The failed binding stays
  // in the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  PluginFolder folder;
  folder.Add("libHarrow.so", {"Harrow_GetChannelName"});
  // The pattern is a regular expression: four backslashes in the source match one in the message,
  // and the line number is left open so that edits to the unit do not break the test.
  EXPECT_DEATH(BindHarrowLibrary(),
               "Assertion failure \\(p2p\\\\platform\\\\ONVDVRsdk, line [0-9]+\\): Harrow_GetChannelName");
}

// The device manager and its reconnect thread with ONVIF sessions.
class HarrowMgrTest : public ::testing::Test {
 protected:
  // The manager goes first because it holds the sessions and the reconnect thread, which use both
  // the camera and the plug-in. A test may already have reset it.
  void TearDown() override {
    mgr_.reset();
    if (sim_) sim_->Stop();
    folder_.reset();
  }
  void Start(bool with_harrow) {
    folder_ = std::make_unique<PluginFolder>();
    if (with_harrow) folder_->Add("libHarrow.so");
    mgr_ = std::make_unique<TDVRMgr>();
  }
  // Needs Start() and a running simulator. The session comes back logged out, and its tag is what
  // OnDeviceState reports for it.
  TSessionPtr Camera(const std::string& password, int tag) {
    auto s = mgr_->CreateDevice(6, 1);
    const auto ep = *sim_->DeviceEndpoint("cam");
    s->SetHost(ep.address);
    s->Port = ep.port;
    s->UserName = "admin";
    s->Password = password;
    s->Tag = tag;
    return s;
  }

  std::unique_ptr<PluginFolder> folder_;
  std::unique_ptr<devsim::Simulator> sim_;
  std::unique_ptr<TDVRMgr> mgr_;
};

TEST_F(HarrowMgrTest, ClassSixGetsAHikSessionUntilHarrowLoads) {
  Start(false);
  auto hik = mgr_->CreateDevice(6, 1);
  ASSERT_NE(dynamic_cast<THikNetDVR*>(hik.get()), nullptr);
  EXPECT_EQ(hik->Vendor, 0);
  EXPECT_FALSE(IsHarrowLoaded());
  // The plug-in is looked for again at each creation, so one that turns up later serves the next
  // session; the first stays a Hik session and still counts as a device.
  folder_->Add("libHarrow.so");
  auto onvif = mgr_->CreateDevice(6, 2);
  ASSERT_NE(dynamic_cast<THarrowDVR*>(onvif.get()), nullptr);
  EXPECT_EQ(onvif->Vendor, 6);
  EXPECT_EQ(onvif->CreateFlag, 2);
  EXPECT_TRUE(IsHarrowLoaded());
  EXPECT_EQ(mgr_->GetDeviceCount(), 2);
}

TEST_F(HarrowMgrTest, ANoticeToTheOnvifWindowChangesNothing) {
  compat::MessageLoop loop;
  SetNotifyDispatcher(&loop);
  Start(true);
  // No stream is opened in this test, so nothing needs to listen at the stream address.
  sim_ = devsim::testing::StartSimulator(OnvifConfig("127.0.0.5", "rtsp://127.0.0.1:9/none"));
  ASSERT_TRUE(sim_);
  int reports = 0;
  mgr_->OnDeviceState = [&](const std::string&, uint16_t, bool, int) { ++reports; };
  auto s = Camera("12345", 1);
  s->SetActive(true);
  ASSERT_TRUE(s->Active);
  ASSERT_NE(ONVIFNotifyWnd, nullptr);
  // The notice carries the live login's handle, so it does name an existing session. The cast to a
  // reference throws if the manager made another kind of session.
  const auto login = static_cast<LPARAM>(dynamic_cast<THarrowDVR&>(*s).LoginHandle.load());
  for (const WPARAM kind : {WPARAM{0}, WPARAM{0x8000}})
    ASSERT_TRUE(compat::PostMessage(ONVIFNotifyWnd->Handle(), WM_DVR_NOTIFY, kind, login));
  // Both messages were really dispatched; without this, the unchanged state below would prove
  // nothing.
  EXPECT_EQ(loop.RunPending(), 2);
  EXPECT_TRUE(s->Active);
  EXPECT_EQ(reports, 0);
  // The loop is a local of this test and is gone before TearDown runs, so the manager and the
  // dispatcher setting are removed here, in that order.
  mgr_.reset();
  SetNotifyDispatcher(nullptr);
}

TEST_F(HarrowMgrTest, ShutDownWhileOnvifFramesFlowAndTheReconnectThreadPassesIsClean) {
  RtspPeer::Options options;
  options.auth = "digest";
  options.user = "admin";
  options.password = "12345";
  RtspPeer peer(corvel::test::BinDir().string(), options);
  ASSERT_TRUE(peer.Start()) << peer.error();
  Start(true);
  sim_ = devsim::testing::StartSimulator(OnvifConfig("127.0.0.5", peer.Url()));
  ASSERT_TRUE(sim_);
  std::atomic<int> frames{0};
  // These references keep the sessions alive past the manager, so that their state can be read
  // after it is gone.
  std::vector<TSessionPtr> sessions;
  for (int i = 0; i < 2; ++i) {
    auto s = Camera("12345", i);
    s->UseDataCallback = true;
    s->OnData = [&](TNetDVRBase*, TDVRChannel*, uint8_t, const void*, int) { ++frames; };
    s->SetActive(true);
    ASSERT_TRUE(s->Active);
    ASSERT_TRUE(s->GetChannel(0)->OpenSubStream(0));
    ASSERT_TRUE(s->GetChannel(0)->OpenSubStream(1));
    sessions.push_back(s);
  }
  mgr_->SetAutoReconnect(true);
  // A pass every 20 ms makes it likely that the thread is at work when the manager is destroyed.
  // The thread object is reached only after SetAutoReconnect(true).
  mgr_->ReconnectThread->PeriodMs = 20;
  ASSERT_TRUE(WaitFor([&] { return frames > 20; }, 20s));
  // Destroyed with four streams running, two on each session. The manager has to log the sessions
  // out itself, although the test still holds them.
  mgr_.reset();
  for (const auto& s : sessions) EXPECT_FALSE(s->Active);
  const int after = frames;
  sessions.clear();  // the last references: the sessions go here
  EXPECT_EQ(frames, after);
}

TEST_F(HarrowMgrTest, SearchDeviceGoesThroughHarrowsDiscovery) {
  // The probe goes to a loopback endpoint the camera answers on, from the loopback "adapter".
  const std::string endpoint = "127.0.0.1:" + std::to_string(corvel::test::FreeLoopbackPort(SOCK_DGRAM));
  // Process-wide settings: put in place before the plug-in is loaded and taken back at the end, so
  // that later tests do not see them.
  setenv("CORVEL_ONVIF_DISCOVERY", endpoint.c_str(), 1);
  setenv("CORVEL_ONVIF_PROBE_MS", "700", 1);
  compat::SetAdapterOverride({"0.0.0.0", "127.0.0.1"});
  Start(true);
  sim_ = devsim::testing::StartSimulator(
      OnvifConfig("127.0.0.6", "rtsp://127.0.0.1:9/none", "onvif.discovery = " + endpoint + "\n"));
  ASSERT_TRUE(sim_);
  auto s = mgr_->CreateDevice(6, 1);
  // Room for two records, filled with a marker byte, so that a write beyond the first record is
  // visible.
  std::vector<uint8_t> buffer(2 * sizeof(TSearchResult), 0xEE);
  int bytes = static_cast<int>(buffer.size());
  EXPECT_EQ(s->SearchDevice(0, buffer.data(), &bytes), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data())), "127.0.0.6");
  EXPECT_EQ(buffer[sizeof(TSearchResult)], 0xEE);  // one record written
  EXPECT_EQ(s->SearchClose(), 0);
  EXPECT_EQ(s->SetDevice(0, "admin", "12345", buffer.data()), -1);  // the plug-in does not modify devices
  unsetenv("CORVEL_ONVIF_DISCOVERY");
  unsetenv("CORVEL_ONVIF_PROBE_MS");
  compat::ClearAdapterOverride();
}

// Written from the manager's state callback while the test's thread polls it. Get returns a copy,
// so callers can examine it without holding the lock.
struct StateLog {
  std::mutex lock;
  std::vector<std::pair<bool, int>> changes;  // guarded by lock: online, tag
  void Add(bool online, int tag) {
    std::lock_guard g(lock);
    changes.emplace_back(online, tag);
  }
  std::vector<std::pair<bool, int>> Get() {
    std::lock_guard g(lock);
    return changes;
  }
};

// In a namespace of the test's own: echoes to the camera's address are dropped at chosen times
// and its services fail on demand, so the reconnect thread's pings find the broken login.
class HarrowReconnectTest : public HarrowMgrTest {
 protected:
  static constexpr const char* kAddress = "127.0.0.21";
  // The namespace is entered before the manager and the simulator are made, so that their sockets
  // belong to it. Where it cannot be created the test is skipped, and TearDown then meets empty
  // pointers.
  void SetUp() override {
    ns_ = std::make_unique<corvel::test::NetNamespace>("onvif");
    if (!ns_->ok()) GTEST_SKIP() << ns_->error();
    inside_ = std::make_unique<corvel::test::NetNamespace::Inside>(*ns_);
    ASSERT_TRUE(inside_->ok());
    Start(true);
    // Logins only: the stream address is never asked for.
    sim_ = devsim::testing::StartSimulator(OnvifConfig(kAddress, "rtsp://127.0.0.1:9/none"));
    ASSERT_TRUE(sim_);
    // The callback uses states_, a member of this derived class, which is destroyed before the
    // base's mgr_. The manager therefore has to be gone by the end of TearDown.
    mgr_->OnDeviceState = [this](const std::string& host, uint16_t, bool online, int tag) {
      if (host == kAddress) states_.Add(online, tag);
    };
  }
  // The base part goes first, while the thread is still inside the namespace; then the thread
  // leaves it, and only then is it removed.
  void TearDown() override {
    HarrowMgrTest::TearDown();
    inside_.reset();
    ns_.reset();
  }
  // Turning echoes off appends a DROP rule, turning them on deletes it. Deletion needs the very
  // same rule text, hence the one shared string, and it fails if no such rule was added. Only echo
  // requests are dropped; the camera's services stay reachable.
  bool Echoes(bool on) {
    return ns_->Run(std::string("iptables -w ") + (on ? "-D" : "-A") + " INPUT -d " + kAddress +
                    " -p icmp --icmp-type echo-request -j DROP");
  }
  void Reconnecting() {
    mgr_->SetAutoReconnect(true);
    mgr_->ReconnectThread->PeriodMs = 50;
  }
  // Waits for n more passes counted from now: called at 7 with n = 2, it returns once the count
  // reaches 9.
  void Passes(int n) {
    const int from = mgr_->ReconnectThread->Passes;
    ASSERT_TRUE(WaitFor([&] { return mgr_->ReconnectThread->Passes >= from + n; }, 20s));
  }

  std::unique_ptr<corvel::test::NetNamespace> ns_;
  std::unique_ptr<corvel::test::NetNamespace::Inside> inside_;
  StateLog states_;
};

TEST_F(HarrowReconnectTest, ABrokenCameraGoesOfflineByThePingsAndIsLoggedInAgain) {
  Traces traces;
  auto s = Camera("12345", 9);
  s->SetActive(true);
  ASSERT_TRUE(s->Active);
  Reconnecting();
  // A healthy camera gives no report, so whatever is logged later comes from the fault.
  Passes(2);
  ASSERT_TRUE(states_.Get().empty());

  // The camera stops answering: no echo, and every request fails.
  ASSERT_EQ(sim_->Control("onvif cam fault * 503"), "ok");
  ASSERT_TRUE(Echoes(false));
  ASSERT_TRUE(WaitFor([&] { return !states_.Get().empty(); }, 20s));
  EXPECT_FALSE(s->Active);
  EXPECT_TRUE(traces.Has(std::string("no act.") + kAddress));
  Passes(3);  // the one login tried without an echo fails as well
  EXPECT_FALSE(s->Active);
  EXPECT_TRUE(s->RetriedOnce);

  // Back: the next echo brings a login.
  ASSERT_EQ(sim_->Control("onvif cam fault * off"), "ok");
  ASSERT_TRUE(Echoes(true));
  ASSERT_TRUE(WaitFor([&] { return states_.Get().size() >= 2; }, 20s));
  EXPECT_TRUE(s->Active);
  // Three further passes give a repeated report time to appear before the exact count is checked.
  Passes(3);
  const auto got = states_.Get();
  ASSERT_EQ(got.size(), 2u);  // each change once, with the session's tag
  EXPECT_EQ(got[0], std::make_pair(false, 9));
  EXPECT_EQ(got[1], std::make_pair(true, 9));
}

TEST_F(HarrowReconnectTest, ACameraRefusingThePasswordIsNeverReportedOnline) {
  auto s = Camera("wrong", 4);
  // The session starts out as already reported offline, so staying offline is no change, and any
  // entry in the log would be wrong. The test makes no login itself; the reconnect thread makes
  // them all.
  s->LastReportedActive = false;
  Reconnecting();
  Passes(4);
  EXPECT_FALSE(s->Active);
  EXPECT_FALSE(s->LoggedIn);
  EXPECT_TRUE(states_.Get().empty());
  // One refusal or more for each of the four passes: while the camera answers echoes, the thread
  // keeps trying and does not stop after a single attempt.
  EXPECT_GE(CountLines(*sim_, "onvif GetCapabilities auth=refused"), 4u);
  EXPECT_EQ(CountLines(*sim_, "onvif GetCapabilities auth=ok"), 0u);
}

}  // namespace
