// The JB-to-HH repackager on byte fixtures: the stream header, a frame in one and in several
// packets, the frame counters, continuations without a frame, packets that lie about their
// lengths, and a frame cut at the buffer's end.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "compat/bytes.h"
#include "scoutel/lib/JB2HHCore.h"

namespace scoutel {
namespace {

// A JB packet: the 20-byte head and `payload` bytes of value `fill` (declared: `declared`).
std::vector<uint8_t> Packet(bool first, size_t payload, uint32_t frame_payload = 0, bool key = false,
                            uint8_t fill = 0xAB, int declared = -1) {
  std::vector<uint8_t> p(20 + payload, fill);
  std::memset(p.data(), 0, 20);
  compat::StoreLE16(p.data(), first ? 1 : 0);
  compat::StoreLE16(p.data() + 2, static_cast<uint16_t>(declared >= 0 ? declared : static_cast<int>(payload)));
  compat::StoreLE32(p.data() + 8, frame_payload);
  p[18] = key ? 1 : 0;
  return p;
}

struct Out {
  int length = 0;
  const uint8_t* frame = nullptr;
};
Out Feed(TJB2HHCore& r, const std::vector<uint8_t>& packet) {
  Out o;
  r.RepackFrame(packet.data(), packet.size(), o.length, o.frame);
  return o;
}

TEST(JB2HH, StreamHeaderIsHHDVAndNeedsTheWholeDescription) {
  TJB2HHCore r;
  std::vector<uint8_t> description(44, 0);
  compat::StoreLE16(description.data() + 16, 640);
  compat::StoreLE16(description.data() + 20, 360);
  THHStreamHeader header{};
  int length = 0;
  EXPECT_FALSE(r.BuildStreamHeader(description.data(), 43, header, length));
  EXPECT_EQ(length, 0);
  ASSERT_TRUE(r.BuildStreamHeader(description.data(), description.size(), header, length));
  ASSERT_EQ(length, 16);
  const uint8_t expected[16] = {0x48, 0x48, 0x44, 0x56, 0x12, 0x12};
  EXPECT_EQ(std::memcmp(&header, expected, 16), 0);

  // The description's two words go into every frame header, 20 at 10 and 16 at 12.
  const Out o = Feed(r, Packet(true, 100, 100, true));
  ASSERT_EQ(o.length, 144);
  EXPECT_EQ(compat::LoadLE16(o.frame + 12 + 10), 360);
  EXPECT_EQ(compat::LoadLE16(o.frame + 12 + 12), 640);
}

TEST(JB2HH, AFrameInOnePacketCarriesThePrefixAndHeader) {
  TJB2HHCore r;
  const Out o = Feed(r, Packet(true, 500, 500, true, 0x5A));
  ASSERT_EQ(o.length, 44 + 500);
  // Prefix: 0, 1, type 14 (key), payload + 32, frame number 1001.
  const uint8_t prefix[4] = {0, 0, 1, 14};
  EXPECT_EQ(std::memcmp(o.frame, prefix, 4), 0);
  EXPECT_EQ(compat::LoadLE32(o.frame + 4), 532u);
  EXPECT_EQ(compat::LoadLE32(o.frame + 8), 1001u);
  // Header: magic, 16, 32, 1, 25 fps, time stamp 2040, tail.
  const uint8_t* h = o.frame + 12;
  const uint8_t magic[4] = {0x09, 0x08, 0x07, 0x06}, tail[4] = {0x0D, 0x0C, 0x0B, 0x0A};
  EXPECT_EQ(std::memcmp(h, magic, 4), 0);
  EXPECT_EQ(compat::LoadLE16(h + 4), 16);
  EXPECT_EQ(compat::LoadLE16(h + 6), 32);
  EXPECT_EQ(compat::LoadLE16(h + 8), 1);
  EXPECT_EQ(h[16], 25);
  EXPECT_EQ(compat::LoadLE32(h + 24), 2040u);
  EXPECT_EQ(std::memcmp(h + 28, tail, 4), 0);
  EXPECT_EQ(o.frame[44], 0x5A);
  EXPECT_EQ(o.frame[44 + 499], 0x5A);

  // The next frame: 1002 at 2080, type 11 without the key flag.
  const Out next = Feed(r, Packet(true, 10, 10, false));
  ASSERT_EQ(next.length, 54);
  EXPECT_EQ(next.frame[3], 11);
  EXPECT_EQ(compat::LoadLE32(next.frame + 8), 1002u);
  EXPECT_EQ(compat::LoadLE32(next.frame + 12 + 24), 2080u);
}

TEST(JB2HH, PacketsOfAFrameAreJoinedAndCutToTheAnnouncedLength) {
  TJB2HHCore r;
  // 3000 announced, three packets of 1200: the last gives 600.
  EXPECT_EQ(Feed(r, Packet(true, 1200, 3000, true, 1)).length, -1);
  EXPECT_EQ(Feed(r, Packet(false, 1200, 0, false, 2)).length, -1);
  const Out o = Feed(r, Packet(false, 1200, 0, false, 3));
  ASSERT_EQ(o.length, 3044);
  EXPECT_EQ(compat::LoadLE32(o.frame + 4), 3032u);
  EXPECT_EQ(o.frame[44], 1);
  EXPECT_EQ(o.frame[44 + 1200], 2);
  EXPECT_EQ(o.frame[44 + 2400], 3);
  EXPECT_EQ(o.frame[3043], 3);
  // A continuation after the frame is done: nothing under way.
  EXPECT_EQ(Feed(r, Packet(false, 100)).length, 0);
  // A first packet with more than it announces is cut to the announcement too.
  const Out more = Feed(r, Packet(true, 300, 200));
  EXPECT_EQ(more.length, 244);
  EXPECT_EQ(compat::LoadLE32(more.frame + 4), 232u);
}

TEST(JB2HH, ShortOrLyingPacketsAndContinuationsAloneAreDropped) {
  TJB2HHCore r;
  EXPECT_EQ(Feed(r, Packet(false, 100)).length, 0);  // no frame under way
  const auto first = Packet(true, 100, 100);
  for (size_t cut : {size_t{0}, size_t{19}, size_t{20}, size_t{119}}) {
    Out o;
    r.RepackFrame(first.data(), cut, o.length, o.frame);
    EXPECT_EQ(o.length, 0) << cut;
  }
  // A packet declaring more payload than it holds.
  EXPECT_EQ(Feed(r, Packet(true, 10, 100, false, 0, 1000)).length, 0);
  EXPECT_EQ(r.FrameNumber, 1000u);  // nothing was taken
  // Under way: a lying continuation changes nothing, the frame completes with the right bytes.
  EXPECT_EQ(Feed(r, Packet(true, 50, 100, false, 7)).length, -1);
  EXPECT_EQ(Feed(r, Packet(false, 10, 0, false, 9, 5000)).length, 0);
  const Out o = Feed(r, Packet(false, 50, 0, false, 8));
  ASSERT_EQ(o.length, 144);
  EXPECT_EQ(compat::LoadLE32(o.frame + 8), 1001u);
  EXPECT_EQ(o.frame[44 + 49], 7);
  EXPECT_EQ(o.frame[44 + 50], 8);
}

TEST(JB2HH, AFrameCutAtTheBufferAnnouncesWhatItCarries) {
  TJB2HHCore r;
  // A device announcing 1 MB: the frame ends when the 512000 bytes are full.
  Out o = Feed(r, Packet(true, 1200, 1000000, true));
  ASSERT_EQ(o.length, -1);
  int packets = 1;
  while (o.length == -1 && packets < 1000) {
    o = Feed(r, Packet(false, 1200));
    ++packets;
  }
  ASSERT_GT(o.length, 0);
  EXPECT_LE(static_cast<size_t>(o.length), TJB2HHCore::kFrameBufferBytes);
  EXPECT_GT(static_cast<size_t>(o.length), TJB2HHCore::kFrameBufferBytes - 1200);
  EXPECT_EQ(compat::LoadLE32(o.frame + 4), static_cast<uint32_t>(o.length - 12));
  // The next frame starts afresh with its own announcement.
  const Out next = Feed(r, Packet(true, 64, 64));
  EXPECT_EQ(next.length, 108);
  EXPECT_EQ(compat::LoadLE32(next.frame + 4), 96u);
}

}  // namespace
}  // namespace scoutel
