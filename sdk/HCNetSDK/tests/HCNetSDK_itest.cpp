// The Hik SDK stand-in against a simulated device on loopback.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "compat/message.h"
#include "compat/video_surface.h"
#include "sdk/HCNetSDK/HCNetSDK.h"
#include "testbed/devsim/tests/DevsimTesting.h"
#include "tests/support/TestHome.h"
#include "tests/support/Wait.h"

namespace {

using namespace std::chrono_literals;

// Each test gets a freshly initialised SDK and a simulated device of its own. The tests reach the
// device both ways: through the SDK at ep_, and behind the SDK's back through sim_, which injects
// alarms and drops and shows the device's log.
class HikSdkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(NET_DVR_Init());
    sim_ = devsim::testing::StartSimulator(devsim::testing::HikDeviceConfig());
    ASSERT_TRUE(sim_);
    // The name dvr picks the device out of the configuration; the Control and Log calls in the
    // tests address it by the same name.
    ep_ = *sim_->DeviceEndpoint("dvr");
  }
  void TearDown() override {
    NET_DVR_SetDVRMessage(0, nullptr);
    // Cleanup closes every handle, so a test that stops at a failed ASSERT with a login or stream
    // open does not carry it into the next one.
    NET_DVR_Cleanup();
  }
  // rec may be null for tests that need only the handle. The default password is the one the
  // simulated device accepts.
  LONG Login(NET_DVR_DEVICEINFO_V30* rec, const char* password = "12345") {
    return NET_DVR_Login_V30(ep_.address.c_str(), ep_.port, "admin", password, rec);
  }
  std::unique_ptr<devsim::Simulator> sim_;
  devsim::Simulator::Endpoint ep_;
};

TEST_F(HikSdkTest, LoginFillsTheRecordAndAWrongPasswordFailsWithItsText) {
  NET_DVR_DEVICEINFO_V30 rec{};
  EXPECT_EQ(Login(&rec, "nope"), -1);
  // The code is kept per thread and belongs to the last failure, so it is read on this thread
  // before any other SDK call.
  EXPECT_EQ(NET_DVR_GetLastError(), static_cast<DWORD>(NET_DVR_PASSWORD_ERROR));
  EXPECT_STREQ(NET_DVR_GetErrorMsg(NET_DVR_PASSWORD_ERROR), "User name or password error.");

  const LONG id = Login(&rec);
  ASSERT_GE(id, 0);
  // The record is read by byte offset and not by field name, so a shift in the packed layout shows
  // up here even if the fields still agree among themselves.
  const auto* b = reinterpret_cast<const uint8_t*>(&rec);
  EXPECT_EQ(b[52], 4);   // analogue channels
  EXPECT_EQ(b[53], 1);   // first analogue channel
  EXPECT_EQ(b[55], 2);   // IP channels
  EXPECT_EQ(b[66], 33);  // first IP channel
  EXPECT_EQ(b[48], 4);
  EXPECT_EQ(b[49], 2);
  EXPECT_EQ(b[51], 112);
  EXPECT_TRUE(NET_DVR_Logout_V30(id));
  // The first logout used up the handle, so the second finds no such login.
  EXPECT_FALSE(NET_DVR_Logout_V30(id));
  EXPECT_EQ(NET_DVR_GetLastError(), static_cast<DWORD>(NET_DVR_USERNOTEXIST));
}

TEST_F(HikSdkTest, ConnectionRefusedIsAConnectFailure) {
  // Sets the connect timeout to 500 ms for the connections that follow, so an address that does
  // not answer cannot hold the test for the default 3000 ms.
  NET_DVR_SetConnectTime(500, 1);
  NET_DVR_DEVICEINFO_V30 rec{};
  // A loopback address where nothing listens.
  EXPECT_EQ(NET_DVR_Login_V30("127.0.0.3", 1, "admin", "12345", &rec), -1);
  EXPECT_EQ(NET_DVR_GetLastError(), static_cast<DWORD>(NET_DVR_NETWORK_FAIL_CONNECT));
  // A host name is no numeric IPv4 address, so the login fails even though the port is the
  // device's real one.
  EXPECT_EQ(NET_DVR_Login_V30("not-an-address", ep_.port, "admin", "12345", &rec), -1);
}

// What OnRealData gathers on the SDK's thread for the test's thread to read. The lock guards all
// the fields; cv is signalled on each delivery, so a test can wait for a number of entries in
// types.
struct Collected {
  std::mutex lock;
  std::condition_variable cv;
  std::vector<DWORD> types;
  std::vector<uint8_t> header;
  size_t data_bytes = 0;
};

void COMPAT_STDCALL OnRealData(LONG, DWORD type, BYTE* buf, DWORD size, void* user) {
  auto* c = static_cast<Collected*>(user);
  std::lock_guard<std::mutex> g(c->lock);
  c->types.push_back(type);
  // The bytes are copied because the SDK's buffer is valid only during the call. A second header
  // would replace the first here, while types keeps both.
  if (type == NET_DVR_SYSHEAD) c->header.assign(buf, buf + size);
  if (type == NET_DVR_STREAMDATA) c->data_bytes += size;
  c->cv.notify_all();
}

TEST_F(HikSdkTest, CallbackBoundAfterTheOpenGetsTheHeaderFirst) {
  const LONG id = Login(nullptr);
  ASSERT_GE(id, 0);
  NET_DVR_CLIENTINFO client{};
  // 33 is the device's first IP channel, as the login record reports it.
  client.lChannel = 33;
  client.lLinkMode = 0;
  const LONG stream = NET_DVR_RealPlay_V30(id, &client, nullptr, nullptr, TRUE);
  ASSERT_GE(stream, 0);
  std::this_thread::sleep_for(60ms);  // the header and a frame arrive before anything is bound
  Collected c;
  ASSERT_TRUE(NET_DVR_SetRealDataCallBack(stream, &OnRealData, &c));
  {
    std::unique_lock<std::mutex> g(c.lock);
    // Three deliveries are the header and two blocks of data, so the order is checked on a stream
    // that keeps running.
    ASSERT_TRUE(c.cv.wait_for(g, 3s, [&] { return c.types.size() >= 3; }));
    EXPECT_EQ(c.types[0], NET_DVR_SYSHEAD);
    EXPECT_EQ(c.types[1], NET_DVR_STREAMDATA);
    ASSERT_EQ(c.header.size(), 40u);
    EXPECT_EQ(std::memcmp(c.header.data(), "DSMH", 4), 0);
  }
  EXPECT_TRUE(NET_DVR_StopRealPlay(stream));
  // Read without the lock: once the stop has returned, no callback of this stream runs, and the
  // comparison after the pause checks just that.
  const size_t seen = c.data_bytes;
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(c.data_bytes, seen);  // nothing after the stop returned
  EXPECT_TRUE(devsim::testing::WaitForLog(*sim_, "dvr", "stream close ch=33 sub=0"));

  client.lChannel = 5;  // the device has no channel 5
  // The device has analogue channels 1 to 4 and IP channels 33 and 34, so 5 falls into the gap
  // between them.
  EXPECT_EQ(NET_DVR_RealPlay_V30(id, &client, nullptr, nullptr, TRUE), -1);
  EXPECT_EQ(NET_DVR_GetLastError(), static_cast<DWORD>(NET_DVR_CHANNEL_ERROR));
}

void COMPAT_STDCALL IgnoreVoice(LONG, char*, DWORD, BYTE, void*) {}

// Each kind of connection the device breaks (the simulator's drop) posts its code with the
// handle; an alarm channel is then opened again under the same handle while the login lives.
TEST_F(HikSdkTest, BrokenConnectionsArePostedToTheRegisteredWindow) {
  compat::MessageLoop loop;
  std::vector<std::pair<WPARAM, LPARAM>> notices;
  // The handler fills notices without a lock, so the test counts on it running only while this
  // thread runs the loop. Messages with another number than the registered 2524 are ignored.
  HWND wnd = compat::CreateMessageWindow(loop, [&](HWND, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
    if (msg == 2524) notices.emplace_back(w, l);
    return 0;
  });
  ASSERT_TRUE(NET_DVR_SetDVRMessage(2524, wnd));
  const LONG id = Login(nullptr);
  ASSERT_GE(id, 0);
  NET_DVR_CLIENTINFO client{};
  client.lChannel = 33;
  const LONG stream = NET_DVR_RealPlay_V30(id, &client, nullptr, nullptr, TRUE);
  ASSERT_GE(stream, 0);
  const LONG talk = NET_DVR_StartVoiceCom_MR_V30(id, 1, &IgnoreVoice, nullptr);
  ASSERT_GE(talk, 0);
  const LONG alarm = NET_DVR_SetupAlarmChan_V30(id);
  ASSERT_GE(alarm, 0);
  // Counts the device's log lines that are exactly "alarm open": one comes from the setup above,
  // the next from the SDK's own reopening.
  auto alarm_opens = [&] {
    const auto log = sim_->Log("dvr");
    return std::count(log.begin(), log.end(), "alarm open");
  };
  using Notice = std::pair<WPARAM, LPARAM>;
  // One kind of connection to break, and the notices it must post, complete and in order.
  struct Case {
    const char* drop;
    std::vector<Notice> posted;
  };
  // The login comes last because the alarm channel is reopened only while its login lives;
  // dropping the login earlier would take the reconnect notice away.
  const Case cases[] = {
      {"stream", {{DVR_EXCEPTION_PREVIEW, stream}}},
      {"talk", {{DVR_EXCEPTION_AUDIOEXCHANGE, talk}}},
      {"alarm", {{DVR_EXCEPTION_ALARM, alarm}, {DVR_EXCEPTION_ALARM_RECONNECT, alarm}}},
      {"login", {{DVR_EXCEPTION_NET, id}}},
  };
  for (const Case& c : cases) {
    notices.clear();
    EXPECT_EQ(sim_->Control(std::string("drop dvr ") + c.drop), "ok dropped=1") << c.drop;
    // This wait ends as soon as the expected number has come, so it cannot see a surplus notice.
    // The further 50 ms of looping give one time to arrive before the lists are compared.
    EXPECT_TRUE(loop.RunUntil([&] { return notices.size() >= c.posted.size(); }, 5s)) << c.drop;
    loop.RunUntil([] { return false; }, 50ms);  // nothing more comes
    EXPECT_EQ(notices, c.posted) << c.drop;
    if (std::string(c.drop) == "alarm") {
      // The channel is back: the device takes alarms on it again.
      // The simulator's log is another process's: looked at again and again, the loop kept running.
      EXPECT_TRUE(corvel::test::WaitFor(
          [&] {
            loop.RunPending();
            return alarm_opens() == 2;
          },
          5s));
      // The answer sent=1 shows that the device again has one open alarm channel to push to.
      EXPECT_EQ(sim_->Control("alarm dvr 0 1"), "ok sent=1");
    }
  }
  EXPECT_TRUE(NET_DVR_CloseAlarmChan_V30(alarm));
  // The login's connection was dropped above, yet its handle stays valid until this logout.
  EXPECT_TRUE(NET_DVR_Logout_V30(id));

  // A logout or a close of our own is no exception, and a closed alarm channel is not reopened.
  notices.clear();
  const LONG id2 = Login(nullptr);
  ASSERT_GE(id2, 0);
  const LONG alarm2 = NET_DVR_SetupAlarmChan_V30(id2);
  ASSERT_GE(alarm2, 0);
  EXPECT_TRUE(NET_DVR_CloseAlarmChan_V30(alarm2));
  EXPECT_TRUE(NET_DVR_Logout_V30(id2));
  // The condition is never true, so the loop runs for the full 100 ms: the absence of a notice
  // offers no event to wait for.
  loop.RunUntil([] { return false; }, 100ms);
  EXPECT_TRUE(notices.empty());
  compat::DestroyWindow(wnd);
}

struct AlarmSeen {
  std::mutex lock;
  std::condition_variable cv;
  std::vector<std::pair<LONG, std::vector<uint8_t>>> records;
  std::vector<NET_DVR_ALARMER> who;
};

// Copies both the record and the alarmer, since what the pointers refer to is valid only during
// the call.
void COMPAT_STDCALL OnAlarm(LONG cmd, NET_DVR_ALARMER* who, char* info, DWORD len, void* user) {
  auto* a = static_cast<AlarmSeen*>(user);
  std::lock_guard<std::mutex> g(a->lock);
  a->records.emplace_back(cmd, std::vector<uint8_t>(info, info + len));
  a->who.push_back(*who);
  a->cv.notify_all();
}

TEST_F(HikSdkTest, AlarmsArriveAsV30RecordsOnTheCallback) {
  AlarmSeen seen;
  // Bound before the alarm channel opens, so the first alarm already finds its receiver.
  NET_DVR_SetDVRMessageCallBack_V30(&OnAlarm, &seen);
  const LONG id = Login(nullptr);
  ASSERT_GE(id, 0);
  const LONG alarm = NET_DVR_SetupAlarmChan_V30(id);
  ASSERT_GE(alarm, 0);
  // Kind 3 is motion, on channel 34. The second alarm is kind 0, an input, with number 2. They
  // differ in kind so that both the channel array and the input number of the record are checked.
  EXPECT_EQ(sim_->Control("alarm dvr 3 34"), "ok sent=1");
  EXPECT_EQ(sim_->Control("alarm dvr 0 2"), "ok sent=1");
  std::unique_lock<std::mutex> g(seen.lock);
  ASSERT_TRUE(seen.cv.wait_for(g, 3s, [&] { return seen.records.size() == 2; }));
  const auto& [cmd, rec] = seen.records[0];
  EXPECT_EQ(cmd, COMM_ALARM_V30);
  ASSERT_EQ(rec.size(), 268u);
  EXPECT_EQ(rec[0], 3);
  // The channel array starts at byte 168 and counts from 0, so channel 34 is byte 168 + 33 = 201.
  // Its neighbour for channel 33 must stay 0.
  EXPECT_EQ(rec[168 + 33], 1);  // channel 34
  EXPECT_EQ(rec[168 + 32], 0);
  EXPECT_EQ(seen.records[1].second[0], 0);
  // Byte 4 is the low byte of dwAlarmInputNumber, the second little-endian DWORD of the record.
  EXPECT_EQ(seen.records[1].second[4], 1);  // input 2, counted from 0
  EXPECT_EQ(seen.who[0].wLinkPort, ep_.port);
  EXPECT_STREQ(seen.who[0].sDeviceIP, ep_.address.c_str());
  // Released before the callback is cleared: clearing waits for a call in flight, and such a call
  // would wait for this lock in OnAlarm, so neither would finish.
  g.unlock();
  EXPECT_TRUE(NET_DVR_CloseAlarmChan_V30(alarm));
  // The callback's user value is a local of this test, so it is unbound before that goes out of
  // scope.
  NET_DVR_SetDVRMessageCallBack_V30(nullptr, nullptr);
}

TEST(HikCoders, BlocksHaveTheStatedSizesAndFollowTheSignal) {
  // A 400 Hz tone at 16 kHz through the wideband coder, then at 8 kHz through G.711.
  std::vector<uint8_t> pcm(1280);
  // One cycle is 16000 / 400 = 40 samples, so 640 samples hold 16 whole cycles and the block can
  // be repeated without a jump at the seam.
  for (int i = 0; i < 640; ++i) {
    // Converted through int16_t first: casting a negative double straight to an unsigned type is
    // undefined, while int16_t to uint16_t keeps the bit pattern.
    const auto s = static_cast<uint16_t>(static_cast<int16_t>(8000 * std::sin(2 * M_PI * 400 * i / 16000.0)));
    pcm[2 * i] = static_cast<uint8_t>(s);
    pcm[2 * i + 1] = static_cast<uint8_t>(s >> 8);
  }
  void* enc = NET_DVR_InitG722Encoder();
  void* dec = NET_DVR_InitG722Decoder(16000);
  std::vector<uint8_t> coded(80, 0), out(1280, 0);
  double err = 0, energy = 0;
  // Both coder states carry over from round to round, and out is overwritten each time, so the
  // error below is measured on the fourth block only.
  for (int round = 0; round < 4; ++round) {  // the first block settles the slope
    ASSERT_TRUE(NET_DVR_EncodeG722Frame(enc, pcm.data(), coded.data()));
    ASSERT_TRUE(NET_DVR_DecodeG722Frame(dec, coded.data(), out.data()));
  }
  for (int i = 0; i < 640; ++i) {
    const double a = static_cast<int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8));
    const double b = static_cast<int16_t>(out[2 * i] | (out[2 * i + 1] << 8));
    err += (a - b) * (a - b);
    energy += a * a;
  }
  // A ratio of 0.1 between error energy and signal energy is 10 * log10(1 / 0.1) = 10 dB.
  EXPECT_LT(err / energy, 0.1) << "signal-to-noise below 10 dB";
  NET_DVR_ReleaseG722Decoder(dec);
  NET_DVR_ReleaseG722Encoder(enc);

  std::vector<uint8_t> g711(160), back(320);
  // Only the first 320 bytes of pcm, 160 samples, are used. G.711 codes each sample by itself, so
  // samples made for 16 kHz serve as well.
  for (DWORD law : {0u, 1u}) {
    ASSERT_TRUE(NET_DVR_EncodeG711Frame(law, pcm.data(), g711.data()));
    ASSERT_TRUE(NET_DVR_DecodeG711Frame(law, g711.data(), back.data()));
    for (int i = 0; i < 160; ++i) {
      const int a = static_cast<int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8));
      const int b = static_cast<int16_t>(back[2 * i] | (back[2 * i + 1] << 8));
      // G.711 steps widen with the amplitude, so the allowance does too: a sample of 8000 may be
      // off by 500, while anything below 256 gets the floor of 16.
      EXPECT_LE(std::abs(a - b), std::max(16, std::abs(a) / 16)) << law << " " << i;
    }
  }
  // The type is 0 for mu-law or 1 for A-law; 2 is neither and must be refused.
  EXPECT_FALSE(NET_DVR_EncodeG711Frame(2, pcm.data(), g711.data()));
}

}  // namespace

namespace {

// For searches and playback: the device holds three recordings, and each test starts it through
// Start instead of SetUp, so that it can add configuration lines of its own.
class HikFilesTest : public ::testing::Test {
 protected:
  void Start(const std::string& extra) {
    ASSERT_TRUE(NET_DVR_Init());
    // A recording line gives channel, type, start, stop, size and name. Channel 33 has a one-hour
    // file of type 0 and a five-minute file of type 6; channel 1 has one hour of type 0.
    sim_ = devsim::testing::StartSimulator(
        devsim::testing::HikDeviceConfig("recording = 33 0 20261218080000 20261218090000 1048576 ch33_0800.mp4\n"
                                         "recording = 33 6 20261218100000 20261218100500 65536 ch33_1000.mp4\n"
                                         "recording = 1 0 20261218080000 20261218090000 1048576 ch01_0800.mp4\n" +
                                         extra));
    ASSERT_TRUE(sim_);
    const auto ep = *sim_->DeviceEndpoint("dvr");
    login_ = NET_DVR_Login_V30(ep.address.c_str(), ep.port, "admin", "12345", nullptr);
    ASSERT_GE(login_, 0);
  }
  void TearDown() override { NET_DVR_Cleanup(); }
  std::unique_ptr<devsim::Simulator> sim_;
  LONG login_ = -1;
};

NET_DVR_TIME T(DWORD y, DWORD mo, DWORD d, DWORD h, DWORD mi, DWORD s) {
  return NET_DVR_TIME{y, mo, d, h, mi, s};
}

TEST_F(HikFilesTest, SearchReportsSearchingThenEachFileThenTheEnd) {
  Start("");
  struct Case {
    DWORD type;
    std::vector<std::string> names;
  };
  // On channel 33, type 255 matches both files, 6 only the second and 2 none. The empty case
  // matters because it ends with a different code than a search that found something.
  for (const Case& c : {Case{255, {"ch33_0800.mp4", "ch33_1000.mp4"}}, Case{6, {"ch33_1000.mp4"}}, Case{2, {}}}) {
    NET_DVR_FILECOND cond{};
    cond.lChannel = 33;
    cond.dwFileType = c.type;
    cond.struStartTime = T(2026, 12, 18, 0, 0, 0);
    cond.struStopTime = T(2026, 12, 18, 23, 59, 59);
    const LONG find = NET_DVR_FindFile_V30(login_, &cond);
    ASSERT_GE(find, 0);
    NET_DVR_FINDDATA_V30 data{};
    EXPECT_EQ(NET_DVR_FindNextFile_V30(find, &data), NET_DVR_ISFINDING);
    std::vector<std::string> names;
    LONG result = 0;
    // The assignment keeps the code that ended the loop for the check below. The limit of 10 stops
    // a search that never ends; result is then still NET_DVR_FILE_SUCCESS and fails that check.
    for (int i = 0; i < 10 && (result = NET_DVR_FindNextFile_V30(find, &data)) == NET_DVR_FILE_SUCCESS; ++i) {
      names.push_back(data.sFileName);
      if (names.size() == 1 && c.type == 255) {
        EXPECT_EQ(data.struStartTime.dwHour, 8u);
        EXPECT_EQ(data.struStopTime.dwHour, 9u);
        EXPECT_EQ(data.dwFileSize, 1048576u);
        EXPECT_EQ(data.byFileType, 0);
      }
    }
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(result, c.names.empty() ? NET_DVR_FILE_NOFIND : NET_DVR_NOMOREFILE);
    EXPECT_TRUE(NET_DVR_FindClose_V30(find));
  }
  EXPECT_FALSE(NET_DVR_FindClose_V30(-1));  // tolerated
  EXPECT_TRUE(devsim::testing::WaitForLog(*sim_, "dvr", "find ch=33 type=6"));
}

TEST_F(HikFilesTest, PlaybackByNameRunsAndReportsItsPictureTime) {
  Start("");
  // Without a window the stream is received and dropped, so this test exercises the controls
  // without any drawing.
  const LONG play = NET_DVR_PlayBackByName(login_, "ch33_0800.mp4", nullptr);
  ASSERT_GE(play, 0);
  DWORD zero = 0;
  ASSERT_TRUE(NET_DVR_PlayBackControl_V40(play, NET_DVR_PLAYSTART, &zero, 4, nullptr, nullptr));
  DWORD total = 0, len = 4;
  ASSERT_TRUE(NET_DVR_PlayBackControl_V40(play, NET_DVR_PLAYGETTOTALTIME, nullptr, 0, &total, &len));
  // The file runs from 08:00 to 09:00, which is 3600 seconds.
  EXPECT_EQ(total, 3600u);
  NET_DVR_TIME seek = T(2026, 12, 18, 8, 30, 0);
  ASSERT_TRUE(NET_DVR_PlayBackControl_V40(play, NET_DVR_PLAYSETTIME, &seek, sizeof seek, nullptr, nullptr));
  NET_DVR_TIME osd{};
  ASSERT_TRUE(NET_DVR_GetPlayBackOsdTime(play, &osd));
  // Only hour and minute are compared: playback is already running, so the seconds may have moved
  // on from the seek target.
  EXPECT_EQ(osd.dwHour, 8u);
  EXPECT_EQ(osd.dwMinute, 30u);
  DWORD volume = 65535;
  EXPECT_TRUE(NET_DVR_PlayBackControl_V40(play, NET_DVR_PLAYAUDIOVOLUME, &volume, 4, nullptr, nullptr));
  const auto file = corvel::test::HomeDir() / "playback.jpg";
  ASSERT_TRUE(NET_DVR_PlayBackCaptureFile(play, file.c_str()));
  EXPECT_TRUE(std::filesystem::file_size(file) > 100);
  EXPECT_TRUE(NET_DVR_StopPlayBack(play));
  EXPECT_FALSE(NET_DVR_GetPlayBackOsdTime(play, &osd));
  // Action 11 is NET_DVR_PLAYAUDIOVOLUME, so the log shows that the code and its value reached the
  // device and did not stop in the SDK.
  EXPECT_TRUE(devsim::testing::WaitForLog(*sim_, "dvr", "playback action=11 value=65535"));
  EXPECT_TRUE(devsim::testing::WaitForLog(*sim_, "dvr", "playback close"));
  // Opening waits for the device's verdict, so an unknown name fails here and not at the start of
  // play.
  EXPECT_EQ(NET_DVR_PlayBackByName(login_, "nosuch.mp4", nullptr), -1);
  EXPECT_EQ(NET_DVR_GetLastError(), static_cast<DWORD>(NET_DVR_NODATA));
}

TEST_F(HikFilesTest, PlaybackIntoAWindowIsDrawnThroughThePlayer) {
  Start("");
  compat::MessageLoop loop;
  HWND hwnd = compat::CreateMessageWindow(loop, [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
  auto surface = compat::AttachSurface(hwnd);
  surface->SetClientSize(320, 180);
  const LONG play = NET_DVR_PlayBackByName(login_, "ch33_0800.mp4", hwnd);
  ASSERT_GE(play, 0);
  DWORD zero = 0;
  ASSERT_TRUE(NET_DVR_PlayBackControl_V40(play, NET_DVR_PLAYSTART, &zero, 4, nullptr, nullptr));
  const auto until = std::chrono::steady_clock::now() + 10s;
  // Waits for five pictures and not one, so that a stream which stalls after its first picture
  // does not pass.
  while (surface->PresentedCount() < 5 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GE(surface->PresentedCount(), 5u);
  auto picture = surface->Latest();
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 320);
  EXPECT_EQ(picture->height, 180);
  // The playback is stopped before its surface and window go away, because its pictures are drawn
  // into them.
  EXPECT_TRUE(NET_DVR_StopPlayBack(play));
  compat::DetachSurface(hwnd);
  compat::DestroyWindow(hwnd);
}

TEST_F(HikFilesTest, PlaybackByTimeOnADeviceWithoutPictureTime) {
  Start("playback_osd = 0");
  // The range starts inside channel 1's recording of 08:00 to 09:00 and ends long after it; an
  // overlap is enough to open.
  NET_DVR_TIME from = T(2026, 12, 18, 8, 15, 0), to = T(2026, 12, 18, 23, 59, 59);
  const LONG play = NET_DVR_PlayBackByTime(login_, 1, &from, &to, nullptr);
  ASSERT_GE(play, 0);
  NET_DVR_TIME osd{};
  EXPECT_FALSE(NET_DVR_GetPlayBackOsdTime(play, &osd));
  EXPECT_TRUE(NET_DVR_StopPlayBack(play));
  NET_DVR_TIME night = T(2026, 12, 18, 22, 0, 0);
  EXPECT_EQ(NET_DVR_PlayBackByTime(login_, 1, &night, &to, nullptr), -1);  // nothing recorded then
}

// A callback whose call sleeps while another thread replaces it. "retired" is set once the
// replacement returned (the caller would free the user value then); a call that runs on or
// begins after that counts as late.
struct Sleeper {
  // Raised at the start of a call and matched by left at its end, so the two are equal only while
  // no call is in progress.
  std::atomic<int> entered{0};
  std::atomic<int> left{0};
  std::atomic<bool> retired{false};
  std::atomic<int> late{0};
  LONG stream = -1;
  Collected* next = nullptr;  // when set, the first call binds OnRealData with it from inside
  void Call() {
    // Checked on both sides of the sleep: here it catches a call that begins after the replacement
    // returned, below one that was still running then. The 200 ms give the other thread time to
    // replace the callback in mid-call.
    if (retired) ++late;
    ++entered;
    std::this_thread::sleep_for(200ms);
    if (retired) ++late;
    ++left;
  }
};

void COMPAT_STDCALL SleepingData(LONG, DWORD, BYTE*, DWORD, void* user) {
  auto* s = static_cast<Sleeper*>(user);
  // Only the first call rebinds. It keeps the two counters itself, since it does not go through
  // Call and does not sleep.
  if (s->next != nullptr && s->entered == 0) {
    ++s->entered;
    // If this waited for the call in flight, it would wait for the very call it is made from and
    // hang.
    EXPECT_TRUE(NET_DVR_SetRealDataCallBack(s->stream, &OnRealData, s->next));  // returns at once
    ++s->left;
    return;
  }
  s->Call();
}

void COMPAT_STDCALL SleepingAlarm(LONG, NET_DVR_ALARMER*, char*, DWORD, void* user) {
  static_cast<Sleeper*>(user)->Call();
}

// Polls every 2 ms. The condition is tested before the deadline, so one that already holds
// succeeds whatever the limit.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

TEST_F(HikSdkTest, ReplacingTheDataCallbackWaitsForItsCallInFlight) {
  const LONG id = Login(nullptr);
  ASSERT_GE(id, 0);
  NET_DVR_CLIENTINFO client{};
  client.lChannel = 33;
  Sleeper old;
  const LONG stream = NET_DVR_RealPlay_V30(id, &client, &SleepingData, &old, TRUE);
  ASSERT_GE(stream, 0);
  // entered goes up before the sleep, so the replacement below normally starts while that first
  // call is still sleeping.
  ASSERT_TRUE(WaitUntil([&] { return old.entered > 0; }));
  Collected c;
  ASSERT_TRUE(NET_DVR_SetRealDataCallBack(stream, &OnRealData, &c));
  // Had the replacement not waited, entered would be 1 and left still 0 here.
  EXPECT_EQ(old.left.load(), old.entered.load()) << "returned while the old callback still ran";
  old.retired = true;
  {
    std::unique_lock<std::mutex> g(c.lock);
    ASSERT_TRUE(c.cv.wait_for(g, 3s, [&] { return c.types.size() >= 2; }));
    EXPECT_EQ(c.types[0], NET_DVR_SYSHEAD);
  }
  EXPECT_EQ(old.late.load(), 0);

  // Replaced from inside its own call: no wait, and the new callback gets the header first.
  Sleeper inside;
  Collected after;
  // Both fields are filled before the binding, because the SDK's thread may make the first call
  // before the binding returns here.
  inside.stream = stream;
  inside.next = &after;
  ASSERT_TRUE(NET_DVR_SetRealDataCallBack(stream, &SleepingData, &inside));
  {
    std::unique_lock<std::mutex> g(after.lock);
    ASSERT_TRUE(after.cv.wait_for(g, 3s, [&] { return after.types.size() >= 2; }));
    EXPECT_EQ(after.types[0], NET_DVR_SYSHEAD);
    EXPECT_EQ(after.types[1], NET_DVR_STREAMDATA);
  }
  // The delivery that replaced it may still end in the old one (its data after the header);
  // none after that.
  const int old_calls = inside.entered;
  {
    std::unique_lock<std::mutex> g(after.lock);
    // Six deliveries are four more than the two already seen, which gives the old callback several
    // chances to be called wrongly before its count is compared.
    ASSERT_TRUE(after.cv.wait_for(g, 3s, [&] { return after.types.size() >= 6; }));
  }
  EXPECT_EQ(inside.entered.load(), old_calls);
  // At most two: the call that did the replacing and, possibly, the data block of the same
  // delivery.
  EXPECT_LE(old_calls, 2);
  EXPECT_TRUE(NET_DVR_StopRealPlay(stream));
}

TEST_F(HikSdkTest, ReplacingTheMessageCallbackWaitsForItsCallInFlight) {
  Sleeper old;
  ASSERT_TRUE(NET_DVR_SetDVRMessageCallBack_V30(&SleepingAlarm, &old));
  const LONG id = Login(nullptr);
  ASSERT_GE(id, 0);
  const LONG alarm = NET_DVR_SetupAlarmChan_V30(id);
  ASSERT_GE(alarm, 0);
  EXPECT_EQ(sim_->Control("alarm dvr 0 1"), "ok sent=1");
  ASSERT_TRUE(WaitUntil([&] { return old.entered > 0; }));
  AlarmSeen seen;
  ASSERT_TRUE(NET_DVR_SetDVRMessageCallBack_V30(&OnAlarm, &seen));
  // Just one alarm was sent, so exactly one call must have begun and ended by now.
  EXPECT_EQ(old.left.load(), 1) << "returned while the old callback still ran";
  old.retired = true;
  EXPECT_EQ(sim_->Control("alarm dvr 0 2"), "ok sent=1");
  {
    std::unique_lock<std::mutex> g(seen.lock);
    // One record is the second alarm alone; the first went to the old callback and is not
    // delivered again.
    ASSERT_TRUE(seen.cv.wait_for(g, 3s, [&] { return seen.records.size() == 1; }));
  }
  EXPECT_EQ(old.late.load(), 0);
  EXPECT_TRUE(NET_DVR_SetDVRMessageCallBack_V30(nullptr, nullptr));
  EXPECT_TRUE(NET_DVR_CloseAlarmChan_V30(alarm));
}

}  // namespace
