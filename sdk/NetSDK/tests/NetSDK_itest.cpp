// The stand-in on its own against the simulator: what the plug-in relies on beyond the plug-in's
// own tests.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "compat/bytes.h"
#include "sdk/NetSDK/NetSDK.h"
#include "sdk/common/wire/DevsimWire.h"
#include "testbed/devsim/tests/DevsimTesting.h"
#include "tests/support/TestHome.h"
#include "tests/support/Wait.h"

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

// A device on loopback that logs in any user and answers every file search with the body the
// test gives: the stand-in's reading of a reply the simulator never sends.
class FileSearchPeer {
 public:
  explicit FileSearchPeer(std::vector<uint8_t> answer) : answer_(std::move(answer)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~FileSearchPeer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    if (thread_.joinable()) thread_.join();
  }
  uint16_t Port() const { return port_; }

 private:
  void Serve() {
    const int c = ::accept(listener_, nullptr, nullptr);
    if (c < 0) return;
    timeval limit{10, 0};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    devsim::FrameParser parser;
    uint8_t buf[4096];
    bool done = false;
    while (!done) {
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0 || !parser.Feed(buf, static_cast<size_t>(n))) break;
      while (auto f = parser.Next()) {
        std::vector<uint8_t> body;
        if (f->type() == devsim::Msg::Login) {
          devsim::DeviceInfo info;
          info.analog_channels = 4;
          body = devsim::EncodeDeviceInfo(info);
        } else if (f->type() == devsim::Msg::FindFiles) {
          body = answer_;
        }
        done = f->type() == devsim::Msg::Logout;
        const auto out = devsim::EncodeFrame(f->type(), devsim::Status::Ok, f->header.seq, body);
        if (::send(c, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) done = true;
      }
    }
    ::close(c);
  }

  std::vector<uint8_t> answer_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

// A search reply that is cut short, or counts more records than it carries, is the request's
// error: NETSDK_REQ_ERR returned, as the last error, and no record counted.
TEST(NetSdk, MalformedFileSearchReplyIsARequestError) {
  std::vector<uint8_t> record;
  {
    devsim::BodyWriter w;
    w.U32(1).Str("ch0_0001.h264");
    devsim::PutTime(w, devsim::SecondsToTime(1000));
    devsim::PutTime(w, devsim::SecondsToTime(2000));
    w.U32(4096).U32(0);
    record = w.bytes();  // without the trailing "more follow" field
  }
  struct Case {
    const char* name;
    std::vector<uint8_t> body;
  };
  const Case cases[] = {
      {"no trailing field", record},
      {"more records counted than sent", {3, 0, 0, 0}},
      {"empty", {}},
  };
  ASSERT_NE(NetSdkInit(nullptr, 0), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileSearchPeer peer(c.body);
    ASSERT_NE(peer.Port(), 0);
    int error = 0;
    const LONG login = NetSdkLogin("127.0.0.1", peer.Port(), "admin", "123456", nullptr, &error, 0);
    ASSERT_GT(login, 0);
    NETSDK_FINDINFO find{};
    find.startTime = {2020, 1, 1, 0, 0, 0};
    find.endTime = {2020, 1, 2, 0, 0, 0};
    std::vector<NETSDK_FILE_DATA> files(8);
    int count = -1;
    EXPECT_EQ(
        H264_DVR_FindFile(login, &find, files.data(), static_cast<LONG>(files.size() * sizeof files[0]), &count, 3000),
        NETSDK_REQ_ERR);
    EXPECT_EQ(NetSdkGetLastError(), NETSDK_REQ_ERR);
    EXPECT_EQ(count, 0);
    NetSdkLogout(login);
  }
  NetSdkCleanup();
}

}  // namespace
