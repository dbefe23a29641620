// A frame too long for the client's buffer: a scripted RTSP camera sends a key frame, a
// 600000-byte frame, a small frame that depends on it, and a key frame. The client gets the first
// and the last only: the long frame is dropped, and so is what follows it until the key frame.

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "media/streamor/tests/RtpPackets.h"
#include "media/streamor/tests/ScriptedPeer.h"
#include "plugins/harrow/Harrow.h"
#include "testbed/devsim/tests/DevsimTesting.h"
#include "tests/support/Wait.h"

namespace {

using namespace std::chrono_literals;
using streamor::test::Bytes;
using streamor::test::Concat;
using streamor::test::Packet;
using streamor::test::Rtp;
using streamor::test::ScriptedPeer;

struct Seen {
  std::mutex lock;
  std::vector<std::pair<uint32_t, uint32_t>> frames;  // guarded by lock: (kind, length)
};

void COMPAT_STDCALL Take(LONG, LONG type, const BYTE* data, LONG length, intptr_t user) {
  if (type != 0 || length < 16) return;
  auto* seen = reinterpret_cast<Seen*>(user);
  uint32_t kind = 0, payload = 0;
  std::memcpy(&payload, data + 4, 4);
  std::memcpy(&kind, data + 12, 4);
  std::lock_guard g(seen->lock);
  seen->frames.emplace_back(kind, payload);
}

// One access unit: each NAL unit in its own packet, or in FU-A fragments when long; the marker on
// the last packet.
Bytes AccessUnit(const std::vector<Bytes>& nals, uint32_t timestamp, uint16_t* sequence) {
  Bytes out;
  for (size_t n = 0; n < nals.size(); ++n) {
    const Bytes& nal = nals[n];
    const bool lastNal = n + 1 == nals.size();
    if (nal.size() <= 1400) {
      out = Concat({out, Packet({.sequence = (*sequence)++, .timestamp = timestamp, .marker = lastNal}, nal)});
      continue;
    }
    for (size_t at = 1; at < nal.size(); at += 1400) {
      const size_t end = std::min(nal.size(), at + 1400);
      const bool first = at == 1, last = end == nal.size();
      Bytes fu = {static_cast<uint8_t>((nal[0] & 0xE0) | 28),
                  static_cast<uint8_t>((first ? 0x80 : 0) | (last ? 0x40 : 0) | (nal[0] & 0x1F))};
      fu.insert(fu.end(), nal.begin() + static_cast<long>(at), nal.begin() + static_cast<long>(end));
      out = Concat({out, Packet({.sequence = (*sequence)++, .timestamp = timestamp, .marker = lastNal && last}, fu)});
    }
  }
  return out;
}

TEST(HarrowBigFrame, DroppedUntilTheNextKeyFrame) {
  const std::string sdp =
      "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=x\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
      "a=control:trackID=0\r\n";
  uint16_t sequence = 1;
  const Bytes sps = streamor::test::kSps, pps = streamor::test::kPps;
  const Bytes idr = Concat({{0x65}, Bytes(200, 0x11)});
  Bytes big = {0x41};
  big.resize(600000, 0x22);
  const Bytes small = Concat({{0x41}, Bytes(100, 0x33)});
  const Bytes stream = Concat({AccessUnit({sps, pps, idr}, 3000, &sequence), AccessUnit({big}, 6000, &sequence),
                               AccessUnit({small}, 9000, &sequence), AccessUnit({sps, pps, idr}, 12000, &sequence),
                               AccessUnit({small}, 15000, &sequence)});
  ScriptedPeer peer([&](ScriptedPeer& p, const ScriptedPeer::Request& r) {
    using streamor::test::Response;
    if (r.method == "OPTIONS") p.Send(Response(r.cseq, "200 OK", "Public: DESCRIBE, SETUP, TEARDOWN, PLAY\r\n"));
    if (r.method == "DESCRIBE")
      p.Send(Response(r.cseq, "200 OK", "Content-Base: " + p.Url() + "/\r\nContent-Type: application/sdp\r\n", sdp));
    if (r.method == "SETUP")
      p.Send(Response(r.cseq, "200 OK", "Session: 4711\r\nTransport: RTP/AVP/TCP;interleaved=0-1\r\n"));
    if (r.method == "TEARDOWN") p.Send(Response(r.cseq));
    if (r.method == "PLAY") p.Send(Response(r.cseq, "200 OK", "Session: 4711\r\n"));
  });
  auto sim = devsim::testing::StartSimulator(
      "[device cam]\nmake = onvif\naddress = 127.0.0.5\nport = 0\n"
      "user = admin 12345\nonvif.stream = " +
      peer.Url() + "\n");
  ASSERT_TRUE(sim);
  ASSERT_EQ(Harrow_Startup(0, 0), 1);
  Seen seen;
  const LONG login = Harrow_Login("127.0.0.5", "admin", "12345", sim->DeviceEndpoint("cam")->port, nullptr);
  ASSERT_GT(login, 0);
  // The camera plays only once the callback is set, so that its first frames reach it.
  const LONG handle = Harrow_OpenChannel(login, 0, 0, 0, 0, 0);
  ASSERT_GE(handle, 1000);
  ASSERT_EQ(Harrow_SetDataCallback(handle, Take, reinterpret_cast<intptr_t>(&seen)), 1);
  ASSERT_TRUE(peer.WaitFor("PLAY", 1, 20000));
  peer.Send(stream);
  ASSERT_TRUE(corvel::test::WaitFor(
      [&] {
        std::lock_guard g(seen.lock);
        return seen.frames.size() >= 2;
      },
      20s));
  Harrow_CloseChannel(handle);
  Harrow_Cleanup();
  std::lock_guard g(seen.lock);
  ASSERT_GE(seen.frames.size(), 2u);
  // The last access unit has no successor yet, so it has not been delivered: key, key.
  EXPECT_EQ(seen.frames[0].first, 1u);
  EXPECT_EQ(seen.frames[1].first, 1u);
  for (const auto& [kind, length] : seen.frames) EXPECT_LT(length, 600000u);
}

}  // namespace
