/*
 * Exercises the frame and body codecs in memory, with no socket. Bytes built by the encoders are
 * fed whole, split, damaged or cut short to the matching decoders, so a change of layout on one
 * side alone shows up here. The refusal cases pin down that a failure sticks once it has happened.
 */
#include <gtest/gtest.h>

#include "sdk/common/wire/DevsimWire.h"

namespace devsim {
namespace {

TEST(FrameParser, ReassemblesFramesFedOneByteAtATime) {
  const std::vector<uint8_t> body{1, 2, 3, 4, 5};
  auto a = EncodeFrame(Msg::Ptz, Status::Ok, 7, body);
  auto b = EncodeFrame(Msg::KeepAlive, Status::Busy, 8, {});
  a.insert(a.end(), b.begin(), b.end());
  FrameParser p;
  std::vector<Frame> got;
  // Next() stays empty until the last byte of a frame is in, so both frames must come out of
  // single-byte feeds.
  for (uint8_t byte : a) {
    ASSERT_TRUE(p.Feed(&byte, 1));
    while (auto f = p.Next()) got.push_back(std::move(*f));
  }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].type(), Msg::Ptz);
  EXPECT_EQ(got[0].header.seq, 7u);
  EXPECT_EQ(got[0].body, body);
  EXPECT_EQ(got[1].status(), Status::Busy);
  EXPECT_TRUE(got[1].body.empty());
}

TEST(FrameParser, RefusesBadMagicAndOversizedBodies) {
  auto bad_magic = EncodeFrame(Msg::Login, Status::Ok, 1, {});
  bad_magic[0] ^= 0xFF;
  FrameParser p1;
  EXPECT_FALSE(p1.Feed(bad_magic.data(), bad_magic.size()));
  EXPECT_FALSE(p1.Next().has_value());

  uint8_t header[kFrameHeaderSize];
  FrameHeader h;
  // The body itself is not sent: the length field alone must cause the refusal.
  h.length = kMaxBodySize + 1;
  EncodeHeader(h, header);
  FrameParser p2;
  EXPECT_FALSE(p2.Feed(header, sizeof header));
}

TEST(BodyReader, ShortBodyIsDetectedOnceAtTheEnd) {
  BodyWriter w;
  w.U32(5).Str("abc");
  auto bytes = w.bytes();
  bytes.pop_back();  // the string is now one byte short
  BodyReader r(bytes);
  EXPECT_EQ(r.U32(), 5u);
  // The prefix says 3 but two bytes remain. The U8 below still gives 0, although those two are
  // unread.
  EXPECT_EQ(r.Str(), "");
  EXPECT_EQ(r.U8(), 0);
  EXPECT_FALSE(r.ok());

  // A length field far beyond the body must not be trusted.
  BodyWriter huge;
  huge.U32(0xFFFFFFF0u);
  BodyReader r2(huge.bytes());
  EXPECT_TRUE(r2.Blob().empty());
  EXPECT_FALSE(r2.ok());
}

TEST(DeviceInfo, RoundTrips) {
  DeviceInfo d;
  d.session = 42;
  d.device_type = 112;
  d.serial = "S1";
  d.name = "dvr";
  d.analog_channels = 4;
  d.ip_channels = 2;
  d.ip_start = 33;
  d.talk_codec = 1;
  DeviceInfo back;
  ASSERT_TRUE(DecodeDeviceInfo(EncodeDeviceInfo(d), &back));
  EXPECT_EQ(back.session, 42u);
  EXPECT_EQ(back.serial, "S1");
  EXPECT_EQ(back.ip_start, 33);
  EXPECT_EQ(back.talk_codec, 1);
  auto cut = EncodeDeviceInfo(d);
  // talk_codec is the last byte, so just the final read fails.
  cut.resize(cut.size() - 1);
  EXPECT_FALSE(DecodeDeviceInfo(cut, &back));
}

}  // namespace
}  // namespace devsim
