// The plug-in makes' records at their bytes: what one session writes the other reads back.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "compat/bytes.h"
#include "plugins/session/PluginRecords.h"

namespace corvel::session::plugin {
namespace {

TEST(PluginRecords, ChannelAndNetFieldsSitAtTheirBytesAndComeBack) {
  std::array<uint8_t, kChannelRecord> channel{};
  PutOsd(channel, {1, 300, 400, 7});
  EXPECT_EQ(channel[276], 1);
  EXPECT_EQ(compat::LoadLE32(channel.data() + 260), 300u);
  EXPECT_EQ(compat::LoadLE32(channel.data() + 264), 400u);
  EXPECT_EQ(compat::LoadLE32(channel.data() + 252), 7u);
  const TChannelOsd osd = GetOsd(channel);
  EXPECT_EQ(osd.X, 300);
  EXPECT_EQ(osd.Attributes, 7);

  PutCompression(channel, {5, 1, 3, 25, 2, 2048});
  for (const auto& [at, value] : std::vector<std::pair<size_t, int>>{{36, 1}, {37, 2}, {38, 25}, {40, 3}, {41, 5}})
    EXPECT_EQ(channel[at], value) << at;
  EXPECT_EQ(compat::LoadLE16(channel.data() + 48), 2048);
  compat::StoreLE32(channel.data() + 52, 4096);  // the device reports the rate it runs at here
  const TCompression c = GetCompression(channel);
  EXPECT_EQ(c.FrameRate, 25);
  EXPECT_EQ(c.Bitrate, 4096);

  PutColour(channel, {10, 20, 30, 40});
  EXPECT_EQ(channel[208], 10);
  EXPECT_EQ(channel[211], 40);
  std::array<uint8_t, kColourRecord> colour{};
  colour[56] = 1, colour[57] = 2, colour[58] = 3, colour[59] = 4;
  EXPECT_EQ(GetColour(colour).Hue, 4);

  std::array<uint8_t, kNetRecord> net{};
  PutNet(net, {"192.168.1.20", 8000, "255.255.255.0", "192.168.1.1", "10.0.0.9"});
  EXPECT_EQ(compat::LoadLE16(net.data() + 22), 8000);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(net.data() + 30)), "192.168.1.20");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(net.data() + 1144)), "10.0.0.9");
  // A text longer than its field keeps the field's last byte NUL.
  PutNet(net, {std::string(20, '9'), 1, "", "", ""});
  EXPECT_EQ(net[30 + 15], 0);
  const TNetAddress a = GetNet(net);
  EXPECT_EQ(a.IP, std::string(15, '9'));
  EXPECT_EQ(a.Gateway, "");
}

// The show-string record: the first four texts given, the shown ones packed, each with its
// length word; the reader takes each text from its 44-byte field.
TEST(PluginRecords, ShowStringsArePackedWithTheirLengthsAndReadFromTheirFields) {
  std::vector<TShowEntry> texts{{1, 10, 20, "Gate"},
                                {0, 1, 1, "hidden"},
                                {0x81, 30, 40, std::string(60, 'x')},
                                {1, 5, 6, "Three"},
                                {1, 7, 8, "fifth, never looked at"}};
  std::vector<uint8_t> record = ShowRecord(texts);
  ASSERT_EQ(record.size(), static_cast<size_t>(kShowRecord));
  EXPECT_EQ(compat::LoadLE32(record.data()), static_cast<uint32_t>(kShowRecord));
  EXPECT_EQ(compat::LoadLE16(record.data() + 4 + 2), 4);
  EXPECT_EQ(compat::LoadLE16(record.data() + 56), 0x81);
  EXPECT_EQ(compat::LoadLE16(record.data() + 56 + 2), kTextBytes);
  EXPECT_EQ(compat::LoadLE16(record.data() + 108 + 4), 5);
  EXPECT_EQ(compat::LoadLE16(record.data() + 160), 0);  // three shown: the fourth place stays empty
  EXPECT_EQ(compat::LoadLE16(ShowRecord(texts, 0x7F).data() + 56), 1);

  std::vector<TShowEntry> back = ShowEntries(std::span<const uint8_t, kShowRecord>(record.data(), kShowRecord));
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0].Text, "Gate");
  EXPECT_EQ(back[1].Text, std::string(kTextBytes, 'x'));
  EXPECT_EQ(back[2].X, 5);
  // The text is read from its 44-byte field: a length word shorter than the text cuts nothing.
  compat::StoreLE16(record.data() + 4 + 2, 2);
  EXPECT_EQ(ShowEntries(std::span<const uint8_t, kShowRecord>(record.data(), kShowRecord))[0].Text, "Gate");
}

}  // namespace
}  // namespace corvel::session::plugin
