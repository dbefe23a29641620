// The stand-in on its own against the simulator: what the plug-in relies on beyond the plug-in's
// own tests.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DevsimTesting.h"
#include "NetSDK.h"
#include "TestHome.h"
#include "Wait.h"
#include "compat/bytes.h"

namespace {

using namespace std::chrono_literals;
using corvel::test::WaitFor;

std::atomic<int> g_first{0};
std::atomic<int> g_second{0};
void COMPAT_STDCALL First(LONG, char*, LONG, intptr_t) {
  ++g_first;
}
void COMPAT_STDCALL Second(LONG, char*, LONG, intptr_t) {
  ++g_second;
}

// A second user of the SDK (the configuration dialog) initialises it again: the first caller's
// disconnect notices stay with the first caller, until the last clean-up.
TEST(NetSdk, ASecondInitKeepsTheFirstCallbacks) {
  auto sim = devsim::testing::StartSimulator(devsim::testing::XmDeviceConfig());
  ASSERT_NE(sim, nullptr);
  const auto ep = *sim->DeviceEndpoint("xm");
  ASSERT_NE(NetSdkInit(First, 1), 0);
  ASSERT_NE(NetSdkInit(Second, 2), 0);
  int error = 0;
  NETSDK_DEVICEINFO info{};
  const LONG login = NetSdkLogin(ep.address.c_str(), ep.port, "admin", "bad", &info, &error, 0);
  EXPECT_LE(login, 0);
  EXPECT_EQ(error, NETSDK_PWD_ERR);
  EXPECT_EQ(NetSdkGetLastError(), NETSDK_PWD_ERR);
  const LONG ok = NetSdkLogin(ep.address.c_str(), ep.port, "admin", "123456", &info, &error, 0);
  ASSERT_GT(ok, 0);
  EXPECT_EQ(info.iVideoInChannel, 4);
  EXPECT_EQ(info.iAlarmInPortNum, 4);
  EXPECT_EQ(sim->Control("drop xm login"), "ok dropped=1");
  EXPECT_TRUE(WaitFor([] { return g_first.load() == 1; }, 5s));
  EXPECT_EQ(g_second.load(), 0);
  EXPECT_TRUE(NetSdkLogout(ok));
  EXPECT_TRUE(NetSdkCleanup());
  EXPECT_TRUE(NetSdkCleanup());
}

std::atomic<int> g_blocks{0};
int COMPAT_STDCALL CountBlocks(LONG, const NETSDK_FRAME*, intptr_t) {
  ++g_blocks;
  return 1;
}

// The simulated XM device's main stream at 100 frames/s, the SDK started and logged in.
struct LiveChannel {
  std::unique_ptr<devsim::Simulator> sim;
  LONG login = 0;
  LONG handle = 0;
};
void OpenLiveChannel(LiveChannel* live) {
  live->sim = devsim::testing::StartSimulator(devsim::testing::XmDeviceConfig("xm", "127.0.0.3", "fps = 100\n"));
  ASSERT_NE(live->sim, nullptr);
  const auto ep = *live->sim->DeviceEndpoint("xm");
  ASSERT_NE(NetSdkInit(nullptr, 0), 0);
  int error = 0;
  live->login = NetSdkLogin(ep.address.c_str(), ep.port, "admin", "123456", nullptr, &error, 0);
  ASSERT_GT(live->login, 0);
  const NETSDK_CLIENTINFO client{1, 0, 0, 0, 0};
  live->handle = NetSdkRealPlay(live->login, &client);
  ASSERT_GT(live->handle, 0);
}

TEST(NetSdk, NoDataCallbackBeginsAfterItIsRemoved) {
  LiveChannel live;
  ASSERT_NO_FATAL_FAILURE(OpenLiveChannel(&live));
  const LONG login = live.login, h = live.handle;
  ASSERT_TRUE(H264_DVR_SetRealDataCallBack_V2(h, CountBlocks, 7));
  ASSERT_TRUE(WaitFor([] { return g_blocks.load() >= 10; }, 10s));
  EXPECT_FALSE(H264_DVR_DelRealDataCallBack_V2(h, CountBlocks, 8)) << "another user value is not this callback";
  ASSERT_TRUE(H264_DVR_DelRealDataCallBack_V2(h, CountBlocks, 7));
  const int at_removal = g_blocks.load();
  std::this_thread::sleep_for(100ms);  // ten frame times at 100 frames/s
  EXPECT_EQ(g_blocks.load(), at_removal);
  EXPECT_TRUE(NetSdkStopRealPlay(h, 0));
  EXPECT_FALSE(NetSdkStopRealPlay(h, 0));
  EXPECT_EQ(NetSdkGetLastError(), NETSDK_HANDLE_INVALID);
  NetSdkLogout(login);
  NetSdkCleanup();
}

// The text stream's lines reach the callback on the SDK's thread; after the stop none does.
struct TextLines {
  std::mutex lock;
  std::vector<std::string> lines;  // guarded by lock
  size_t Count() {
    std::lock_guard g(lock);
    return lines.size();
  }
};
void COMPAT_STDCALL TakeLine(LONG, LONG, const char* text, LONG length, intptr_t user) {
  auto* t = reinterpret_cast<TextLines*>(user);
  std::lock_guard g(t->lock);
  t->lines.emplace_back(text, static_cast<size_t>(length));
}

TEST(NetSdk, TextStreamLinesUntilTheStop) {
  auto sim = devsim::testing::StartSimulator(devsim::testing::XmDeviceConfig());
  ASSERT_NE(sim, nullptr);
  const auto ep = *sim->DeviceEndpoint("xm");
  ASSERT_NE(NetSdkInit(nullptr, 0), 0);
  NETSDK_DEVICEINFO info{};
  int error = 0;
  const LONG login = NetSdkLogin(ep.address.c_str(), ep.port, "admin", "123456", &info, &error, 0);
  ASSERT_GT(login, 0);
  // Lives past every callback: the stream is stopped and the login ended before it goes.
  static TextLines text;
  ASSERT_EQ(NetSdkStartTextStream(login, 0, reinterpret_cast<intptr_t>(&TakeLine), reinterpret_cast<intptr_t>(&text)),
            1);
  ASSERT_TRUE(WaitFor([&] { return !sim->Log("xm").empty() && sim->Log("xm").back() == "text open"; }, 10s));
  for (const char* line : {"a 1", "b 2", "c 3"}) EXPECT_EQ(sim->Control(std::string("text xm ") + line), "ok sent=1");
  EXPECT_TRUE(WaitFor([&] { return text.Count() == 3; }, 10s));
  EXPECT_EQ(NetSdkStopTextStream(login, 0), 1);
  EXPECT_TRUE(WaitFor([&] { return sim->Control("text xm d 4") == "ok sent=0"; }, 10s));
  EXPECT_EQ(NetSdkStopTextStream(login, 0), 0);
  EXPECT_TRUE(NetSdkLogout(login));
  EXPECT_TRUE(NetSdkCleanup());
  std::lock_guard g(text.lock);
  EXPECT_EQ(text.lines, (std::vector<std::string>{"a 1", "b 2", "c 3"}));
}

bool AvcodecMapped() {
  std::ifstream maps("/proc/self/maps");
  const std::string all((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  return all.find("libavcodec") != std::string::npos;
}

// The still picture of a live channel is a 352 x 288 24-bit BMP; FFmpeg's libraries come into the
// process with the first capture, not with the SDK.
TEST(NetSdk, CapturedPictureIsABmpAndBringsTheDecoderOnlyThen) {
  ASSERT_FALSE(AvcodecMapped());
  LiveChannel live;
  ASSERT_NO_FATAL_FAILURE(OpenLiveChannel(&live));
  const LONG login = live.login, h = live.handle;
  const auto file = corvel::test::HomeDir() / "still.bmp";
  EXPECT_FALSE(NetSdkCapturePlayPicture(h, ""));
  // Until the stream's first key frame there is nothing to capture.
  EXPECT_TRUE(WaitFor([&] { return NetSdkCapturePlayPicture(h, file.c_str()) != 0; }, 10s));
  EXPECT_TRUE(AvcodecMapped());
  std::ifstream in(file, std::ios::binary);
  const std::string bmp((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bmp.size(), 54u + 352u * 288u * 3u);
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  EXPECT_EQ(compat::LoadLE32(bmp.data() + 18), 352u);
  EXPECT_EQ(compat::LoadLE32(bmp.data() + 22), 288u);
  EXPECT_EQ(compat::LoadLE32(bmp.data() + 28) & 0xFFFF, 24u);
  EXPECT_TRUE(NetSdkStopRealPlay(h, 0));
  NetSdkLogout(login);
  NetSdkCleanup();
}

}  // namespace
