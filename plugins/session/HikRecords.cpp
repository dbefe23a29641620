/*
 * Translates between the byte layouts of Hik configuration records and plain structs, and changes
 * settings by rewriting whole records. Each Put function and its Get counterpart use the same
 * fixed offsets, so a layout change must be made in both. A setter passes through EditRecord,
 * which reads the record, lets the Put function alter its own bytes and writes everything back, so
 * the other settings survive. A getter passes through ReadRecord and copies the decoded struct
 * into the caller's outputs. Offsets are not checked against the span, so the caller must supply a
 * full-size record.
 */
#include "plugins/session/HikRecords.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#include "compat/bytes.h"
#include "compat/codepage.h"

namespace corvel::session::hik {

// A field filled to its last byte has no NUL; the size bound then ends the text, so a 16-byte
// field can yield 16 bytes.
std::string RecordText(const uint8_t* field, size_t size) {
  size_t n = 0;
  while (n < size && field[n] != 0) ++n;
  return compat::Gb2312ToUtf8(std::string_view(reinterpret_cast<const char*>(field), n));
}

size_t PutRecordText(uint8_t* field, size_t size, const std::string& utf8, TTextCut cut) {
  // The field may still hold the device's previous text; zeroing it first keeps the tail of a
  // longer old text from showing behind a shorter new one.
  std::memset(field, 0, size);
  // The size check keeps size - 1 from wrapping round for an empty field.
  const size_t room = cut == TTextCut::KeepNul && size > 0 ? size - 1 : size;
  const std::string bytes = compat::Utf8ToGb2312(utf8);
  size_t n = std::min(bytes.size(), room);
  if (n < bytes.size()) {
    // Count the high bytes up to the cut: an odd run means the last one is a lead byte.
    size_t high = 0;
    // Both bytes of a double-byte character are 0x80 or above, so the run back to the nearest
    // ASCII byte consists of whole pairs unless the cut split one. Eight such characters in a
    // 16-byte field with KeepNul: room is 15, the run is 15, odd, so n drops to 14 and seven
    // characters remain.
    for (size_t i = n; i > 0 && static_cast<uint8_t>(bytes[i - 1]) >= 0x80; --i) ++high;
    if (high % 2 == 1) --n;
  }
  std::memcpy(field, bytes.data(), n);
  return n;
}

void PutOsd(std::span<uint8_t> picture, const TOsd& osd) {
  uint8_t* r = picture.data();
  compat::StoreLE32(r + 880, static_cast<uint32_t>(osd.Show));
  // Only the low 16 bits of a position are kept, and GetOsd reads them unsigned: -1 comes back as
  // 65535.
  compat::StoreLE16(r + 884, static_cast<uint16_t>(osd.X));
  compat::StoreLE16(r + 886, static_cast<uint16_t>(osd.Y));
  r[888] = static_cast<uint8_t>(osd.Type);
  r[889] = static_cast<uint8_t>(osd.Week);
  r[890] = 2;
}

TOsd GetOsd(std::span<const uint8_t> picture) {
  const uint8_t* r = picture.data();
  // The values follow the member order of TOsd, not the byte order: Attributes (890) comes before
  // Week (889).
  return {static_cast<int32_t>(compat::LoadLE32(r + 880)),
          compat::LoadLE16(r + 884),
          compat::LoadLE16(r + 886),
          r[888],
          r[890],
          r[889]};
}

// The casts keep the low 8 bits, so values must already be 0 to 255; 256 would be stored as 0.
void PutColour(std::span<uint8_t> picture, const TColour& colour) {
  picture[40] = static_cast<uint8_t>(colour.Brightness);
  picture[41] = static_cast<uint8_t>(colour.Contrast);
  picture[42] = static_cast<uint8_t>(colour.Saturation);
  picture[43] = static_cast<uint8_t>(colour.Hue);
}

TColour GetColour(std::span<const uint8_t> picture) {
  return {picture[40], picture[41], picture[42], picture[43]};
}

// Every field is written as given: an empty text clears its field and port 0 is stored as 0. To
// keep a device's value, the caller must pass it in.
void PutNet(std::span<uint8_t> net, const TNetSettings& settings, TTextCut cut) {
  uint8_t* r = net.data();
  PutRecordText(r + 4, 16, settings.IP, cut);
  PutRecordText(r + 20, 16, settings.Mask, cut);
  compat::StoreLE16(r + 40, settings.Port);
  PutRecordText(r + 110, 16, settings.IPServer, cut);
  PutRecordText(r + 142, 16, settings.Gateway, cut);
}

TNetSettings GetNet(std::span<const uint8_t> net) {
  const uint8_t* r = net.data();
  return {RecordText(r + 4, 16), compat::LoadLE16(r + 40), RecordText(r + 20, 16), RecordText(r + 110, 16),
          RecordText(r + 142, 16)};
}

void PutCompression(std::span<uint8_t> record, const TCompression& c) {
  uint8_t* r = record.data();
  r[4] = static_cast<uint8_t>(c.StreamType);
  r[5] = static_cast<uint8_t>(c.Resolution);
  r[6] = static_cast<uint8_t>(c.BitrateType);
  r[7] = static_cast<uint8_t>(c.Quality);
  compat::StoreLE32(r + 8, static_cast<uint32_t>(c.Bitrate));
  compat::StoreLE32(r + 12, static_cast<uint32_t>(c.FrameRate));
}

TCompression GetCompression(std::span<const uint8_t> record) {
  const uint8_t* r = record.data();
  return {.Quality = r[7],
          .StreamType = r[4],
          .Resolution = r[5],
          .FrameRate = static_cast<int32_t>(compat::LoadLE32(r + 12)),
          .BitrateType = r[6],
          .Bitrate = static_cast<int32_t>(compat::LoadLE32(r + 8))};
}

std::vector<uint8_t> DiskRecord(int diskCount, std::span<const uint8_t, kWorkStateRecord> workState) {
  // The clamp keeps both the entry writes and the work-state reads inside their records; a
  // negative count gives a record with no entries.
  const int count = std::clamp(diskCount, 0, kMaxDisks);
  std::vector<uint8_t> record(kDiskRecordBytes, 0);
  compat::StoreLE32(record.data(), kDiskRecordBytes);
  compat::StoreLE32(record.data() + 4, static_cast<uint32_t>(count));
  for (int i = 0; i < count; ++i) {
    // Disk 1, for example, is copied from work-state byte 16 to record byte 156, behind its index
    // at 152.
    uint8_t* entry = record.data() + 8 + i * kDiskEntryBytes;
    compat::StoreLE32(entry, static_cast<uint32_t>(i));
    const uint8_t* disk = workState.data() + 4 + i * 12;
    std::memcpy(entry + 4, disk, 12);  // volume, free space, state: 32-bit each, as the entry holds them
  }
  return record;
}

void PutTime(std::span<uint8_t, kTimeRecord> record, const uint16_t (&fields)[6]) {
  // Six values of 4 bytes fill the 24-byte record exactly.
  for (size_t i = 0; i < 6; ++i) compat::StoreLE32(record.data() + 4 * i, fields[i]);
}

namespace {

// Reads the record, lets change alter it and writes it back; 0 when the read fails.
template <class Change>
int EditRecord(const TRecordIo& io, int channel, int get, int set, int size, Change change) {
  std::vector<uint8_t> record(static_cast<size_t>(size));
  // Stopping here keeps a zero-filled record from overwriting the device's settings.
  if (!io.Read(channel, get, record)) return 0;
  // Read receives the vector itself and must leave it at full size, since change writes at fixed
  // offsets.
  change(std::span<uint8_t>(record));
  return io.Write(channel, set, record);
}

template <class Take>
bool ReadRecord(const TRecordIo& io, int channel, int get, int size, Take take) {
  std::vector<uint8_t> record(static_cast<size_t>(size));
  if (!io.Read(channel, get, record)) return false;
  // Runs only after a successful read, so on failure the caller's outputs keep their earlier
  // values.
  take(std::span<const uint8_t>(record));
  return true;
}

}  // namespace

int SetOsd(const TRecordIo& io, int channel, const TOsd& osd) {
  return EditRecord(io, channel, kPictureGet, kPictureSet, kPictureRecord, [&](auto r) { PutOsd(r, osd); });
}

bool GetOsd(const TRecordIo& io, int channel, int& show, int& x, int& y, int& type, int& attributes, int& week) {
  return ReadRecord(io, channel, kPictureGet, kPictureRecord, [&](auto r) {
    const TOsd o = GetOsd(r);
    // Both lists must name the fields in the same order; all are int, so a swap would compile
    // unnoticed.
    std::tie(show, x, y, type, attributes, week) = std::tie(o.Show, o.X, o.Y, o.Type, o.Attributes, o.Week);
  });
}

int SetNet(const TRecordIo& io, int channel, const TNetSettings& settings, TTextCut cut) {
  return EditRecord(io, channel, kNetGet, kNetSet, kNetRecord, [&](auto r) { PutNet(r, settings, cut); });
}

bool GetNet(const TRecordIo& io, int channel, std::string& ip, uint16_t& port, std::string& mask, std::string& ipServer,
            std::string& gateway) {
  return ReadRecord(io, channel, kNetGet, kNetRecord, [&](auto r) {
    TNetSettings n = GetNet(r);
    // Forwarding as rvalues moves the texts out of the local n, which outlives the assignment.
    std::tie(ip, port, mask, ipServer, gateway) =
        std::forward_as_tuple(std::move(n.IP), n.Port, std::move(n.Mask), std::move(n.IPServer), std::move(n.Gateway));
  });
}

// Shares the picture record with SetOsd. Each writes back all 892 bytes, so calls for one channel
// must not overlap, or the later write restores the other's old values.
int SetColour(const TRecordIo& io, int channel, const TColour& colour) {
  return EditRecord(io, channel, kPictureGet, kPictureSet, kPictureRecord, [&](auto r) { PutColour(r, colour); });
}

bool GetColour(const TRecordIo& io, int channel, int& brightness, int& contrast, int& saturation, int& hue) {
  return ReadRecord(io, channel, kPictureGet, kPictureRecord, [&](auto r) {
    const TColour c = GetColour(r);
    std::tie(brightness, contrast, saturation, hue) = std::tie(c.Brightness, c.Contrast, c.Saturation, c.Hue);
  });
}

int SetCompression(const TRecordIo& io, int channel, const TCompression& compression) {
  return EditRecord(io, channel, kCompressionGet, kCompressionSet, kCompressionRecord,
                    [&](auto r) { PutCompression(r, compression); });
}

bool GetCompression(const TRecordIo& io, int channel, int& quality, int& streamType, int& resolution, int& frameRate,
                    int& bitrateType, int& bitrate) {
  return ReadRecord(io, channel, kCompressionGet, kCompressionRecord, [&](auto r) {
    const TCompression c = GetCompression(r);
    std::tie(quality, streamType, resolution, frameRate, bitrateType, bitrate) =
        std::tie(c.Quality, c.StreamType, c.Resolution, c.FrameRate, c.BitrateType, c.Bitrate);
  });
}

// A number's position is the session index. With 4 analogue channels from 1, 2 IP channels from 33
// and a limit of 5, the result is 1, 2, 3, 4, 33: the limit drops IP channels first. Counts or a
// limit of zero or less add nothing.
std::vector<int> ChannelNumbers(int analogue, int firstAnalogue, int ip, int firstIp, int limit) {
  std::vector<int> numbers;
  for (int i = 0; i < analogue && static_cast<int>(numbers.size()) < limit; ++i) numbers.push_back(firstAnalogue + i);
  for (int j = 0; j < ip && static_cast<int>(numbers.size()) < limit; ++j) numbers.push_back(firstIp + j);
  return numbers;
}

}  // namespace corvel::session::hik
