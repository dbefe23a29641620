// Logins, channel names, live streams and the disconnect notice, through the exports, against
// the simulator on loopback.
extern "C" {
#include <libavcodec/avcodec.h>
}

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "compat/bytes.h"
#include "compat/message.h"
#include "plugins/marlin/tests/MarlinTesting.h"
#include "sdk/common/media/MediaFormat.h"
#include "tests/support/NetNamespace.h"

namespace marlin::test {
namespace {

using namespace std::chrono_literals;
using corvel::test::WaitFor;

// Each row is one login: what goes in, and the result and counts that must come back. Ids that
// succeed go into logins_, so TearDown logs them out while the simulator still runs.
TEST_F(MarlinTest, LoginTable) {
  StartDevices(devsim::testing::XmDeviceConfig("dig5", "127.0.0.4", "analog_channels = 0\nip_channels = 5\n") +
               devsim::testing::XmDeviceConfig("none", "127.0.0.5", "analog_channels = 0\nip_channels = 0\n"));
  struct Case {
    const char* name;
    const char* device;
    const char* password;
    int mode;  // -1: info null
    bool ok;
    int channels;  // offset 52
    int digital;   // offset 50
  };
  const Case cases[] = {
      {"direct", "xm", "123456", 0, true, 4, 0},
      {"info null", "xm", "123456", -1, true, 0, 0},
      {"p2p", "xm", "123456", 200, true, 4, 0},
      {"0 analogue, 5 digital", "dig5", "123456", 0, true, 5, 5},
      {"0 and 0 gives 1", "none", "123456", 0, true, 1, 0},
      {"wrong password", "xm", "bad", 0, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPluginDeviceInfo info;
    // The 0xAB fill makes untouched bytes recognisable. With a zeroed structure, a failed login
    // that wrote zeros would go unnoticed in the memcmp below.
    std::memset(&info, 0xAB, sizeof info);
    // Mode goes in as the kind of login and comes back as the digital channel count: the p2p row
    // sends 200 and expects 0. It is set before the copy is taken, so the copy includes it.
    if (c.mode >= 0) info.Mode = static_cast<BYTE>(c.mode);
    const TPluginDeviceInfo before = info;
    const LONG id =
        Marlin_Login(Address(c.device).c_str(), "admin", c.password, Port(c.device), c.mode >= 0 ? &info : nullptr);
    if (!c.ok) {
      EXPECT_LE(id, 0);
      EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0) << "info must stay untouched";
      continue;
    }
    ASSERT_GT(id, 0);
    logins_.push_back(id);
    // The login got a null pointer in this row, so info still holds the fill and there are no
    // counts to compare.
    if (c.mode < 0) continue;
    EXPECT_EQ(info.AlarmInCount, 4);
    EXPECT_EQ(info.AlarmOutCount, 2);
    EXPECT_EQ(info.Mode, c.digital);
    EXPECT_EQ(info.DeviceType, 3);
    EXPECT_EQ(info.ChannelCount, c.channels);
  }
  // The simulator saw the peer-to-peer socket type.
  EXPECT_EQ(LogLines("login user=admin session=").size(), 3u);  // direct, info null, p2p
  bool p2p = false;
  // The table makes several logins, so it is enough that one of the lines carries the p2p socket
  // type.
  for (const auto& l : LogLines("login user=admin")) p2p = p2p || l.find("socket=7") != std::string::npos;
  EXPECT_TRUE(p2p);
  // A registered device that never registered.
  TPluginDeviceInfo reg{};
  // In this mode the first argument is a device id, not an address, and the port goes in as 0.
  reg.Mode = kPluginModeRegistered;
  EXPECT_EQ(Marlin_Login("NOSUCHID", "admin", "123456", 0, &reg), -1);
  EXPECT_EQ(reg.ChannelCount, 0);
  // Logging out id 0 gives 0, while an unknown id that is not zero still gives 1.
  EXPECT_EQ(Marlin_Logout(0), 0);
  EXPECT_EQ(Marlin_Logout(987654), 1);
}

// The address must swallow packets. A refused connection would end the login at once and never
// exercise the time-out.
TEST_F(MarlinTest, SilentAddressFailsAfterTheConnectTimeOut) {
  corvel::test::NetNamespace ns("marlin");
  // Where the namespace cannot be set up the test is skipped, as that says nothing about the
  // login.
  if (!ns.ok()) GTEST_SKIP() << ns.error();
  ASSERT_TRUE(ns.AddDroppedAddress("10.77.0.19"));
  corvel::test::NetNamespace::Inside inside(ns);
  ASSERT_TRUE(inside.ok());
  const auto start = std::chrono::steady_clock::now();
  TPluginDeviceInfo info{};
  EXPECT_LE(Marlin_Login("10.77.0.19", "admin", "123456", 34567, &info), 0);
  const auto waited = std::chrono::steady_clock::now() - start;
  // Only the lower bound is tested: a login that returns sooner did not wait for the connect.
  EXPECT_GE(waited, 2900ms);
  EXPECT_EQ(info.ChannelCount, 0);
}

TEST_F(MarlinTest, ChannelNamesAreBoundedAndDefaulted) {
  // Channel 1's name fills its whole 64-byte slot without a NUL.
  std::string hex;
  // Appends the text as two lower-case hex digits a byte, so 'G' (0x47) becomes "47". The loop
  // variable is unsigned because a negative char would index outside the digit table.
  auto put = [&](const std::string& text) {
    static const char* d = "0123456789abcdef";
    for (unsigned char ch : text) hex += {d[ch >> 4], d[ch & 15]};
  };
  // 4096 bytes make 64 slots of 64 bytes. Channel 0 takes bytes 0 to 63, with "Gate" followed by
  // NULs, and channel 1 takes bytes 64 to 127, all 'N'.
  std::string block(4096, '\0');
  std::memcpy(block.data(), "Gate", 4);
  std::memset(block.data() + 64, 'N', 64);
  put(block);
  StartDevices({}, "config.31.-1 = " + hex + "\n");
  const LONG id = LoginTo();
  char name[340];
  LONG length = 0;
  EXPECT_EQ(Marlin_GetChannelName(id, 0, name, &length), 1);
  EXPECT_STREQ(name, "Gate");
  // The length counts the closing NUL: 4 + 1 for "Gate", 63 + 1 for the cut name and 9 + 1 for the
  // default.
  EXPECT_EQ(length, 5);
  EXPECT_EQ(Marlin_GetChannelName(id, 1, name, &length), 1);
  // The last of the 64 characters gives way to the NUL, so 63 remain.
  EXPECT_EQ(std::string(name), std::string(63, 'N'));
  EXPECT_EQ(length, 64);
  // The slots are 0 to 63, so 64 is the first index past the end and -1 lies before the start.
  // Both still return 1 and give the default name.
  EXPECT_EQ(Marlin_GetChannelName(id, 64, name, &length), 1);
  EXPECT_STREQ(name, "Camera 01");
  EXPECT_EQ(length, 10);
  EXPECT_EQ(Marlin_GetChannelName(id, -1, name, &length), 1);
  EXPECT_STREQ(name, "Camera 01");
}

// Collects the blocks of one channel and decodes the H.264 inside them.
struct StreamCollector {
  std::mutex lock;
  std::vector<std::vector<uint8_t>> blocks;  // guarded by lock
  // Counts each call, also those whose data is not kept; atomic, so tests can poll it without the
  // lock.
  std::atomic<int> calls{0};
  std::atomic<bool> block_first{false};  // the first call sleeps 5 s
  // True only while the first call sleeps, so a test can tell whether a callback is still running.
  std::atomic<bool> inside{false};

  // The user value is the collector's address, so the collector must outlive the last call. The
  // count rises before the type is looked at, so a test waiting on calls may also be counting data
  // that is not stream data.
  static void COMPAT_STDCALL OnData(LONG, LONG type, const BYTE* data, LONG length, intptr_t user) {
    auto* self = reinterpret_cast<StreamCollector*>(user);
    // Taking the number from the increment itself lets exactly one call see 1, even if calls
    // overlap.
    const int n = ++self->calls;
    if (type != kPluginDataStream || length < 0) return;
    const bool blocks_here = self->block_first && n == 1;
    if (blocks_here) {
      self->inside = true;
      // The sleep comes before the lock is taken, so a blocked call does not hold up a reader of
      // blocks.
      std::this_thread::sleep_for(5s);
    }
    {
      std::lock_guard g(self->lock);
      // The cap of 400 bounds the memory of a long run; calls goes on counting beyond it.
      if (self->blocks.size() < 400) self->blocks.emplace_back(data, data + length);
    }
    // The blocked call's last touch of the collector: a test that saw it end may free it.
    if (blocks_here) self->inside = false;
  }
};

// The H.264 of the blocks (each block: one XM frame, a 24-byte header and one access unit), decoded; returns
// the pictures, or -1 when a block is not whole or the decoder fails.
int DecodeBlocks(const std::vector<std::vector<uint8_t>>& blocks) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  // Makes the decoder report damaged data as an error where it might otherwise conceal it, so lost
  // or mixed-up bytes fail the test.
  ctx->err_recognition = AV_EF_EXPLODE;
  avcodec_open2(ctx, codec, nullptr);
  AVPacket* packet = av_packet_alloc();
  AVFrame* picture = av_frame_alloc();
  int pictures = 0;
  bool bad = false;
  bool started = false;  // the collection starts mid-stream: decoding starts at a parameter set
  for (const auto& b : blocks) {
    sdkmedia::FrameInfo info;
    uint32_t length = 0;
    constexpr size_t hs = sdkmedia::kFrameHeaderSize;
    // The length in the header must match what follows it exactly: a block of 1024 bytes has to
    // announce 1000. A shorter or longer one means that a frame was split or joined.
    if (!sdkmedia::ParseFrameHeader(sdkmedia::Make::kXM, b.data(), b.size(), &info, &length) ||
        length != b.size() - hs) {
      bad = true;
      break;
    }
    // Looks for the start code 00 00 01 followed by a NAL unit of type 7, a sequence parameter
    // set; a byte of 0x67 gives 0x67 & 0x1F = 7. Once it is found, later blocks skip the scan.
    for (size_t i = hs; i + 3 < b.size() && !started; ++i)
      started = b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && (b[i + 3] & 0x1F) == 7;
    if (!started) continue;
    std::vector<uint8_t> payload(b.begin() + hs, b.end());
    // FFmpeg may read past the end of the data, so zeroed padding follows it. The packet size
    // below leaves the padding out.
    payload.resize(payload.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    // The packet only borrows the vector's memory: its buffer reference stays null, so freeing the
    // packet does not free the payload.
    packet->data = payload.data();
    packet->size = static_cast<int>(b.size() - hs);
    // The pictures of each packet are drained before the next is sent. A decoder left undrained
    // could refuse the packet with EAGAIN, which would count as bad here.
    if (avcodec_send_packet(ctx, packet) < 0) {
      bad = true;
      break;
    }
    while (avcodec_receive_frame(ctx, picture) == 0) ++pictures;
  }
  // Errors leave the loop with break and do not return, so these are freed on both paths.
  av_frame_free(&picture);
  av_packet_free(&packet);
  avcodec_free_context(&ctx);
  // The decoder is not flushed, so pictures it still holds are missing and the count is a lower
  // bound.
  return bad ? -1 : pictures;
}

TEST_F(MarlinTest, MainAndSubStreamsDeliverTheDevicesBlocksWhole) {
  StartDevices();
  const LONG id = LoginTo();
  for (LONG stream : {0, 1}) {
    SCOPED_TRACE(stream == 0 ? "main" : "sub");
    StreamCollector c;
    const LONG h = Marlin_OpenChannel(id, 0, 0, stream, 0, 0);
    ASSERT_GT(h, 0);
    EXPECT_EQ(Marlin_SetDataCallback(h, StreamCollector::OnData, reinterpret_cast<intptr_t>(&c)), 1);
    // Waiting for 80 calls stays well under the collector's cap of 400 blocks.
    ASSERT_TRUE(WaitFor([&] { return c.calls >= 80; }, 15s));
    EXPECT_EQ(Marlin_CloseChannel(h), 1);
    // Declared after c, so the lock is released before the collector and its mutex go.
    std::lock_guard g(c.lock);
    // Far fewer pictures than calls are asked for, since blocks ahead of the first parameter set
    // are skipped.
    EXPECT_GE(DecodeBlocks(c.blocks), 20);
  }
  EXPECT_TRUE(WaitForLog("stream open ch=0 sub=1"));
}

TEST_F(MarlinTest, UserValueZeroDeliversNothingAndNullCallbackKeepsTheOld) {
  StartDevices();
  const LONG id = LoginTo();
  StreamCollector c;
  const LONG h = Marlin_OpenChannel(id, 1, 0, 1, 0, 0);
  ASSERT_GT(h, 0);
  // OnData takes its collector from the user value, so with 0 there is none to deliver to. The
  // call still returns 1.
  EXPECT_EQ(Marlin_SetDataCallback(h, StreamCollector::OnData, 0), 1);
  // Shows that the device has opened the stream, so the silence that follows is not just a stream
  // that has yet to start.
  ASSERT_TRUE(WaitForLog("stream open ch=1 sub=1"));
  std::this_thread::sleep_for(300ms);  // blocks flow meanwhile, and none may arrive
  EXPECT_EQ(c.calls.load(), 0);
  EXPECT_EQ(Marlin_SetDataCallback(h, StreamCollector::OnData, reinterpret_cast<intptr_t>(&c)), 1);
  // A null callback is refused with 0, and the registration made just before stays in force.
  EXPECT_EQ(Marlin_SetDataCallback(h, nullptr, 0), 0);
  EXPECT_TRUE(WaitFor([&] { return c.calls >= 5; }, 10s));
  // An unknown handle still gives 1 here, whereas closing a handle a second time gives 0.
  EXPECT_EQ(Marlin_SetDataCallback(987654, StreamCollector::OnData, 1), 1);
  EXPECT_EQ(Marlin_CloseChannel(h), 1);
  EXPECT_EQ(Marlin_CloseChannel(h), 0);
}

TEST_F(MarlinTest, NoCallbackStartsAfterTheCloseReturns) {
  StartDevices({}, "fps = 100\n");
  const LONG id = LoginTo();
  // The rounds take channel and stream 0/0, 1/1, 2/0, 3/1 and 0/0. The collector lives on the
  // stack for one round, so a late call would reach an object that is gone.
  for (int round = 0; round < 5; ++round) {
    StreamCollector c;
    const LONG h = Marlin_OpenChannel(id, round % 4, 0, round % 2, 0, 0);
    ASSERT_GT(h, 0);
    Marlin_SetDataCallback(h, StreamCollector::OnData, reinterpret_cast<intptr_t>(&c));
    ASSERT_TRUE(WaitFor([&] { return c.calls >= 10; }, 10s));
    ASSERT_EQ(Marlin_CloseChannel(h), 1);
    // Read only after the close has returned, so a call that was still finishing during the close
    // is already counted.
    const int at_close = c.calls.load();
    std::this_thread::sleep_for(100ms);  // ten frame times at 100 frames/s
    EXPECT_EQ(c.calls.load(), at_close);
  }
}

TEST_F(MarlinTest, CloseGivesUpWaitingForACallbackThatBlocks) {
  StartDevices();
  const LONG id = LoginTo();
  auto c = std::make_unique<StreamCollector>();
  // The callback sleeps 5 s while the close waits 3 s, which leaves about two seconds in which the
  // test can see the call still running.
  c->block_first = true;
  const LONG h = Marlin_OpenChannel(id, 0, 0, 0, 0, 0);
  ASSERT_GT(h, 0);
  Marlin_SetDataCallback(h, StreamCollector::OnData, reinterpret_cast<intptr_t>(c.get()));
  // The close has to meet a call in progress, so the test goes on only once the callback has
  // entered its sleep.
  ASSERT_TRUE(WaitFor([&] { return c->inside.load(); }, 10s));
  EXPECT_EQ(Marlin_CloseChannel(h), 1);
  // The close returned after its 3000 ms wait while the call still runs; nothing it uses is freed.
  EXPECT_TRUE(c->inside.load());
  // The collector may be freed only after the blocked call has let go of it, so the test waits for
  // that here.
  EXPECT_TRUE(WaitFor([&] { return !c->inside.load(); }, 10s));
  std::this_thread::sleep_for(100ms);
  // Still 1: blocks that came in during or after the close were not delivered once the first call
  // ended.
  EXPECT_EQ(c->calls.load(), 1);
}

TEST_F(MarlinTest, ADroppedLoginPostsOneNoticeAndStaysKnown) {
  StartDevices();
  compat::MessageLoop loop;
  std::vector<std::pair<WPARAM, LPARAM>> notices;
  // Keeps only the message number registered below; anything else that reaches the window is
  // answered with 0 and ignored.
  HWND window = compat::CreateMessageWindow(loop, [&](HWND, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
    if (msg == 2524) notices.emplace_back(w, l);
    return 0;
  });
  Marlin_SetExceptMessage(window, 2524);
  const LONG id = LoginTo();
  ASSERT_GT(id, 0);
  EXPECT_EQ(Control("drop xm login"), "ok dropped=1");
  EXPECT_TRUE(loop.RunUntil([&] { return !notices.empty(); }, 5s));
  // The condition is never true, so the loop runs its full 200 ms and would pick up a second
  // notice.
  loop.RunUntil([] { return false; }, 200ms);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].first, 0u);
  // The notice carries 0 in WPARAM and the id of the lost login in LPARAM.
  EXPECT_EQ(notices[0].second, id);
  // Unregistered before the window is destroyed, so that no later notice is aimed at a window that
  // is gone.
  Marlin_SetExceptMessage(nullptr, 0);
  compat::DestroyWindow(window);
}

TEST_F(MarlinTest, PtzKeyFrameCaptureAndSoundReachTheDevice) {
  StartDevices();
  const LONG id = LoginTo();
  // The plain call has one speed, and the device sees it twice: 5 arrives as speed=5 and p2=5.
  EXPECT_EQ(Marlin_PTZControl(id, 1, 3, 5), 1);
  EXPECT_EQ(Marlin_PTZStopControl(id, 1, 3, 5), 1);
  // The last value is cut on its way: 0x10003 goes in and the device logs p3=3, the same as for
  // the stop call with a plain 3.
  EXPECT_EQ(Marlin_PTZControlEx(id, 2, 7, 1, 2, 0x10003, 0), 1);
  EXPECT_EQ(Marlin_PTZStopControlEx(id, 2, 7, 1, 2, 3, 0), 1);
  EXPECT_EQ(Marlin_MakeIFrame(id, 3, 1), 1);
  // An unknown login gives 0 and must leave no line, so the expected log has a single keyframe
  // entry.
  EXPECT_EQ(Marlin_MakeIFrame(987654, 3, 1), 0);
  const auto file = std::filesystem::path(std::getenv("CORVEL_HOME")) / "capture.jpg";
  EXPECT_EQ(Marlin_CaptureImage(id, 0, file.c_str()), 1);
  std::ifstream in(file, std::ios::binary);
  std::string jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(jpeg.size(), 4u);
  // FF D8 is the marker that starts a JPEG file.
  EXPECT_EQ(static_cast<uint8_t>(jpeg[0]), 0xFF);
  EXPECT_EQ(static_cast<uint8_t>(jpeg[1]), 0xD8);
  const LONG h = Marlin_OpenChannel(id, 2, 0, 1, 0, 0);
  ASSERT_GT(h, 0);
  EXPECT_EQ(Marlin_OpenSound(h), 1);
  EXPECT_EQ(Marlin_CloseSound(h), 1);
  EXPECT_EQ(Marlin_CloseChannel(h), 1);
  const std::vector<std::string> expected = {
      "ptz ch=1 cmd=3 stop=0 speed=5 p2=5 p3=0",
      "ptz ch=1 cmd=3 stop=1 speed=5 p2=5 p3=0",
      "ptz ch=2 cmd=7 stop=0 speed=1 p2=2 p3=3",
      "ptz ch=2 cmd=7 stop=1 speed=1 p2=2 p3=3",
      "keyframe ch=3 sub=1",
      "capture ch=0 size=0 quality=0",
      "sound ch=2 on",
      "sound ch=2 off",
  };
  std::vector<std::string> seen;
  // Keeps only lines that begin with one of the four command words, in log order. Login and stream
  // lines would otherwise upset the exact comparison.
  for (const auto& l : sim_->Log("xm"))
    if (l.rfind("ptz", 0) == 0 || l.rfind("keyframe", 0) == 0 || l.rfind("capture", 0) == 0 || l.rfind("sound", 0) == 0)
      seen.push_back(l);
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace marlin::test

namespace marlin::test {
namespace {

// The entries that only return their constant, and a second start-up.
TEST_F(MarlinTest, ConstantEntriesAndASecondStartup) {
  // SetUp has already started the plug-in, so this is the repeated call. No simulator runs in this
  // test, and TearDown allows for a null sim_.
  EXPECT_EQ(Marlin_Startup(0, 0), 1);
  EXPECT_EQ(Marlin_NetConfig(nullptr, "127.0.0.3", 34567, "admin", "", 0), 0);
  const struct {
    const char* name;
    LONG value;
    LONG expected;
  } constants[] = {
      {"GetLastError", Marlin_GetLastError(), 0},
      {"SetVolume", Marlin_SetVolume(1, 50), 0},
      {"GetChannelCount", Marlin_GetChannelCount(), 0},
      {"SetupRecord", Marlin_SetupRecord(1, nullptr, 0), 0},
      {"QueryRecord", Marlin_QueryRecord(1, nullptr, nullptr), 0},
      {"VoiceComStart", Marlin_VoiceComStart(1, nullptr, 0), 0},
      {"VoiceComStop", Marlin_VoiceComStop(1), 0},
      {"SetVoiceComVolume", Marlin_SetVoiceComVolume(1, 5), 0},
      {"SetVoiceComData", Marlin_SetVoiceComData(1, nullptr, 0), 0},
      {"FilePlayCapturePicture", Marlin_FilePlayCapturePicture(1, 0, 0), 0},
      {"FilePlayStart", Marlin_FilePlayStart(1), 1},
      {"FilePlayPause", Marlin_FilePlayPause(1, 1), 1},
      {"FilePlaySeek", Marlin_FilePlaySeek(1, 0, 0), 0},
      {"FilePlayGetTotalFrame", Marlin_FilePlayGetTotalFrame(1), 1},
      {"FilePlayGetTotalTime", Marlin_FilePlayGetTotalTime(1), 1},
      {"GetFileByTime", Marlin_GetFileByTime(1, 0, 0, nullptr, nullptr, nullptr, 0), 0},
      {"DecoderOpen", Marlin_DecoderOpen(0, 0, 0, 0, 0, 0, 0, 0), 0},
      {"DecoderClose", Marlin_DecoderClose(1), 1},
      {"DecoderInputData", Marlin_DecoderInputData(1, nullptr, 0), 1},
      {"SearchInit", Marlin_SearchInit(), 1},
      {"AENC_Init", Marlin_AENC_Init(), 0},
      {"AENC_DeInit", Marlin_AENC_DeInit(1), 0},
      {"AENC_Encoder", Marlin_AENC_Encoder(1, nullptr, 0, nullptr, nullptr), 0},
  };
  // The calls were made while the table was being filled; the name in the message tells which
  // entry differs.
  for (const auto& c : constants) EXPECT_EQ(c.value, c.expected) << c.name;
}

}  // namespace
}  // namespace marlin::test
