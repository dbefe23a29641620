// The DH plug-in's exports against a simulated DH device on loopback (4 channels from 0, channel
// 0 named "Lobby", admin / admin123).

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "compat/bytes.h"
#include "compat/library.h"
#include "compat/message.h"
#include "sdk/DHPlugin/DHPlugin.h"
#include "testbed/devsim/tests/DevsimTesting.h"
#include "tests/support/Wait.h"

namespace {

using namespace std::chrono_literals;
using corvel::test::WaitFor;

// Each test runs with its own simulator and a freshly started plug-in. The helpers below log in to
// the device "dh", read its log and send it control lines.
class DHPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two recordings on channel 1: ten minutes from 10:00 and five from 11:00.
    const std::string recordings =
        "recording = 1 1 20260301100000 20260301101000 4096 rec-a.dav\n"
        "recording = 1 1 20260301110000 20260301110500 2048 rec-b.dav\n";
    // No fixed search port is named, so the endpoint in use is read back from the running
    // simulator below.
    sim_ = devsim::testing::StartSimulator("[control]\nsearch_port = 0\n" +
                                           devsim::testing::DhDeviceConfig("dh", "127.0.0.4", recordings));
    ASSERT_TRUE(sim_);
    const auto search = sim_->SearchEndpoint();
    // The last argument replaces a value left by an earlier test, whose simulator is gone by now.
    setenv("DHPLUGIN_SEARCH_ENDPOINT", (search.address + ":" + std::to_string(search.port)).c_str(), 1);
    ASSERT_EQ(NVR_Startup(0, 0), 1);
  }
  void TearDown() override {
    // The plug-in is shut down while the simulator is still there, so its connections end before
    // the device does.
    NVR_Cleanup();
    // TearDown also runs when SetUp failed, and then there may be no simulator to stop.
    if (sim_) sim_->Stop();
  }
  LONG LoginTo(const char* password = "admin123", TPluginDeviceInfo* info = nullptr) {
    const auto ep = *sim_->DeviceEndpoint("dh");
    return NVR_Login(ep.address.c_str(), "admin", password, ep.port, info);
  }
  // The log lines that begin with prefix, in log order. rfind from position 0 can only match at
  // the start of the line, which makes it a prefix test.
  std::vector<std::string> Lines(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& l : sim_->Log("dh"))
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }
  // The device logs on its own side of the connection, so a line may appear after the plug-in's
  // call has returned; tests wait for it instead of reading the log once.
  bool WaitLog(const std::string& prefix) const { return devsim::testing::WaitForLog(*sim_, "dh", prefix, 5000); }
  std::string Control(const std::string& line) { return sim_->Control(line); }

  std::unique_ptr<devsim::Simulator> sim_;
};

TEST_F(DHPluginTest, LoginFillsTheDeviceRecordAndRefusesWhatItCannotDo) {
  TPluginDeviceInfo info{};
  // Filled with a non-zero pattern, so the zero expected below can only have come from the login.
  std::memset(info.Reserved, 0xAB, sizeof info.Reserved);
  const LONG id = LoginTo("admin123", &info);
  ASSERT_GT(id, 0);
  EXPECT_EQ(info.AlarmInCount, 4);
  EXPECT_EQ(info.AlarmOutCount, 2);
  EXPECT_EQ(info.Mode, 0);  // no IP channels
  EXPECT_EQ(info.DeviceType, 5);
  EXPECT_EQ(info.ChannelCount, 4);
  EXPECT_EQ(info.Reserved[0], 0);  // the whole record is written
  EXPECT_TRUE(WaitLog("login user=admin session="));

  // A second login without a record is a login like any other.
  const LONG sub = LoginTo("admin123", nullptr);
  EXPECT_GT(sub, 0);
  EXPECT_NE(sub, id);
  // Each login opens a session of its own, so the device has logged two.
  EXPECT_EQ(Lines("login user=admin session=").size(), 2u);

  TPluginDeviceInfo untouched{};
  untouched.ChannelCount = 77;
  EXPECT_EQ(LoginTo("wrong", &untouched), 0);
  EXPECT_EQ(NVR_GetLastError(), kDHErrorPassword);
  EXPECT_EQ(untouched.ChannelCount, 77);  // nothing written on failure
  EXPECT_TRUE(WaitLog("login user=admin refused"));

  // Only direct logins: byte 50 asking for peer-to-peer or a registered device is refused.
  for (BYTE mode : {kPluginModeP2P, kPluginModeRegistered}) {
    // The record is input as well as output: its Mode is looked at before anything is filled in,
    // so every other login here passes a zeroed record or none.
    TPluginDeviceInfo asked{};
    asked.Mode = mode;
    EXPECT_EQ(LoginTo("admin123", &asked), 0) << int(mode);
    EXPECT_EQ(NVR_GetLastError(), kDHErrorUnsupported);
  }
  EXPECT_EQ(NVR_Login(nullptr, "admin", "x", 1, nullptr), 0);
  EXPECT_EQ(NVR_GetLastError(), kDHErrorParameter);

  EXPECT_EQ(NVR_Logout(sub), 1);
  EXPECT_EQ(NVR_Logout(id), 1);
  // The first logout already forgot the handle, so a repeat is an error and not a silent success.
  EXPECT_EQ(NVR_Logout(id), 0);
  EXPECT_EQ(NVR_GetLastError(), kDHErrorBadHandle);
  EXPECT_TRUE(WaitLog("logout"));

  // After Cleanup nothing logs in until the next Startup.
  NVR_Cleanup();
  // TearDown calls NVR_Cleanup once more after this, so the entry has to bear being called twice.
  EXPECT_EQ(LoginTo(), 0);
  EXPECT_EQ(NVR_GetLastError(), kDHErrorNotStarted);
}

TEST_F(DHPluginTest, TheDeviceKeepsItsRecordsAndSetsItsClock) {
  const LONG id = LoginTo();
  ASSERT_GT(id, 0);
  // Command 3: the channel record, size word 340 first, the name at 4.
  std::vector<uint8_t> rec(400, 0);
  // In, the room in the buffer; out, the bytes of the record. A successful call leaves 340 here,
  // which is why it is set again before each request.
  LONG size = 400;
  ASSERT_EQ(NVR_GetDVRConfig(id, 3, 0, rec.data(), &size), 1);
  EXPECT_EQ(size, 340);
  EXPECT_EQ(compat::LoadLE16(rec.data()), 340);
  EXPECT_STREQ(reinterpret_cast<const char*>(rec.data() + 4), "Lobby");
  size = 400;
  ASSERT_EQ(NVR_GetDVRConfig(id, 3, 1, rec.data(), &size), 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(rec.data() + 4), "Camera 02");
  // A buffer smaller than the record is refused, not overrun.
  size = 100;
  EXPECT_EQ(NVR_GetDVRConfig(id, 3, 0, rec.data(), &size), 0);
  EXPECT_EQ(NVR_GetLastError(), kDHErrorBuffer);

  // The colour written in command 3 is what command 4 reads.
  size = 340;
  ASSERT_EQ(NVR_GetDVRConfig(id, 3, 2, rec.data(), &size), 1);
  // The record is read first and written back whole, so its other bytes keep their values. Four
  // different numbers would show a mix-up in their order.
  rec[208] = 10, rec[209] = 20, rec[210] = 30, rec[211] = 40;
  ASSERT_EQ(NVR_SetDVRConfig(id, 3, 2, rec.data(), 340), 1);
  std::vector<uint8_t> color(100, 0);
  size = 100;
  ASSERT_EQ(NVR_GetDVRConfig(id, 4, 2, color.data(), &size), 1);
  // The same four bytes stand at 208 to 211 in command 3's record and at 56 to 59 in command 4's.
  EXPECT_EQ(std::vector<uint8_t>(color.begin() + 56, color.begin() + 60), (std::vector<uint8_t>{10, 20, 30, 40}));

  // Network (2), texts (35) and the 5252-byte command 0 are the device's records too.
  for (auto [command, bytes] : {std::pair{2, 1884}, {35, 212}, {0, 5252}}) {
    // More room than the largest of the three needs (5252), so the size that comes back is the
    // record's own and not the buffer's.
    std::vector<uint8_t> b(6000, 0);
    size = 6000;
    ASSERT_EQ(NVR_GetDVRConfig(id, command, 0, b.data(), &size), 1) << command;
    EXPECT_EQ(size, bytes) << command;
  }

  SYSTEMTIME t{};
  // The values all differ, so two swapped fields would show in the log line.
  t.wYear = 2031, t.wMonth = 2, t.wDay = 3, t.wHour = 4, t.wMinute = 5, t.wSecond = 6;
  // 16 is the size of a SYSTEMTIME, eight 16-bit words.
  ASSERT_EQ(NVR_SetTimer(id, &t, 16), 1);
  EXPECT_TRUE(WaitLog("clock set 2031-02-03 04:05:06"));
  std::vector<uint8_t> clock(24, 0);
  size = 24;
  ASSERT_EQ(NVR_GetDVRConfig(id, 8, 0, clock.data(), &size), 1);
  // The clock record is six 32-bit little-endian words, 24 bytes, with the year at 0 and the
  // second at 20.
  EXPECT_EQ(compat::LoadLE32(clock.data()), 2031u);
  EXPECT_EQ(compat::LoadLE32(clock.data() + 20), 6u);

  EXPECT_EQ(NVR_GetDVRConfig(id + 100, 3, 0, rec.data(), &size), 0);
  EXPECT_EQ(NVR_GetLastError(), kDHErrorBadHandle);
}

// What a data callback saw: kinds in order and frames counted; the test owns it.
struct Seen {
  // Guards kinds and tags. The members below them are atomic, so a test can poll them without
  // taking the lock.
  std::mutex lock;
  std::vector<LONG> kinds;
  std::vector<std::string> tags;  // the first four bytes of each block
  std::atomic<int> calls{0};
  // True while a callback is in its body, which lets a test time a close to fall within one.
  std::atomic<bool> inside{false};
  // How long each callback lingers, in milliseconds; a test raises it to stretch a call.
  std::atomic<int> hold_ms{0};
};

void COMPAT_STDCALL OnData(LONG, LONG kind, const BYTE* data, LONG size, intptr_t user) {
  auto* seen = reinterpret_cast<Seen*>(user);
  // Playback by time below passes no Seen, and its blocks are then dropped.
  if (!seen) return;
  seen->inside = true;
  {
    std::lock_guard g(seen->lock);
    seen->kinds.push_back(kind);
    // A block shorter than four bytes gives a shorter tag, so nothing is read past its end.
    seen->tags.emplace_back(reinterpret_cast<const char*>(data), std::min<LONG>(size, 4));
  }
  // The wait is outside the lock, so a test can read the lists meanwhile. The count goes up before
  // inside goes down: whoever sees inside false after a call also sees that call counted.
  if (seen->hold_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(seen->hold_ms.load()));
  ++seen->calls;
  seen->inside = false;
}

TEST_F(DHPluginTest, StreamsSendTheHeaderFirstThenFramesAndCloseStopsTheCallback) {
  const LONG id = LoginTo();
  ASSERT_GT(id, 0);
  // The callback gets this object's address, so it has to outlive the open channel.
  Seen seen;
  const LONG h = NVR_OpenChannel(id, 1, 0, 1, 0, 0);
  ASSERT_GT(h, 0);
  ASSERT_EQ(NVR_SetDataCallback(h, &OnData, reinterpret_cast<intptr_t>(&seen)), 1);
  EXPECT_TRUE(WaitLog("stream open ch=1 sub=1"));
  // More than five calls leave several frames to look at even if the first block was the header.
  ASSERT_TRUE(WaitFor([&] { return seen.calls > 5; }, 10s));
  {
    std::lock_guard g(seen.lock);
    // The callback may be set after the header went by; every kind-0 block is one frame.
    for (size_t i = 0; i < seen.kinds.size(); ++i) {
      if (seen.kinds[i] == kPluginDataHeader) {
        // A header may be missing, but if it is there it comes before every frame.
        EXPECT_EQ(i, 0u);
        EXPECT_EQ(seen.tags[i], "DHAV");
      } else {
        EXPECT_EQ(seen.kinds[i], kPluginDataStream);
        EXPECT_EQ(seen.tags[i], "DHVF");
      }
    }
  }
  EXPECT_EQ(NVR_MakeIFrame(id, 1, 1), 1);
  EXPECT_EQ(NVR_OpenSound(h), 1);
  EXPECT_EQ(NVR_CloseSound(h), 1);
  EXPECT_EQ(NVR_SetVolume(h, 0xFFFF), 1);
  EXPECT_TRUE(WaitLog("keyframe ch=1 sub=1"));
  EXPECT_TRUE(WaitLog("sound ch=1 off"));

  // A close while the callback runs returns only once it has returned, and no call follows.
  seen.hold_ms = 200;
  // The close has something to wait for only if a call is running. The 200 ms hold keeps the
  // callback in its body long enough for the close to land inside it.
  ASSERT_TRUE(WaitFor([&] { return seen.inside.load(); }, 5s));
  EXPECT_EQ(NVR_CloseChannel(h), 1);
  EXPECT_FALSE(seen.inside.load());
  // Taken after the close. At the stream's frame rate 100 ms would bring further calls if the
  // callback were still connected, and the count would move.
  const int calls = seen.calls;
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(seen.calls, calls);
  EXPECT_TRUE(WaitLog("stream close ch=1 sub=1"));
  // Closed already: the code that says so.
  EXPECT_EQ(NVR_CloseChannel(h), 0);
  // A channel closed before is told apart from a handle that is not known: the unknown login
  // further down gives kDHErrorBadHandle instead.
  EXPECT_EQ(NVR_GetLastError(), kDHErrorClosed);

  EXPECT_EQ(NVR_OpenChannel(id, 9, 0, 0, 0, 0), 0);  // no such channel
  EXPECT_EQ(NVR_GetLastError(), kDHErrorParameter);
  EXPECT_EQ(NVR_OpenChannel(id + 50, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(NVR_GetLastError(), kDHErrorBadHandle);
}

TEST_F(DHPluginTest, ADroppedLoginPostsOneNoticeAndStaysKnown) {
  compat::MessageLoop loop;
  std::vector<std::pair<WPARAM, LPARAM>> notices;
  HWND window = compat::CreateMessageWindow(loop, [&](HWND, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
    // The number is the one handed to NVR_SetExceptMessage; other messages to this window are not
    // counted.
    if (msg == 2524) notices.emplace_back(w, l);
    return 0;
  });
  NVR_SetExceptMessage(window, 2524);
  const LONG id = LoginTo();
  const LONG quiet = LoginTo();
  ASSERT_GT(id, 0);
  EXPECT_EQ(NVR_Logout(quiet), 1);  // a logout posts nothing
  // The logout has to reach the device before the drop. Only then is a single login left, which
  // the reply's dropped=1 confirms.
  ASSERT_TRUE(WaitLog("logout"));
  EXPECT_EQ(Control("drop dh login"), "ok dropped=1");
  EXPECT_TRUE(loop.RunUntil([&] { return !notices.empty(); }, 5s));
  // The condition is never true, so the loop runs for the full 200 ms and would pick up a second
  // notice before the count is checked.
  loop.RunUntil([] { return false; }, 200ms);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].first, 0u);
  // The notice carries the login's handle, so the receiver can tell which login was lost.
  EXPECT_EQ(notices[0].second, id);
  // Still known: its requests fail on the broken connection, and Logout forgets it.
  EXPECT_EQ(NVR_MakeIFrame(id, 0, 0), 0);
  EXPECT_EQ(NVR_GetLastError(), kDHErrorNetwork);
  EXPECT_EQ(NVR_Logout(id), 1);
  NVR_SetExceptMessage(nullptr, 0);
  // The plug-in was told to forget the window just before, so no later notice is posted to a
  // destroyed one.
  compat::DestroyWindow(window);
}

// The alarm lines, written on the alarm thread while the test waits for them.
struct AlarmLines {
  std::mutex lock;
  std::vector<std::string> lines;  // guarded by lock
  // Takes the lock because the waiting test asks for the size while the alarm thread may be
  // appending.
  size_t size() {
    std::lock_guard g(lock);
    return lines.size();
  }
};

void COMPAT_STDCALL OnAlarm(LONG kind, const BYTE* flags, LONG count, const char* address, LONG port, intptr_t user) {
  auto* out = reinterpret_cast<AlarmLines*>(user);
  // One line per alarm: the kind, address:port, then a digit per flag. Motion on channel 2 reads
  // as kind 3 followed by 0010 and 28 more zeros. The line is built before the lock is taken, so
  // the lock is held only for the append.
  std::string line = std::to_string(kind) + " " + address + ":" + std::to_string(port) + " ";
  for (LONG i = 0; i < count; ++i) line += flags[i] ? '1' : '0';
  std::lock_guard g(out->lock);
  out->lines.push_back(line);
}

TEST_F(DHPluginTest, AlarmsReachTheCallbackWithTheLoginsAddressAndOneFlag) {
  AlarmLines alarms;
  ASSERT_EQ(NVR_SetAlarmCallback(&OnAlarm, reinterpret_cast<intptr_t>(&alarms)), 1);
  const LONG id = LoginTo();
  ASSERT_EQ(NVR_StartAlarm(id, 0, 0), 1);
  ASSERT_TRUE(WaitLog("alarm open"));
  const std::string zeros(32, '0');
  auto flag = [&](int at) {
    std::string f = zeros;
    f[static_cast<size_t>(at)] = '1';
    return f;
  };
  struct Case {
    std::string raise;
    int kind, flag;
  };
  // The raise text is the device's kind and number. Inputs count from 1 there, so "0 1" sets flag
  // 0, while channels keep their number and "3 2" sets flag 2.
  const Case cases[] = {{"3 2", 3, 2}, {"0 1", 0, 0}, {"2 3", 2, 3}, {"4 1", 4, 1}};
  for (const Case& c : cases) ASSERT_EQ(Control("alarm dh " + c.raise), "ok sent=1");
  // Not passed on: an alarm ending, a disk alarm.
  ASSERT_EQ(Control("alarm dh 3 2 off"), "ok sent=1");
  ASSERT_EQ(Control("alarm dh 1 1"), "ok sent=1");
  ASSERT_EQ(Control("alarm dh 3 1"), "ok sent=1");  // the last one, to know the others went by
  // Each round of the wait sets the same callback again, so alarms have to get through while the
  // callback is being replaced.
  ASSERT_TRUE(WaitFor(
      [&] { return NVR_SetAlarmCallback(&OnAlarm, reinterpret_cast<intptr_t>(&alarms)) && alarms.size() >= 5; }, 5s));
  ASSERT_EQ(NVR_SetAlarmCallback(nullptr, 0), 1);  // no call in flight from here on
  // Four cases and the closing one make five; the alarm that ended and the disk alarm would have
  // made seven. With the callback removed nothing appends any more, so the lines are read below
  // without the lock.
  ASSERT_EQ(alarms.size(), 5u);
  const auto ep = *sim_->DeviceEndpoint("dh");
  const std::string where = ep.address + ":" + std::to_string(ep.port) + " ";
  for (size_t i = 0; i < 4; ++i)
    EXPECT_EQ(alarms.lines[i], std::to_string(cases[i].kind) + " " + where + flag(cases[i].flag)) << i;
  EXPECT_EQ(alarms.lines[4], "3 " + where + flag(1));
  EXPECT_EQ(NVR_StopAlarm(id), 1);
  EXPECT_TRUE(WaitLog("alarm close"));
  // No alarm subscription is left on this login, so a second stop fails.
  EXPECT_EQ(NVR_StopAlarm(id), 0);
}

TEST_F(DHPluginTest, RecordTextTalkAndControlReachTheDevice) {
  const LONG id = LoginTo();
  char text[66] = {};
  // One less than the array holds, so the last byte is not offered to the plug-in and stays zero,
  // ending the text.
  LONG length = 65;
  ASSERT_EQ(NVR_QueryRecord(id, text, &length), 1);
  // One character per channel, and the device has four.
  EXPECT_EQ(length, 4);
  EXPECT_STREQ(text, "0000");
  // The position is the channel and the character its record type: "0300" starts type 3 on channel
  // 1 and leaves the other three stopped. The cast is there because the entry takes a non-const
  // pointer.
  ASSERT_EQ(NVR_SetupRecord(id, const_cast<char*>("0300"), 4), 1);
  EXPECT_TRUE(WaitLog("record ch=1 start type=3"));
  length = 65;
  ASSERT_EQ(NVR_QueryRecord(id, text, &length), 1);
  // The query tells whether a channel records, not with which type, so the 3 set above reads back
  // as 1.
  EXPECT_STREQ(text, "0100");
  ASSERT_EQ(NVR_SetupRecord(id, const_cast<char*>("0000"), 4), 1);
  EXPECT_TRUE(WaitLog("record ch=1 stop"));
  EXPECT_EQ(NVR_SetupRecord(id, const_cast<char*>("0x00"), 4), 0);  // not a record type
  length = 2;
  EXPECT_EQ(NVR_QueryRecord(id, text, &length), 0);  // the text does not fit
  EXPECT_EQ(NVR_GetLastError(), kDHErrorBuffer);

  // Talk: a frame's payload goes to the device and comes back as kind 1.
  static std::atomic<int> heard{0};
  // The counter is static, which lets the callback use it without a capture, and so it has to be
  // reset in case the test runs again in the same process.
  heard = 0;
  // The plus turns the captureless lambda into a plain function pointer, which can then be cast to
  // the void* the entry takes.
  auto on_voice = +[](LONG, const BYTE*, LONG size, LONG kind, intptr_t) -> LONG {
    if (kind == 1) heard += size;
    return 0;
  };
  const LONG talk = NVR_VoiceComStart(id, reinterpret_cast<void*>(on_voice), 0);
  ASSERT_GT(talk, 0);
  EXPECT_EQ(NVR_SetVoiceComVolume(talk, 0xFFFF), 1);
  // An eight-byte header whose last two bytes are the payload length, low byte first: 100 + 0 ×
  // 256.
  std::vector<uint8_t> frame = {0x00, 0x00, 0x01, 0xF0, 0x0E, 0x02, 100, 0};
  // The header stays and 100 payload bytes are added: 8 + 100 = 108, the length passed with each
  // send.
  frame.resize(108, 0xD5);
  EXPECT_EQ(NVR_SetVoiceComData(talk, frame.data(), 108), 1);
  EXPECT_TRUE(WaitLog("talk data bytes=100"));
  EXPECT_TRUE(WaitFor([] { return heard == 100; }, 5s));
  frame[6] = 99;  // a length that is not the payload's
  EXPECT_EQ(NVR_SetVoiceComData(talk, frame.data(), 108), 0);
  frame[6] = 100, frame[3] = 0;  // a header that is not the talk frame's
  EXPECT_EQ(NVR_SetVoiceComData(talk, frame.data(), 108), 0);
  EXPECT_EQ(NVR_GetLastError(), kDHErrorParameter);
  EXPECT_EQ(NVR_VoiceComStop(talk), 1);
  EXPECT_TRUE(WaitLog("talk close"));

  // CORVEL_HOME has to be set by whatever runs the tests, because a path cannot be made from the
  // null that getenv returns otherwise.
  const auto file = std::filesystem::path(std::getenv("CORVEL_HOME")) / "capture.jpg";
  EXPECT_EQ(NVR_CaptureImage(id, 2, file.c_str()), 1);
  EXPECT_GT(std::filesystem::file_size(file), 100u);
  EXPECT_EQ(NVR_PTZControl(id, 0, 32, 4), 1);
  EXPECT_EQ(NVR_PTZStopControl(id, 0, 32, 4), 1);
  EXPECT_EQ(NVR_PTZControl(id, 0, 10, 4), 1);      // go to preset 4
  EXPECT_EQ(NVR_PTZStopControl(id, 0, 10, 4), 1);  // a preset has nothing to stop
  EXPECT_EQ(NVR_DeviceControl(id, 7, 0), 0);
  EXPECT_EQ(NVR_DeviceControl(id, 0, 0), 1);
  EXPECT_TRUE(WaitLog("reboot"));
  std::vector<std::string> lines;
  // Read once the reboot line is there, so the requests made before it have reached the log.
  for (const auto& l : sim_->Log("dh"))
    if (l.rfind("ptz", 0) == 0 || l.rfind("preset", 0) == 0 || l.rfind("capture", 0) == 0) lines.push_back(l);
  // The whole list is compared, so the preset's stop call is seen to succeed without sending
  // anything: five calls, four lines.
  EXPECT_EQ(lines, (std::vector<std::string>{"capture ch=2 size=0 quality=0", "ptz ch=0 cmd=32 stop=0 speed=4",
                                             "ptz ch=0 cmd=32 stop=1 speed=4", "preset ch=0 cmd=10 index=4"}));
}

TEST_F(DHPluginTest, TheSearchFindsTheDeviceAndReaddressesItWithTheRightPassword) {
  ASSERT_EQ(NVR_SearchInit(), 1);
  ASSERT_EQ(NVR_SearchOpen(0, 50), 1);
  std::vector<TSearchResult> found(2);
  // One byte less than a TSearchResult takes, which is 200.
  LONG bytes = 199;
  EXPECT_EQ(NVR_SearchGetIPData(0, found.data(), &bytes), 0);  // room for none
  bytes = static_cast<LONG>(sizeof(TSearchResult) * found.size());
  ASSERT_EQ(NVR_SearchGetIPData(0, found.data(), &bytes), 1);
  // Room for two records, 400 bytes, went in; one device answered, so the size comes back as one
  // record.
  EXPECT_EQ(bytes, 200);
  const auto ep = *sim_->DeviceEndpoint("dh");
  EXPECT_STREQ(found[0].IP, "127.0.0.4");
  EXPECT_STREQ(found[0].MAC, "00:1d:7f:00:00:04");
  EXPECT_STREQ(found[0].DeviceId, "DHdh");
  EXPECT_STREQ(found[0].DeviceName, "dh");
  EXPECT_EQ(found[0].Port, ep.port);

  // Only the address, gateway and port are set. The device is chosen by its index in the search,
  // which is how the log line below can name its MAC.
  TSearchResult wanted{};
  std::strcpy(wanted.IP, "127.0.0.44");
  std::strcpy(wanted.Gateway, "127.0.0.254");
  wanted.Port = 37777;
  EXPECT_EQ(NVR_SearchSetIPData(0, 0, "admin", "wrong", &wanted), 0);
  EXPECT_EQ(NVR_GetLastError(), kDHErrorPassword);
  EXPECT_TRUE(WaitLog("netset refused mac=00:1d:7f:00:00:04"));
  // The nonce changed with the refusal: a fresh search gives the current one.
  ASSERT_EQ(NVR_SearchOpen(0, 0), 1);
  EXPECT_EQ(NVR_SearchSetIPData(0, 0, "admin", "admin123", &wanted), 1);
  EXPECT_TRUE(WaitLog("netset mac=00:1d:7f:00:00:04 ip=127.0.0.44 mask=255.0.0.0 gateway=127.0.0.254 port=37777"));
  EXPECT_EQ(NVR_SearchSetIPData(0, 5, "admin", "admin123", &wanted), 0);  // no such index
  // The device's network record says so too.
  const LONG id = LoginTo();
  std::vector<uint8_t> net(1884, 0);
  LONG size = 1884;
  ASSERT_EQ(NVR_GetDVRConfig(id, 2, 0, net.data(), &size), 1);
  // In this record the address is text at byte 30 and the port a little-endian word at byte 22.
  EXPECT_STREQ(reinterpret_cast<const char*>(net.data() + 30), "127.0.0.44");
  EXPECT_EQ(compat::LoadLE16(net.data() + 22), 37777);
  EXPECT_EQ(NVR_SearchClose(0), 0);
  EXPECT_EQ(NVR_SearchDeInit(0), 1);
  bytes = 400;
  // 400 bytes would be room enough, so the refusal comes from the search having been shut down.
  EXPECT_EQ(NVR_SearchGetIPData(0, found.data(), &bytes), 0);
}

// Playback callbacks return a value, so this wraps OnData, which makes no use of the handle and is
// given 0.
LONG COMPAT_STDCALL OnPlayback(LONG, LONG kind, const BYTE* data, LONG size, intptr_t user) {
  OnData(0, kind, data, size, user);
  return 1;
}

// A time on the day of the two recordings, with seconds and the remaining fields zero.
SYSTEMTIME At(int hour, int minute) {
  SYSTEMTIME t{};
  t.wYear = 2026, t.wMonth = 3, t.wDay = 1, t.wHour = static_cast<WORD>(hour), t.wMinute = static_cast<WORD>(minute);
  return t;
}

TEST_F(DHPluginTest, FilesAreFoundPlayedAndDownloaded) {
  const LONG id = LoginTo();
  const SYSTEMTIME from = At(9, 0), to = At(12, 0);
  // The span covers both recordings, and the call returns how many it found. The result stays with
  // this login and channel until NVR_FindClose; NVR_FilePlay below looks names up in it, so the
  // plays have to come before the close.
  ASSERT_EQ(NVR_FindFile(id, 1, 255, 0, &from, &to), 2);
  std::vector<TPluginFindRecord> files(2);
  ASSERT_EQ(NVR_FindGetData(id, 1, files.data(), static_cast<LONG>(sizeof(TPluginFindRecord) * 2)), 1);
  EXPECT_STREQ(files[0].FileName, "rec-a.dav");
  EXPECT_EQ(files[0].Start.wHour, 10);
  EXPECT_EQ(files[0].End.wMinute, 10);
  EXPECT_EQ(files[1].Size, 2048u);
  // 584 bytes hold two records of 292 (a 256-byte name, two 16-byte times and a 4-byte size), so
  // it is not the room that is refused.
  EXPECT_EQ(NVR_FindGetData(id, 2, files.data(), 584), 0);  // no search of that channel

  Seen seen;
  EXPECT_EQ(NVR_FilePlay(id, "nowhere.dav", nullptr, &OnPlayback, reinterpret_cast<intptr_t>(&seen)), 0);
  const LONG play = NVR_FilePlay(id, "rec-a.dav", nullptr, &OnPlayback, reinterpret_cast<intptr_t>(&seen));
  ASSERT_GT(play, 0);
  EXPECT_TRUE(WaitLog("playback open name=rec-a.dav"));
  EXPECT_TRUE(WaitFor([&] { return seen.calls > 3; }, 10s));
  EXPECT_EQ(NVR_FilePlayGetTotalTime(play), 600);
  // The ten minutes of rec-a.dav are 600 seconds, at 25 frames each 15000.
  EXPECT_EQ(NVR_FilePlayGetTotalFrame(play), 600 * 25);
  // A percentage of the recording: 50 of 600 seconds is 300 seconds in, 10:05:00, the time the
  // seek is expected to carry below.
  LONG half = 50;
  EXPECT_EQ(NVR_FilePlayControl(play, 4104, &half, 0, 0, 0), 1);
  EXPECT_EQ(NVR_FilePlayControl(play, 4098, nullptr, 0, 0, 0), 1);
  EXPECT_EQ(NVR_FilePlayControl(play, 4097, nullptr, 0, 0, 0), 1);
  EXPECT_EQ(NVR_FilePlayControl(play, 4096, nullptr, 0, 0, 0), 1);
  EXPECT_EQ(NVR_FilePlayControl(play, 4111, nullptr, 0, 0, 0), 0);
  // Positions are percentages, so anything over 100 is refused and nothing is sent.
  EXPECT_EQ(NVR_FilePlaySeek(play, 101, 0), 0);
  const auto picture = std::filesystem::path(std::getenv("CORVEL_HOME")) / "frame.jpg";
  // The path travels as an integer, so the string behind it must stay alive during the call.
  EXPECT_EQ(NVR_FilePlayCapturePicture(play, reinterpret_cast<intptr_t>(picture.c_str()), 0), 1);
  EXPECT_TRUE(std::filesystem::exists(picture));
  EXPECT_EQ(NVR_FilePlayStop(play), 1);
  EXPECT_EQ(NVR_FilePlayStop(play), 0);
  std::vector<std::string> actions;
  // The prefix is 16 characters long, so what is kept starts at the action number, such as "1
  // value=0".
  for (const auto& l : sim_->Log("dh"))
    if (l.rfind("playback action=", 0) == 0) actions.push_back(l.substr(16));
  // Start; seek to the middle of the 10 minutes from 10:00; faster; pause; resume and normal rate;
  // totals; capture.
  const std::string middle = std::to_string(devsim::TimeToSeconds(devsim::WireTime{2026, 3, 1, 10, 5, 0}));
  // In call order: 1 starts, 17 and 16 come with the totals, 26 is the seek, 5 and 3 are faster
  // and pause, 4 and 7 both come from the single resume call, and 101 is the capture. The refused
  // control and the seek to 101 percent leave no entry.
  EXPECT_EQ(actions, (std::vector<std::string>{"1 value=0", "17 value=0", "16 value=0", "26 value=0 at=" + middle,
                                               "5 value=0", "3 value=0", "4 value=0", "7 value=0", "101 value=0"}));

  // By time: the recording of the span, seekable within it.
  const SYSTEMTIME later = At(11, 2), end = At(11, 30);
  const LONG by_time = NVR_FilePlayByTime(id, 1, 255, &later, &end, nullptr, &OnPlayback, 0);
  ASSERT_GT(by_time, 0);
  // The span starts at 11:02, yet the length is that of the whole recording from 11:00 to 11:05,
  // 300 seconds and not the 180 that remain.
  EXPECT_EQ(NVR_FilePlayGetTotalTime(by_time), 300);
  EXPECT_EQ(NVR_FilePlaySeek(by_time, 20, 0), 1);
  EXPECT_EQ(NVR_FilePlayStop(by_time), 1);

  // Download by time: the first file of the span, whole, in place once complete.
  const auto target = std::filesystem::path(std::getenv("CORVEL_HOME")) / "copy.dav";
  const LONG dl = NVR_GetFileByTime(id, 1, 255, &from, &to, target.c_str(), 0);
  ASSERT_GT(dl, 0);
  LONG position = 0, done = 0;
  // The download runs in the background, so its position is asked for until it reports being done.
  EXPECT_TRUE(WaitFor(
      [&] {
        NVR_GetFileDownloadPos(dl, &position, &done);
        return done == 1;
      },
      10s));
  EXPECT_EQ(position, 100);
  EXPECT_TRUE(WaitLog("download name=rec-a.dav"));
  const auto clip = devsim::testing::FixtureDir() / "main.h264";
  // The simulator sends its fixture clip as the recording's content, so the copy has the clip's
  // length and not the 4096 bytes listed in the search.
  EXPECT_EQ(std::filesystem::file_size(target), std::filesystem::file_size(clip));
  EXPECT_EQ(NVR_StopDownload(dl), 1);
  // Stopping a finished download only gives up the handle; the file stays.
  EXPECT_TRUE(std::filesystem::exists(target));
  EXPECT_EQ(NVR_GetFileDownloadPos(dl, &position, &done), 0);
  EXPECT_EQ(NVR_FindClose(id, 1), 1);
  EXPECT_EQ(NVR_FilePlay(id, "rec-a.dav", nullptr, &OnPlayback, 0), 0);  // its search is closed
}

}  // namespace

namespace {

// The sources built under another prefix export the same 51 entries under it, and none of NVR_.
TEST(DHPluginPrefix, AnotherBuildExportsEveryEntryUnderItsOwnPrefix) {
  std::string error;
  // Loaded at run time, so the entries can be looked up by name.
  auto library = compat::Library::Load("DHPlugin_prefix_check.dll", &error);
  ASSERT_TRUE(library) << error;
  int found = 0;
// The entry list applies this macro to each of its entries. #name makes the entry's name a string,
// so both prefixes can be tried on it; the type is not needed here.
#define CORVEL_DH_PLUGIN_CHECK(name, type)                      \
  EXPECT_NE(library->Symbol("OTHER_" #name), nullptr) << #name; \
  EXPECT_EQ(library->Symbol("NVR_" #name), nullptr) << #name;   \
  ++found;
  CORVEL_DH_PLUGIN_ENTRIES(CORVEL_DH_PLUGIN_CHECK)
#undef CORVEL_DH_PLUGIN_CHECK
  EXPECT_EQ(found, kDHPluginEntryCount);
}

}  // namespace
