// The later makes' policy rows against their stand-ins and the simulator, checked in each
// device's log: one table of cases per behaviour (PTZ values, handles, stream kinds and headers,
// names, colour records, state events, work state, talk, second logins, calls after Logout).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "compat/bytes.h"
#include "scoutel/lib/JBNetDVRCore.h"
#include "scoutel/lib/MakeCores.h"
#include "scoutel/lib/MakeTables.h"
#include "scoutel/lib/PluginDVRCore.h"
#include "scoutel/lib/TANetDVRCore.h"
#include "scoutel/tests/MakesTesting.h"
#include "scoutel/tests/ScoutelTesting.h"
#include "testbed/devsim/tests/DevsimTesting.h"
#include "tests/support/Wait.h"

namespace scoutel {
namespace {

using namespace std::chrono_literals;
using testing::DeviceOf;
using testing::kMakeDevices;

// Every device keeps a colour record of each kind: 4097 (128, -1, 255, 0) and 1008 (bytes 5..8
// 127, 255, 0, 64, the rest a pattern).
const std::string kColourBlocks =
    "config.4097.0 = 80000000 ffffffff ff000000 00000000\n"
    "config.1008.0 = 1c000000 aa 7f ff 00 40 01020304050607080910111213141516171819\n";

// What one session's callbacks saw (the plug-in's threads write, the test reads).
struct Seen {
  std::atomic<int> data{0}, noise{0}, headers{0}, states{0}, logins{0};
  std::atomic<int> per_channel[4] = {};
  std::mutex lock;
  std::vector<uint8_t> first_block;  // guarded by lock
  std::vector<uint8_t> voice;        // guarded by lock
};

class Policy : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = testing::StartMakeDevices(kColourBlocks);
    ASSERT_TRUE(sim_);
  }
  void TearDown() override {
    // Sessions end (their streams closed) before what their callbacks write to goes.
    sessions_.clear();
    for (const TNetDVRClass* c : started_) c->Cleanup();
  }
  int CodeOf(const std::string& make) const { return DeviceOf(make).codes[0]; }

  // A session of the make's core on its device, logged in (Active) unless asked not to.
  TPluginDVR* Open(const std::string& make, bool activate = true, const std::string& password = "admin123") {
    const TMakeCore* core = CoreOfMake(static_cast<uint8_t>(CodeOf(make)));
    if (!core) return nullptr;
    if (started_.insert(core->Class).second && !core->Class->Startup(false)) return nullptr;
    auto base = core->Class->Create();
    auto* session = dynamic_cast<TPluginDVR*>(base.get());
    if (!session) return nullptr;
    const auto at = *sim_->DeviceEndpoint(make);
    session->Host = at.address;
    session->Port = at.port;
    session->UserName = "admin";
    session->Password = password;
    session->UseDataCallback = true;
    Seen* seen = seen_.emplace(session, std::make_unique<Seen>()).first->second.get();
    session->OnData = [seen](TNetDVRBase*, TDVRChannel* channel, uint8_t, const void* buffer, int size) {
      if (size >= 4 && std::memcmp(buffer, "NOIS", 4) == 0) ++seen->noise;
      if (channel->Number >= 0 && channel->Number < 4) ++seen->per_channel[channel->Number];
      if (seen->data++ == 0) {
        std::lock_guard g(seen->lock);
        seen->first_block.assign(static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + size);
      }
    };
    session->OnStreamHeader = [seen](TNetDVRBase*) { ++seen->headers; };
    session->OnStateChange = [seen](TNetDVRBase*) { ++seen->states; };
    session->OnVoiceData = [seen](TNetDVRBase*, const int16_t* pcm, int size) {
      std::lock_guard g(seen->lock);
      if (size > 0)
        seen->voice.insert(seen->voice.end(), reinterpret_cast<const uint8_t*>(pcm),
                           reinterpret_cast<const uint8_t*>(pcm) + size);
    };
    sessions_.push_back(std::move(base));
    if (activate) session->SetActive(true);
    return session;
  }
  Seen& SeenOf(TPluginDVR* session) { return *seen_.at(session); }
  int Lines(const std::string& make, const std::string& prefix) const {
    const auto log = sim_->Log(make);
    return static_cast<int>(
        std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }
  bool WaitLines(const std::string& make, const std::string& prefix, int count) const {
    return corvel::test::WaitFor([&] { return Lines(make, prefix) >= count; }, 15000ms);
  }

  std::unique_ptr<devsim::Simulator> sim_;
  std::map<TPluginDVR*, std::unique_ptr<Seen>> seen_;  // outlives the sessions
  std::vector<std::unique_ptr<TNetDVRBase>> sessions_;
  std::set<const TNetDVRClass*> started_;
};

TEST_F(Policy, PtzValuesByEachMakesRule) {
  struct Case {
    const char* make;
    uint8_t code;
    uint16_t value;
    const char* line;
  };
  const Case cases[] = {
      {"hx", 10, 100, "ptz ch=0 cmd=10 stop=0 speed=63"},  {"hx", 10, 50, "ptz ch=0 cmd=10 stop=0 speed=32"},
      {"hx", 31, 5, "preset ch=0 cmd=31 index=5"},         {"dlk", 10, 0, "ptz ch=0 cmd=10 stop=0 speed=1"},
      {"grt", 10, 100, "ptz ch=0 cmd=10 stop=0 speed=63"}, {"grt", 10, 0, "ptz ch=0 cmd=10 stop=0 speed=0"},
      {"grt", 32, 5, "preset ch=0 cmd=32 index=5"},        {"tps", 10, 100, "ptz ch=0 cmd=10 stop=0 speed=63"},
      {"tps", 30, 2, "preset ch=0 cmd=30 index=2"},        {"ants", 10, 0, "ptz ch=0 cmd=10 stop=0 speed=1"},
      {"ants", 10, 50, "ptz ch=0 cmd=10 stop=0 speed=50"}, {"ab", 10, 0, "ptz ch=0 cmd=10 stop=0 speed=1"},
      {"bst", 10, 0, "ptz ch=0 cmd=10 stop=0 speed=1"},    {"apl", 10, 0, "ptz ch=0 cmd=10 stop=0 speed=1"},
      {"ta", 10, 0, "ptz ch=0 cmd=10 stop=0 speed=1"},     {"ta", 31, 0, "preset ch=0 cmd=31 index=0"},
      {"ipnc", 30, 5, "preset ch=0 cmd=30 index=6"},       {"ipnc", 12, 0, "ptz ch=0 cmd=12 stop=0 speed=1"},
      {"lc", 14, 80, "ptz ch=0 cmd=14 stop=0 speed=80"},   {"gs", 10, 0, "ptz ch=0 cmd=10 stop=0 speed=0"},
      {"hw", 10, 0, "ptz ch=0 cmd=10 stop=0 speed=0"},     {"cs", 10, 0, "ptz ch=0 cmd=10 stop=0 speed=0"},
      {"hb", 24, 100, "ptz ch=0 cmd=24 stop=0 speed=100"}, {"jb", 30, 7, "preset ch=0 cmd=30 index=7"},
      {"hy", 10, 100, "ptz ch=0 cmd=2 stop=0 speed=8"},    {"qv", 10, 50, "ptz ch=0 cmd=10 stop=0 speed=32"},
  };
  for (const Case& c : cases) {
    TPluginDVR* s = Open(c.make);
    ASSERT_TRUE(s && s->LoggedIn) << c.make;
    const int before = Lines(c.make, c.line);
    s->PTZControl(0, c.code, c.value);
    EXPECT_TRUE(WaitLines(c.make, c.line, before + 1)) << c.make << ": " << c.line;
  }
  // Stop commands go as given (the tables' makes map and scale them too).
  TPluginDVR* hx = Open("hx");
  hx->PTZStopControl(0, 10, 100);
  EXPECT_TRUE(WaitLines("hx", "ptz ch=0 cmd=10 stop=1 speed=100", 1));
  // HY's extended command: four of five values, none with three.
  TPluginDVR* hy = Open("hy");
  const int16_t five[] = {5, 6, 7, 8, 9};
  EXPECT_FALSE(hy->PTZControlEx(0, 40, std::span<const int16_t>(five, 3)));
  EXPECT_TRUE(hy->PTZControlEx(0, 40, five));
  EXPECT_TRUE(WaitLines("hy", "ptz ch=0 cmd=40 stop=0 speed=5 p2=6 p3=7 p4=8", 1));
  EXPECT_EQ(Lines("hy", "ptz ch=0 cmd=40"), 1);
}

TEST_F(Policy, LoginAndStreamHandlesByEachMakesRule) {
  // TD and TA count 0: their first login and stream are 0, and stream 0 closes at the plug-in.
  for (const char* make : {"td", "ta"}) {
    TPluginDVR* s = Open(make);
    ASSERT_TRUE(s->LoggedIn) << make;
    EXPECT_EQ(s->LoginHandle, 0) << make;
    EXPECT_EQ(s->OpenChannel(0, 0, 0, nullptr), 0) << make;
    EXPECT_EQ(s->CloseChannel(0), 1) << make;
    EXPECT_TRUE(WaitLines(make, "stream close ch=0 sub=0", 1)) << make;
    EXPECT_EQ(s->CloseChannel(-2), 0) << make;
  }
  // A refused login: stored as -1 where 0 means none, kept as the plug-in gave it elsewhere.
  struct Case {
    const char* make;
    int32_t handle;
  };
  for (const Case c : {Case{"hx", -1}, Case{"hh", -1}, Case{"dlk", -1}, Case{"cs", -1}, Case{"grt", -1}, Case{"td", -1},
                       Case{"lc", 0}, Case{"hb", 0}, Case{"hw", 0}}) {
    TPluginDVR* s = Open(c.make, false, "wrong");
    EXPECT_FALSE(s->Login(s->Host, "admin", "wrong", s->Port)) << c.make;
    EXPECT_EQ(s->LoginHandle, c.handle) << c.make;
  }
}

TEST_F(Policy, StreamKindsHeadersAndNamesOfEveryMake) {
  struct Expect {
    std::string header;  // the stored header's first bytes
    size_t name_chars;   // channel 0's name: the whole 40 characters, 32, or 31 (HY: the record's 32 bytes)
  };
  const std::string dh = "DHAV";
  const std::map<std::string, Expect> expected = {
      {"lc", {dh, 32}},     {"hx", {dh, 40}},  {"hb", {dh, 32}},  {"hh", {dh, 32}},  {"jb", {"HHDV", 32}},
      {"grt", {dh, 40}},    {"wwa", {dh, 32}}, {"tps", {dh, 40}}, {"dlk", {dh, 40}}, {"ipnc", {dh, 40}},
      {"tmc", {dh, 40}},    {"qv", {dh, 40}},  {"td", {dh, 40}},  {"gs", {dh, 32}},  {"ants", {dh, 40}},
      {"ab", {dh, 40}},     {"hw", {dh, 32}},  {"ta", {dh, 40}},  {"bst", {dh, 40}}, {"apl", {dh, 40}},
      {"hy", {"HYAV", 31}}, {"cs", {dh, 32}},
  };
  ASSERT_EQ(expected.size(), kMakeDevices.size());
  std::vector<std::pair<std::string, TPluginDVR*>> open;
  for (const auto& d : kMakeDevices) {
    TPluginDVR* s = Open(d.make);
    ASSERT_TRUE(s && s->LoggedIn) << d.make;
    EXPECT_EQ(s->GetChannel(0)->GetName(), testing::kLongName.substr(0, expected.at(d.make).name_chars)) << d.make;
    ASSERT_GE(s->OpenChannel(0, 0, 0, nullptr), 0) << d.make;
    open.emplace_back(d.make, s);
  }
  for (const auto& [make, s] : open) {
    Seen& seen = SeenOf(s);
    EXPECT_TRUE(corvel::test::WaitFor([&] { return seen.data >= 3; }, 20000ms)) << make;
    const auto header = s->GetChannel(0)->StreamHeader(0);
    const std::string& want = expected.at(make).header;
    EXPECT_EQ(std::string(header.begin(), header.begin() + std::min(header.size(), want.size())), want) << make;
    // The kinds the make's readers ignore reach nobody; data is the device's frames.
    EXPECT_EQ(seen.noise, 0) << make;
    std::lock_guard g(seen.lock);
    ASSERT_GE(seen.first_block.size(), 4u) << make;
    const std::string tag(seen.first_block.begin(), seen.first_block.begin() + 4);
    if (make == "jb") {
      // An HH frame: prefix 0, 1, type, and the first frame's number.
      EXPECT_EQ(seen.first_block[2], 1) << make;
      EXPECT_EQ(seen.first_block[3] == 14 || seen.first_block[3] == 11, true) << make;
    } else {
      EXPECT_EQ(tag, "DHVF") << make;
    }
  }
  // The headers came through the data callback, except where the make stores its own.
  for (const auto& [make, s] : open) EXPECT_EQ(SeenOf(s).headers > 0, make != "hy") << make;
}

TEST_F(Policy, ColourRecords) {
  // 4097: 50 and 100 written as -1 and 255 (brightness, saturation, contrast, hue); 128 and -1
  // read back as 50, 255 as 100, 0 as 0.
  for (const char* make : {"hx", "grt", "tps", "dlk", "qv", "ta", "ab"}) {
    TPluginDVR* s = Open(make);
    s->SetVideoColor(0, 50, 100, 50, 40);
    EXPECT_TRUE(WaitLines(make, "set cmd=4097 ch=0 size=16 data=ffffffffffffffffff00000066000000", 1)) << make;
    sim_->Control(std::string("clear ") + make);
  }
  // 50 goes to the device as -1 and comes back as 50.
  {
    TPluginDVR* bst = Open("bst");
    int v[4] = {};
    bst->SetVideoColor(0, 50, 50, 50, 50);
    ASSERT_TRUE(bst->GetVideoColor(0, v[0], v[1], v[2], v[3]));
    for (int x : v) EXPECT_EQ(x, 50);
  }
  TPluginDVR* tmc = Open("tmc");
  int b = -9, c = -9, sat = -9, h = -9;
  ASSERT_TRUE(tmc->GetVideoColor(0, b, c, sat, h));
  EXPECT_EQ(b, 50);
  EXPECT_EQ(sat, 50);
  EXPECT_EQ(c, 100);
  EXPECT_EQ(h, 0);

  // IPNC 1008: read, bytes 5..8 changed, the rest written back as it was.
  TPluginDVR* ipnc = Open("ipnc");
  ASSERT_TRUE(ipnc->GetVideoColor(0, b, c, sat, h));
  EXPECT_EQ(b, 50);
  EXPECT_EQ(c, 100);
  EXPECT_EQ(sat, 0);
  EXPECT_EQ(h, 25);
  EXPECT_TRUE(ipnc->SetVideoColor(0, 100, 50, 0, 20));
  EXPECT_TRUE(
      WaitLines("ipnc", "set cmd=1008 ch=0 size=28 data=1c000000aaff7f003301020304050607080910111213141516171819", 1));
  // A record that cannot be read: nothing written, 0.
  sim_->Control("fault ipnc 1008 0 result=-1");
  EXPECT_EQ(ipnc->SetVideoColor(0, 10, 10, 10, 10), 0);
  EXPECT_EQ(Lines("ipnc", "set cmd=1008"), 1);
}

// The makes whose configuration is answered: the OSD, network, compression and show-string
// operations answer true (1) without a call, and every output stays as the caller set it.
TEST_F(Policy, AnsweredConfigurationLeavesEveryOutputAsItWas) {
  std::set<std::string> answered;
  for (const testing::MakeDevice& d : kMakeDevices) {
    TPluginDVR* s = Open(d.make);
    ASSERT_NE(s, nullptr) << d.make;
    if (s->Policy.Config != TConfigForm::Answered) continue;
    answered.insert(d.make);
    const int gets = Lines(d.make, "get cmd="), sets = Lines(d.make, "set cmd=");
    std::vector<TShowText> texts(4, TShowText{7, "kept", 3, 4});
    int count = 7;
    EXPECT_TRUE(s->GetShowString(0, texts, count)) << d.make;
    EXPECT_EQ(count, 7) << d.make;
    EXPECT_EQ(texts[0].Text, "kept") << d.make;
    int o[6] = {7, 7, 7, 7, 7, 7};
    EXPECT_TRUE(s->GetOSD(0, o[0], o[1], o[2], o[3], o[4], o[5])) << d.make;
    EXPECT_TRUE(s->GetCompression(0, o[0], o[1], o[2], o[3], o[4], o[5])) << d.make;
    for (int v : o) EXPECT_EQ(v, 7) << d.make;
    std::string ip = "kept", mask = "kept", server = "kept", gateway = "kept";
    uint16_t port = 7;
    EXPECT_TRUE(s->GetNetConfig(0, ip, port, mask, server, gateway)) << d.make;
    EXPECT_EQ(ip + mask + server + gateway, "keptkeptkeptkept") << d.make;
    EXPECT_EQ(port, 7) << d.make;
    EXPECT_EQ(s->SetShowString(0, texts, 4), 1) << d.make;
    EXPECT_EQ(s->SetOSD(0, 1, 2, 3, 0, 0, 0), 1) << d.make;
    EXPECT_EQ(Lines(d.make, "get cmd="), gets) << d.make;
    EXPECT_EQ(Lines(d.make, "set cmd="), sets) << d.make;
  }
  for (const char* make : {"hx", "grt", "tps", "dlk", "tmc"}) EXPECT_EQ(answered.count(make), 1u) << make;
}

TEST_F(Policy, StateEventsPerSetActiveForm) {
  // SetActive(true) twice: the locked forms with events after every call tell twice.
  struct Case {
    const char* make;
    int events;
  };
  for (const Case c : {Case{"hx", 2}, Case{"dlk", 2}, Case{"cs", 2}, Case{"tps", 2}, Case{"lc", 1}, Case{"gs", 1},
                       Case{"hw", 1}, Case{"ipnc", 1}, Case{"hb", 1}, Case{"jb", 1}, Case{"wwa", 1}, Case{"hy", 1}}) {
    TPluginDVR* s = Open(c.make);
    s->SetActive(true);
    EXPECT_TRUE(s->Active) << c.make;
    EXPECT_EQ(SeenOf(s).states, c.events) << c.make;
    EXPECT_EQ(Lines(c.make, "login user=admin session"), 1) << c.make;
  }
  // A CS SetActive from its own OnLogin returns at once.
  TPluginDVR* cs = Open("cs", false);
  cs->OnLogin = [](TNetDVRBase* sender) { sender->SetActive(false); };
  cs->SetActive(true);
  EXPECT_TRUE(cs->Active);
  EXPECT_EQ(Lines("cs", "logout"), 0);
}

TEST_F(Policy, OwnerEventsRunWithoutTheSessionLock) {
  // A locked SetActive form: what OnLogin and OnLogout start on another thread may use the session
  // at once (a handler that waited for the session's lock would never see it).
  for (const char* make : {"hx", "dlk"}) {
    TPluginDVR* s = Open(make, false);
    int free_calls = 0;
    std::vector<std::future<void>> late;  // calls that had to wait: joined once the session is free
    auto call_from_another_thread = [&](TNetDVRBase* sender, bool on) {
      auto other = std::async(std::launch::async, [sender, on] { sender->SetActive(on); });
      if (other.wait_for(3s) == std::future_status::ready)
        ++free_calls;
      else
        late.push_back(std::move(other));
    };
    s->OnLogin = [&](TNetDVRBase* sender) { call_from_another_thread(sender, true); };
    s->OnLogout = [&](TNetDVRBase* sender) { call_from_another_thread(sender, false); };
    s->SetActive(true);
    EXPECT_TRUE(s->Active) << make;
    s->SetActive(false);
    for (auto& f : late) f.wait();
    EXPECT_FALSE(s->Active) << make;
    EXPECT_EQ(free_calls, 2) << make;
    s->OnLogin = nullptr;
    s->OnLogout = nullptr;
  }
}

TEST_F(Policy, WorkStateAndTheRecordSwitch) {
  struct Case {
    const char* make;
    std::vector<uint8_t> channels;
    int mask;
  };
  for (const Case& c : {Case{"hb", {0, 2}, 5}, Case{"hh", {0, 2}, 5}, Case{"jb", {0, 2}, 5}, Case{"wwa", {0, 2}, 5},
                        Case{"cs", {1, 3}, 10}}) {
    TPluginDVR* s = Open(c.make);
    for (uint8_t ch : c.channels) {
      // The mode does not matter: '1' is written.
      EXPECT_TRUE(s->StartDeviceRecord(ch, 12)) << c.make;
      EXPECT_TRUE(WaitLines(c.make, "record ch=" + std::to_string(ch) + " start type=1", 1)) << c.make;
    }
    int mask = -1;
    EXPECT_NE(s->GetWorkState(mask), 0) << c.make;
    EXPECT_EQ(mask, c.mask) << c.make;
  }
  // The forms without it answer 0 and touch nothing.
  int mask = 77;
  EXPECT_EQ(Open("dlk")->GetWorkState(mask), 0);
  EXPECT_EQ(mask, 77);
}

TEST_F(Policy, TalkForms) {
  std::vector<uint8_t> pcm(640);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(i * 13 + 1);
  // IPNC: plain PCM, untouched both ways.
  TPluginDVR* ipnc = Open("ipnc");
  ASSERT_TRUE(ipnc->VoiceComStart());
  EXPECT_NE(ipnc->SetVoiceComData(pcm.data(), 640), 0);
  EXPECT_TRUE(WaitLines("ipnc", "talk data bytes=640", 1));
  Seen& seen = SeenOf(ipnc);
  EXPECT_TRUE(corvel::test::WaitFor(
      [&] {
        std::lock_guard g(seen.lock);
        return seen.voice.size() >= 640;
      },
      15000ms));
  {
    std::lock_guard g(seen.lock);
    EXPECT_EQ(seen.voice, pcm);
  }
  // QV and TD: the 8-byte header alone (no audio reaches the device); TA: nothing, and 0.
  for (const char* make : {"qv", "td"}) {
    TPluginDVR* s = Open(make);
    ASSERT_TRUE(s->VoiceComStart()) << make;
    EXPECT_NE(s->SetVoiceComData(pcm.data(), 640), 0) << make;
    EXPECT_TRUE(WaitLines(make, "talk data bytes=0", 1)) << make;
  }
  TPluginDVR* ta = Open("ta");
  ASSERT_TRUE(ta->VoiceComStart());
  EXPECT_EQ(ta->SetVoiceComData(pcm.data(), 640), 0);
  ta->VoiceComStop();
  EXPECT_TRUE(WaitLines("ta", "talk close", 1));
  EXPECT_EQ(Lines("ta", "talk data"), 0);
  // Without an open talk nothing is sent.
  EXPECT_EQ(Open("qv")->SetVoiceComData(pcm.data(), 640), 0);
}

TEST_F(Policy, SecondLoginsAndChannelsOfOneLogin) {
  for (const char* make : {"hx", "grt", "apl", "hy"}) {
    TPluginDVR* s = Open(make);
    // Two channels on one login each get their own data.
    ASSERT_GT(s->OpenChannel(0, 0, 0, nullptr), 0) << make;
    ASSERT_GT(s->OpenChannel(1, 0, 0, nullptr), 0) << make;
    Seen& seen = SeenOf(s);
    EXPECT_TRUE(corvel::test::WaitFor([&] { return seen.per_channel[0] >= 3 && seen.per_channel[1] >= 3; }, 20000ms))
        << make << " " << seen.per_channel[0] << "/" << seen.per_channel[1];
    // A sub stream logs in again; closing the last one logs that login out.
    const int sub = s->OpenChannel(0, 0, 1, nullptr);
    ASSERT_GT(sub, 0) << make;
    EXPECT_EQ(Lines(make, "login user=admin session"), 2) << make;
    EXPECT_EQ(s->CloseChannel(sub), 1) << make;
    EXPECT_TRUE(WaitLines(make, "logout", 1)) << make;
    EXPECT_EQ(s->SubLoginHandle, 0) << make;
    // And Logout ends a second login still open.
    ASSERT_GT(s->OpenChannel(1, 0, 1, nullptr), 0) << make;
    EXPECT_EQ(Lines(make, "login user=admin session"), 3) << make;
    s->SetActive(false);
    EXPECT_TRUE(WaitLines(make, "logout", 3)) << make;
  }
}

TEST_F(Policy, CallsAfterLogoutGoOutWithMinusOneWhereLoggedInStays) {
  for (const char* make : {"wwa", "grt", "hy"}) {
    TPluginDVR* s = Open(make);
    s->SetActive(false);
    EXPECT_TRUE(s->LoggedIn) << make;
    EXPECT_EQ(s->LoginHandle, -1) << make;
    // The plug-in refuses the id -1: nothing reaches the device.
    EXPECT_EQ(s->PTZControl(0, 24, 100), 0) << make;
    EXPECT_FALSE(s->VoiceComStart()) << make;
    EXPECT_EQ(Lines(make, "ptz"), 0) << make;
    EXPECT_EQ(Lines(make, "talk open"), 0) << make;
  }
  // Elsewhere Logout ends LoggedIn: nothing is called at all.
  TPluginDVR* tps = Open("tps");
  tps->SetActive(false);
  EXPECT_FALSE(tps->LoggedIn);
  EXPECT_EQ(tps->PTZControl(0, 24, 100), 0);
}

// The JB make's streams in the HH layout, end to end: the clip's bytes come out as HH frames.
class JbStream : public Policy {};

TEST_F(JbStream, FramesCarryTheClipAndOnlyChannelsZeroToThreeAreServed) {
  TPluginDVR* jb = Open("jb");
  ASSERT_TRUE(jb && jb->LoggedIn);
  auto* core = dynamic_cast<TJBNetDVS*>(jb);
  ASSERT_NE(core, nullptr);
  // Six channels: repackagers for 0 to 3 only.
  ASSERT_EQ(jb->ChannelCount, 6);
  for (int slot = 0; slot < 8; ++slot) EXPECT_NE(core->GetRepackager(slot), nullptr) << slot;
  EXPECT_EQ(core->GetRepackager(8), nullptr);
  EXPECT_EQ(core->GetRepackager(-1), nullptr);

  struct Frames {
    std::mutex lock;
    std::vector<uint8_t> payload;  // guarded by lock
    std::vector<uint32_t> numbers, stamps;
    std::atomic<int> other_channels{0};
  };
  auto frames = std::make_shared<Frames>();
  jb->OnData = [frames](TNetDVRBase*, TDVRChannel* channel, uint8_t, const void* buffer, int size) {
    if (channel->Number != 0) {
      ++frames->other_channels;
      return;
    }
    const auto* f = static_cast<const uint8_t*>(buffer);
    if (size < 44) return;
    std::lock_guard g(frames->lock);
    frames->numbers.push_back(compat::LoadLE32(f + 8));
    frames->stamps.push_back(compat::LoadLE32(f + 12 + 24));
    EXPECT_EQ(compat::LoadLE32(f + 4), static_cast<uint32_t>(size - 12));
    frames->payload.insert(frames->payload.end(), f + 44, f + size);
  };
  ASSERT_GT(jb->OpenChannel(0, 0, 0, nullptr), 0);
  ASSERT_GT(jb->OpenChannel(5, 0, 0, nullptr), 0);
  ASSERT_GT(jb->OpenChannel(4, 0, 1, nullptr), 0);
  EXPECT_TRUE(corvel::test::WaitFor(
      [&] {
        std::lock_guard g(frames->lock);
        return frames->numbers.size() >= 30;
      },
      20000ms));
  // The header of the stream: "HHDV", 18, 18, ten zeros.
  const auto header = jb->GetChannel(0)->StreamHeader(0);
  const std::vector<uint8_t> want = {0x48, 0x48, 0x44, 0x56, 0x12, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(header, want);
  jb->SetActive(false);
  std::lock_guard g(frames->lock);
  ASSERT_FALSE(frames->numbers.empty());
  EXPECT_EQ(frames->numbers[0], 1001u);
  EXPECT_EQ(frames->stamps[0], 2040u);
  for (size_t i = 1; i < frames->numbers.size(); ++i) {
    EXPECT_EQ(frames->numbers[i], frames->numbers[i - 1] + 1);
    EXPECT_EQ(frames->stamps[i], frames->stamps[i - 1] + 40);
  }
  std::ifstream in(devsim::testing::FixtureDir() / "main.h264", std::ios::binary);
  const std::string clip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(clip.empty());
  ASSERT_LE(frames->payload.size(), clip.size());
  EXPECT_EQ(std::memcmp(frames->payload.data(), clip.data(), frames->payload.size()), 0);
  // Channels 4 and 5 have no repackager: their data reaches nobody.
  EXPECT_EQ(frames->other_channels, 0);
}

// The TA make's transparent channel to the device's serial port.
class TaSerial : public Policy {};

TEST_F(TaSerial, BytesGoToTheSerialPortAndTheEchoComesBack) {
  TPluginDVR* plugin = Open("ta");
  auto* ta = dynamic_cast<TTANetDVR*>(plugin);
  ASSERT_TRUE(ta && ta->LoggedIn);
  auto echo = std::make_shared<Seen>();
  ta->OnTransparentData = [echo](TNetDVRBase*, const void* data, uint32_t length) {
    std::lock_guard g(echo->lock);
    echo->voice.insert(echo->voice.end(), static_cast<const uint8_t*>(data),
                       static_cast<const uint8_t*>(data) + length);
  };
  // No channel: nothing written, nothing called.
  EXPECT_EQ(ta->WriteTransparentChannel(0, "x", 1), 0);
  EXPECT_FALSE(ta->IsTransparentOpen());
  const int first = ta->OpenTransparentChannel();
  ASSERT_GE(first, 0);
  EXPECT_TRUE(WaitLines("ta", "serial open port=0 baud=9600", 1));
  const std::string text = "PTZ 01 RIGHT\r\n";
  EXPECT_NE(ta->WriteTransparentChannel(first, text.data(), static_cast<int>(text.size())), 0);
  EXPECT_TRUE(WaitLines("ta", "serial data bytes=" + std::to_string(text.size()), 1));
  EXPECT_TRUE(corvel::test::WaitFor(
      [&] {
        std::lock_guard g(echo->lock);
        return echo->voice.size() >= text.size();
      },
      15000ms));
  {
    std::lock_guard g(echo->lock);
    EXPECT_EQ(std::string(echo->voice.begin(), echo->voice.end()), text);
  }
  // A second open closes the first; Logout closes the second.
  const int second = ta->OpenTransparentChannel();
  ASSERT_GE(second, 0);
  EXPECT_NE(second, first);
  EXPECT_TRUE(WaitLines("ta", "serial close", 1));
  EXPECT_EQ(Lines("ta", "serial open"), 2);
  ta->SetActive(false);
  EXPECT_FALSE(ta->IsTransparentOpen());
  EXPECT_TRUE(WaitLines("ta", "serial close", 2));
  EXPECT_EQ(ta->WriteTransparentChannel(second, "x", 1), 0);
  EXPECT_EQ(Lines("ta", "serial data"), 1);
}

TEST_F(TaSerial, APluginWithoutTheTransparentEntriesCallsNothing) {
  // The TA stand-in with its three transparent entries hidden, loaded from a folder of its own.
  static const TMakeTable table{"TADVRsdk", "TAPlugin.dll", "TA_", "../scoutel-fixtures/no-transparent",
                                TAEntryTable.Rows};
  static TMakeLibrary library(table);
  static std::unique_ptr<TfrmDVRNotifyWnd> window;
  static const TMakePolicy row = [] {
    TMakePolicy r = TAPolicy;
    r.Library = &library;
    r.NotifyWnd = &window;
    return r;
  }();
  ASSERT_TRUE(StartPlugin(row, false));
  ASSERT_NE(library.Path().find("no-transparent"), std::string::npos) << library.Path();
  EXPECT_EQ(library.Api().TransparentChannelOpen, nullptr);
  {
    TTANetDVR ta(row);
    const auto at = *sim_->DeviceEndpoint("ta");
    ASSERT_TRUE(ta.Login(at.address, "admin", "admin123", at.port));
    EXPECT_EQ(ta.OpenTransparentChannel(), -1);
    EXPECT_FALSE(ta.IsTransparentOpen());
    EXPECT_EQ(ta.WriteTransparentChannel(0, "x", 1), 0);
    EXPECT_EQ(ta.CloseTransparentChannel(0), 0);
    ta.Logout();
  }
  CleanupPlugin(row);
  library.Unload();
  EXPECT_EQ(Lines("ta", "serial"), 0);
}

// The later makes' LAN search through their cores, and make 10's through the exports.
class MakeSearch : public Policy {
 protected:
  void SetUp() override {
    Policy::SetUp();
    setenv("DHPLUGIN_SEARCH_ENDPOINT", ("127.0.0.1:" + std::to_string(sim_->SearchEndpoint().port)).c_str(), 1);
  }
};

TEST_F(MakeSearch, EachMakeFindsOnlyItsOwnDevicesAndReaddressesWithThePassword) {
  for (const auto& d : kMakeDevices) {
    const std::string make = d.make;
    TPluginDVR* s = Open(make, false);
    ASSERT_NE(s, nullptr) << make;
    TSearchResult found[16] = {};
    int bytes = sizeof found;
    const int n = s->SearchDevice(200, found, bytes);
    s->SearchClose();
    if (make == "gs" || make == "hw") {
      // No search entries: 0, and nothing sent.
      EXPECT_EQ(n, 0) << make;
      continue;
    }
    ASSERT_EQ(n, 1) << make;
    EXPECT_EQ(std::string(found[0].IP), sim_->DeviceEndpoint(make)->address) << make;
  }
  for (const auto& d : kMakeDevices)
    EXPECT_EQ(Lines(d.make, "search answered"), d.make == std::string("gs") || d.make == std::string("hw") ? 0 : 1)
        << d.make;

  // Re-addressing: a wrong password is refused, the right one moves the device.
  TPluginDVR* apl = Open("apl", false);
  TSearchResult found[16] = {};
  int bytes = sizeof found;
  ASSERT_EQ(apl->SearchDevice(200, found, bytes), 1);
  TSearchResult wanted = found[0];
  std::snprintf(wanted.IP, sizeof wanted.IP, "127.0.2.31");
  EXPECT_EQ(apl->SetDevice(0, "admin", "wrong", &wanted), 0);
  EXPECT_TRUE(WaitLines("apl", "netset refused", 1));
  // Every modify gives the device a new nonce: the search that tells it comes first.
  bytes = sizeof found;
  ASSERT_EQ(apl->SearchDevice(200, found, bytes), 1);
  EXPECT_NE(apl->SetDevice(0, "admin", "admin123", &wanted), 0);
  EXPECT_TRUE(WaitLines("apl", "sadp listen 127.0.2.31:", 1));
  apl->SearchClose();
  EXPECT_EQ(sim_->DeviceEndpoint("apl")->address, "127.0.2.31");
}

TEST_F(MakeSearch, MakeTenThroughTheExports) {
  testing::HarnessFolder folder;
  folder.Add("libHXPlugin.so");
  const auto at = *sim_->DeviceEndpoint("hx");
  int status = -1;
  const auto lines =
      folder.Run(" search 10 300 set " + at.address + " admin admin123 127.0.2.10 " + std::to_string(at.port), &status);
  ASSERT_EQ(status, 0);
  std::map<std::string, std::string> search, set, close;
  int founds = 0;
  for (const auto& line : lines) {
    if (line.rfind("search=", 0) == 0) search = testing::Fields(line);
    if (line.rfind("found ", 0) == 0) ++founds;
    if (line.rfind("set=", 0) == 0) set = testing::Fields(line);
    if (line.rfind("close=", 0) == 0) close = testing::Fields(line);
  }
  EXPECT_EQ(search["search"], "0");
  EXPECT_EQ(search["count"], "1");
  EXPECT_EQ(founds, 1);
  EXPECT_EQ(set["set"], "0");
  EXPECT_EQ(close["close"], "0");
  EXPECT_TRUE(WaitLines("hx", "sadp listen 127.0.2.10:", 1));
  // The device answers at its new address.
  const auto get = folder.Run(" get 10 127.0.2.10 " + std::to_string(at.port) + " admin admin123");
  ASSERT_EQ(get.size(), 1u);
  EXPECT_EQ(testing::Fields(get[0])["result"], "0") << get[0];
  EXPECT_EQ(testing::Fields(get[0])["channels"], "3") << get[0];
  // Make 15 is HX too, but searches nothing through the exports.
  const auto fifteen = folder.Run(" search 15 100");
  ASSERT_FALSE(fifteen.empty());
  EXPECT_EQ(testing::Fields(fifteen[0])["search"], "1") << fifteen[0];
}

}  // namespace
}  // namespace scoutel
