// THikNetDVR over the Hik SDK stand-in against a simulated NVR on loopback: 4 analogue channels
// from 1 and 2 IP channels from 33.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "client/sessions/DVRNofityWnd.h"
#include "client/sessions/HikNetDVRCore.h"
#include "client/sessions/tests/PluginTesting.h"
#include "compat/debug.h"
#include "compat/message.h"
#include "plugins/common/PluginInterface.h"
#include "sdk/HCNetSDK/HCNetSDK.h"
#include "sdk/common/media/MediaFormat.h"
#include "testbed/devsim/tests/DevsimTesting.h"
#include "tests/support/TestHome.h"

namespace {

using namespace std::chrono_literals;
using devsim::testing::WaitForLog;

std::vector<uint8_t> ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> Unhex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// True when the payloads of the Hik frames in the bytes are a contiguous run of the clip played
// in a loop.
bool IsRunOfClip(const std::vector<uint8_t>& framed, const std::vector<uint8_t>& clip) {
  sdkmedia::FrameReader reader(sdkmedia::Make::kHik);
  reader.Feed(framed);
  std::vector<uint8_t> bytes;
  sdkmedia::FrameRef f;
  std::span<const uint8_t> payload;
  while (reader.Next(&f, &payload)) bytes.insert(bytes.end(), payload.begin(), payload.end());
  if (bytes.empty() || clip.empty() || reader.SkippedBytes() != 0) return false;
  std::vector<uint8_t> looped;
  while (looped.size() < bytes.size() + 2 * clip.size()) looped.insert(looped.end(), clip.begin(), clip.end());
  const size_t probe = std::min<size_t>(bytes.size(), 256);
  auto it = std::search(looped.begin(), looped.begin() + static_cast<std::ptrdiff_t>(clip.size() + probe),
                        bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(probe));
  if (it == looped.end()) return false;
  return static_cast<size_t>(looped.end() - it) >= bytes.size() && std::equal(bytes.begin(), bytes.end(), it);
}

class HikSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { THikNetDVR::Startup(); }
  void TearDown() override {
    session_.reset();
    THikNetDVR::Cleanup();
    compat::SetDebugSink(nullptr);
  }
  // Starts the device (with extra configuration lines) and a session for it.
  void StartDevice(const std::string& extra = {}) {
    sim_ = devsim::testing::StartSimulator(devsim::testing::HikDeviceConfig(extra));
    ASSERT_TRUE(sim_);
    const auto ep = *sim_->DeviceEndpoint("dvr");
    session_ = std::make_unique<THikNetDVR>();
    session_->SetHost(ep.address);
    session_->Port = ep.port;
    session_->UserName = "admin";
    session_->Password = "12345";
    session_->UseDataCallback = true;
  }
  void LogIn() {
    session_->SetActive(true);
    ASSERT_TRUE(session_->Active);
  }
  std::vector<std::string> Log() const { return sim_->Log("dvr"); }
  bool Logged(const std::string& line) const {
    for (const auto& l : Log())
      if (l == line) return true;
    return false;
  }
  // The device's stored block, as bytes.
  std::vector<uint8_t> Block(int command, int channel) {
    const std::string answer = sim_->Control("config dvr " + std::to_string(command) + " " + std::to_string(channel));
    if (answer.rfind("ok ", 0) != 0) return {};
    return Unhex(answer.substr(3));
  }

  // Collects the debug output from now on.
  void CaptureTraces() {
    compat::SetDebugSink([this](const std::string& line) {
      std::lock_guard<std::mutex> g(trace_lock_);
      traces_.push_back(line);
    });
  }
  bool Traced(const std::string& part) {
    std::lock_guard<std::mutex> g(trace_lock_);
    for (const auto& t : traces_)
      if (t.find(part) != std::string::npos) return true;
    return false;
  }

  std::unique_ptr<devsim::Simulator> sim_;
  std::unique_ptr<THikNetDVR> session_;
  std::mutex trace_lock_;
  std::vector<std::string> traces_;  // guarded by trace_lock_
};

TEST_F(HikSessionTest, LoginBuildsTheChannelMapAndKeepsChannelsAcrossLogins) {
  StartDevice();
  int logins = 0;
  session_->OnLogin = [&](TNetDVRBase*) { ++logins; };
  LogIn();
  EXPECT_EQ(logins, 1);
  ASSERT_EQ(session_->ChannelCount, 6);
  const int expected[6] = {1, 2, 3, 4, 33, 34};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(session_->ChannelMap[i], expected[i]) << i;
  EXPECT_EQ(session_->AlarmInCount, 4);
  EXPECT_EQ(session_->AlarmOutCount, 2);
  EXPECT_EQ(session_->DeviceType, 112);
  EXPECT_EQ(session_->GetChannel(0)->GetName(), "Gate");
  EXPECT_EQ(session_->GetChannel(4)->GetName(), "Yard");
  EXPECT_EQ(session_->GetChannel(1)->GetName(), "Camera 02");
  EXPECT_EQ(session_->GetChannel(6), nullptr);
  for (int ch : expected) EXPECT_TRUE(Logged("get cmd=6179 ch=" + std::to_string(ch) + " size=77640")) << ch;

  TDVRChannel* first = session_->GetChannel(4);
  session_->SetActive(false);
  EXPECT_FALSE(session_->LoggedIn);
  EXPECT_EQ(session_->LoginHandle, -1);
  LogIn();
  EXPECT_EQ(session_->GetChannel(4), first);  // the same objects, names kept
  EXPECT_EQ(logins, 2);

  // Every per-channel call goes to the mapped channel.
  sim_->Control("clear dvr");
  EXPECT_TRUE(session_->RefreshChannelNames());
  EXPECT_TRUE(Logged("get cmd=104 ch=33 size=868"));
  EXPECT_TRUE(Logged("get cmd=104 ch=34 size=868"));
  EXPECT_TRUE(session_->StartDeviceRecord(5, 1));
  EXPECT_TRUE(Logged("record ch=34 start type=1"));
  int mask = 0;
  EXPECT_TRUE(session_->GetWorkState(mask));
  EXPECT_EQ(mask, 1 << 5);
  EXPECT_TRUE(session_->StopDeviceRecord(5));
  session_->MakeIFrame(4, true);
  EXPECT_TRUE(Logged("keyframe ch=33 sub=1"));
  EXPECT_FALSE(session_->StartDeviceRecord(6, 1));  // no seventh channel
}

// A device that gained IP cameras between two logins: the second login maps them, so PTZ on the
// new channel 6 reaches the device's channel 34; an index past the map sends nothing. Fewer
// channels at a later login take the lost indices out of the map again.
TEST_F(HikSessionTest, EachLoginRebuildsTheChannelMap) {
  StartDevice();
  ASSERT_EQ(sim_->Control("channels dvr 5 1"), "ok");
  LogIn();
  ASSERT_EQ(session_->ChannelCount, 6);
  EXPECT_EQ(session_->SdkChannel(5), 33);
  EXPECT_EQ(session_->SdkChannel(6), -1);
  session_->SetActive(false);
  ASSERT_EQ(sim_->Control("channels dvr 5 2"), "ok");
  LogIn();
  ASSERT_EQ(session_->ChannelCount, 7);
  const int expected[7] = {1, 2, 3, 4, 5, 33, 34};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(session_->SdkChannel(i), expected[i]) << i;
  ASSERT_NE(session_->GetChannel(6), nullptr);
  EXPECT_EQ(session_->GetChannel(6)->GetName(), "Camera 34");
  sim_->Control("clear dvr");
  EXPECT_NE(session_->PTZControl(6, 24, 50), 0);
  EXPECT_EQ(Log(), std::vector<std::string>{"ptz ch=34 cmd=11 stop=0 speed=4"});
  EXPECT_EQ(session_->PTZControl(7, 24, 50), 0);
  EXPECT_EQ(session_->PTZStopControl(7, 24, 50), 0);
  EXPECT_FALSE(session_->StartDeviceRecord(7, 1));
  session_->MakeIFrame(7, false);
  EXPECT_EQ(session_->OpenChannel(7, 0, 0, nullptr), -1);
  EXPECT_EQ(Log().size(), 1u) << "nothing sent for an index past the map";

  session_->SetActive(false);
  ASSERT_EQ(sim_->Control("channels dvr 4 0"), "ok");
  LogIn();
  ASSERT_EQ(session_->ChannelCount, 4);
  EXPECT_EQ(session_->SdkChannel(5), -1);
  sim_->Control("clear dvr");
  EXPECT_EQ(session_->PTZControl(5, 24, 50), 0);
  EXPECT_TRUE(Log().empty());
}

TEST_F(HikSessionTest, WrongPasswordFailsWithTheSdkErrorText) {
  StartDevice();
  CaptureTraces();
  session_->Password = "wrong";
  bool changed = false;
  session_->OnStateChange = [&](TNetDVRBase*) { changed = true; };
  session_->SetActive(true);
  EXPECT_FALSE(session_->Active);
  EXPECT_FALSE(session_->LoggedIn);
  EXPECT_TRUE(changed);
  EXPECT_EQ(session_->GetLastError(), NET_DVR_PASSWORD_ERROR);
  EXPECT_TRUE(Traced("login failed: 1, User name or password error."));
}

struct StreamBytes {
  std::mutex lock;
  std::condition_variable cv;
  std::map<std::pair<int, int>, std::vector<uint8_t>> data;  // (channel index, sub) -> bytes
  std::set<std::thread::id> threads;
  int headers = 0;
};

TEST_F(HikSessionTest, StreamsReachOnDataOnSdkThreadsAsTheClipsBytes) {
  StartDevice();
  LogIn();
  StreamBytes got;
  session_->OnData = [&](TNetDVRBase*, TDVRChannel* ch, uint8_t sub, const void* buf, int size) {
    std::lock_guard<std::mutex> g(got.lock);
    auto& v = got.data[{ch->Number, sub}];
    v.insert(v.end(), static_cast<const uint8_t*>(buf), static_cast<const uint8_t*>(buf) + size);
    got.threads.insert(std::this_thread::get_id());
    got.cv.notify_all();
  };
  session_->OnStreamHeader = [&](TNetDVRBase*) {
    std::lock_guard<std::mutex> g(got.lock);
    ++got.headers;
  };
  TDVRChannel* yard = session_->GetChannel(4);
  ASSERT_TRUE(yard->OpenSubStream(0));
  // Sub 5 counts as the sub stream.
  const int sub_handle = session_->OpenChannel(5, 0, 5, nullptr);
  ASSERT_GE(sub_handle, 0);
  EXPECT_TRUE(yard->GetSubChannel(0)->WaitHeader(2000));
  EXPECT_TRUE(yard->GetSubChannel(0)->HeaderReady);
  {
    std::unique_lock<std::mutex> g(got.lock);
    ASSERT_TRUE(got.cv.wait_for(g, 5s, [&] {
      return got.data[{4, 0}].size() > 20000 && got.data[{5, 1}].size() > 8000;
    }));
    const auto main_clip = ReadFile(devsim::testing::FixtureDir() / "main.h264");
    const auto sub_clip = ReadFile(devsim::testing::FixtureDir() / "sub.h264");
    const auto& m = got.data[{4, 0}];
    const auto& s = got.data[{5, 1}];
    // Frames that came before the callback was bound are not delivered; from the first one
    // delivered on, the frames carry the clip's bytes, in order (the clip repeats at its end).
    EXPECT_TRUE(IsRunOfClip(m, main_clip));
    EXPECT_TRUE(IsRunOfClip(s, sub_clip));
    EXPECT_EQ(got.threads.count(std::this_thread::get_id()), 0u);
    EXPECT_GE(got.headers, 2);
  }
  EXPECT_TRUE(Logged("stream open ch=33 sub=0"));
  EXPECT_TRUE(Logged("stream open ch=34 sub=1"));
  yard->CloseSubStream(0);
  EXPECT_EQ(yard->GetSubChannel(0)->Handle, -1);
  EXPECT_FALSE(yard->GetSubChannel(0)->HeaderReady);
  EXPECT_TRUE(session_->CloseChannel(sub_handle));
  EXPECT_TRUE(WaitForLog(*sim_, "dvr", "stream close ch=34 sub=1"));
  {
    auto g = session_->Streams.Lock();
    EXPECT_TRUE(session_->Streams.Items().empty());
  }
  EXPECT_EQ(session_->OpenChannel(6, 0, 0, nullptr), -1);
}

TEST_F(HikSessionTest, DroppedConnectionReachesTheNotifyWindowAndTheSession) {
  compat::MessageLoop loop;
  SetNotifyDispatcher(&loop);
  THikNetDVR::Cleanup();
  THikNetDVR::Startup();
  ASSERT_NE(HikNotifyWnd, nullptr);
  StartDevice();
  LogIn();
  // The tree may have written another make code into Vendor: the login handle decides.
  session_->Vendor = 5;
  std::vector<TMessage> notices;
  HikNotifyWnd->OnNotify = [&](const TMessage& m) {
    notices.push_back(m);
    if (m.WParam == EXCEPTION_EXCHANGE && m.LParam == session_->LoginHandle) session_->SetActive(false);
  };
  int state_changes = 0;
  session_->OnStateChange = [&](TNetDVRBase*) { ++state_changes; };
  EXPECT_EQ(sim_->Control("drop dvr login"), "ok dropped=1");
  EXPECT_TRUE(loop.RunUntil([&] { return !session_->Active; }, 3s));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].Msg, WM_DVR_NOTIFY);
  EXPECT_EQ(notices[0].WParam, 0x8000u);
  EXPECT_EQ(state_changes, 1);
  EXPECT_EQ(session_->LoginHandle, -1);
  // The reconnect path logs in again.
  LogIn();
  session_.reset();
  THikNetDVR::Cleanup();
  SetNotifyDispatcher(nullptr);
}

TEST_F(HikSessionTest, PtzCodesSpeedsAndPresetsFollowTheTable) {
  StartDevice();
  LogIn();
  const int table[23] = {23, 24, 21, 22, 25, 27, 26, 28, 37, 38, 15, 16, 13, 14, 11, 12, 2, 3, 4, 6, 8, 9, 39};
  struct Case {
    uint8_t channel;
    uint16_t code;
    uint16_t speed;
    std::string line;
  };
  std::vector<Case> cases;
  for (uint16_t code = 10; code <= 32; ++code) {
    const int cmd = table[code - 10];
    const bool preset = cmd == 8 || cmd == 9 || cmd == 39;
    cases.push_back({4, code, 50,
                     preset ? "preset ch=33 cmd=" + std::to_string(cmd) + " index=51"
                            : "ptz ch=33 cmd=" + std::to_string(cmd) + " stop=0 speed=4"});
  }
  cases.push_back({0, 24, 0, "ptz ch=1 cmd=11 stop=0 speed=1"});  // speed 0 still moves
  cases.push_back({0, 24, 100, "ptz ch=1 cmd=11 stop=0 speed=7"});
  cases.push_back({0, 24, 21, "ptz ch=1 cmd=11 stop=0 speed=1"});   // 1.47
  cases.push_back({0, 24, 93, "ptz ch=1 cmd=11 stop=0 speed=7"});   // 6.51
  cases.push_back({5, 24, 64, "ptz ch=34 cmd=11 stop=0 speed=4"});  // 4.48
  cases.push_back({0, 32, 4, "preset ch=1 cmd=39 index=5"});
  cases.push_back({0, 40, 50, "ptz ch=1 cmd=0 stop=0 speed=4"});  // unknown code
  for (const auto& c : cases) {
    sim_->Control("clear dvr");
    EXPECT_NE(session_->PTZControl(c.channel, c.code, c.speed), 0) << c.line;
    const auto log = Log();
    ASSERT_EQ(log.size(), 1u) << c.line;
    EXPECT_EQ(log[0], c.line);
  }
  sim_->Control("clear dvr");
  EXPECT_NE(session_->PTZStopControl(1, 24, 50), 0);
  EXPECT_NE(session_->PTZStopControl(1, 30, 2), 0);  // presets stop like moves
  EXPECT_EQ(Log(), (std::vector<std::string>{"ptz ch=2 cmd=11 stop=1 speed=4", "ptz ch=2 cmd=8 stop=1 speed=1"}));
  EXPECT_EQ(session_->PTZControl(6, 24, 50), 0);
}

TEST_F(HikSessionTest, CaptureWritesTheDevicesJpeg) {
  StartDevice();
  LogIn();
  const auto file = corvel::test::HomeDir() / "snap.jpg";
  ASSERT_TRUE(session_->CaptureImage(5, 2, file.string()));
  EXPECT_TRUE(Logged("capture ch=34 size=2 quality=0"));
  const auto jpeg = ReadFile(file);
  ASSERT_GT(jpeg.size(), 4u);
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
  EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);
  EXPECT_EQ(jpeg, ReadFile(devsim::testing::FixtureDir() / "snapshot.jpg"));
  const std::string probe = "ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + file.string() + "' > '" +
                            (corvel::test::HomeDir() / "probe.txt").string() + "'";
  ASSERT_EQ(std::system(probe.c_str()), 0);
  std::ifstream in(corvel::test::HomeDir() / "probe.txt");
  std::string codec;
  in >> codec;
  EXPECT_EQ(codec, "mjpeg");
  EXPECT_FALSE(session_->CaptureImage(6, 0, file.string()));
}

struct Voice {
  std::mutex lock;
  std::condition_variable cv;
  std::vector<int> sizes;
};

class HikTalkTest : public HikSessionTest, public ::testing::WithParamInterface<int> {};

// Talk codings 2 (A-law) and 1 (mu-law) in 320-byte blocks, 0 (the wideband coder) in 1280.
TEST_P(HikTalkTest, BlocksOfThePartsSizesWithShortAndLongBuffersHandled) {
  const int codec = GetParam();
  StartDevice("talk_codec = " + std::to_string(codec));
  LogIn();
  Voice v;
  session_->OnVoiceData = [&](TNetDVRBase*, const void*, int size) {
    std::lock_guard<std::mutex> g(v.lock);
    v.sizes.push_back(size);
    v.cv.notify_all();
  };
  ASSERT_TRUE(session_->VoiceComStart());
  EXPECT_TRUE(session_->IsTalking());
  EXPECT_TRUE(session_->IsTimedOut());  // nothing sent yet
  EXPECT_EQ(session_->TalkCodec, codec);
  WAVEFORMATEX fmt{};
  session_->GetVoiceFormat(fmt);
  EXPECT_EQ(fmt.nSamplesPerSec, codec == 0 ? 16000u : 8000u);

  const int block = codec == 0 ? 1280 : 320;
  const int coded = codec == 0 ? 80 : 160;
  std::vector<uint8_t> pcm(block * 3 + block / 2, 0);
  EXPECT_EQ(session_->SetVoiceComData(pcm.data(), block - 1), 0);                     // too short: nothing sent
  EXPECT_NE(session_->SetVoiceComData(pcm.data(), static_cast<int>(pcm.size())), 0);  // three whole blocks
  {
    std::unique_lock<std::mutex> g(v.lock);
    ASSERT_TRUE(v.cv.wait_for(g, 3s, [&] { return v.sizes.size() >= 3; }));
  }
  EXPECT_FALSE(session_->IsTimedOut());
  int sent = 0;
  for (const auto& l : Log()) {
    if (l.rfind("talk data", 0) == 0) {
      EXPECT_EQ(l, "talk data bytes=" + std::to_string(coded));
      ++sent;
    }
  }
  EXPECT_EQ(sent, 3);

  // One device block of three codings and a short tail: whole blocks only, one call each.
  std::vector<char> raw(static_cast<size_t>(coded * 3 + coded / 2), 0);
  {
    std::lock_guard<std::mutex> g(v.lock);
    v.sizes.clear();
  }
  ASSERT_TRUE(NET_DVR_VoiceComSendData(session_->TalkHandle, raw.data(), static_cast<DWORD>(raw.size())));
  {
    std::unique_lock<std::mutex> g(v.lock);
    ASSERT_TRUE(v.cv.wait_for(g, 3s, [&] { return v.sizes.size() >= 3; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(v.sizes, std::vector<int>(3, block));
  }
  session_->VoiceComStop();
  EXPECT_FALSE(session_->IsTalking());
  EXPECT_EQ(session_->SetVoiceComData(pcm.data(), block), 0);
}

INSTANTIATE_TEST_SUITE_P(Codings, HikTalkTest, ::testing::Values(2, 1, 0));

TEST_F(HikSessionTest, ConfigurationHelpersUseTheirRecordsByteOffsets) {
  // Shown texts of IP channel 33: one entry "Hello" at (10, 20).
  StartDevice(
      "config.130.33 = d4000000 0100 0500 0a00 1400 48656c6c6f\n"
      "unsupported = 1054\n"
      "config.100.0 = 84000000" +
      std::string(2 * 118, '0') + "28");  // 132-byte device record claiming 40 disks
  LogIn();
  std::vector<TShowText> texts;
  int count = 0;
  ASSERT_TRUE(session_->GetShowString(4, texts, count));
  ASSERT_EQ(count, 1);
  EXPECT_EQ(texts[0].Text, "Hello");
  EXPECT_EQ(texts[0].X, 10);
  EXPECT_EQ(texts[0].Y, 20);

  ASSERT_NE(session_->SetVideoColor(4, 10, 20, 30, 40), 0);
  auto pic = Block(200, 33);
  ASSERT_EQ(pic.size(), 892u);
  EXPECT_EQ(std::vector<uint8_t>(pic.begin() + 40, pic.begin() + 44), (std::vector<uint8_t>{10, 20, 30, 40}));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(pic.data() + 4)), "Yard");  // the rest of the record kept
  int b = 0, c = 0, s = 0, h = 0;
  ASSERT_TRUE(session_->GetVideoColor(4, b, c, s, h));
  EXPECT_EQ(std::vector<int>({b, c, s, h}), std::vector<int>({10, 20, 30, 40}));

  ASSERT_NE(session_->SetOSD(4, 1, 300, 400, 3, 9, 1), 0);
  pic = Block(200, 33);
  EXPECT_EQ(pic[880], 1);
  EXPECT_EQ(pic[884] | (pic[885] << 8), 300);
  EXPECT_EQ(pic[886] | (pic[887] << 8), 400);
  EXPECT_EQ(pic[888], 3);
  EXPECT_EQ(pic[889], 1);
  EXPECT_EQ(pic[890], 2);  // the attribute is always 2
  int show = 0, x = 0, y = 0, type = 0, attrib = 0, week = 0;
  ASSERT_TRUE(session_->GetOSD(4, show, x, y, type, attrib, week));
  EXPECT_EQ(std::vector<int>({show, x, y, type, attrib, week}), std::vector<int>({1, 300, 400, 3, 2, 1}));

  ASSERT_NE(session_->SetNetConfig(0, "10.1.2.3", 8000, "255.255.255.0", "10.1.2.9", "10.1.2.1"), 0);
  auto net = Block(102, 1);
  ASSERT_EQ(net.size(), 376u);
  EXPECT_STREQ(reinterpret_cast<const char*>(net.data() + 4), "10.1.2.3");
  EXPECT_STREQ(reinterpret_cast<const char*>(net.data() + 20), "255.255.255.0");
  EXPECT_EQ(net[40] | (net[41] << 8), 8000);
  EXPECT_STREQ(reinterpret_cast<const char*>(net.data() + 110), "10.1.2.9");
  EXPECT_STREQ(reinterpret_cast<const char*>(net.data() + 142), "10.1.2.1");
  std::string ip, mask, server, gateway;
  uint16_t port = 0;
  ASSERT_TRUE(session_->GetNetConfig(0, ip, port, mask, server, gateway));
  EXPECT_EQ(ip + " " + mask + " " + server + " " + gateway, "10.1.2.3 255.255.255.0 10.1.2.9 10.1.2.1");
  EXPECT_EQ(port, 8000);

  ASSERT_NE(session_->SetCompression(5, 4, 1, 19, 25, 1, 2048), 0);
  auto comp = Block(106, 34);
  ASSERT_EQ(comp.size(), 28u);
  EXPECT_EQ(std::vector<uint8_t>(comp.begin() + 4, comp.begin() + 8), (std::vector<uint8_t>{1, 19, 1, 4}));
  EXPECT_EQ(comp[8] | (comp[9] << 8), 2048);
  EXPECT_EQ(comp[12], 25);
  int q = 0, st = 0, res = 0, fr = 0, bt = 0, br = 0;
  ASSERT_TRUE(session_->GetCompression(5, q, st, res, fr, bt, br));
  EXPECT_EQ(std::vector<int>({q, st, res, fr, bt, br}), std::vector<int>({4, 1, 19, 25, 1, 2048}));

  // Shown texts: a text longer than the 44 stored bytes says it is 44 long.
  const std::string long_text(60, 'x');
  ASSERT_TRUE(session_->SetShowString(4, {{1, "Gate", 1, 2}, {0, "hidden", 0, 0}, {1, long_text, 5, 6}}, 3));
  auto shown = Block(1031, 33);
  ASSERT_EQ(shown.size(), 420u);
  EXPECT_EQ(shown[4 + 2], 4);
  EXPECT_EQ(shown[4 + 52], 1);  // the second entry holds the third text
  EXPECT_EQ(shown[4 + 52 + 2], 44);
  EXPECT_EQ(shown[4 + 52 + 4], 5);
  EXPECT_EQ(shown[4 + 104], 0);

  // Renaming through the picture record names the mapped channel.
  std::vector<std::pair<int, std::string>> renamed;
  session_->OnChannelName = [&](TNetDVRBase*, int index, const std::string& name) {
    renamed.emplace_back(index, name);
  };
  std::vector<uint8_t> rec(892, 0);
  ASSERT_EQ(session_->GetDVRConfig(34, 200, 892, rec.data()), 892);
  std::memcpy(rec.data() + 4, "Loading", 8);
  ASSERT_NE(session_->SetDVRConfig(34, 201, 892, rec.data()), 0);
  ASSERT_EQ(renamed.size(), 1u);
  EXPECT_EQ(renamed[0], std::make_pair(5, std::string("Loading")));
  EXPECT_EQ(session_->GetChannel(5)->GetName(), "Loading");

  SYSTEMTIME t{2026, 12, 5, 18, 10, 30, 15, 0};
  ASSERT_TRUE(session_->SetTime(t));
  auto time = Block(119, 0);
  ASSERT_EQ(time.size(), 24u);
  EXPECT_EQ(time[0] | (time[1] << 8), 2026);
  EXPECT_EQ(time[20], 15);
}

TEST_F(HikSessionTest, OversizedAndUndersizedCallerBuffersAreRefused) {
  StartDevice("unsupported = 1054 6000\nconfig.100.0 = 84000000" + std::string(2 * 118, '0') + "28");
  LogIn();
  CaptureTraces();
  // 124 hands the caller 2626 bytes: a smaller buffer is refused untouched.
  std::vector<uint8_t> small(100, 0xEE);
  EXPECT_EQ(session_->GetDVRConfig(1, 124, 100, small.data()), -1);
  EXPECT_EQ(small[0], 0xEE);
  std::vector<uint8_t> big(2626, 0xEE);
  EXPECT_EQ(session_->GetDVRConfig(1, 124, 2626, big.data()), 2626);
  EXPECT_EQ(big[0] | (big[1] << 8), 2624);

  // 125 takes at most the 5252-byte record.
  std::vector<uint8_t> huge(6000, 1);
  sim_->Control("clear dvr");
  EXPECT_EQ(session_->SetDVRConfig(1, 125, 6000, huge.data()), 0);
  EXPECT_TRUE(Log().empty());
  EXPECT_NE(session_->SetDVRConfig(1, 125, 100, huge.data()), 0);
  auto sent = Block(124, 1);
  ASSERT_EQ(sent.size(), 5252u);
  EXPECT_EQ(sent[99], 1);
  EXPECT_EQ(sent[100], 0);

  // 1054 built from the device record: 40 disks claimed, the 16 the work state holds are used.
  std::vector<uint8_t> disks(4760, 0xEE);
  EXPECT_EQ(session_->GetDVRConfig(0, 1054, 4760, disks.data()), 4760);
  EXPECT_EQ(disks[0] | (disks[1] << 8), 4760);
  EXPECT_EQ(disks[4], 16);
  EXPECT_EQ(disks[8 + 144], 1);  // disk 1's entry starts with its index
  EXPECT_EQ(disks[8 + 144 + 4] | (disks[8 + 144 + 5] << 8) | (disks[8 + 144 + 6] << 16),
            1000000);                    // capacity of disk 1
  EXPECT_EQ(disks[8 + 2 * 144 + 4], 0);  // the device has two disks
  std::vector<uint8_t> part(100, 0xEE);
  EXPECT_EQ(session_->GetDVRConfig(0, 1054, 100, part.data()), 100);

  std::vector<uint8_t> ptz(4016, 0);
  EXPECT_EQ(session_->GetDVRConfig(0, 55678, 4016, ptz.data()), 4016);
  EXPECT_EQ(ptz[4], 3);

  std::vector<uint8_t> any(16);
  EXPECT_EQ(session_->GetDVRConfig(1, 6000, 16, any.data()), -1);
  EXPECT_TRUE(Traced("GETCFG ERROR: 6000, 23, The device does not support this function."));
}

TEST_F(HikSessionTest, AlarmChannelStartsAndStops) {
  StartDevice();
  EXPECT_FALSE(session_->StartAlarm());  // not logged in
  LogIn();
  EXPECT_TRUE(session_->StopAlarm());  // nothing open
  EXPECT_TRUE(session_->StartAlarm());
  EXPECT_TRUE(session_->AlarmArmed);
  EXPECT_TRUE(WaitForLog(*sim_, "dvr", "alarm open"));
  EXPECT_TRUE(session_->StopAlarm());
  EXPECT_FALSE(session_->AlarmArmed);
  EXPECT_EQ(session_->AlarmHandle, -1);
  EXPECT_FALSE(session_->DeviceControl(1));
  EXPECT_NE(session_->SaveConfig(), 0);
  EXPECT_TRUE(Logged("save"));
  EXPECT_EQ(session_->SearchDevice(1000, nullptr, nullptr), -1);
}

TEST_F(HikSessionTest, HostNameThatDoesNotResolveSendsNothing) {
  StartDevice();
  session_->SetHost("no-such-dvr.invalid");
  ASSERT_TRUE(session_->HostIsName);
  session_->SetActive(true);
  EXPECT_FALSE(session_->Active);
  EXPECT_EQ(session_->LoginHandle, -1);
  EXPECT_TRUE(Log().empty());

  // A name that resolves reaches the device: a device on 127.0.0.1 found as "localhost".
  auto local = devsim::testing::StartSimulator(
      "[device local]\nmake = hik\naddress = 127.0.0.1\nport = 0\nuser = admin 12345\nanalog_channels = 1\n");
  ASSERT_TRUE(local);
  session_->SetHost("localhost");
  session_->Port = local->DeviceEndpoint("local")->port;
  session_->SetActive(true);
  EXPECT_TRUE(session_->Active);
  session_->SetActive(false);
}

}  // namespace

namespace {

TEST(HikSessionLimits, MoreThan64ChannelsAreCutTo64) {
  compat::MessageLoop loop;
  SetNotifyDispatcher(&loop);
  THikNetDVR::Startup();
  auto sim = devsim::testing::StartSimulator(
      "[device big]\nmake = hik\naddress = 127.0.0.2\nport = 0\nuser = admin 12345\n"
      "analog_channels = 40\nanalog_start = 1\nip_channels = 40\nip_start = 65\n");
  ASSERT_TRUE(sim);
  {
    THikNetDVR s;
    s.SetHost("127.0.0.2");
    s.Port = sim->DeviceEndpoint("big")->port;
    s.UserName = "admin";
    s.Password = "12345";
    s.SetActive(true);
    ASSERT_TRUE(s.Active);
    EXPECT_EQ(s.ChannelCount, 64);
    EXPECT_NE(s.GetChannel(63), nullptr);
    EXPECT_EQ(s.GetChannel(64), nullptr);
    EXPECT_EQ(s.ChannelMap[39], 40);
    EXPECT_EQ(s.ChannelMap[40], 65);
    EXPECT_EQ(s.ChannelMap[63], 88);
    EXPECT_EQ(s.ChannelMap[64], -1);  // past the map
    {
      auto g = s.Channels.Lock();
      EXPECT_EQ(s.Channels.Items().size(), 64u);
    }
    // A reboot drops the login: the SDK reports it like any broken connection.
    std::vector<WPARAM> codes;
    HikNotifyWnd->OnNotify = [&](const TMessage& m) { codes.push_back(m.WParam); };
    EXPECT_TRUE(s.DeviceControl(0));
    EXPECT_TRUE(loop.RunUntil([&] { return !codes.empty(); }, 3s));
    EXPECT_EQ(codes, std::vector<WPARAM>{EXCEPTION_EXCHANGE});
    s.SetActive(false);
  }
  THikNetDVR::Cleanup();
  SetNotifyDispatcher(nullptr);
}

}  // namespace

namespace {

// The LAN search of the Hik session goes through the search plug-in against the simulator's two
// Hik devices on its search endpoint.
class HikSessionSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = devsim::testing::StartSimulator(devsim::testing::HikSearchConfig());
    ASSERT_TRUE(sim_);
    setenv("CORVEL_SADP_ENDPOINT", ("127.0.0.1:" + std::to_string(sim_->SearchEndpoint().port)).c_str(), 1);
  }
  void TearDown() override {
    THikNetDVR::Cleanup();
    unsetenv("CORVEL_SADP_ENDPOINT");
  }
  int Lines(const std::string& device, const std::string& prefix) const {
    int n = 0;
    for (const auto& l : sim_->Log(device))
      if (l.rfind(prefix, 0) == 0) ++n;
    return n;
  }
  std::unique_ptr<devsim::Simulator> sim_;
};

TEST_F(HikSessionSearch, SearchDeviceListsTheDevicesAndSetDeviceReaddressesOne) {
  THikNetDVR::Startup();
  THikNetDVR session;  // the search needs no login
  std::vector<TSearchResult> found(8);
  int bytes = static_cast<int>(found.size() * sizeof(TSearchResult));
  ASSERT_EQ(session.SearchDevice(500, found.data(), &bytes), 2);
  const auto dvr = std::find_if(found.begin(), found.begin() + 2,
                                [](const TSearchResult& r) { return std::strcmp(r.IP, "127.0.0.2") == 0; });
  ASSERT_NE(dvr, found.begin() + 2);
  EXPECT_EQ(dvr->Port, sim_->DeviceEndpoint("dvr")->port);
  EXPECT_TRUE(std::strcmp(found[0].IP, "127.0.0.4") == 0 || std::strcmp(found[1].IP, "127.0.0.4") == 0);

  // A new address with the port kept: the device serves its Hik port there from then on.
  TSearchResult params{};
  std::strcpy(params.IP, "127.0.0.12");
  EXPECT_EQ(session.SetDevice(static_cast<int>(dvr - found.begin()), "admin", "wrong", &params), 0);
  EXPECT_EQ(session.SetDevice(static_cast<int>(dvr - found.begin()), "admin", "12345", &params), 1);
  EXPECT_EQ(session.SetDevice(2, "admin", "12345", &params), -1);
  EXPECT_EQ(session.SearchClose(), 1);
  const auto moved = *sim_->DeviceEndpoint("dvr");
  EXPECT_EQ(moved.address, "127.0.0.12");
  EXPECT_EQ(moved.port, dvr->Port);

  THikNetDVR login;
  login.SetHost("127.0.0.12");
  login.Port = moved.port;
  login.UserName = "admin";
  login.Password = "12345";
  login.SetActive(true);
  EXPECT_TRUE(login.Active);
  login.SetActive(false);
  login.SetHost("127.0.0.2");  // nobody listens at the old address
  login.SetActive(true);
  EXPECT_FALSE(login.Active);
}

TEST_F(HikSessionSearch, WithoutTheSearchPluginOrItsEntriesTheSearchIsUnavailable) {
  const std::vector<std::vector<std::string>> cases = {
      {},  // no plug-in file at all
      {"Probel_SearchInit", "Probel_SearchClose", "Probel_SearchSetIPData"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    platform_test::PluginFolder folder;
    if (!cases[i].empty()) folder.Add("libProbel.so", cases[i]);
    THikNetDVR::Startup();
    EXPECT_EQ(IsProbelLoaded(), !cases[i].empty());
    THikNetDVR session;
    std::vector<TSearchResult> found(8);
    int bytes = static_cast<int>(found.size() * sizeof(TSearchResult));
    TSearchResult params{};
    EXPECT_EQ(session.SearchDevice(300, found.data(), &bytes), -1);
    EXPECT_EQ(session.SearchClose(), -1);
    EXPECT_EQ(session.SetDevice(0, "admin", "12345", &params), -1);
    THikNetDVR::Cleanup();
  }
  EXPECT_EQ(Lines("dvr", "search answered") + Lines("nvr", "search answered"), 0);
}

}  // namespace
