// The relay client against the relay test server made to misbehave: a stream opened right behind
// the login's answer, a control connection flooded while the control thread is held by a slow
// stream open.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "client/core/RSClient.h"
#include "testbed/relaysrv/RelayServer.h"
#include "tests/support/TestHome.h"
#include "tests/support/Wait.h"

namespace {

using namespace corvel::relay;
using namespace std::chrono_literals;
using corvel::test::WaitFor;

int CountLines(relaysrv::RelayServer& s, const std::string& prefix) {
  int n = 0;
  for (const auto& l : s.Log()) n += l.rfind(prefix, 0) == 0;
  return n;
}

// The process's peak resident set (VmHWM), in KiB.
long PeakRssKiB() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

std::unique_ptr<TRSClient> MakeClient(uint16_t port, int cameras) {
  auto client = std::make_unique<TRSClient>();
  client->SetSettings({"127.0.0.1", port, "sid", "1"});
  for (int i = 0; i < cameras; ++i) {
    auto c = client->AddChannel();
    c->Host = "127.0.0.2";
    c->Port = 8000;
    c->CameraIndex = i;
  }
  return client;
}

// The server opens a stream in the same breath as it answers the login (a viewer was waiting):
// the open is judged logged in and the stream connection comes, every time.
TEST(RSClientPeer, AnOpenRightBehindTheLoginAnswerIsOpened) {
  relaysrv::RelayServer server(0, corvel::test::HomeDir() / "relay");
  ASSERT_TRUE(server.Listening());
  ASSERT_EQ(server.Control("greet open 1 0"), "ok");
  for (int run = 1; run <= 5; ++run) {
    SCOPED_TRACE(run);
    auto client = MakeClient(server.Port(), 2);
    std::atomic<int> opens{0};
    client->OnStreamRequest = [&](TRSClient*, bool open, TRSStream* s) {
      if (open && s->Channel->Number == 1 && s->Index == 0) opens++;
      return true;
    };
    ASSERT_TRUE(client->Login());
    EXPECT_TRUE(WaitFor([&] { return opens == 1 && CountLines(server, "stream login sid=sid") == run; }, 10s));
    client.reset();
  }
}

// Login answered, one open whose handler holds the control thread (a device stream that takes
// its time to open), then 64 KiB PTZ frames for three cameras and 64 KiB clock frames (ignored:
// not 16 bytes) as fast as the client reads them. The waiting commands stay bounded (and the
// process grows by less than 64 MB for 2.5 GB sent), and once the control thread is free each
// camera runs one PTZ command: the flood's moves are of one direction, so each took the place of
// the one before it, and the latest speed runs.
TEST(RSClientPeer, AFloodWhileTheControlThreadIsHeldStaysBounded) {
  relaysrv::RelayServer server(0, corvel::test::HomeDir() / "relay");
  ASSERT_TRUE(server.Listening());
  auto client = MakeClient(server.Port(), 3);
  std::mutex lock;
  std::condition_variable released;
  bool release = false;
  std::atomic<bool> held{false};
  client->OnStreamRequest = [&](TRSClient*, bool open, TRSStream*) {
    if (!open) return true;
    held = true;
    std::unique_lock<std::mutex> g(lock);
    released.wait_for(g, 60s, [&] { return release; });
    return true;
  };
  std::mutex ptz_lock;
  std::vector<TRelayPTZ> ptz;
  client->OnPTZRequest = [&](TRSClient*, const TRelayPTZ& p) {
    std::lock_guard<std::mutex> g(ptz_lock);
    ptz.push_back(p);
    return true;
  };
  client->SetActive(true);
  ASSERT_TRUE(WaitFor([&] { return client->LoggedIn.load(); }, 15s));
  ASSERT_EQ(server.Control("open 0 0"), "ok sent=1");
  ASSERT_TRUE(WaitFor([&] { return held.load(); }, 10s));

  const long before = PeakRssKiB();
  constexpr int kFrames = 24000;  // 1.5 GB of PTZ frames
  ASSERT_EQ(server.Control("flood 30014 65000 " + std::to_string(kFrames / 2) + " 3"), "ok sent=1");
  ASSERT_EQ(server.Control("flood 30009 65000 3000"), "ok sent=1");
  ASSERT_EQ(server.Control("flood 30014 65000 " + std::to_string(kFrames) + " 3"), "ok sent=1");
  // The speed of the last PTZ command of each camera: the second flood's.
  uint16_t last[3] = {};
  for (int i = 1; i <= kFrames; ++i) last[i % 3] = static_cast<uint16_t>(i);
  std::this_thread::sleep_for(500ms);  // the client reads the last frames meanwhile
  {
    std::lock_guard<std::mutex> g(lock);
    release = true;
  }
  released.notify_all();

  const size_t most = client->MostQueued();
  EXPECT_LE(most, TRSClient::kMaxQueuedCommands + 3) << "waiting commands";
  ASSERT_TRUE(WaitFor(
      [&] {
        std::lock_guard<std::mutex> g(ptz_lock);
        return ptz.size() >= 3;
      },
      10s));
  const long peak = PeakRssKiB();
  std::printf(
      "relay flood: %d frames of 65000 bytes; peak RSS %ld KiB before, %ld KiB after (+%ld KiB); at most %zu "
      "commands waited\n",
      kFrames / 2 + kFrames + 3000, before, peak, peak - before, most);
  ::testing::Test::RecordProperty("peak_rss_growth_kib", std::to_string(peak - before));
  ASSERT_GT(before, 0) << "no VmHWM in /proc/self/status";
#ifndef __SANITIZE_ADDRESS__
  EXPECT_LT(peak - before, 64 * 1024) << "KiB of growth while flooded";
#else
  // AddressSanitizer's quarantine keeps up to 256 MB of freed blocks out of reuse, so the peak
  // counts the flood's freed frames too: the bound is the plain build's (the queue's bound holds
  // either way, as the count of waiting commands above shows).
  EXPECT_LT(peak - before, (64 + 256) * 1024 + 64 * 1024) << "KiB of growth while flooded";
#endif
  std::this_thread::sleep_for(200ms);
  {
    std::lock_guard<std::mutex> g(ptz_lock);
    ASSERT_EQ(ptz.size(), 3u) << "one PTZ command per camera ran";
    for (const TRelayPTZ& p : ptz) {
      ASSERT_LT(p.Camera, 3u);
      EXPECT_EQ(p.Speed, last[p.Camera]) << "camera " << p.Camera << " ran its latest command";
    }
  }
  client.reset();
}

}  // namespace
