/*
 * Translates between plain setting structs and fixed byte positions in the device's records. The
 * Put functions overwrite only their own fields in a record the caller has already read, which
 * keeps the neighbouring settings intact; ShowRecord instead builds a complete record from zeros.
 * The fixed-size spans tie each function to one record size, and the offsets used here lie within
 * it. Text goes through the helpers of HikRecords.h.
 */
#include "plugins/session/PluginRecords.h"

#include <algorithm>

#include "compat/bytes.h"
#include "plugins/session/HikRecords.h"

namespace corvel::session::plugin {
namespace {

constexpr size_t kOsdShowAt = 276, kOsdXAt = 260, kOsdYAt = 264, kOsdAttributesAt = 252;
constexpr size_t kAddressBytes = 16;

// One of the 16 bytes is kept for the NUL, leaving 15 for text, just enough for 255.255.255.255.
void PutAddress(uint8_t* field, const std::string& text) {
  hik::PutRecordText(field, kAddressBytes, text, hik::TTextCut::KeepNul);
}

}  // namespace

void PutOsd(std::span<uint8_t, kChannelRecord> channel, const TChannelOsd& osd) {
  uint8_t* r = channel.data();
  r[kOsdShowAt] = static_cast<uint8_t>(osd.Show);
  // The position is kept as a signed 32-bit value: the casts here and in GetOsd bring a negative X
  // back unchanged.
  compat::StoreLE32(r + kOsdXAt, static_cast<uint32_t>(osd.X));
  compat::StoreLE32(r + kOsdYAt, static_cast<uint32_t>(osd.Y));
  compat::StoreLE32(r + kOsdAttributesAt, static_cast<uint32_t>(osd.Attributes));
}

TChannelOsd GetOsd(std::span<const uint8_t, kChannelRecord> channel) {
  const uint8_t* r = channel.data();
  return {r[kOsdShowAt], static_cast<int32_t>(compat::LoadLE32(r + kOsdXAt)),
          static_cast<int32_t>(compat::LoadLE32(r + kOsdYAt)),
          static_cast<int32_t>(compat::LoadLE32(r + kOsdAttributesAt))};
}

// Bytes 39 and 42 to 47 lie between these fields and are left as read. Each value is narrowed to
// its field without a range check, so the caller must pass values that fit.
void PutCompression(std::span<uint8_t, kChannelRecord> channel, const TCompression& c) {
  uint8_t* r = channel.data();
  r[36] = static_cast<uint8_t>(c.StreamType);
  r[37] = static_cast<uint8_t>(c.BitrateType);
  r[38] = static_cast<uint8_t>(c.FrameRate);
  r[40] = static_cast<uint8_t>(c.Resolution);
  r[41] = static_cast<uint8_t>(c.Quality);
  compat::StoreLE16(r + 48, static_cast<uint16_t>(c.Bitrate));
}

TCompression GetCompression(std::span<const uint8_t, kChannelRecord> channel) {
  const uint8_t* r = channel.data();
  TCompression c;
  c.StreamType = r[36];
  c.BitrateType = r[37];
  c.FrameRate = r[38];
  c.Resolution = r[40];
  c.Quality = r[41];
  c.Bitrate = static_cast<int32_t>(compat::LoadLE32(r + 52));
  return c;
}

// Nothing is scaled or clamped here; a value above 255 would keep only its low byte.
void PutColour(std::span<uint8_t, kChannelRecord> channel, const TColour& colour) {
  uint8_t* r = channel.data() + kColourWrittenAt;
  r[0] = static_cast<uint8_t>(colour.Brightness);
  r[1] = static_cast<uint8_t>(colour.Contrast);
  r[2] = static_cast<uint8_t>(colour.Saturation);
  r[3] = static_cast<uint8_t>(colour.Hue);
}

TColour GetColour(std::span<const uint8_t, kColourRecord> colour) {
  const uint8_t* r = colour.data() + kColourReadAt;
  // The braces fill TColour in its declared order, brightness, contrast, saturation, hue, so
  // reordering that struct would swap the values.
  return {r[0], r[1], r[2], r[3]};
}

void PutNet(std::span<uint8_t, kNetRecord> net, const TNetAddress& a) {
  uint8_t* r = net.data();
  compat::StoreLE16(r + 22, a.Port);
  // The first three addresses lie back to back (30 + 16 = 46, 46 + 16 = 62), so a text longer than
  // its field would run into the next one.
  PutAddress(r + 30, a.IP);
  PutAddress(r + 46, a.Mask);
  PutAddress(r + 62, a.Gateway);
  PutAddress(r + 1144, a.IPServer);
}

TNetAddress GetNet(std::span<const uint8_t, kNetRecord> net) {
  const uint8_t* r = net.data();
  TNetAddress a;
  a.Port = compat::LoadLE16(r + 22);
  a.IP = hik::RecordText(r + 30, kAddressBytes);
  a.Mask = hik::RecordText(r + 46, kAddressBytes);
  a.Gateway = hik::RecordText(r + 62, kAddressBytes);
  a.IPServer = hik::RecordText(r + 1144, kAddressBytes);
  return a;
}

std::vector<uint8_t> ShowRecord(std::span<const TShowEntry> texts, uint16_t show_mask) {
  std::vector<uint8_t> record(kShowRecord, 0);
  compat::StoreLE32(record.data(), kShowRecord);
  size_t place = 0;
  // The limit of four applies before hidden texts are skipped, so a fifth text is left out even
  // when an earlier one is hidden.
  for (const TShowEntry& t : texts.first(std::min<size_t>(texts.size(), kShowEntries))) {
    if (t.Show == 0) continue;
    // With show values 1, 0, 1 the third text takes place 1, at byte 4 + 52 = 56. Four entries end
    // at 4 + 4 * 52 = 212, the record's full size.
    uint8_t* entry = record.data() + 4 + place * kTextEntryBytes;
    // The text may fill all 44 bytes and leave no room for a NUL.
    const size_t length = hik::PutRecordText(entry + 8, kTextBytes, t.Text, hik::TTextCut::WholeField);
    compat::StoreLE16(entry, static_cast<uint16_t>(t.Show) & show_mask);
    compat::StoreLE16(entry + 2, static_cast<uint16_t>(length));
    compat::StoreLE16(entry + 4, static_cast<uint16_t>(t.X));
    compat::StoreLE16(entry + 6, static_cast<uint16_t>(t.Y));
    ++place;
  }
  return record;
}

std::vector<TShowEntry> ShowEntries(std::span<const uint8_t, kShowRecord> record) {
  std::vector<TShowEntry> texts;
  for (size_t place = 0; place < kShowEntries; ++place) {
    const uint8_t* entry = record.data() + 4 + place * kTextEntryBytes;
    const uint16_t show = compat::LoadLE16(entry);
    // An empty place is skipped rather than ending the loop, so shown texts after a gap are still
    // found.
    if (show == 0) continue;
    // The text is the 44-byte field up to its NUL: a device whose length word falls short of its
    // text still gives the whole text.
    texts.push_back(
        {show, compat::LoadLE16(entry + 4), compat::LoadLE16(entry + 6), hik::RecordText(entry + 8, kTextBytes)});
  }
  return texts;
}

}  // namespace corvel::session::plugin
