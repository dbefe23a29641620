// The frame road from the GStreamer RTSP server (Digest authentication) through Streamor into
// the player's channels: shared sources, one RTSP connection per distinct URL at the server, the
// callback once per channel with each channel's own user value, and opens and closes of many
// channels while frames flow (run under ThreadSanitizer in the sanitizer build).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "media/vireo/Vireo.h"
#include "testbed/peers/RtspPeer.h"
#include "tests/support/TestHome.h"
#include "tests/support/Wait.h"

namespace {

using corvel::testbed::RtspPeer;
using namespace std::chrono_literals;

// Established TCP connections whose local end is the server's port: the server's side of each
// client connection.
int ServerConnections(int port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  int n = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    const auto colon = local.find(':');
    if (colon == std::string::npos) continue;
    if (std::stoi(local.substr(colon + 1), nullptr, 16) == port && state == "01") ++n;
  }
  return n;
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
  return corvel::test::WaitFor(condition, limit);
}

// What the callback saw, per (handle, user value).
struct Seen {
  std::mutex lock;
  std::map<std::pair<int, int>, int> frames;  // guarded by lock
  int badInfo = 0;                            // guarded by lock
  std::vector<uint32_t> timestamps[2];        // guarded by lock: of handles 1000 and 1001
};
Seen* g_seen = nullptr;

void COMPAT_STDCALL Collect(int kind, int handle, int userValue, int type, const void* data, TFrameInfo* info) {
  std::lock_guard lock(g_seen->lock);
  ++g_seen->frames[{handle, userValue}];
  if (kind != 0 || type != 1 || data == nullptr || info == nullptr || info->codec != 28 || info->width != 320 ||
      info->height != 240)
    ++g_seen->badInfo;
  if (handle == 1000 || handle == 1001) g_seen->timestamps[handle - 1000].push_back(info->timestamp);
}

class Road : public testing::Test {
 protected:
  void SetUp() override {
    RtspPeer::Options options;
    options.auth = "digest";
    options.in_band = true;
    peer_ = std::make_unique<RtspPeer>(corvel::test::BinDir().string(), options);
    ASSERT_TRUE(peer_->Start()) << peer_->error();
    ASSERT_EQ(Player_Init(23), 0);
    g_seen = &seen_;
  }
  void TearDown() override {
    Player_Shutdown();
    g_seen = nullptr;
  }
  int Frames(int handle, int user) {
    std::lock_guard lock(seen_.lock);
    return seen_.frames[{handle, user}];
  }
  std::unique_ptr<RtspPeer> peer_;
  Seen seen_;
};

TEST_F(Road, OneConnectionPerUrlEachFrameOncePerChannel) {
  ASSERT_EQ(Player_SetCallback(Collect), 0);
  const std::string url = peer_->Url();
  EXPECT_EQ(Player_OpenStream(url.c_str(), "user", "password", 0, 1, 111), 1000);
  EXPECT_EQ(Player_OpenStream(url.c_str(), "ignored", "ignored", 0, 1, 222), 1001);
  ASSERT_TRUE(WaitFor([&] { return Frames(1000, 111) >= 30; })) << Frames(1000, 111);
  EXPECT_EQ(ServerConnections(peer_->port()), 1);
  ASSERT_TRUE(WaitFor([&] { return Frames(1001, 222) >= 29; })) << Frames(1001, 222);
  {
    // Both channels saw the same frames in the same order.
    std::lock_guard lock(seen_.lock);
    EXPECT_EQ(seen_.badInfo, 0);
    const size_t n = std::min(seen_.timestamps[0].size(), seen_.timestamps[1].size());
    const auto shift = seen_.timestamps[1].empty() ? seen_.timestamps[0].end()
                                                   : std::find(seen_.timestamps[0].begin(), seen_.timestamps[0].end(),
                                                               seen_.timestamps[1].front());
    ASSERT_NE(shift, seen_.timestamps[0].end());
    EXPECT_TRUE(std::equal(seen_.timestamps[1].begin(),
                           seen_.timestamps[1].begin() + (n - (shift - seen_.timestamps[0].begin())), shift));
  }
  int codec = -1, width = -1, height = -1;
  EXPECT_EQ(Player_GetVideoInfo(1000, &codec, &width, &height), 0);

  for (int i = 0; i < 3; ++i) EXPECT_EQ(Player_OpenStream(url.c_str(), "", "", 0, 1, 0), 1002 + i);
  EXPECT_EQ(Player_OpenStream(url.c_str(), "", "", 0, 1, 0), -1);  // the sixth
  EXPECT_EQ(ServerConnections(peer_->port()), 1);

  for (int h = 1000; h < 1004; ++h) EXPECT_EQ(Player_CloseStream(h), 0);
  EXPECT_EQ(ServerConnections(peer_->port()), 1);  // the fifth channel keeps the session
  EXPECT_EQ(Player_CloseStream(1004), 0);
  EXPECT_TRUE(WaitFor([&] { return ServerConnections(peer_->port()) == 0; }));
  // The slot is free again: a new open of the URL makes a new connection.
  EXPECT_EQ(Player_OpenStream(url.c_str(), "user", "password", 0, 1, 333), 1000);
  EXPECT_TRUE(WaitFor([&] { return Frames(1000, 333) >= 5; }));
}

TEST_F(Road, UrlsDifferingInCaseAreTwoSources) {
  ASSERT_EQ(Player_SetCallback(Collect), 0);
  const std::string port = std::to_string(peer_->port());
  EXPECT_EQ(Player_OpenStream(("rtsp://a:b@127.0.0.1:" + port + "/test").c_str(), "user", "password", 0, 1, 1), 1000);
  EXPECT_EQ(Player_OpenStream(("rtsp://A:b@127.0.0.1:" + port + "/test").c_str(), "user", "password", 0, 1, 2), 1001);
  EXPECT_TRUE(WaitFor([&] { return Frames(1000, 1) >= 10 && Frames(1001, 2) >= 10; }));
  // Two sessions, one a source. On a loaded machine an open that timed out and was tried again can
  // leave its first connection open at the server for a moment after the frames flow.
  EXPECT_TRUE(WaitFor([&] { return ServerConnections(peer_->port()) == 2; })) << ServerConnections(peer_->port());
}

TEST_F(Road, NoCallbackFramesStillFlow) {
  const std::string url = peer_->Url();
  EXPECT_EQ(Player_OpenStream(url.c_str(), "user", "password", 0, 1, 1), 1000);
  EXPECT_TRUE(WaitFor([&] { return ServerConnections(peer_->port()) == 1; }));
  std::this_thread::sleep_for(300ms);  // frames go into the channel queue with no callback set
  ASSERT_EQ(Player_SetCallback(Collect), 0);
  EXPECT_TRUE(WaitFor([&] { return Frames(1000, 1) >= 5; }));
}

// 80 channels on 16 sources (five each) opened and closed while frames flow. Sixteen anchor
// channels keep the sessions running; every round opens the other 64 and closes them in a random
// order, and every 100th round closes the anchors too, so sessions end and start. No frame may
// reach a channel after its close returned. CTest runs 200 rounds; VIREO_STRESS_ROUNDS sets more
// (the sanitizer run takes 1000).
std::atomic<int> g_late{0};
// Every user value is used once; closed[v] is set once Player_CloseStream of its channel returned.
std::vector<std::atomic<bool>> g_closed(1 << 18);
void COMPAT_STDCALL CheckLive(int, int handle, int userValue, int, const void*, TFrameInfo*) {
  if (handle < 1000 || handle > 1127 || userValue <= 0 || userValue >= static_cast<int>(g_closed.size()) ||
      g_closed[userValue].load())
    ++g_late;
}

TEST_F(Road, OpenAndCloseWhileFramesFlow) {
  const int rounds =
      std::getenv("VIREO_STRESS_ROUNDS") != nullptr ? std::atoi(std::getenv("VIREO_STRESS_ROUNDS")) : 200;
  ASSERT_EQ(Player_SetCallback(CheckLive), 0);
  std::vector<std::string> urls;
  for (int i = 0; i < 16; ++i)
    urls.push_back("rtsp://s" + std::to_string(i) + ":x@127.0.0.1:" + std::to_string(peer_->port()) + "/test");
  std::mt19937 random(17);
  int nextValue = 1;
  std::map<int, int> valueOf;  // handle -> its user value
  auto open = [&](const std::string& url) {
    const int value = nextValue++;
    const int h = Player_OpenStream(url.c_str(), "user", "password", 0, 1, value);
    if (h >= 1000) valueOf[h] = value;
    return h;
  };
  auto close = [&](int h) {
    EXPECT_EQ(Player_CloseStream(h), 0);
    g_closed[valueOf[h]] = true;  // from here on a frame with this value is late
  };
  std::vector<int> anchors;
  for (int round = 0; round < rounds; ++round) {
    if (anchors.empty()) {
      for (const auto& u : urls) anchors.push_back(open(u));
      ASSERT_TRUE(WaitFor([&] { return ServerConnections(peer_->port()) == 16; }));
    }
    std::vector<int> handles;
    for (int k = 0; k < 4; ++k)
      for (const auto& u : urls) handles.push_back(open(u));
    ASSERT_EQ(std::count(handles.begin(), handles.end(), -1), 0) << "round " << round;
    std::shuffle(handles.begin(), handles.end(), random);
    for (int h : handles) close(h);
    if (round % 100 == 99) {
      for (int h : anchors) close(h);
      anchors.clear();
    }
  }
  for (int h : anchors) close(h);
  EXPECT_EQ(g_late, 0);
}

}  // namespace
