// The session framework and the parts of the Hik session that need no device.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "client/sessions/DEVConst.h"
#include "client/sessions/HikNetDVRCore.h"
#include "client/sessions/StreamMgr.h"
#include "client/sessions/StreamSession.h"
#include "client/sessions/VoiceCore.h"

namespace {

TEST(DEVConst, NamesAsTheDeviceDialogShowsThem) {
  EXPECT_STREQ(VendorNames[0], "hik series");
  EXPECT_STREQ(VendorNames[5], "vkr series");
  EXPECT_STREQ(VendorNames[16], "tps sereis");
  EXPECT_STREQ(VendorNames[17], "wsv sereis");
  EXPECT_STREQ(VendorNames[18], "xmv series");
  EXPECT_STREQ(VendorNames[35], "reserved 5(unused)");
  EXPECT_STREQ(VendorNames[37], "user defined");
  EXPECT_STREQ(DeviceKindNames[3], "IPCam");
  EXPECT_EQ(GetSDKErrorText(23), "The device does not support this function.");
  EXPECT_EQ(GetSDKErrorText(987654), "Unknown error.");  // whatever the SDK says for it
}

TEST(NetDVRBase, NewSessionHasNoChannelsAndIsNotLoggedIn) {
  THikNetDVR s;
  EXPECT_EQ(s.Vendor, 0);
  EXPECT_EQ(s.CreateFlag, 1);
  EXPECT_EQ(s.GetChannel(0), nullptr);
  EXPECT_EQ(s.OpenChannel(0, 0, 0, nullptr), -1);
  EXPECT_EQ(s.PTZControl(0, 24, 50), 0);
  EXPECT_EQ(s.GetDVRConfig(0, 200, 892, nullptr), -1);
  EXPECT_FALSE(s.DeviceControl(1));
  EXPECT_TRUE(s.IsTimedOut());  // nothing was sent yet
  EXPECT_TRUE(s.PingFirst);
  s.SetIPType(1);
  EXPECT_FALSE(s.PingFirst);
  EXPECT_EQ(s.SpareA(), 0);
  EXPECT_TRUE(s.PTZControlEx(0, 1, {1, 2}));
}

TEST(NetDVRBase, SetHostTellsAddressesFromNames) {
  THikNetDVR s;
  s.SetHost("10.0.0.1");
  EXPECT_FALSE(s.HostIsName);
  EXPECT_EQ(s.HostIP, 0x0100000A);
  s.SetHost("dvr.example.invalid");
  EXPECT_TRUE(s.HostIsName);
  EXPECT_EQ(s.HostIP, -1);
  // A name that no longer resolves keeps the address from before.
  s.HostIP = 0x0200000A;
  s.RefreshHostAddress();
  EXPECT_EQ(s.HostIP, 0x0200000A);
  s.SetHost("localhost");
  s.RefreshHostAddress();
  EXPECT_EQ(s.HostIP, 0x0100007F);
  s.Vendor = 32;
  s.SetHost("relay.example.invalid");
  EXPECT_FALSE(s.HostIsName);
}

TEST(SubChannel, HeaderIsCutTo2048AndSatisfiesLaterWaits) {
  THikNetDVR s;
  TDVRChannel ch(0, &s);
  EXPECT_EQ(ch.GetName(), "摄像机01");
  TSubChannel* sub = ch.GetSubChannel(5);  // any odd index is the sub stream
  EXPECT_EQ(sub->Index, 1);
  EXPECT_FALSE(sub->WaitHeader(10));
  std::vector<uint8_t> big(3000, 0xAB);
  std::vector<uint8_t> seen;
  ch.OnStreamHeader = [&](TNetDVRBase*, TDVRChannel*, uint8_t, const void* b, int n) {
    seen.assign(static_cast<const uint8_t*>(b), static_cast<const uint8_t*>(b) + n);
  };
  ch.SetStreamHeader(big.data(), 3000, 1);
  EXPECT_EQ(sub->HeaderLength, 2048);
  EXPECT_EQ(sub->HeaderBytes().size(), 2048u);
  EXPECT_EQ(seen.size(), 3000u);  // the event sees what arrived
  EXPECT_TRUE(sub->WaitHeader(2000));
  EXPECT_FALSE(ch.OpenSubStream(0));  // the session is not active
  EXPECT_EQ(ch.GetSubChannel(0)->Handle, -1);
}

// The open thread sleeps while it has nothing to do: at rest it does not wake in a second, and a
// released reader is freed at the end of its delay without a poll in between.
TEST(OpenThread, SleepsAtRestAndWakesForADeferredFree) {
  using namespace std::chrono_literals;
  streammgr::TOpenThread thread;
  std::this_thread::sleep_for(1s);
  EXPECT_LE(thread.Passes(), 1u);  // the first look, then asleep

  thread.SetFreeDelay(300ms);
  const uint64_t before = thread.Passes();
  thread.Enqueue(new TNetDVRDirect(), nullptr, false);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (thread.DeferredCount() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(thread.DeferredCount(), 0u);
  // Woken by the release and by its delay's end (and at most a spurious wake or two), not every few ms.
  EXPECT_LE(thread.Passes() - before, 5u);
}

TEST(VoiceCore, PluginBlocksDecodeInPiecesThatFitTheBuffer) {
  TVoiceCore v(TVoiceCore::TKind::Plugin);
  EXPECT_EQ(v.Encoder, nullptr);
  std::vector<int> sizes;
  auto collect = [&](const void*, int n) { sizes.push_back(n); };
  std::vector<uint8_t> coded(2000, 0xD5);
  EXPECT_EQ(v.DecodeInPieces(coded.data(), 400, collect), 1);
  EXPECT_EQ(sizes, std::vector<int>{800});
  sizes.clear();
  EXPECT_EQ(v.DecodeInPieces(coded.data(), 2000, collect), 3);
  EXPECT_EQ(sizes, (std::vector<int>{1600, 1600, 800}));
  // One call with too small a buffer is refused by the library, not overrun.
  std::vector<uint8_t> out(1600);
  int len = 1600;
  EXPECT_EQ(v.Decode(coded.data(), 801, out.data(), len), -1);
  std::vector<uint8_t> pcm(640, 0);
  len = 320;
  EXPECT_EQ(v.Encode(pcm.data(), 640, out.data(), len), 320);

  TVoiceCore hik(TVoiceCore::TKind::Hik);
  ASSERT_NE(hik.Encoder, nullptr);
  std::vector<uint8_t> block(1280, 0), wide(80);
  int n = 0;
  EXPECT_TRUE(hik.EncodeG722(block.data(), wide.data(), n));
  EXPECT_EQ(n, 80);
  EXPECT_TRUE(hik.DecodeG722(wide.data(), block.data(), n));
  EXPECT_EQ(n, 1280);
}

}  // namespace
