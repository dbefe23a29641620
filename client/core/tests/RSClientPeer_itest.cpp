// The relay client against servers that misbehave, each a bare Linquet server that answers as the
// case needs: a command sent right behind the login's answer, a control connection flooded while
// the control thread is held by a slow stream open.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "RawRelayServer.h"
#include "RelayCodec.h"
#include "Wait.h"
#include "client/core/RSClient.h"

namespace {

using namespace corvel::relay;
using namespace std::chrono_literals;
using corvel::relay::test::RawRelayServer;
using corvel::test::WaitFor;

uint16_t CommandOf(const std::string& body) {
  return body.size() < 2 ? 0
                         : static_cast<uint16_t>(static_cast<uint8_t>(body[0]) | static_cast<uint8_t>(body[1]) << 8);
}

std::string Body(uint16_t command, const relaysrv::Bytes& payload) {
  const relaysrv::Bytes b = relaysrv::EncodeFrame(command, payload);
  return std::string(b.begin(), b.end());
}

// Answers logins, logouts and stream logins with one byte, as the platform does.
void AnswerLogins(RawRelayServer& s, intptr_t conn, const std::string& body) {
  const uint16_t c = CommandOf(body);
  if (c == relaysrv::kLogin || c == relaysrv::kLogout || c == relaysrv::kStreamLogin)
    s.Reply(conn, Body(c, relaysrv::Bytes{1}));
}

int CountCommand(RawRelayServer& s, uint16_t command) {
  int n = 0;
  for (const auto& b : s.Bodies()) n += CommandOf(b) == command;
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
  for (int run = 0; run < 5; ++run) {
    SCOPED_TRACE(run);
    RawRelayServer server;
    ASSERT_NE(server.handle, 0);
    server.answer = [](RawRelayServer& s, intptr_t conn, const std::string& body) {
      AnswerLogins(s, conn, body);
      if (CommandOf(body) == relaysrv::kLogin)
        s.Reply(conn, Body(relaysrv::kOpenStream, relaysrv::EncodeOpenStream(1, 0, true)));
    };
    auto client = MakeClient(server.port, 2);
    std::atomic<int> opens{0};
    client->OnStreamRequest = [&](TRSClient*, bool open, TRSStream* s) {
      if (open && s->Channel->Number == 1 && s->Index == 0) opens++;
      return true;
    };
    ASSERT_TRUE(client->Login());
    EXPECT_TRUE(WaitFor([&] { return opens == 1 && CountCommand(server, relaysrv::kStreamLogin) == 1; }, 10s));
    client.reset();
  }
}

// Login answered, one open whose handler holds the control thread (a device stream that takes
// its time to open), then 64 KiB PTZ frames for three cameras and 64 KiB clock frames (ignored:
// not 16 bytes) as fast as the server can write. The waiting commands stay bounded, and once the
// control thread is free each camera runs only its latest PTZ command.
TEST(RSClientPeer, AFloodWhileTheControlThreadIsHeldStaysBounded) {
  RawRelayServer server;
  ASSERT_NE(server.handle, 0);
  server.answer = AnswerLogins;
  auto client = MakeClient(server.port, 3);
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
  server.SendToFirst(Body(relaysrv::kOpenStream, relaysrv::EncodeOpenStream(0, 0, true)));
  ASSERT_TRUE(WaitFor([&] { return held.load(); }, 10s));

  const long before = PeakRssKiB();
  // A PTZ frame of 64 KiB: the 12 bytes of the command, the rest padding; the speed counts the
  // frames, so the last one of each camera is known.
  constexpr size_t kPayload = 65000;
  relaysrv::Bytes payload(kPayload, 0xAB);
  relaysrv::Bytes clock(kPayload, 0x00);
  const std::string clock_body = Body(relaysrv::kSetTime, clock);
  constexpr int kFrames = 24000;  // 1.5 GB of frames
  uint16_t last[3] = {};
  for (int i = 1; i <= kFrames; ++i) {
    const uint16_t camera = static_cast<uint16_t>(i % 3);
    const relaysrv::Bytes command = relaysrv::EncodePtz(camera, 0, 21, static_cast<uint16_t>(i));
    std::memcpy(payload.data(), command.data(), command.size());
    server.SendToFirst(Body(relaysrv::kPtz, payload));
    last[camera] = static_cast<uint16_t>(i);
    if (i % 8 == 0) server.SendToFirst(clock_body);
  }
  // The client reads the last frames meanwhile.
  std::this_thread::sleep_for(500ms);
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
      "relay flood: %d frames of %zu bytes; peak RSS %ld KiB before, %ld KiB after (+%ld KiB); at most %zu "
      "commands waited\n",
      kFrames + kFrames / 8, kPayload, before, peak, peak - before, most);
  ::testing::Test::RecordProperty("peak_rss_growth_kib", std::to_string(peak - before));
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
