// The H.264 depacketiser and the receive ring on hand-built packets.

#include <gtest/gtest.h>

#include <algorithm>
#include <span>

#include "media/streamor/tests/RtpPackets.h"
#include "media/streamor/tiny_h264.h"
#include "media/streamor/tiny_ring.h"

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

TEST(TinyRing, GrowsByDoublingAndKeepsOrderAcrossTheWrap) {
  tiny_ring ring;
  EXPECT_EQ(512u, ring.capacity());
  EXPECT_EQ(-1, ring.Write("x", 0));
  uint8_t out[400];
  ASSERT_EQ(300, ring.Write(Fill(300, 1).data(), 300));
  ASSERT_EQ(250, ring.Read(out, 250));
  ASSERT_EQ(400, ring.Write(Fill(400, 2).data(), 400));  // wraps
  EXPECT_EQ(nullptr, ring.Contiguous(450));
  EXPECT_EQ(-1, ring.Peek(out, 451));
  ASSERT_EQ(50, ring.Read(out, 50));
  EXPECT_EQ(1, out[49]);
  EXPECT_EQ(2, ring.At(0));

  const Bytes burst = Fill(100000, 3);
  ASSERT_EQ(100000, ring.Write(burst.data(), burst.size()));
  EXPECT_EQ(131072u, ring.capacity());
  EXPECT_EQ(100400u, ring.size());
  EXPECT_EQ(2, ring.At(399));
  EXPECT_EQ(3, ring.At(400));
  ring.Clear();
  EXPECT_EQ(131072u, ring.capacity()) << "the ring never shrinks";
  EXPECT_EQ(-1, ring.Skip(1));
}

// Reads land in place: the room is behind the buffered bytes, in one piece, whatever the ring
// held before (wrapped, short of room at its end, or too small).
TEST(TinyRing, RoomForAReadBehindWhatIsBuffered) {
  tiny_ring ring;
  auto put = [&](const Bytes& bytes) {
    const std::span<uint8_t> room = ring.Space(4096);
    ASSERT_GE(room.size(), 4096u);
    ASSERT_GE(room.size(), bytes.size());
    std::copy(bytes.begin(), bytes.end(), room.begin());
    ring.Commit(bytes.size());
  };
  put(Fill(3000, 1));
  EXPECT_EQ(8192u, ring.capacity()) << "at least twice the room asked for";
  ASSERT_EQ(2000, ring.Skip(2000));
  put(Fill(4000, 2));  // still fits behind
  ASSERT_EQ(3000, ring.Skip(3000));
  // 2000 bytes at 5000..6999: less than the room behind them, so they move to the front.
  put(Fill(4096, 3));
  EXPECT_EQ(8192u, ring.capacity());
  ASSERT_NE(nullptr, ring.Contiguous(ring.size())) << "never wraps";
  EXPECT_EQ(6096u, ring.size());
  EXPECT_EQ(2, ring.At(0));
  EXPECT_EQ(2, ring.At(1999));
  EXPECT_EQ(3, ring.At(2000));
  // Reads that end exactly at the ring's end leave nothing wrapped: the rest moves to the front of
  // the same memory, which is neither given up nor allocated anew.
  ring.Clear();
  const uint8_t* base = ring.Space(4096).data();
  put(Fill(4096, 7));
  put(Fill(4096, 8));
  ASSERT_EQ(8192u, ring.size());
  ASSERT_EQ(8000, ring.Skip(8000));
  put(Fill(100, 9));
  EXPECT_EQ(base, ring.Contiguous(292));
  EXPECT_EQ(8, ring.At(191));
  EXPECT_EQ(9, ring.At(192));
  // Wrapped by a plain Write, then a read in place.
  ring.Clear();
  ASSERT_EQ(7000, ring.Write(Fill(7000, 4).data(), 7000));
  ASSERT_EQ(6000, ring.Skip(6000));
  ASSERT_EQ(3000, ring.Write(Fill(3000, 5).data(), 3000));
  EXPECT_EQ(nullptr, ring.Contiguous(4000));
  put(Fill(10, 6));
  ASSERT_NE(nullptr, ring.Contiguous(4010));
  const uint8_t* at = ring.Contiguous(4010);
  EXPECT_EQ(Concat({Fill(1000, 4), Fill(3000, 5), Fill(10, 6)}), Bytes(at, at + 4010));
  // Beyond the largest ring: no room.
  EXPECT_TRUE(ring.Space(tiny_ring::kMaxCapacity).empty());
  EXPECT_EQ(4010u, ring.size()) << "what was buffered stays";
}

}  // namespace
}  // namespace streamor
