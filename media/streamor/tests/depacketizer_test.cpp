// The H.264 depacketiser and the receive ring on hand-built packets.

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <vector>

#include "media/streamor/tests/RtpPackets.h"
#include "media/streamor/tiny_h264.h"
#include "media/streamor/tiny_ring.h"
#include "media/streamor/tiny_rtsp.h"

namespace streamor {
namespace {

using namespace streamor::test;

struct Frame {
  Bytes data;
  bool key;
  uint32_t timestamp;
};

class Depacketizer : public testing::Test {
 protected:
  static void Sink(void* self, const uint8_t* data, size_t length, bool key, uint32_t timestamp) {
    static_cast<Depacketizer*>(self)->frames.push_back({Bytes(data, data + length), key, timestamp});
  }
  void Feed(const Rtp& h, const Bytes& payload) {
    Rtp header = h;
    header.sequence = sequence++;
    const Bytes p = Packet(header, payload);
    depay.ProcessPacket(p.data(), p.size());
  }
  // An IDR slice in three FU-A fragments (indicator 0x7C, headers 0x85, 0x05, 0x45).
  void FeedIdr(uint32_t timestamp, uint8_t fill = 0xAA) {
    Feed({.timestamp = timestamp}, Concat({{0x7C, 0x85}, Fill(100, fill)}));
    Feed({.timestamp = timestamp}, Concat({{0x7C, 0x05}, Fill(100, fill)}));
    Feed({.timestamp = timestamp, .marker = true}, Concat({{0x7C, 0x45}, Fill(100, fill)}));
  }
  void FeedParameterSets() {
    Feed({}, kSps);
    Feed({}, kPps);
  }
  static Bytes IdrFrame(uint8_t fill = 0xAA) { return Concat({kStore, kStartCode, {0x65}, Fill(300, fill), kStore}); }

  tiny_h264 depay{&Depacketizer::Sink, this};
  std::vector<Frame> frames;
  uint16_t sequence = 100;
};

TEST_F(Depacketizer, FuAIdrIsWrappedInParameterSetsAndOpensTheGate) {
  Feed({.marker = true}, Concat({{0x41}, Fill(50, 0x11)}));  // a P slice before any IDR: dropped
  FeedParameterSets();
  EXPECT_EQ(kStore, Bytes(depay.store(), depay.store() + depay.store_length()));
  FeedIdr(3000);
  Feed({.timestamp = 6000, .marker = true}, Concat({{0x41}, Fill(50, 0x22)}));
  ASSERT_EQ(2u, frames.size());
  EXPECT_EQ(IdrFrame(), frames[0].data);
  EXPECT_TRUE(frames[0].key);
  EXPECT_EQ(3000u, frames[0].timestamp);
  EXPECT_EQ(Concat({kStartCode, {0x41}, Fill(50, 0x22)}), frames[1].data) << "n payload bytes give n + 4";
  EXPECT_FALSE(frames[1].key);
}

TEST_F(Depacketizer, SpsEmptiesTheStoreAndPpsAppends) {
  FeedParameterSets();
  const Bytes other_sps = {0x67, 0x64, 0x00, 0x28};
  Feed({}, other_sps);
  Feed({}, kPps);
  EXPECT_EQ(Concat({kStartCode, other_sps, kStartCode, kPps}),
            Bytes(depay.store(), depay.store() + depay.store_length()));
  // PPS after PPS never runs past the store: it starts over at its capacity.
  for (int i = 0; i < 300; ++i) Feed({}, kPps);
  EXPECT_LE(depay.store_length(), tiny_h264::kStoreSize);
}

TEST_F(Depacketizer, IdrFragmentWithoutStartDoesNotOpenTheGate) {
  FeedParameterSets();
  Feed({}, Concat({{0x7C, 0x05}, Fill(100, 0xAA)}));
  Feed({.marker = true}, Concat({{0x7C, 0x45}, Fill(100, 0xAA)}));
  Feed({.timestamp = 6000, .marker = true}, Concat({{0x41}, Fill(50, 0x22)}));
  EXPECT_TRUE(frames.empty());
  EXPECT_TRUE(depay.waiting_for_key_frame());
}

TEST_F(Depacketizer, SingleNalIdrStapAAndNonSliceUnitsMakeOneFrame) {
  // STAP-A with SPS and PPS, then SEI and the IDR as single NAL units, one access unit.
  Feed({}, Concat({{0x18, 0, static_cast<uint8_t>(kSps.size())}, kSps, {0, static_cast<uint8_t>(kPps.size())}, kPps}));
  Feed({}, {0x06, 0x05, 0x01, 0x80});
  Feed({.marker = true}, Concat({{0x65}, Fill(20, 0x33)}));
  ASSERT_EQ(1u, frames.size());
  EXPECT_TRUE(frames[0].key);
  EXPECT_EQ(Concat({kStore, kStartCode, {0x65}, Fill(20, 0x33), kStore}), frames[0].data)
      << "SEI while waiting for the key frame is dropped";
  // Two slices of one picture arrive as one frame; the marker ends it.
  Feed({.timestamp = 6000}, {0x09, 0xF0});
  Feed({.timestamp = 6000}, Concat({{0x41}, Fill(10, 1)}));
  Feed({.timestamp = 6000, .marker = true}, Concat({{0x41}, Fill(10, 2)}));
  ASSERT_EQ(2u, frames.size());
  EXPECT_EQ(Concat({kStartCode, {0x09, 0xF0}, kStartCode, {0x41}, Fill(10, 1), kStartCode, {0x41}, Fill(10, 2)}),
            frames[1].data);
}

TEST_F(Depacketizer, CsrcExtensionAndPaddingAreSkipped) {
  FeedParameterSets();
  FeedIdr(3000);
  Feed({.timestamp = 6000, .marker = true, .csrc_count = 3}, Concat({{0x41}, Fill(8, 1)}));
  Feed({.timestamp = 9000, .marker = true, .extension_words = 2}, Concat({{0x41}, Fill(8, 2)}));
  Feed({.timestamp = 12000, .marker = true, .csrc_count = 1, .extension_words = 1, .padding = 4},
       Concat({{0x41}, Fill(8, 3)}));
  ASSERT_EQ(4u, frames.size());
  for (uint8_t i = 1; i <= 3; ++i) EXPECT_EQ(Concat({kStartCode, {0x41}, Fill(8, i)}), frames[i].data);
}

TEST_F(Depacketizer, MalformedPacketsAreDroppedWithoutHarm) {
  FeedParameterSets();
  FeedIdr(3000);
  const std::vector<Bytes> bad = {
      {'$', 0, 0, 2, 0x80, 96},                                                 // shorter than an RTP header
      {'$', 0, 0, 12, 0x80, 96, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1},                  // no payload
      {'$', 0, 0, 13, 0x8F, 96, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0x41},            // CSRCs beyond the end
      {'$', 0, 0, 14, 0x90, 96, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0x41, 0},         // extension beyond the end
      {'$', 0, 0, 13, 0xA0, 96, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0xFF},            // padding beyond the end
      {'$', 0, 0, 13, 0x80, 96, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0x7C},            // FU-A without its header
      {'$', 0, 0, 15, 0x80, 96, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0x18, 0, 9},      // STAP-A unit beyond the end
      {'$', 0, 0, 14, 0x80, 96 | 0x80, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0x19, 0},  // STAP-B: not used
      {'$', 0, 0, 14, 0x80, 8 | 0x80, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0x41, 0},   // audio payload type
  };
  for (const auto& p : bad) depay.ProcessPacket(p.data(), p.size());
  EXPECT_EQ(1u, frames.size());
}

TEST_F(Depacketizer, OverflowAndLostFragmentsDropTheFrameUntilTheNextKeyFrame) {
  FeedParameterSets();
  // An FU-A run larger than the frame buffer.
  Feed({}, Concat({{0x7C, 0x85}, Fill(60000, 0x55)}));
  for (size_t sent = 60000; sent <= tiny_h264::kFrameBufferSize; sent += 60000)
    Feed({}, Concat({{0x7C, 0x05}, Fill(60000, 0x55)}));
  Feed({.marker = true}, Concat({{0x7C, 0x45}, Fill(10, 0x55)}));
  Feed({.timestamp = 6000, .marker = true}, Concat({{0x41}, Fill(8, 1)}));
  EXPECT_TRUE(frames.empty());
  FeedIdr(9000, 0xBB);
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ(IdrFrame(0xBB), frames[0].data);

  // A gap in the sequence inside a fragmented unit.
  Feed({.timestamp = 12000}, Concat({{0x5C, 0x81}, Fill(10, 1)}));
  ++sequence;
  Feed({.timestamp = 12000, .marker = true}, Concat({{0x5C, 0x41}, Fill(10, 1)}));
  Feed({.timestamp = 15000, .marker = true}, Concat({{0x41}, Fill(8, 1)}));
  EXPECT_EQ(1u, frames.size());
  EXPECT_EQ(2u, depay.dropped_frames());
}

TEST_F(Depacketizer, ParameterSetsFromTheSdp) {
  depay.AddSdpParameterSets(
      "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z0LAHtkDxWg=,aM48gA==;profile-level-id=42c01e\r\n");
  EXPECT_EQ(kStore, Bytes(depay.store(), depay.store() + depay.store_length()));
}

TEST(TinyRing, OperationsOverStorageItIsGiven) {
  std::vector<uint8_t> storage(1024);
  tiny_ring ring(storage.data(), storage.size());
  EXPECT_EQ(-1, ring.Write("x", 0));
  uint8_t out[400];
  ASSERT_EQ(300, ring.Write(Fill(300, 1).data(), 300));
  ASSERT_EQ(250, ring.Read(out, 250));
  ASSERT_EQ(400, ring.Write(Fill(400, 2).data(), 400));
  EXPECT_EQ(-1, ring.Peek(out, 451));
  ASSERT_EQ(50, ring.Read(out, 50));
  EXPECT_EQ(1, out[49]);
  EXPECT_EQ(2, ring.At(0));
  EXPECT_EQ(-1, ring.Write(Fill(700, 3).data(), 700)) << "more than the storage holds";
  EXPECT_EQ(400u, ring.size()) << "what was buffered stays";
  ASSERT_EQ(600, ring.Write(Fill(600, 3).data(), 600)) << "the buffered bytes make room by moving down";
  ASSERT_NE(nullptr, ring.Contiguous(1000));
  EXPECT_EQ(2, ring.At(399));
  EXPECT_EQ(3, ring.At(400));
  EXPECT_EQ(-1, ring.Skip(1001));
  ring.Clear();
  EXPECT_EQ(0u, ring.size());
}

// Reads land behind the frame that lies below the floor, kGap behind it once the few bytes a
// read left move; the frame's bytes are never touched.
TEST(TinyRing, RoomForAReadBehindTheFrame) {
  constexpr size_t kCapacity = 64 * 1024;
  std::vector<uint8_t> storage(kCapacity, 0xF0);
  tiny_ring ring(storage.data(), kCapacity);
  auto put = [&](const Bytes& bytes, size_t floor) {
    const std::span<uint8_t> room = ring.Space(4096, floor);
    ASSERT_GE(room.size(), 4096u);
    ASSERT_GE(room.size(), bytes.size());
    std::copy(bytes.begin(), bytes.end(), room.begin());
    ring.Commit(bytes.size());
  };
  put(Fill(3000, 1), 100);
  EXPECT_EQ(100 + tiny_ring::kGap, ring.offset());
  ASSERT_EQ(2000, ring.Skip(2000));
  // 1000 bytes left, a frame now 9000 long: they move to kGap behind it, the read lands behind them.
  put(Fill(4000, 2), 9000);
  EXPECT_EQ(9000 + tiny_ring::kGap, ring.offset());
  EXPECT_EQ(Concat({Fill(1000, 1), Fill(4000, 2)}), Bytes(ring.Contiguous(5000), ring.Contiguous(5000) + 5000));
  EXPECT_EQ(Fill(100 + tiny_ring::kGap, 0xF0), Bytes(storage.begin(), storage.begin() + 100 + tiny_ring::kGap))
      << "nothing written below the floor";
  // Many buffered bytes stay where they are while there is room behind them.
  const size_t at = ring.offset();
  put(Fill(4096, 3), 9000);
  EXPECT_EQ(at, ring.offset());
  // Short of room behind the gap: they go as close to the frame as they may.
  ring.Clear();
  put(Fill(kCapacity - 30000 - tiny_ring::kGap, 4), 30000);
  ASSERT_EQ(30000 + tiny_ring::kGap, ring.offset());
  EXPECT_EQ(kCapacity, ring.offset() + ring.size());
  ASSERT_EQ(4000, ring.Skip(4000));
  const size_t floor = kCapacity - ring.size() - 4096 - tiny_ring::kGap / 2;
  const std::span<uint8_t> room = ring.Space(4096, floor);
  ASSERT_GE(room.size(), 4096u);
  EXPECT_GE(ring.offset(), floor);
  EXPECT_EQ(4, ring.At(0));
  EXPECT_TRUE(ring.Space(kCapacity, 30000).empty());
  // MoveUp: to make room in front of a packet, or false with nothing moved.
  ring.Clear();
  put(Fill(100, 5), 0);
  ASSERT_TRUE(ring.MoveUp(20000));
  EXPECT_EQ(20000u, ring.offset());
  EXPECT_EQ(Fill(100, 5), Bytes(ring.Contiguous(100), ring.Contiguous(100) + 100));
  EXPECT_FALSE(ring.MoveUp(kCapacity - 99));
  EXPECT_EQ(20000u, ring.offset());
}

// The session assembles frames in place, in the buffer the bytes were read into: whatever the
// size of the reads, it delivers what the depacketizer delivers from packets that lie elsewhere.
// The stream has large key frames in FU-A runs, aggregates with many one-byte units (each adds
// more than its packet's headers leave room for), parameter sets that grow the store, and a
// response between packets.
TEST(InPlace, FramesAreThoseOfPacketsReadFromElsewhere) {
  std::vector<Bytes> packets;
  uint16_t seq = 1;
  uint32_t ts = 3000;
  for (int gop = 0; gop < 3; ++gop, ts += 3000) {
    packets.push_back(Packet({.sequence = seq++, .timestamp = ts}, Concat({{24, 0, 8}, kSps, {0, 4}, kPps})));
    for (size_t sent = 0; sent < 150000; sent += 1400) {
      const uint8_t fu = sent == 0 ? 0x85 : sent + 1400 >= 150000 ? 0x45 : 0x05;
      packets.push_back(Packet({.sequence = seq++, .timestamp = ts, .marker = fu == 0x45},
                               Concat({{0x7C, fu}, Fill(1400, static_cast<uint8_t>(gop * 16 + sent % 251))})));
    }
    ts += 3000;
    if (gop == 1) {
      // An aggregate whose large parameter sets replace the store, with a small key frame.
      Bytes big = {24};
      Append(big, Concat({{0x01, 0x91, 0x67}, Fill(400, 0x31), {0x01, 0x91, 0x68}, Fill(400, 0x32)}));
      Append(big, Concat({{0, 11, 0x65}, Fill(10, 0x33)}));
      packets.push_back(Packet({.sequence = seq++, .timestamp = ts, .marker = true}, big));
      ts += 3000;
    }
    Bytes many = {24};
    for (int unit = 0; unit < 400; ++unit) Append(many, {0, 1, static_cast<uint8_t>(0x41 + (unit & 1))});
    packets.push_back(Packet({.sequence = seq++, .timestamp = ts, .marker = true}, many));
    for (int p = 0; p < 5; ++p, ts += 3000)
      packets.push_back(Packet({.sequence = seq++, .timestamp = ts + 3000, .marker = true},
                               Concat({{0x41}, Fill(3000 + 700 * p, static_cast<uint8_t>(p))})));
  }
  static std::vector<Bytes> got;
  std::vector<Bytes> expected;
  tiny_h264 reference([](void* out, const uint8_t* data, size_t length, bool,
                         uint32_t) { static_cast<std::vector<Bytes>*>(out)->emplace_back(data, data + length); },
                      &expected);
  Bytes stream;
  const std::string response = "RTSP/1.0 200 OK\r\nCSeq: 99\r\n\r\n";
  for (size_t i = 0; i < packets.size(); ++i) {
    reference.ProcessPacket(packets[i].data(), packets[i].size());
    Append(stream, packets[i]);
    if (i == 40) Append(stream, Bytes(response.begin(), response.end()));
  }
  ASSERT_EQ(3u * 7u + 1u, expected.size());

  tiny_rtsp session(
      [](int, const void* data, int length, void*, int, unsigned, unsigned) COMPAT_STDCALL {
        got.emplace_back(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
        return 0;
      },
      nullptr);
  for (size_t chunk : {size_t{1}, size_t{7}, size_t{1400}, size_t{65536}, size_t{400000}}) {
    got.clear();
    session.ResetForTest();
    for (size_t at = 0; at < stream.size(); at += chunk)
      session.ParseReceived(stream.data() + at, static_cast<int>(std::min(chunk, stream.size() - at)));
    ASSERT_EQ(expected.size(), got.size()) << "reads of " << chunk;
    for (size_t i = 0; i < expected.size(); ++i)
      EXPECT_EQ(expected[i], got[i]) << "frame " << i << ", reads of " << chunk;
  }
}

}  // namespace
}  // namespace streamor
