// TDHNetDVR over the DH plug-in stand-in against a simulated DH device on loopback (4 channels
// from 0, channel 0 named "Lobby", admin / admin123), and the device manager's DH class.

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "client/sessions/AllDVRMgr.h"
#include "client/sessions/DHDVRsdk.h"
#include "client/sessions/DHNetDVRCore.h"
#include "client/sessions/HikNetDVRCore.h"
#include "client/sessions/ReConnThread.h"
#include "client/sessions/tests/PluginTesting.h"
#include "compat/bytes.h"
#include "compat/debug.h"
#include "compat/hex.h"
#include "compat/message.h"
#include "testbed/devsim/tests/DevsimTesting.h"
#include "tests/support/Wait.h"

namespace {

using namespace std::chrono_literals;
using corvel::test::WaitFor;
using platform_test::PluginFolder;

// The stored record of the device, as the control port shows it.
std::vector<uint8_t> Block(devsim::Simulator& sim, int command, int channel) {
  const std::string answer = sim.Control("config dh " + std::to_string(command) + " " + std::to_string(channel));
  // The answer is "ok " and then the record in hex. Any other answer gives an empty vector, so
  // callers check the size before they index into the bytes.
  if (answer.rfind("ok ", 0) != 0) return {};
  std::vector<uint8_t> bytes;
  // The digits start at index 3, after "ok ". The bound i + 1 keeps the pair inside the text, so a
  // lone last digit is dropped: "ok 0a1" gives the single byte 0x0A.
  for (size_t i = 3; i + 1 < answer.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(compat::HexDigit(answer[i]) * 16 + compat::HexDigit(answer[i + 1])));
  return bytes;
}

// Gives a test a started plug-in library, a running device and a session that holds the right
// credentials but is not logged in. Tests call LogIn() themselves, which lets the first one begin
// with a wrong password.
class DHSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder has to hold the plug-in before Startup, which binds the library's entries from
    // it.
    folder_ = std::make_unique<PluginFolder>();
    folder_->Add("libDHPlugin.so");
    ASSERT_TRUE(TDHNetDVR::Startup());
    sim_ = devsim::testing::StartSimulator(devsim::testing::DhDeviceConfig());
    ASSERT_TRUE(sim_);
    session_ = std::make_unique<TDHNetDVR>();
    const auto ep = *sim_->DeviceEndpoint("dh");
    session_->SetHost(ep.address);
    session_->Port = ep.port;
    session_->UserName = "admin";
    session_->Password = "admin123";
    session_->UseDataCallback = true;
  }
  void TearDown() override {
    // The session goes first, while the library is still started and the device can still answer
    // its logout; the folder goes last. TearDown also runs after a failed assertion in SetUp,
    // hence the test of sim_.
    session_.reset();
    TDHNetDVR::Cleanup();
    if (sim_) sim_->Stop();
    folder_.reset();
  }
  // Returns the lines that start with the prefix, counted from the device's start or its last
  // "clear". The counts in the tests are therefore running totals, not what the last call added.
  std::vector<std::string> Lines(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& l : sim_->Log("dh"))
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }
  // For what the device logs in its own time: the line may be written after the client's call has
  // returned, so a plain look at the log could come too early.
  bool WaitLog(const std::string& prefix) const { return devsim::testing::WaitForLog(*sim_, "dh", prefix, 5000); }
  void LogIn() {
    session_->SetActive(true);
    ASSERT_TRUE(session_->Active);
  }

  std::unique_ptr<PluginFolder> folder_;
  std::unique_ptr<devsim::Simulator> sim_;
  std::unique_ptr<TDHNetDVR> session_;
};

TEST_F(DHSessionTest, LoginNamesTheChannelsFromTheirRecordsAndEveryAttemptIsReported) {
  // Counts the reports through the whole test: 1 after the refused login, 2 after the good one, 3
  // after the logout, and still 3 after a second logout.
  int changes = 0;
  session_->OnStateChange = [&](TNetDVRBase*) { ++changes; };
  session_->Password = "wrong";
  session_->SetActive(true);
  EXPECT_FALSE(session_->Active);
  EXPECT_EQ(changes, 1);  // a failed attempt is reported too
  EXPECT_TRUE(session_->SharedReadAllowed);

  session_->Password = "admin123";
  session_->SetActive(true);
  ASSERT_TRUE(session_->Active);
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(session_->Vendor, 1);
  EXPECT_EQ(session_->ChannelCount, 4);
  EXPECT_EQ(session_->AlarmInCount, 4);
  EXPECT_EQ(session_->AlarmOutCount, 2);
  EXPECT_EQ(session_->DeviceType, 5);
  ASSERT_NE(session_->GetChannel(3), nullptr);
  EXPECT_EQ(session_->GetChannel(0)->GetName(), "Lobby");
  // Channel numbers start at 0 while the names count from 1, so channel 3 is "Camera 04".
  EXPECT_EQ(session_->GetChannel(3)->GetName(), "Camera 04");
  // One read of record 3 for each of the 4 channels. The total also covers the refused attempt,
  // which therefore read no names.
  EXPECT_EQ(Lines("get cmd=3 ch=").size(), 4u);

  // A renamed channel's record gives the new name to a refresh.
  std::vector<uint8_t> rec(340, 0);
  // The whole record is read first and sent back with just its name changed, so the other settings
  // of the channel keep their values. The read answers the byte count, the write 1.
  ASSERT_EQ(session_->GetDVRConfig(1, 3, 340, rec.data()), 340);
  // The name field is 32 bytes at offset 4. Without the clearing, a longer old name would leave
  // its tail: "Yard" over "Camera 04" would read "Yardra 04".
  std::memset(rec.data() + 4, 0, 32);
  std::memcpy(rec.data() + 4, "Yard", 4);
  ASSERT_EQ(session_->SetDVRConfig(1, 3, 340, rec.data()), 1);
  EXPECT_TRUE(session_->RefreshChannelNames());
  EXPECT_EQ(session_->GetChannel(1)->GetName(), "Yard");

  // Command 0: never read; written at the device's 5252 bytes, a larger block refused.
  EXPECT_EQ(session_->GetDVRConfig(0, 0, 16, rec.data()), -1);
  std::vector<uint8_t> big(6000, 1);
  EXPECT_EQ(session_->SetDVRConfig(0, 0, 6000, big.data()), 0);
  // A block shorter than the record is accepted, and the device still gets the full length: 100
  // bytes given here, size=5252 in its log. The 6000 bytes above are over that length and answer
  // 0.
  EXPECT_EQ(session_->SetDVRConfig(0, 0, 100, big.data()), 1);
  EXPECT_TRUE(WaitLog("set cmd=0 ch=0 size=5252"));

  session_->SetActive(false);
  EXPECT_FALSE(session_->Active);
  EXPECT_EQ(session_->LoginHandle, -1);
  EXPECT_EQ(changes, 3);
  EXPECT_TRUE(WaitLog("logout"));
  session_->SetActive(false);  // no change: not reported
  EXPECT_EQ(changes, 3);
}

TEST_F(DHSessionTest, StreamsCarryDhavAndOnlyStreamDataAndSubStreamsRideASecondLogin) {
  LogIn();
  // The handlers run on the plug-in's thread while the test reads the counts, so these are atomic.
  // Blocks that are not frames are counted there and checked on the test's own thread later.
  std::atomic<int> session_blocks{0}, channel_blocks{0}, not_frames{0};
  session_->OnData = [&](TNetDVRBase*, TDVRChannel*, uint8_t, const void* data, int size) {
    // The plug-in sends its stream header as kind 1 first: only frames (kind 0) come through.
    if (size < 4 || std::memcmp(data, "DHVF", 4) != 0) ++not_frames;
    ++session_blocks;
  };
  TDVRChannel* ch0 = session_->GetChannel(0);
  TDVRChannel* ch1 = session_->GetChannel(1);
  // The channel's handler works beside the session's: a block of channel 0 raises both counts, one
  // of channel 1 just the session's.
  ch0->OnData = [&](TNetDVRBase*, TDVRChannel*, uint8_t, const void*, int) { ++channel_blocks; };
  ASSERT_TRUE(ch0->OpenSubStream(0));
  ASSERT_TRUE(ch0->OpenSubStream(1));
  ASSERT_TRUE(ch1->OpenSubStream(1));
  // The main stream runs on the session's own login. The first sub stream makes a second login and
  // channel 1's sub stream shares it, so three open streams give two login lines and a
  // SubStreamCount of 2.
  EXPECT_EQ(Lines("login user=admin session=").size(), 2u);  // one more login carries both subs
  EXPECT_EQ(session_->SubStreamCount, 2);
  // Main and sub stream both keep "DHAV" as their header, while the blocks handed to OnData begin
  // with "DHVF".
  for (uint8_t sub : {0, 1}) {
    const auto header = ch0->GetSubChannel(sub)->HeaderBytes();
    EXPECT_EQ(std::string(header.begin(), header.end()), "DHAV");
  }
  EXPECT_TRUE(WaitFor([&] { return session_blocks > 10 && channel_blocks > 10; }, 10s));
  EXPECT_EQ(not_frames, 0);

  ch0->CloseSubStream(1);
  // The sub login lives as long as a sub stream uses it: channel 1 still has one open here.
  // Closing that one brings the handle to 0, although channel 0's main stream is still running.
  EXPECT_GT(session_->SubLoginHandle, 0);
  ch1->CloseSubStream(1);
  EXPECT_EQ(session_->SubLoginHandle, 0);
  EXPECT_TRUE(WaitLog("logout"));

  // A logout with a sub stream open releases the sub login as well.
  ASSERT_TRUE(ch1->OpenSubStream(1));
  // Two logins from before and a new one, because the shared sub login had been given up with its
  // last stream.
  EXPECT_EQ(Lines("login user=admin session=").size(), 3u);
  session_->SetActive(false);
  EXPECT_EQ(session_->SubLoginHandle, 0);
  // Three logouts: the first sub login's, then the second sub login's and the session's own. The
  // four closes below are channel 0's main stream, the two sub streams closed by hand, and channel
  // 1's reopened one.
  EXPECT_TRUE(WaitFor([&] { return Lines("logout").size() == 3; }, 5s));
  EXPECT_TRUE(WaitFor([&] { return Lines("stream close").size() == 4; }, 5s));
}

// A run without CORVEL_DEBUG keeps its failures: an owner's handler that throws on the plug-in's
// thread leaves the boundary's line, marked an error, in the data home's trace file.
TEST_F(DHSessionTest, AHandlerThatThrowsLeavesItsLineInTheTraceFile) {
  // The variable counts as set whatever its value, even an empty one, and the test is then
  // skipped.
  if (std::getenv("CORVEL_DEBUG") != nullptr) GTEST_SKIP() << "shown on a run without CORVEL_DEBUG";
  LogIn();
  session_->OnData = [](TNetDVRBase*, TDVRChannel*, uint8_t, const void*, int) {
    throw std::runtime_error("a planted fault");
  };
  ASSERT_TRUE(session_->GetChannel(0)->OpenSubStream(0));
  // Starts at "error]", so whatever the trace puts before the level plays no part in the
  // comparison.
  const std::string line = "error] platform: a plug-in stream's data handlers threw: a planted fault";
  EXPECT_TRUE(WaitFor(
      [&] {
        // Opened anew at each poll, as the line is written by another thread at some later moment.
        // A file that does not exist yet reads as empty text and the wait goes on.
        std::ifstream in(compat::TraceFilePath());
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text.find(line) != std::string::npos;
      },
      10s));
  session_->SetActive(false);
}

TEST_F(DHSessionTest, PtzFollowsTheDhTableWithPresetNumbersAsTheyAre) {
  LogIn();
  // What is asked of the session and the start of the line the device should log for it; stop
  // picks PTZStopControl in place of PTZControl.
  struct Case {
    uint16_t code, speed;
    bool stop;
    std::string line;
  };
  // Movement speeds are scaled by 0.08 and rounded, with 1 as the least: 50 gives 4, 75 gives 6,
  // 100 gives 8, and 10 (0.8) gives 1. The preset codes 30, 31 and 32 take the number as an index
  // instead and pass it on unscaled.
  const Case cases[] = {
      {32, 4, false, "preset ch=0 cmd=10 index=4"},  // go to preset 4: no + 1
      {14, 50, false, "ptz ch=0 cmd=32 stop=0 speed=4"},  {30, 7, false, "preset ch=0 cmd=11 index=7"},
      {31, 2, false, "preset ch=0 cmd=12 index=2"},       {10, 100, false, "ptz ch=0 cmd=2 stop=0 speed=8"},
      {12, 1, true, "ptz ch=0 cmd=0 stop=1 speed=1"},  // 0.08 rounds to 0: sent as 1
      {20, 0, false, "ptz ch=0 cmd=8 stop=0 speed=1"},    {29, 75, false, "ptz ch=0 cmd=44 stop=0 speed=6"},
      {33, 10, false, "ptz ch=0 cmd=255 stop=0 speed=1"},  // not a program code
  };
  for (const Case& c : cases) {
    // Empties the device's log, so the wait below cannot be met by a line from an earlier case.
    ASSERT_TRUE(sim_->Control("clear dh").rfind("ok", 0) == 0);
    if (c.stop) {
      EXPECT_EQ(session_->PTZStopControl(0, c.code, c.speed), 1) << c.line;
    } else {
      EXPECT_EQ(session_->PTZControl(0, c.code, c.speed), 1) << c.line;
    }
    EXPECT_TRUE(WaitLog(c.line)) << c.line;
  }
  EXPECT_EQ(TDHNetDVR::PtzValue(17, 62), 5);  // 4.96
  EXPECT_EQ(TDHNetDVR::PtzValue(17, 6250 / 100), 5);
}

TEST_F(DHSessionTest, TalkFramesReachTheDeviceAndItsAudioComesBackDecoded) {
  LogIn();
  // Guards heard, which the voice handler fills on another thread while the test polls its size.
  std::mutex lock;
  std::vector<uint8_t> heard;
  session_->OnVoiceData = [&](TNetDVRBase*, const void* pcm, int size) {
    std::lock_guard g(lock);
    // Appended, since the audio may come back in several blocks of whatever size; the test then
    // looks at it as one run of samples.
    heard.insert(heard.end(), static_cast<const uint8_t*>(pcm), static_cast<const uint8_t*>(pcm) + size);
  };
  ASSERT_TRUE(session_->VoiceComStart());
  EXPECT_TRUE(session_->IsTalking());
  EXPECT_TRUE(WaitLog("talk open codec="));
  // 320 samples of a loud square wave: A-law keeps its sign and rough level.
  std::vector<int16_t> pcm(320);
  // Twenty samples low, twenty high: samples 0 to 19 are -8000, 20 to 39 are 8000, and so on. A
  // lost or shifted byte would show as a wrong sign.
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = (i / 20) % 2 ? 8000 : -8000;
  // The length is in bytes, 320 samples of 2 bytes = 640. A-law takes one byte a sample, hence the
  // 320 bytes in the device's log.
  EXPECT_NE(session_->SetVoiceComData(pcm.data(), static_cast<int>(pcm.size() * 2)), 0);
  EXPECT_TRUE(WaitLog("talk data bytes=320"));
  ASSERT_TRUE(WaitFor(
      [&] {
        std::lock_guard g(lock);
        // 640 bytes, the decoded size of what was sent. More may have come by then; the comparison
        // takes the first 320 samples.
        return heard.size() >= pcm.size() * 2;
      },
      5s));
  {
    std::lock_guard g(lock);
    for (size_t i = 0; i < pcm.size(); ++i) {
      const auto v = static_cast<int16_t>(compat::LoadLE16(heard.data() + i * 2));
      EXPECT_EQ(v > 0, pcm[i] > 0) << i;
      // A-law's steps are 256 wide around 8000, and the nearest level is 8064. The tolerance of
      // 300 takes in that loss but not a sample of another level.
      EXPECT_NEAR(v, pcm[i], 300) << i;
    }
  }
  session_->VoiceComStop();
  EXPECT_FALSE(session_->IsTalking());
  EXPECT_TRUE(WaitLog("talk close"));
}

TEST_F(DHSessionTest, ConfigurationHelpersWriteAndReadTheRecordsAtTheirBytes) {
  LogIn();
  // Colour: written at 208..211 of the channel record, read from 56..59 of record 4.
  ASSERT_NE(session_->SetVideoColor(2, 10, 20, 30, 40), 0);
  // Block shows the device's own copy of the record. Checking its bytes proves the offsets, which
  // a write and a read through the session alone would not if both were wrong in the same way.
  auto rec3 = Block(*sim_, 3, 2);
  ASSERT_EQ(rec3.size(), 340u);
  EXPECT_EQ(std::vector<uint8_t>(rec3.begin() + 208, rec3.begin() + 212), (std::vector<uint8_t>{10, 20, 30, 40}));
  int b = 0, c = 0, s = 0, h = 0;
  // The values written into record 3 are read back from record 4, so the device has to carry the
  // colour from one to the other.
  ASSERT_TRUE(session_->GetVideoColor(2, b, c, s, h));
  EXPECT_EQ(std::vector<int>({b, c, s, h}), (std::vector<int>{10, 20, 30, 40}));

  // OSD: show at 276, X at 260, Y at 264, attributes at 252; type and week are not kept.
  ASSERT_NE(session_->SetOSD(1, 1, 100, 200, 7, 3, 1), 0);
  auto osd = Block(*sim_, 3, 1);
  ASSERT_EQ(osd.size(), 340u);
  EXPECT_EQ(osd[276], 1);
  EXPECT_EQ(compat::LoadLE32(osd.data() + 260), 100u);
  EXPECT_EQ(compat::LoadLE32(osd.data() + 264), 200u);
  EXPECT_EQ(compat::LoadLE32(osd.data() + 252), 3u);
  // type and week start at 9 so that the 0 expected of them shows the read did set them. The
  // values written, 7 and 1, do not come back.
  int show = 0, x = 0, y = 0, type = 9, attrib = 0, week = 9;
  ASSERT_TRUE(session_->GetOSD(1, show, x, y, type, attrib, week));
  EXPECT_EQ(std::vector<int>({show, x, y, type, attrib, week}), (std::vector<int>{1, 100, 200, 0, 3, 0}));

  // Compression: bytes 41, 36, 40, 38, 37 and the bitrate written as 16 bits at 48; the reading
  // takes the bitrate the device reports as 32 bits at 52.
  ASSERT_NE(session_->SetCompression(0, 5, 1, 2, 15, 1, 4096), 0);
  auto comp = Block(*sim_, 3, 0);
  ASSERT_EQ(comp.size(), 340u);
  // The arguments land in another order than they are passed: 5 at byte 41, then 1 at 36, 2 at 40,
  // 15 at 38 and 1 at 37.
  EXPECT_EQ(std::vector<int>({comp[41], comp[36], comp[40], comp[38], comp[37]}), (std::vector<int>{5, 1, 2, 15, 1}));
  EXPECT_EQ(compat::LoadLE16(comp.data() + 48), 4096u);
  int q = 0, st = 0, res = 0, fps = 0, bt = 0, rate = 0;
  ASSERT_TRUE(session_->GetCompression(0, q, st, res, fps, bt, rate));
  // The rate comes back as 2048, not as the 4096 just written: the write goes to offset 48 and
  // leaves the device's figure at 52 as it was.
  EXPECT_EQ(std::vector<int>({q, st, res, fps, bt, rate}), (std::vector<int>{5, 1, 2, 15, 1, 2048}));

  // Network: port at 22 and 16-byte texts at 30, 46, 62 and 1144.
  ASSERT_NE(session_->SetNetConfig(0, "127.0.0.9", 8001, "255.255.0.0", "10.0.0.1", "127.0.0.254"), 0);
  auto net = Block(*sim_, 2, 0);
  ASSERT_EQ(net.size(), 1884u);
  EXPECT_EQ(compat::LoadLE16(net.data() + 22), 8001u);
  // Reads up to the terminating zero. A dotted address has at most 15 characters, so it fits its
  // 16 bytes together with the zero.
  auto text = [&](size_t at) { return std::string(reinterpret_cast<const char*>(net.data() + at)); };
  EXPECT_EQ(text(30), "127.0.0.9");
  EXPECT_EQ(text(46), "255.255.0.0");
  // The call takes mask, server and gateway in that order, but the gateway lies next to the mask
  // at 62 and the server far off at 1144.
  EXPECT_EQ(text(62), "127.0.0.254");
  EXPECT_EQ(text(1144), "10.0.0.1");
  std::string ip, mask, server, gateway;
  uint16_t port = 0;
  ASSERT_TRUE(session_->GetNetConfig(0, ip, port, mask, server, gateway));
  EXPECT_EQ(std::vector<std::string>({ip, mask, server, gateway}),
            (std::vector<std::string>{"127.0.0.9", "255.255.0.0", "10.0.0.1", "127.0.0.254"}));
  EXPECT_EQ(port, 8001);

  // Shown texts: record 35, the entries shown packed from the first place.
  std::vector<TShowText> texts = {{1, "Front door", 10, 20}, {0, "hidden", 1, 1}, {1, "Two", 30, 40}};
  ASSERT_TRUE(session_->SetShowString(3, texts, 3));
  auto shown = Block(*sim_, 35, 3);
  ASSERT_EQ(shown.size(), 212u);
  // The record begins with its own length as 32 bits. Places of 52 bytes follow, each with its
  // text at offset 8: 4 + 4 * 52 = 212.
  EXPECT_EQ(compat::LoadLE32(shown.data()), 212u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(shown.data() + 4 + 8)), "Front door");
  // The second place starts at 4 + 52 = 56. It holds the third entry of the list, because the
  // hidden one takes up no place.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(shown.data() + 56 + 8)), "Two");
  std::vector<TShowText> back;
  int count = 0;
  ASSERT_TRUE(session_->GetShowString(3, back, count));
  ASSERT_EQ(count, 2);
  EXPECT_EQ(back[1].Text, "Two");
  EXPECT_EQ(back[1].X, 30);
  // A read the device refuses or answers short gives no texts.
  for (const char* fault : {"read=-1", "short=12"}) {
    // The fault makes the device refuse reads of record 35 on channel 3, or answer them with 12 of
    // the 212 bytes.
    ASSERT_EQ(sim_->Control(std::string("fault dh 35 3 ") + fault), "ok");
    EXPECT_FALSE(session_->GetShowString(3, back, count)) << fault;
    EXPECT_EQ(count, 0) << fault;
    // back still held the two texts of the good read when the loop began, so this also shows that
    // a failed read clears the caller's list.
    EXPECT_TRUE(back.empty()) << fault;
    ASSERT_EQ(sim_->Control("fault dh 35 3 clear"), "ok");
  }

  // The clock: record 8, six 32-bit values.
  SYSTEMTIME t{};
  t.wYear = 2030, t.wMonth = 12, t.wDay = 31, t.wDayOfWeek = 2, t.wHour = 23, t.wMinute = 59, t.wSecond = 58;
  // The record has places for year, month, day, hour, minute and second: 6 * 4 = 24 bytes. The
  // weekday and the milliseconds set here are not carried.
  t.wMilliseconds = 999;
  ASSERT_TRUE(session_->SetTime(t));
  EXPECT_TRUE(WaitLog("clock set 2030-12-31 23:59:58"));
  EXPECT_TRUE(WaitLog("set cmd=8 ch=0 size=24"));
}

TEST_F(DHSessionTest, DeviceRecordingChangesOneCharacterOfTheRecordText) {
  LogIn();
  // The text has one character a channel, counted from 0, so channel 2 changes the third one and
  // leaves the others alone.
  ASSERT_TRUE(session_->StartDeviceRecord(2, 1));  // "0000" -> "0010"
  EXPECT_TRUE(WaitLog("record ch=2 start type=1"));
  EXPECT_EQ(sim_->Control("state dh").find("recording=2") != std::string::npos, true);
  ASSERT_TRUE(session_->StartDeviceRecord(0, 12));  // the first digit of the type
  EXPECT_TRUE(WaitLog("record ch=0 start type=1"));
  ASSERT_TRUE(session_->StopDeviceRecord(2));
  EXPECT_TRUE(WaitLog("record ch=2 stop"));
  // A channel past the device's text is refused, and nothing is written.
  EXPECT_FALSE(session_->StartDeviceRecord(9, 1));
  EXPECT_TRUE(Lines("record ch=9").empty());
}

TEST(DHBindingDeathTest, AMissingRequiredEntryStopsNamingTheUnit) {
  // The threadsafe style starts the test program afresh for the child, so threads left by earlier
  // tests do not matter. The binding that fails happens in that child, and this process's table of
  // entries stays untouched.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        PluginFolder folder;
        folder.Add("libDHPlugin.so", {"NVR_SetTimer"});
        BindDHLibrary();
      },
      "Assertion failure \\(p2p\\\\platform\\\\DHDVRsdk, line [0-9]+\\): NVR_SetTimer");
}

TEST(DHBinding, TheOptionalEntriesMayBeMissingAndSearchThenFails) {
  PluginFolder folder;
  // The second argument names entries the loaded library is to lack. Startup still succeeds with
  // these four gone; their pointers stay null and the others, such as SearchClose, are bound.
  folder.Add("libDHPlugin.so", {"NVR_SearchInit", "NVR_SearchOpen", "NVR_FilePlayByTime", "NVR_StopDownload"});
  ASSERT_TRUE(TDHNetDVR::Startup());
  EXPECT_EQ(DHApi().SearchInit, nullptr);
  EXPECT_EQ(DHApi().StopDownload, nullptr);
  EXPECT_NE(DHApi().SearchClose, nullptr);
  TDHNetDVR session;
  int bytes = 0;
  // SearchInit and SearchOpen are null here, so the search answers -1 instead of calling through
  // them.
  EXPECT_EQ(session.SearchDevice(100, nullptr, &bytes), -1);
  TDHNetDVR::Cleanup();
}

TEST(DHSearch, SearchDeviceFindsTheDhDevicesAndSetDeviceReaddressesOne) {
  PluginFolder folder;
  folder.Add("libDHPlugin.so");
  ASSERT_TRUE(TDHNetDVR::Startup());
  auto sim = devsim::testing::StartSimulator("[control]\nsearch_port = 0\n" + devsim::testing::DhDeviceConfig() +
                                             devsim::testing::DhDeviceConfig("dh2", "127.0.0.5"));
  ASSERT_TRUE(sim);
  const auto ep = sim->SearchEndpoint();
  // Set after Startup, and the unsetenv below takes effect as well: the plug-in looks the variable
  // up when it searches, not when it is loaded. The port is known once the simulator runs.
  setenv("DHPLUGIN_SEARCH_ENDPOINT", (ep.address + ":" + std::to_string(ep.port)).c_str(), 1);
  TDHNetDVR session;
  std::vector<TSearchResult> found(4);
  // In: the room in bytes, here for 4 results. Out: the bytes filled, 400 for the 2 devices found,
  // so 200 each.
  int bytes = static_cast<int>(found.size() * sizeof(TSearchResult));
  ASSERT_EQ(session.SearchDevice(50, found.data(), &bytes), 2);
  EXPECT_EQ(bytes, 400);
  EXPECT_STREQ(found[1].IP, "127.0.0.5");
  TSearchResult wanted{};
  std::strcpy(wanted.IP, "127.0.0.55");
  EXPECT_EQ(session.SetDevice(1, "admin", "admin123", &wanted), 1);
  EXPECT_TRUE(devsim::testing::WaitForLog(*sim, "dh2", "netset mac=00:1d:7f:00:00:05 ip=127.0.0.55"));
  EXPECT_EQ(session.SearchClose(), 0);
  unsetenv("DHPLUGIN_SEARCH_ENDPOINT");
  EXPECT_EQ(session.SearchDevice(10, found.data(), &bytes), -1);  // nowhere to search
  TDHNetDVR::Cleanup();
}

// The device manager's DH class, with the plug-in and without.
class DHManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { SetNotifyDispatcher(&loop_); }
  // The manager goes first, while the device, the plug-in folder and the dispatcher its notices
  // use are all still there. The loop is the first member and so is destroyed last.
  void TearDown() override {
    mgr_.reset();
    if (sim_) sim_->Stop();
    folder_.reset();
    SetNotifyDispatcher(nullptr);
  }
  compat::MessageLoop loop_;
  std::unique_ptr<PluginFolder> folder_;
  std::unique_ptr<devsim::Simulator> sim_;
  std::unique_ptr<TDVRMgr> mgr_;
};

TEST_F(DHManagerTest, ClassOneGetsADhSessionOnceThePluginLoads) {
  folder_ = std::make_unique<PluginFolder>();
  mgr_ = std::make_unique<TDVRMgr>();
  // With the plug-in folder empty, class 1 falls back to a Hik session whose Vendor is 0. Such a
  // session stays as it is; the plug-in is looked for again at the next CreateDevice, which is how
  // the second call gets its DH session.
  auto hik = mgr_->CreateDevice(1, 1);
  ASSERT_NE(dynamic_cast<THikNetDVR*>(hik.get()), nullptr);
  EXPECT_EQ(hik->Vendor, 0);
  EXPECT_FALSE(IsDHLoaded());
  folder_->Add("libDHPlugin.so");
  auto dh = mgr_->CreateDevice(1, 2);
  ASSERT_NE(dynamic_cast<TDHNetDVR*>(dh.get()), nullptr);
  EXPECT_EQ(dh->Vendor, 1);
  EXPECT_EQ(dh->CreateFlag, 2);
  EXPECT_EQ(mgr_->GetDeviceCount(), 2);
}

TEST_F(DHManagerTest, AlarmsReachTheSessionFoundByAddressAndPort) {
  folder_ = std::make_unique<PluginFolder>();
  folder_->Add("libDHPlugin.so");
  sim_ = devsim::testing::StartSimulator(devsim::testing::DhDeviceConfig());
  ASSERT_TRUE(sim_);
  mgr_ = std::make_unique<TDVRMgr>();
  auto s = mgr_->CreateDevice(1, 1);
  const auto ep = *sim_->DeviceEndpoint("dh");
  s->SetHost(ep.address);
  s->Port = ep.port;
  s->UserName = "admin";
  s->Password = "admin123";
  std::mutex lock;
  std::vector<std::pair<int, std::vector<uint8_t>>> alarms;
  s->OnAlarm = [&](TNetDVRBase*, int kind, const void* data, int count) {
    std::lock_guard g(lock);
    alarms.emplace_back(
        kind, std::vector<uint8_t>(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + count));
  };
  s->SetActive(true);
  ASSERT_TRUE(s->Active);
  ASSERT_TRUE(s->StartAlarm());
  ASSERT_TRUE(devsim::testing::WaitForLog(*sim_, "dh", "alarm open"));
  ASSERT_EQ(sim_->Control("alarm dh 3 5"), "ok sent=1");  // dropped: not reconnecting
  // Waits until the first alarm has been counted as dropped. If reconnecting were switched on
  // sooner, that alarm could still be on its way and would then be delivered.
  ASSERT_TRUE(WaitFor([&] { return mgr_->DroppedPluginAlarms == 1; }, 5s));
  mgr_->SetAutoReconnect(true);
  ASSERT_EQ(sim_->Control("alarm dh 0 2"), "ok sent=1");  // alarm input 2 is flag 1
  ASSERT_TRUE(WaitFor(
      [&] {
        std::lock_guard g(lock);
        return !alarms.empty();
      },
      5s));
  mgr_->SetAutoReconnect(false);
  std::lock_guard g(lock);
  ASSERT_EQ(alarms.size(), 1u);
  EXPECT_EQ(alarms[0].first, 0);
  // One byte a flag, 32 of them. Alarm inputs count from 1 in the control command and from 0 here,
  // so input 2 sets index 1, and the count below shows that no other flag is 1.
  ASSERT_EQ(alarms[0].second.size(), 32u);
  EXPECT_EQ(alarms[0].second[1], 1);
  EXPECT_EQ(std::count(alarms[0].second.begin(), alarms[0].second.end(), 1), 1);
}

TEST_F(DHManagerTest, ShutDownWithStreamsAlarmsTalkAndPassesInFlightIsClean) {
  folder_ = std::make_unique<PluginFolder>();
  folder_->Add("libDHPlugin.so");
  sim_ = devsim::testing::StartSimulator(devsim::testing::DhDeviceConfig());
  ASSERT_TRUE(sim_);
  mgr_ = std::make_unique<TDVRMgr>();
  // The handlers of all three sessions refer to these counters, so they must outlive the sessions:
  // the manager is reset and the vector cleared before the test returns.
  std::atomic<int> blocks{0}, alarms{0};
  std::vector<TSessionPtr> sessions;
  const auto ep = *sim_->DeviceEndpoint("dh");
  // Three sessions log in to the same device, each with a main and a sub stream on its own
  // channel, an alarm link and a talk, so the shutdown meets all kinds of callback at once.
  for (int i = 0; i < 3; ++i) {
    auto s = mgr_->CreateDevice(1, 1);
    s->SetHost(ep.address);
    s->Port = ep.port;
    s->UserName = "admin";
    s->Password = "admin123";
    s->UseDataCallback = true;
    s->OnData = [&](TNetDVRBase*, TDVRChannel*, uint8_t, const void*, int) { ++blocks; };
    s->OnAlarm = [&](TNetDVRBase*, int, const void*, int) { ++alarms; };
    s->SetActive(true);
    ASSERT_TRUE(s->Active);
    ASSERT_TRUE(s->GetChannel(i)->OpenSubStream(0));
    ASSERT_TRUE(s->GetChannel(i)->OpenSubStream(1));
    ASSERT_TRUE(s->StartAlarm());
    ASSERT_TRUE(s->VoiceComStart());
    ASSERT_TRUE(s->GetChannel(i)->SetCruise("001000"));
    sessions.push_back(s);
  }
  mgr_->SetAutoReconnect(true);
  mgr_->ReconnectThread->PeriodMs = 20;
  ASSERT_TRUE(WaitFor([&] { return blocks > 30; }, 10s));
  // Each of the three sessions has its own alarm link, hence sent=3.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(sim_->Control("alarm dh 3 1"), "ok sent=3");
  ASSERT_TRUE(WaitFor([&] { return alarms > 0; }, 5s));
  // The streams' logins break while the manager goes: notices, passes and callbacks all in flight.
  ASSERT_EQ(sim_->Control("drop dh login").rfind("ok dropped=", 0), 0u);
  loop_.RunPending();
  mgr_.reset();
  // The shared pointers keep the sessions alive past the manager, which lets the test see that its
  // destruction logged them out.
  for (const auto& s : sessions) EXPECT_FALSE(s->LoggedIn);
  sessions.clear();
}

}  // namespace
