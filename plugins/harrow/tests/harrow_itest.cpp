// The whole ONVIF road to a test callback: the simulator's ONVIF device hands out stream
// addresses of the GStreamer RTSP server (Digest), Harrow logs in through the ONVIF client,
// plays the stream with the player, and the callback gets one HXVS header, then HXVF frames that
// decode with libavcodec.

#include <gtest/gtest.h>
#include <openssl/evp.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "compat/debug.h"
#include "compat/message.h"
#include "compat/registry.h"
#include "plugins/harrow/Harrow.h"
#include "sdk/OnvifWin32/OnvifWin32.h"
#include "testbed/devsim/tests/DevsimTesting.h"
#include "testbed/peers/RtspPeer.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/TestHome.h"
#include "tests/support/Wait.h"

namespace {

using namespace std::chrono_literals;
using corvel::testbed::RtspPeer;

// What one channel's callback received.
struct Received {
  // Not recursive. Frames() and Headers() take it themselves, so code that already holds it, such
  // as CheckRoad, must read the vectors directly.
  std::mutex lock;
  std::vector<std::vector<uint8_t>> headers;  // guarded by lock: type-1 blocks
  std::vector<std::vector<uint8_t>> frames;   // guarded by lock: type-0 blocks, HXVF header included
  std::vector<intptr_t> users;                // guarded by lock
  // Header blocks that came when a frame was already stored. CheckRoad wants 0, which together
  // with the count of one proves the header came first.
  int headersAfterFrames = 0;                 // guarded by lock
  size_t Frames() {
    std::lock_guard g(lock);
    return frames.size();
  }
  size_t Headers() {
    std::lock_guard g(lock);
    return headers.size();
  }
};

// Must point to a live record before a channel is registered with a small user value, because
// Collect follows it as it is and the header can arrive during the registration itself.
Received* g_byValue = nullptr;

// Serves all channels of these tests and finds the record through the user value. It copies the
// block, so nothing stored depends on the caller's buffer after the return. Type 1 is a header;
// every other type is filed as a frame.
void COMPAT_STDCALL Collect(LONG, LONG type, const BYTE* data, LONG length, intptr_t user) {
  // The user value is the address of the channel's record, or a small number with g_byValue.
  Received* r = user > 0x10000 ? reinterpret_cast<Received*>(user) : g_byValue;
  std::lock_guard g(r->lock);
  r->users.push_back(user);
  if (type == 1) {
    if (!r->frames.empty()) ++r->headersAfterFrames;
    r->headers.emplace_back(data, data + length);
  } else {
    r->frames.emplace_back(data, data + length);
  }
}
// Reads four bytes in the host's byte order. memcpy avoids a misaligned read; the caller must make
// sure that at + 4 lies within the block, as CheckRoad does by checking sizes first.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// Debug lines, to wait for what the plug-in reports.
struct DebugLines {
  std::mutex lock;
  std::vector<std::string> lines;  // guarded by lock
  // The sink captures this object, so the object must outlive its use as the sink; the destructor
  // takes it out again. Create it before the calls whose lines are wanted, since earlier lines are
  // not kept.
  DebugLines() {
    compat::SetDebugSink([this](const std::string& line) {
      std::lock_guard g(lock);
      lines.push_back(line);
    });
  }
  ~DebugLines() { compat::SetDebugSink(nullptr); }
  bool Has(const std::string& prefix) {
    std::lock_guard g(lock);
    for (const auto& l : lines)
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }
  // Gives the first match, or an empty string when there is none, so a comparison with the
  // expected line fails instead of crashing.
  std::string Find(const std::string& prefix) {
    std::lock_guard g(lock);
    for (const auto& l : lines)
      if (l.rfind(prefix, 0) == 0) return l;
    return {};
  }
};

class HarrowRoad : public testing::Test {
 protected:
  // The order matters: StartDevice asks the RTSP peer for its address, so the peer has to be
  // running first. The plug-in is started last, and TearDown undoes it while the device still
  // exists.
  void SetUp() override {
    RtspPeer::Options options;
    options.auth = "digest";
    options.user = "admin";
    options.password = "12345";
    options.in_band = true;
    peer_ = std::make_unique<RtspPeer>(corvel::test::BinDir().string(), options);
    ASSERT_TRUE(peer_->Start()) << peer_->error();
    StartDevice("127.0.0.5", "0", "");
    ASSERT_EQ(Harrow_Startup(0, 0), 1);
  }
  void TearDown() override {
    Harrow_Cleanup();
    sim_.reset();
  }
  // Replaces the running device. An empty stream means the RTSP peer's address, and extra is
  // appended as further configuration lines. Port "0" leaves the choice open, so the real port is
  // read back into port_. Tests must log in again afterwards. A failed assertion here leaves only
  // this helper, not the test that called it.
  void StartDevice(const std::string& address, const std::string& port, const std::string& extra,
                   std::string stream = {}) {
    if (stream.empty()) stream = peer_->Url();
    // The old simulator goes first, because the new one may be given the same address and port.
    sim_.reset();
    // Two stream lines give the device two profiles, profile_0 and profile_1. Both lead to the
    // same address, so only the device's log tells which one was asked for.
    sim_ = devsim::testing::StartSimulator("[device cam]\nmake = onvif\naddress = " + address + "\nport = " + port +
                                           "\nuser = admin 12345\nonvif.stream = " + stream +
                                           "\nonvif.stream = " + stream + "\n" + extra);
    ASSERT_TRUE(sim_);
    address_ = address;
    port_ = sim_->DeviceEndpoint("cam")->port;
  }
  // Returns the plug-in's answer unchanged, so refusals can be tested too; the device info is
  // checked only after a success. Mode goes in as the requested mode and must come back as 1, for
  // a P2P login as well.
  LONG Login(const char* user = "admin", const char* password = "12345", uint8_t mode = 0) {
    TPluginDeviceInfo info{};
    info.Mode = mode;
    const LONG id = Harrow_Login(address_.c_str(), user, password, port_, &info);
    if (id > 0) {
      EXPECT_EQ(info.AlarmInCount, 1);
      EXPECT_EQ(info.AlarmOutCount, 1);
      EXPECT_EQ(info.Mode, 1);
      EXPECT_EQ(info.DeviceType, 0);
      EXPECT_EQ(info.ChannelCount, 1);
    }
    return id;
  }
  // Each match overwrites the one before, which leaves the request of the latest open.
  std::string LastStreamUriRequest() {
    std::string found;
    for (const auto& line : sim_->Log("cam"))
      if (line.rfind("onvif GetStreamUri ", 0) == 0) found = line;
    return found;
  }
  std::unique_ptr<RtspPeer> peer_;
  std::unique_ptr<devsim::Simulator> sim_;
  std::string address_;
  int port_ = 0;
};

// Decodes every payload; counts failures.
struct Decoder {
  // Must stay declared before context, whose initializer uses it.
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  AVPacket* packet = av_packet_alloc();
  AVFrame* picture = av_frame_alloc();
  int pictures = 0;
  int failures = 0;
  Decoder() {
    // Makes the decoder report damaged data as an error instead of concealing it; otherwise a
    // broken frame could pass unnoticed. It has to be set before the codec is opened.
    context->err_recognition = AV_EF_EXPLODE;
    avcodec_open2(context, codec, nullptr);
  }
  ~Decoder() {
    avcodec_free_context(&context);
    av_packet_free(&packet);
    av_frame_free(&picture);
  }
  // Takes out all finished pictures after each packet, so that the next packet is not turned away
  // because of waiting output.
  void Decode(const uint8_t* data, size_t n) {
    packet->data = const_cast<uint8_t*>(data);
    packet->size = static_cast<int>(n);
    if (avcodec_send_packet(context, packet) < 0) ++failures;
    while (avcodec_receive_frame(context, picture) == 0) ++pictures;
  }
};

// Checks a finished recording and holds the lock throughout. A header is 16 bytes: tag, width,
// height, zero. A frame starts with 16 bytes: tag, payload length, milliseconds, and kind, where 1
// is a key frame.
void CheckRoad(Received& r, bool tenSeconds) {
  std::lock_guard g(r.lock);
  ASSERT_EQ(r.headers.size(), 1u);
  EXPECT_EQ(r.headersAfterFrames, 0);
  const auto& h = r.headers[0];
  ASSERT_EQ(h.size(), 16u);
  EXPECT_EQ(std::string(h.begin(), h.begin() + 4), "HXVS");
  EXPECT_EQ(U32(h, 4), 320u);  // the stream's own size, from its SPS
  EXPECT_EQ(U32(h, 8), 240u);
  EXPECT_EQ(U32(h, 12), 0u);
  Decoder decoder;
  uint32_t first = 0, last = 0;
  bool sawKey = false;
  for (size_t i = 0; i < r.frames.size(); ++i) {
    const auto& f = r.frames[i];
    ASSERT_GE(f.size(), 16u);
    EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "HXVF");
    // The length field leaves out the 16 header bytes: a block of 1016 bytes must say 1000.
    EXPECT_EQ(U32(f, 4), f.size() - 16);
    const uint32_t kind = U32(f, 12);
    EXPECT_TRUE(kind == 1 || kind == 2);
    if (i == 0) {
      EXPECT_EQ(kind, 1u) << "the first frame is a key frame";
    }
    sawKey = sawKey || kind == 1;
    const uint32_t ms = U32(f, 8);
    if (i == 0) first = ms;
    if (i > 0) {
      EXPECT_GE(ms, last);
    }
    last = ms;
    decoder.Decode(f.data() + 16, f.size() - 16);
  }
  EXPECT_TRUE(sawKey);
  EXPECT_EQ(decoder.failures, 0);
  // The decoder is not flushed at the end, so pictures it still holds back are missing from the
  // count; two are allowed for.
  EXPECT_GE(decoder.pictures, static_cast<int>(r.frames.size()) - 2);
  // 30 frames/s: 90 kHz stamps / 90 are milliseconds
  if (tenSeconds) {
    EXPECT_GE(last - first, 10000u);
    // 0.03 frames per millisecond: a span of 10000 ms calls for 300 frames, and 270 to 330 pass.
    EXPECT_NEAR(static_cast<double>(r.frames.size()), (last - first) * 0.03, 30.0);
  }
}

TEST_F(HarrowRoad, HeaderThenFramesThatDecodeForTenSeconds) {
  const LONG login = Login();
  ASSERT_GT(login, 0);
  const LONG handle = Harrow_OpenChannel(login, 0, 0, 0, 0, 0);
  ASSERT_GE(handle, 1000);
  ASSERT_LE(handle, 1127);
  Received r;
  ASSERT_EQ(Harrow_SetDataCallback(handle, Collect, reinterpret_cast<intptr_t>(&r)), 1);
  // Measures ten seconds by the frames' own stamps, not by the wall clock. At least two frames are
  // needed for a span; the 30 s limit leaves room for a slow start.
  ASSERT_TRUE(corvel::test::WaitFor(
      [&] {
        std::lock_guard g(r.lock);
        return r.frames.size() > 1 && U32(r.frames.back(), 8) - U32(r.frames.front(), 8) >= 10000;
      },
      30s));
  EXPECT_EQ(Harrow_CloseChannel(handle), 1);
  // Counted right after the close. The decoding in CheckRoad then gives a late callback time to
  // show itself before the counts are compared.
  const size_t after = r.Frames();
  CheckRoad(r, true);
  EXPECT_EQ(r.Frames(), after);  // nothing after the close
  EXPECT_NE(LastStreamUriRequest().find("auth=ok user=admin profile=profile_0"), std::string::npos)
      << LastStreamUriRequest();
  EXPECT_EQ(Harrow_CloseChannel(handle), 0);
}

TEST_F(HarrowRoad, CallbackSetAfterTheFirstFrameGetsTheHeaderFirstAndOnce) {
  DebugLines debug;
  const LONG login = Login();
  ASSERT_GT(login, 0);
  const LONG handle = Harrow_OpenChannel(login, 0, 0, 0, 0, 0);
  ASSERT_GE(handle, 1000);
  // This wait is what makes the registration late: the plug-in has already reported the stream
  // size while no callback was set.
  ASSERT_TRUE(corvel::test::WaitFor([&] { return debug.Has("hd StreamSize 3:"); }, 20s));
  Received r;
  ASSERT_EQ(Harrow_SetDataCallback(handle, Collect, reinterpret_cast<intptr_t>(&r)), 1);
  EXPECT_EQ(r.Headers(), 1u);  // replayed from inside the call
  // A second registration does not replay it.
  ASSERT_EQ(Harrow_SetDataCallback(handle, Collect, reinterpret_cast<intptr_t>(&r)), 1);
  ASSERT_TRUE(corvel::test::WaitFor([&] { return r.Frames() >= 30; }, 20s));
  EXPECT_EQ(Harrow_CloseChannel(handle), 1);
  // Thirty frames span only about one second, so the ten-second checks are left out. The first
  // frame received must still be a key frame, although the callback joined a running stream.
  CheckRoad(r, false);
}

TEST_F(HarrowRoad, UserValueZeroGetsTheHeaderOnly) {
  const LONG login = Login();
  ASSERT_GT(login, 0);
  Received zero, reference;
  // Set before the registration, since user value 0 sends Collect to this pointer, and cleared
  // only after both channels are closed.
  g_byValue = &zero;
  const LONG a = Harrow_OpenChannel(login, 0, 0, 0, 0, 0);
  ASSERT_GE(a, 1000);
  ASSERT_EQ(Harrow_SetDataCallback(a, Collect, 0), 1);
  const LONG b = Harrow_OpenChannel(login, 0, 0, 0, 0, 0);  // same URL: the same source
  ASSERT_GE(b, 1000);
  ASSERT_EQ(Harrow_SetDataCallback(b, Collect, reinterpret_cast<intptr_t>(&reference)), 1);
  // The second channel is the yardstick: its 30 frames prove that the source is delivering, so the
  // first channel's zero frames are no mere late start.
  ASSERT_TRUE(corvel::test::WaitFor([&] { return reference.Frames() >= 30; }, 20s));
  EXPECT_EQ(zero.Headers(), 1u);
  EXPECT_EQ(zero.Frames(), 0u);
  EXPECT_EQ(Harrow_CloseChannel(a), 1);
  EXPECT_EQ(Harrow_CloseChannel(b), 1);
  g_byValue = nullptr;
}

TEST_F(HarrowRoad, ProfilesByStreamAndPort5555) {
  const LONG login = Login();
  ASSERT_GT(login, 0);
  const LONG sub = Harrow_OpenChannel(login, 0, 0, 1, 0, 0);
  ASSERT_GE(sub, 1000);
  EXPECT_NE(LastStreamUriRequest().find("profile=profile_1"), std::string::npos) << LastStreamUriRequest();
  EXPECT_EQ(Harrow_CloseChannel(sub), 1);
  StartDevice("127.0.0.6", "5555", "");
  const LONG login5555 = Login();
  ASSERT_GT(login5555, 0);
  // The same stream argument, 1, that chose profile_1 above; on a device at port 5555 it must give
  // profile_0.
  const LONG main = Harrow_OpenChannel(login5555, 0, 0, 1, 0, 0);
  ASSERT_GE(main, 1000);
  EXPECT_NE(LastStreamUriRequest().find("profile=profile_0"), std::string::npos) << LastStreamUriRequest();
  EXPECT_EQ(Harrow_CloseChannel(main), 1);
}

TEST_F(HarrowRoad, P2PLoginRequestsTheSignedPath) {
  ASSERT_TRUE(compat::RegistryKey::Open(compat::RegistryRoot::kLocalMachine, "Software\\Corvel\\Harrow", true)
                  .WriteString("P2PSalt", "4321"));
  DebugLines debug;
  const LONG login = Login("admin", "12345", kPluginModeP2P);
  ASSERT_GT(login, 0);
  const LONG handle = Harrow_OpenChannel(login, 0, 0, 0, 0, 0);
  ASSERT_GE(handle, 1000);
  unsigned char digest[16];
  unsigned int n = 0;
  // The text ends with the salt written to the registry above; its MD5 in hex becomes the last
  // part of the requested path.
  const std::string signedText = "test4321";
  EVP_Digest(signedText.data(), signedText.size(), digest, &n, EVP_md5(), nullptr);
  char hex[33];
  // Size 3 is two digits and a NUL. Each round overwrites the NUL of the one before, and the last
  // lands in hex[32].
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  EXPECT_EQ(debug.Find("new url = "), "new url = " + peer_->Url() + "/" + hex + "\r\n");
  EXPECT_EQ(Harrow_CloseChannel(handle), 1);
}

TEST_F(HarrowRoad, CredentialsInAddressesAreMaskedInDebugLines) {
  // The device's stream address carries the RTSP server's user:password@.
  StartDevice("127.0.0.5", "0", "", peer_->Url(true));
  DebugLines debug;
  const LONG login = Login("admin", "12345", kPluginModeP2P);
  ASSERT_GT(login, 0);
  const LONG handle = Harrow_OpenChannel(login, 0, 0, 0, 0, 0);
  ASSERT_GE(handle, 1000);
  EXPECT_EQ(Harrow_CloseChannel(handle), 1);
  std::lock_guard g(debug.lock);
  // Without this flag the test would also pass if no address had been logged at all.
  bool shown = false;
  for (const auto& line : debug.lines) {
    EXPECT_EQ(line.find("admin:12345"), std::string::npos) << line;
    shown = shown || line.rfind("IPC Url is rtsp://***@127.0.0.1:", 0) == 0;
  }
  EXPECT_TRUE(shown);
}

TEST_F(HarrowRoad, LoginsRefusedAndAnonymous) {
  EXPECT_EQ(Login("admin", "wrong"), -1);
  EXPECT_EQ(Login("", ""), -1);  // the device serves nobody without credentials
  EXPECT_EQ(Harrow_Login(std::string(40, '1').c_str(), "admin", "12345", port_, nullptr), -1);
  StartDevice("127.0.0.5", "0", "onvif.anonymous = GetSystemDateAndTime GetCapabilities GetProfiles GetStreamUri\n");
  EXPECT_EQ(Login("admin", "wrong"), -1);  // refused credentials are refused, anonymous or not
  const LONG anonymous = Login("", "");
  ASSERT_GT(anonymous, 0);
  // The channel asks without credentials; the RTSP server then refuses the stream, but the
  // handle is the player's.
  const LONG handle = Harrow_OpenChannel(anonymous, 0, 0, 0, 0, 0);
  EXPECT_GE(handle, 1000);
  EXPECT_NE(LastStreamUriRequest().find("auth=none profile=profile_0"), std::string::npos) << LastStreamUriRequest();
  EXPECT_EQ(Harrow_CloseChannel(handle), 1);
}

TEST_F(HarrowRoad, FixedAnswersAndForgottenRecords) {
  const LONG login = Login();
  ASSERT_GT(login, 0);
  EXPECT_EQ(Harrow_MakeIFrame(login, 0, 0), 1);
  EXPECT_EQ(Harrow_MakeIFrame(login + 100, 0, 0), 0);
  char name[16] = {};
  LONG length = sizeof name;
  // The length goes in as the buffer size, 16, and comes back as 10: nine characters and the NUL.
  EXPECT_EQ(Harrow_GetChannelName(login, 7, name, &length), 1);
  EXPECT_STREQ(name, "Camera 01");
  EXPECT_EQ(length, 10);
  EXPECT_EQ(Harrow_Logout(-1), 0);
  // Only -1 was refused; logging out an unknown login still answers 1, unlike MakeIFrame above,
  // which answers 0 for one.
  EXPECT_EQ(Harrow_Logout(login + 100), 1);
  EXPECT_EQ(Harrow_SetDataCallback(1000, nullptr, 1), 0);
  EXPECT_EQ(Harrow_SetDataCallback(1077, Collect, 1), 1);  // unknown handle: nothing stored
  const LONG handle = Harrow_OpenChannel(login, 0, 0, 0, 0, 0);
  ASSERT_EQ(handle, 1000);
  // Clean-up forgets logins and channels: the handle comes back for a new stream.
  Harrow_Cleanup();
  EXPECT_EQ(Harrow_OpenChannel(login, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(Harrow_CloseChannel(handle), 0);
  ASSERT_EQ(Harrow_Startup(0, 0), 1);
  const LONG again = Login();
  EXPECT_EQ(Harrow_OpenChannel(again, 0, 0, 0, 0, 0), 1000);
  EXPECT_EQ(Harrow_Logout(again), 1);
  EXPECT_EQ(Harrow_OpenChannel(again, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(Harrow_CloseChannel(1000), 1);  // the channel outlived its login
}

TEST_F(HarrowRoad, FirstFrameWaitEndsAtAQuitAndLeavesItAsked) {
  compat::MessageLoop loop;
  const LONG login = Login();
  ASSERT_GT(login, 0);
  // Asked before the open, so the wait for the first frame finds the quit already pending.
  loop.Quit();
  const auto start = std::chrono::steady_clock::now();
  const LONG handle = Harrow_OpenChannel(login, 0, 0, 0, 0, 0);
  EXPECT_GE(handle, 1000);
  EXPECT_TRUE(loop.IsQuitting());  // the loop still ends
  EXPECT_LT(std::chrono::steady_clock::now() - start, 450ms);
  EXPECT_EQ(Harrow_CloseChannel(handle), 1);
}

TEST(HarrowUnreachable, LoginFailsWithinTheTimeOut) {
  corvel::test::NetNamespace ns("harrow");
  if (!ns.ok()) GTEST_SKIP() << ns.error();
  // Packets to this address are dropped rather than refused, so the login can end only by its
  // time-out.
  ASSERT_TRUE(ns.AddDroppedAddress("10.77.0.9"));
  corvel::test::NetNamespace::Inside inside(ns);
  ASSERT_TRUE(inside.ok());
  ASSERT_EQ(Harrow_Startup(0, 0), 1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Harrow_Login("10.77.0.9", "admin", "12345", 80, nullptr), -1);
  // The connect time-out plus two seconds of slack; the clock starts after start-up, so only the
  // login is measured.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kOndrelConnectTimeoutMs + 2000));
  Harrow_Cleanup();
}

}  // namespace
