// The engine callbacks against the simulated Hik device: a refused device login gives its line, a
// device whose channel count goes 4 -> 8 -> 4 gets its camera children planned and the cameras
// that go closed, and talk audio reaches the device and its echo plays on the talk output, also
// from and to the audio component (SDL's disk driver: captured from a file, played into one).

#include "client/main/MainEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "client/core/MainMessages.h"
#include "client/main/WaveAudio.h"
#include "client/main/tests/TestView.h"
#include "client/sessions/AllDVRMgr.h"
#include "client/sessions/DVRNofityWnd.h"
#include "testbed/devsim/tests/DevsimTesting.h"
#include "tests/support/TestHome.h"
#include "tests/support/Wait.h"

namespace {

using namespace corvel::mainwnd;
using corvel::mainwnd::test::TestView;
using corvel::test::WaitFor;
using namespace std::chrono_literals;

class MainEngineITest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetNotifyDispatcher(&notify_loop_);
    sim_ = devsim::testing::StartSimulator(devsim::testing::HikDeviceConfig());
    ASSERT_TRUE(sim_);
    dvr_ = std::make_unique<TDVRMgr>();
  }
  void TearDown() override {
    sessions_.clear();
    dvr_.reset();
    if (sim_) sim_->Stop();
    SetNotifyDispatcher(nullptr);
  }
  TSessionPtr Session(const std::string& password) {
    auto s = dvr_->CreateDevice(0, 1);
    const auto ep = *sim_->DeviceEndpoint("dvr");
    s->SetHost(ep.address);
    s->Port = ep.port;
    s->UserName = "admin";
    s->Password = password;
    s->DisplayName = "Front NVR";
    sessions_.push_back(s);
    return s;
  }

  compat::MessageLoop notify_loop_;
  std::unique_ptr<devsim::Simulator> sim_;
  std::unique_ptr<TDVRMgr> dvr_;
  std::vector<TSessionPtr> sessions_;
};

TEST_F(MainEngineITest, AWrongDevicePasswordGivesItsLine) {
  TestView view;
  TMainEngine engine(view, {});
  auto wrong = Session("wrong");
  engine.BindSession(*wrong);
  wrong->SetActive(true);
  EXPECT_FALSE(wrong->Active);
  EXPECT_EQ(wrong->LoginErrorKind, 3);
  ASSERT_TRUE(devsim::testing::WaitForLog(*sim_, "dvr", "login user=admin refused", 5000));
  view.RunPosted();
  ASSERT_EQ(view.lines.Lines().size(), 1u);
  EXPECT_EQ(view.lines.Lines()[0].Text, "Front NVR The user name or password is incorrect!");
  EXPECT_EQ(view.lines.Lines()[0].Kind, kEventSystem);
  EXPECT_EQ(view.lines.Lines()[0].Image, 0);

  // The right password, or a refusal while the window is quiet: no line.
  auto right = Session("12345");
  engine.BindSession(*right);
  right->SetActive(true);
  EXPECT_TRUE(right->Active);
  EXPECT_EQ(right->LoginErrorKind, 0);
  view.quiet = true;
  wrong->SetActive(true);
  view.quiet = false;
  view.RunPosted();
  EXPECT_EQ(view.lines.Lines().size(), 1u);
}

TEST_F(MainEngineITest, ChannelsFourToEightToFourPlanTheChildrenAndCloseTheCamerasThatGo) {
  TestView view;
  TMainEngine engine(view, {});
  auto s = Session("12345");
  ASSERT_EQ(sim_->Control("channels dvr 4 0"), "ok");
  s->SetActive(true);
  ASSERT_TRUE(s->Active);
  int children = s->ChannelCount;
  ASSERT_EQ(children, 4);

  ASSERT_EQ(sim_->Control("channels dvr 8 0"), "ok");
  s->SetActive(false);
  s->SetActive(true);
  ASSERT_EQ(s->ChannelCount, 8);
  TCameraChildPlan plan = engine.SyncCameraChildren(s->TreeGUID, children, s->ChannelCount);
  EXPECT_EQ(plan.Append, (std::vector<std::string>{"Camera 04", "Camera 05", "Camera 06", "Camera 07"}));
  EXPECT_TRUE(view.closed.empty());
  children += static_cast<int>(plan.Append.size());

  ASSERT_EQ(sim_->Control("channels dvr 4 0"), "ok");
  s->SetActive(false);
  s->SetActive(true);
  ASSERT_EQ(s->ChannelCount, 4);
  plan = engine.SyncCameraChildren(s->TreeGUID, children, s->ChannelCount);
  EXPECT_EQ(plan.Remove, (std::vector<int>{7, 6, 5, 4}));
  using Camera = std::pair<std::string, int>;
  EXPECT_EQ(view.closed, (std::vector<Camera>{{s->TreeGUID, 7}, {s->TreeGUID, 6}, {s->TreeGUID, 5}, {s->TreeGUID, 4}}));
}

// Ends a talk in the order its threads need: the capture first (it calls the engine), then the
// session's voice thread, then the engine's talk.
struct StopTalk {
  TSessionPtr session;
  TMainEngine* engine;
  std::shared_ptr<TWaveAudio> audio;
  ~StopTalk() {
    if (audio) audio->CloseInput();
    session->VoiceComStop();
    session->SetActive(false);
    engine->SetTalk(nullptr, nullptr);
  }
};

class Recorded : public ITalkOutput {
 public:
  void Play(const void*, int Size) override {
    std::lock_guard<std::mutex> g(lock);
    bytes += Size;
  }
  int Bytes() {
    std::lock_guard<std::mutex> g(lock);
    return bytes;
  }
  std::mutex lock;
  int bytes = 0;  // guarded by lock
};

TEST_F(MainEngineITest, TalkReachesTheDeviceAndItsEchoPlays) {
  TestView view;
  TMainEngine engine(view, {});
  auto s = Session("12345");
  s->OnVoiceData = [&engine](TNetDVRBase*, const void* data, int size) { engine.PlayTalkAudio(data, size); };
  // However the test ends, the session's voice thread stops before the engine it calls goes.
  const StopTalk stop{s, &engine, nullptr};
  s->SetActive(true);
  ASSERT_TRUE(s->Active);
  ASSERT_TRUE(s->VoiceComStart());
  auto output = std::make_shared<Recorded>();
  // Nothing is sent before the talk session is set.
  std::vector<uint8_t> pcm(1280 * 4);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(i * 7);
  engine.SendTalkAudio(pcm.data(), static_cast<int>(pcm.size()));
  engine.SetTalk(s, output);
  for (int i = 0; i < 5; ++i) engine.SendTalkAudio(pcm.data(), static_cast<int>(pcm.size()));
  ASSERT_TRUE(devsim::testing::WaitForLog(*sim_, "dvr", "talk data", 10000));
  ASSERT_TRUE(WaitFor([&] { return output->Bytes() > 0; }, 20s));

  // Stopped: later voice data is not played.
  engine.SetTalk(nullptr, nullptr);
  const int played = output->Bytes();
  engine.PlayTalkAudio(pcm.data(), 100);
  EXPECT_EQ(output->Bytes(), played);
}

TEST_F(MainEngineITest, TalkThroughTheAudioComponentReachesTheDeviceAndItsEchoPlays) {
  namespace fs = std::filesystem;
  const fs::path home = corvel::test::HomeDir();
  // This process's audio: ctest runs each case in a process of its own, so SDL starts here.
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", (home / "out.raw").c_str(), 1);
  setenv("SDL_DISKAUDIOFILEIN", (home / "in.raw").c_str(), 1);
  {
    std::vector<uint8_t> pcm(16000);  // one second at 8 kHz: a loud square wave
    for (size_t i = 0; i < pcm.size(); i += 2) pcm[i + 1] = (i / 40) % 2 ? 0x40 : 0xC0;
    std::ofstream(home / "in.raw", std::ios::binary)
        .write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size()));
  }
  sim_->Stop();
  sim_ = devsim::testing::StartSimulator(devsim::testing::HikDeviceConfig("talk_codec = 2\n"));
  ASSERT_TRUE(sim_);
  TestView view;
  TMainEngine engine(view, {});
  auto audio = TWaveAudio::Create(corvel::test::BinDir(),
                                  [&engine](const void* data, int size) { engine.SendTalkAudio(data, size); });
  ASSERT_TRUE(audio);
  auto s = Session("12345");
  s->OnVoiceData = [&engine](TNetDVRBase*, const void* data, int size) { engine.PlayTalkAudio(data, size); };
  const StopTalk stop{s, &engine, audio};
  s->SetActive(true);
  ASSERT_TRUE(s->Active);
  ASSERT_TRUE(s->VoiceComStart());
  const TTalkValues values = TalkValuesOf(10);  // 50 ms packets: two G.711 blocks each
  EXPECT_EQ(values.InPacketMs, 50);
  engine.SetTalk(s, audio);
  ASSERT_TRUE(audio->OpenOutput(values));
  EXPECT_TRUE(audio->OutputOpen());
  ASSERT_TRUE(audio->StartInput(values));
  ASSERT_TRUE(devsim::testing::WaitForLog(*sim_, "dvr", "talk data", 20000));
  // The echo, decoded by the session, plays: the output file holds more than silence.
  ASSERT_TRUE(WaitFor(
      [&] {
        std::ifstream in(home / "out.raw", std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        return std::count_if(bytes.begin(), bytes.end(), [](char c) { return c != 0; }) > 1000;
      },
      20s));
}

}  // namespace
