#include <gtest/gtest.h>

#include <random>

#include "compat/bytes.h"
#include "sdk/common/media/MediaFormat.h"

namespace sdkmedia {
namespace {

constexpr Make kMakes[] = {Make::kHik, Make::kHX, Make::kXM, Make::kDH};

// A stream of n frames of the make; frame k's payload is k+1 bytes of value k (one key frame in
// five).
std::vector<uint8_t> Stream(Make make, int n, std::vector<std::vector<uint8_t>>* payloads = nullptr) {
  auto out = MakeStreamHeader(make, {640, 360, 25});
  for (int k = 0; k < n; ++k) {
    std::vector<uint8_t> p(static_cast<size_t>(k + 1) * 97, static_cast<uint8_t>(k));
    FrameInfo info{k % 5 == 0, static_cast<uint32_t>(k * 40), 640, 360, 25};
    AppendFrame(make, info, p, &out);
    if (payloads) payloads->push_back(p);
  }
  return out;
}

TEST(MediaFormat, HeadersAreTheMakesOwn) {
  struct Case {
    Make make;
    size_t size;
    const char* tag;
  };
  for (const Case& c : {Case{Make::kHik, 40, "DSMH"}, Case{Make::kHX, 16, "HXVS"}, Case{Make::kXM, 4, "XMAV"},
                        Case{Make::kDH, 4, "DHAV"}}) {
    const auto h = MakeStreamHeader(c.make, {640, 352, 25});
    ASSERT_EQ(h.size(), c.size);
    EXPECT_EQ(HeaderSize(c.make), c.size);
    EXPECT_EQ(std::string(h.begin(), h.begin() + 4), c.tag);
    StreamInfo info;
    EXPECT_EQ(ParseStreamHeader(h, &info), c.make);
  }
  // HX's header as the remote playback window writes it: "HXVS", 640, 352, 1.
  const auto hx = MakeStreamHeader(Make::kHX, {640, 352, 25});
  EXPECT_EQ(compat::LoadLE32(hx.data() + 4), 640u);
  EXPECT_EQ(compat::LoadLE32(hx.data() + 8), 352u);
  EXPECT_EQ(compat::LoadLE32(hx.data() + 12), 1u);
}

TEST(MediaFormat, FramesComeBackWhateverTheBlockSizes) {
  std::mt19937 rng(7);
  for (Make make : kMakes) {
    std::vector<std::vector<uint8_t>> payloads;
    const auto s = Stream(make, 40, &payloads);
    for (int round = 0; round < 3; ++round) {
      FrameReader reader(round == 2 ? std::nullopt : std::optional<Make>(make));
      std::vector<std::vector<uint8_t>> got;
      std::vector<FrameRef> refs;
      size_t pos = HeaderSize(make);
      while (pos < s.size()) {
        const size_t n = std::min(s.size() - pos, size_t(1) + rng() % (round == 0 ? 7 : 65536));
        reader.Feed(std::span<const uint8_t>(s.data() + pos, n));
        pos += n;
        FrameRef f;
        std::span<const uint8_t> p;
        while (reader.Next(&f, &p)) {
          got.emplace_back(p.begin(), p.end());
          refs.push_back(f);
        }
      }
      ASSERT_EQ(got, payloads) << MakeName(make);
      EXPECT_EQ(reader.make(), make);
      EXPECT_TRUE(refs[5].info.key);
      EXPECT_FALSE(refs[6].info.key);
      EXPECT_EQ(refs[6].info.timestamp_ms, 240u);
      if (make != Make::kHX) {
        EXPECT_EQ(refs[6].info.width, 640);
      }
      EXPECT_EQ(reader.SkippedBytes(), 0u);
    }
  }
}

TEST(MediaFormat, MalformedBytesAreSkippedToTheNextFrame) {
  for (Make make : kMakes) {
    std::vector<std::vector<uint8_t>> payloads;
    const auto s = Stream(make, 3, &payloads);
    const size_t hs = FrameHeaderSize(make);
    std::vector<uint8_t> bad(s.begin() + static_cast<std::ptrdiff_t>(HeaderSize(make)), s.end());
    // A frame announcing 4 GB, garbage, a cut frame header, a bad kind: each costs only itself.
    std::vector<uint8_t> huge(bad.begin(), bad.begin() + static_cast<std::ptrdiff_t>(hs));
    compat::StoreLE32(huge.data() + 4, 0xffffffffu);
    std::vector<uint8_t> kind(bad.begin(), bad.begin() + static_cast<std::ptrdiff_t>(hs + 97));
    kind[12] = 9;
    std::vector<uint8_t> in;
    for (const auto* part : {&huge, &kind}) in.insert(in.end(), part->begin(), part->end());
    for (int k = 0; k < 300; ++k) in.push_back(static_cast<uint8_t>(k * 31));
    in.insert(in.end(), bad.begin(), bad.begin() + 10);
    in.insert(in.end(), bad.begin(), bad.end());
    FrameReader reader(make);
    reader.Feed(in);
    std::vector<std::vector<uint8_t>> got;
    FrameRef f;
    std::span<const uint8_t> p;
    while (reader.Next(&f, &p)) got.emplace_back(p.begin(), p.end());
    EXPECT_EQ(got, payloads) << MakeName(make);
  }
}

// HX headers carry no check word: one damaged length, longer or shorter than its frame, costs
// that frame alone, whether the stream comes a frame a block (live), is a record file, or comes in
// two reads the first of which ends exactly at the damaged frame's claimed end. A length raised by
// exactly the next frame or two ends where a frame ends: the frames inside still count.
TEST(MediaFormat, DamagedHXLengthCostsOnlyItsFrame) {
  std::vector<std::vector<uint8_t>> payloads;
  const auto s = Stream(Make::kHX, 30, &payloads);
  std::vector<size_t> starts;  // of each frame header
  for (size_t at = kHXHeaderSize, k = 0; k < payloads.size(); ++k) {
    starts.push_back(at);
    at += kHXFrameHeaderSize + payloads[k].size();
  }
  struct Case {
    const char* what;
    uint32_t length;
  };
  const auto whole_frames = [&](size_t n) {
    return static_cast<uint32_t>(starts[8 + n] - starts[7] - kHXFrameHeaderSize);
  };
  enum class Feeding { kPerFrame, kFile, kCutAtClaimedEnd };
  for (const Case& c : {Case{"longer, within the bound", 200000}, Case{"a few bytes longer", 1000}, Case{"shorter", 50},
                        Case{"over the bound", kMaxFramePayload + 1}, Case{"longer by the next frame", whole_frames(1)},
                        Case{"longer by the next two frames", whole_frames(2)}}) {
    for (Feeding feeding : {Feeding::kPerFrame, Feeding::kFile, Feeding::kCutAtClaimedEnd}) {
      const bool per_frame = feeding == Feeding::kPerFrame;
      const size_t claimed_end = starts[7] + kHXFrameHeaderSize + c.length;
      // (A shorter length whose claimed end a read reaches exactly is believed: nothing after it
      // is there to say otherwise, and waiting for the next tag would hold every live frame back.)
      const bool shorter = c.length < whole_frames(0);
      if (feeding == Feeding::kCutAtClaimedEnd && (claimed_end >= s.size() || shorter)) continue;
      auto bad = s;
      compat::StoreLE32(bad.data() + starts[7] + 4, c.length);
      FrameReader reader(Make::kHX);
      std::vector<std::vector<uint8_t>> got;
      auto drain = [&] {
        FrameRef f;
        std::span<const uint8_t> p;
        while (reader.Next(&f, &p)) got.emplace_back(p.begin(), p.end());
      };
      if (per_frame) {
        for (size_t k = 0; k < starts.size(); ++k) {
          const size_t end = k + 1 < starts.size() ? starts[k + 1] : bad.size();
          reader.Feed(std::span<const uint8_t>(bad.data() + starts[k], end - starts[k]));
          drain();
        }
        // A live stream goes on: frames keep coming after the damaged one's claimed end.
        for (int more = 0; more < 8; ++more) {
          const auto extra = EncodeFrame(Make::kHX, {false, 2000, 0, 0, 0}, std::vector<uint8_t>(30000, 0x55));
          reader.Feed(extra);
          drain();
        }
        got.resize(std::min<size_t>(got.size(), payloads.size() - 1));
      } else if (feeding == Feeding::kCutAtClaimedEnd) {
        reader.Feed(std::span<const uint8_t>(bad.data() + kHXHeaderSize, claimed_end - kHXHeaderSize));
        drain();
        reader.Feed(std::span<const uint8_t>(bad.data() + claimed_end, bad.size() - claimed_end));
        drain();
        FrameRef f;
        std::span<const uint8_t> p;
        if (reader.GiveUpPendingFrame()) {
          while (reader.Next(&f, &p)) got.emplace_back(p.begin(), p.end());
        }
      } else {
        FileIndex index;
        ASSERT_TRUE(IndexBytes(bad, Make::kHX, &index, nullptr));
        for (const auto& f : index.frames)
          got.emplace_back(bad.begin() + static_cast<std::ptrdiff_t>(f.offset + f.header_size),
                           bad.begin() + static_cast<std::ptrdiff_t>(f.offset + f.header_size + f.payload_size));
      }
      auto want = payloads;
      want.erase(want.begin() + 7);
      const std::string where = std::string(c.what) + (per_frame                   ? ", a frame a block"
                                                       : feeding == Feeding::kFile ? ", a file"
                                                                                   : ", cut at the claimed end");
      EXPECT_EQ(got.size(), want.size()) << where;
      EXPECT_TRUE(got == want) << where;
    }
  }
}

// A live stream of 20 KB frames at 25 fps whose one length is raised within the bound: the
// frames behind it are in the bytes long before the claimed end, and the first of them ends the
// damaged frame. It costs that frame, and the next is out within 0.2 s of stream.
TEST(MediaFormat, DamagedHXLengthHoldsTheNextFrameBackNoLongerThanAFewFrames) {
  constexpr int kFrames = 450;  // 18 s, past the furthest claimed end
  constexpr int kDamaged = 7;
  std::vector<std::vector<uint8_t>> frames;
  for (int k = 0; k < kFrames; ++k) {
    std::vector<uint8_t> payload(20000);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(k * 7 + i * 13 + i / 97);
    frames.push_back(EncodeFrame(Make::kHX, {k % 25 == 0, static_cast<uint32_t>(k * 40), 0, 0, 0}, payload));
  }
  for (const uint32_t raise : {1000000u, 5000000u, 8000000u}) {
    SCOPED_TRACE(raise);
    auto bad = frames;
    compat::StoreLE32(bad[kDamaged].data() + 4, compat::LoadLE32(bad[kDamaged].data() + 4) + raise);
    ASSERT_LE(compat::LoadLE32(bad[kDamaged].data() + 4), kMaxFramePayload) << "inside the bound";
    FrameReader reader(Make::kHX);
    std::vector<uint32_t> times;  // of the frames read
    uint32_t held_ms = 0;         // stream time fed when the frame behind the damaged one came out
    for (int k = 0; k < kFrames; ++k) {
      reader.Feed(bad[static_cast<size_t>(k)]);
      FrameRef f;
      std::span<const uint8_t> p;
      while (reader.Next(&f, &p)) {
        if (f.info.timestamp_ms == (kDamaged + 1) * 40u) held_ms = static_cast<uint32_t>(k * 40) - f.info.timestamp_ms;
        times.push_back(f.info.timestamp_ms);
      }
    }
    std::vector<uint32_t> want;
    for (int k = 0; k < kFrames; ++k)
      if (k != kDamaged) want.push_back(static_cast<uint32_t>(k * 40));
    EXPECT_EQ(times, want) << "one frame lost";
    EXPECT_LE(held_ms, 200u);
  }
}

TEST(MediaFormat, FileIndexGivesDurationKeysAndFrameTimes) {
  for (Make make : kMakes) {
    const auto s = Stream(make, 50);
    FileIndex idx;
    std::string why;
    ASSERT_TRUE(IndexBytes(s, std::nullopt, &idx, &why)) << why;
    EXPECT_EQ(idx.make, make);
    ASSERT_EQ(idx.frames.size(), 50u);
    EXPECT_EQ(idx.stream.fps, 25);
    EXPECT_EQ(idx.DurationMs(), 2000u);
    EXPECT_EQ(idx.FrameAt(1000), 25u);
    EXPECT_EQ(idx.FrameAt(1039), 25u);
    EXPECT_EQ(idx.KeyAtOrBefore(27), 25u);
    EXPECT_EQ(idx.KeyAtOrAfter(26), std::optional<size_t>(30));
    EXPECT_EQ(idx.KeyAtOrAfter(46), std::nullopt);
    EXPECT_EQ(idx.frames[0].offset, HeaderSize(make));
    EXPECT_FALSE(IndexBytes(std::span<const uint8_t>(s.data() + 4, s.size() - 4), std::nullopt, &idx, &why));
    const Make other = make == Make::kDH ? Make::kXM : Make::kDH;
    EXPECT_FALSE(IndexBytes(s, other, &idx, &why));
  }
}

}  // namespace
}  // namespace sdkmedia
