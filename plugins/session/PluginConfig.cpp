/*
 * Carries out a session's device settings by fetching a fixed-size byte record, changing or
 * decoding it, and for a set sending it back. Whole and Write move records through the session's
 * binding and apply the library's rules on length, while PluginRecords.h supplies the field
 * layouts. The 4097 and 1008 colour forms and the setting of show strings call the plug-in's
 * entries directly instead. The binding, library rules and make rules are fixed at construction,
 * and each call works on its own buffer, so nothing carries over from one call to the next.
 */
#include "plugins/session/PluginConfig.h"

#include <algorithm>
#include <utility>

#include "compat/bytes.h"

namespace corvel::session::plugin {
namespace {

constexpr int kColour4097Command = 4097, kColour4097Record = 16;
constexpr int kColour84Command = 84, kColour84Record = 120, kColour84At = 28;
constexpr int kColour1008Command = 1008, kColour1008Record = 28, kColour1008At = 5;

// The fixed-size span does not check the vector's length, so the record must already hold at least
// 340 bytes; the callers here allocate exactly that.
std::span<uint8_t, kChannelRecord> Channel(std::vector<uint8_t>& record) {
  return std::span<uint8_t, kChannelRecord>(record.data(), kChannelRecord);
}

}  // namespace

// The vector's length is the size asked for, so a caller must size it before the call. A failed
// read of -1 is below any record size and fails under both rules. If 340 bytes are asked for and
// 344 are reported, AtLeast accepts the record and Exactly refuses it.
bool TPluginConfig::Whole(int channel, int command, std::vector<uint8_t>& record) const {
  const int size = static_cast<int>(record.size());
  const int read = io_.Read(channel, command, record.data(), size);
  return library_.WholeRead == TWholeRead::AtLeast ? read >= size : read == size;
}

// Needs a record of at least two bytes when the size word is used. With 340 bytes read, a size
// word of 300 sends 300 bytes and one of 400 sends 340, so the write never runs past the buffer.
int TPluginConfig::Write(int channel, int command, std::vector<uint8_t>& record, bool bySizeWord) const {
  int size = static_cast<int>(record.size());
  // The size word a record carries at its start, kept within the record actually read.
  if (bySizeWord && library_.WriteBySizeWord) size = std::clamp<int>(compat::LoadLE16(record.data()), 0, size);
  return io_.Write(channel, command, record.data(), size);
}

// An answer of 0x100 shows the difference: its low byte is 0, so it is a failure under
// EntryLowByte and a success otherwise.
bool TPluginConfig::EntryAnswered(LONG result) const {
  return library_.EntryLowByte ? (result & 0xFF) != 0 : result != 0;
}

// The entry takes the length by pointer, so it gets a local copy. What it leaves there is not
// looked at: callers judge the read by the returned value alone, through EntryAnswered.
LONG TPluginConfig::EntryGet(int channel, int command, void* record, LONG size) const {
  LONG length = size;
  return io_.Entries.GetDVRConfig(io_.Login, command, channel, record, &length);
}

int TPluginConfig::SetOsd(int channel, const TChannelOsd& osd) const {
  if (make_.Answered) return 1;
  std::vector<uint8_t> record(kChannelRecord, 0);
  // This must come before the read, which is handed the same buffer; without the rule the record
  // goes in as all zeros.
  if (library_.SizeWordBeforeRead) compat::StoreLE16(record.data(), kChannelRecord);
  if (!Whole(channel, kChannelCommand, record)) return 0;
  PutOsd(Channel(record), osd);
  return Write(channel, kChannelCommand, record, true);
}

bool TPluginConfig::GetOsd(int channel, int& show, int& x, int& y, int& type, int& attributes, int& week) const {
  if (make_.Answered) return true;
  std::vector<uint8_t> record(kChannelRecord, 0);
  if (library_.SizeWordBeforeRead) compat::StoreLE16(record.data(), kChannelRecord);
  if (!Whole(channel, kChannelCommand, record)) return false;
  // The plugin:: prefix is needed: inside the class the plain name finds the member GetOsd, which
  // hides the free function. The other getters do the same.
  const TChannelOsd osd = plugin::GetOsd(Channel(record));
  show = osd.Show;
  x = osd.X;
  y = osd.Y;
  attributes = osd.Attributes;
  type = 0;
  week = 0;
  return true;
}

int TPluginConfig::SetNet(int channel, const TNetAddress& address) const {
  if (make_.Answered) return 1;
  std::vector<uint8_t> record(kNetRecord, 0);
  // The read comes first because PutNet changes only the port and four addresses; the rest of the
  // 1884 bytes must go back as the device sent them.
  if (!Whole(channel, kNetCommand, record)) return 0;
  PutNet(std::span<uint8_t, kNetRecord>(record), address);
  return Write(channel, kNetCommand, record, false);
}

bool TPluginConfig::GetNet(int channel, std::string& ip, uint16_t& port, std::string& mask, std::string& ipServer,
                           std::string& gateway) const {
  if (make_.Answered) return true;
  std::vector<uint8_t> record(kNetRecord, 0);
  if (!Whole(channel, kNetCommand, record)) return false;
  // Not const, so that the strings below can be moved out rather than copied.
  TNetAddress a = plugin::GetNet(std::span<const uint8_t, kNetRecord>(record));
  ip = std::move(a.IP);
  port = a.Port;
  mask = std::move(a.Mask);
  gateway = std::move(a.Gateway);
  ipServer = std::move(a.IPServer);
  return true;
}

int TPluginConfig::SetCompression(int channel, const TCompression& compression) const {
  if (make_.Answered) return 1;
  std::vector<uint8_t> record(kChannelRecord, 0);
  if (!Whole(channel, kChannelCommand, record)) return 0;
  PutCompression(Channel(record), compression);
  // Compression shares the channel record with the OSD but not its size-word rules, so the whole
  // 340 bytes go back for both libraries.
  return Write(channel, kChannelCommand, record, false);
}

bool TPluginConfig::GetCompression(int channel, int& quality, int& streamType, int& resolution, int& frameRate,
                                   int& bitrateType, int& bitrate) const {
  if (make_.Answered) return true;
  std::vector<uint8_t> record(kChannelRecord, 0);
  if (!Whole(channel, kChannelCommand, record)) return false;
  const TCompression c = plugin::GetCompression(Channel(record));
  quality = c.Quality;
  streamType = c.StreamType;
  resolution = c.Resolution;
  frameRate = c.FrameRate;
  bitrateType = c.BitrateType;
  bitrate = c.Bitrate;
  return true;
}

// The make's colour form picks the path, and Answered is not consulted here. Three forms finish
// inside the switch; Records leaves it for the shared channel record below.
int TPluginConfig::SetColour(int channel, const TColour& colour) const {
  switch (make_.Colour) {
    case TColourRecord::Record4097: {
      uint8_t record[kColour4097Record] = {};
      int at = 0;
      // The four words are the whole 16-byte record, so no read is needed first. Saturation comes
      // before contrast here, unlike in the other forms, and GetColour's word indexes must keep
      // the same order.
      for (const int v : {colour.Brightness, colour.Saturation, colour.Contrast, colour.Hue})
        compat::StoreLE32(record + 4 * at++, static_cast<uint32_t>(ColourTo4097(v, library_.Scale4097)));
      return io_.Entries.SetDVRConfig(io_.Login, kColour4097Command, channel, record, kColour4097Record);
    }
    case TColourRecord::Record1008: {
      uint8_t record[kColour1008Record] = {};
      if (!EntryAnswered(EntryGet(channel, kColour1008Command, record, kColour1008Record))) return 0;
      // Stored after the read, so the record goes back with 28 in its first word whatever the
      // device put there.
      compat::StoreLE32(record, kColour1008Record);
      int at = kColour1008At;
      for (const int v : {colour.Brightness, colour.Contrast, colour.Saturation, colour.Hue})
        record[at++] = ColourTo1008(v);
      return io_.Entries.SetDVRConfig(io_.Login, kColour1008Command, channel, record, kColour1008Record);
    }
    case TColourRecord::Record84: {
      std::vector<uint8_t> record(kColour84Record, 0);
      if (!Whole(channel, kColour84Command, record)) return 0;
      // These header words are set to fixed values over whatever was read. The bytes not named
      // here, apart from the colours at 28 to 43, go back unchanged.
      compat::StoreLE32(record.data() + 0, 1);
      for (int off : {4, 8, 12, 20, 24}) compat::StoreLE32(record.data() + off, 0);
      compat::StoreLE32(record.data() + 16, 24);
      compat::StoreLE32(record.data() + 56, 1);
      int at = kColour84At;
      for (const int v : {colour.Brightness, colour.Contrast, colour.Saturation, colour.Hue}) {
        // This form takes the program's values unscaled: a brightness of 50 is stored as 50.
        compat::StoreLE32(record.data() + at, static_cast<uint32_t>(v));
        at += 4;
      }
      return Write(channel, kColour84Command, record, false);
    }
    case TColourRecord::Records:
      break;
  }
  std::vector<uint8_t> record(kChannelRecord, 0);
  if (library_.SizeWordBeforeRead) compat::StoreLE16(record.data(), kChannelRecord);
  if (!Whole(channel, kChannelCommand, record)) return 0;
  PutColour(Channel(record), colour);
  return Write(channel, kChannelCommand, record, true);
}

bool TPluginConfig::GetColour(int channel, int& brightness, int& contrast, int& saturation, int& hue) const {
  switch (make_.Colour) {
    case TColourRecord::Record4097: {
      uint8_t record[kColour4097Record] = {};
      if (!EntryAnswered(EntryGet(channel, kColour4097Command, record, kColour4097Record))) return false;
      auto word = [&](int i) {
        return ColourFrom4097(static_cast<int32_t>(compat::LoadLE32(record + 4 * i)), library_.Scale4097);
      };
      brightness = word(0);
      saturation = word(1);
      contrast = word(2);
      hue = word(3);
      return true;
    }
    case TColourRecord::Record1008: {
      uint8_t record[kColour1008Record] = {};
      if (!EntryAnswered(EntryGet(channel, kColour1008Command, record, kColour1008Record))) return false;
      brightness = ColourFrom1008(record[kColour1008At]);
      contrast = ColourFrom1008(record[kColour1008At + 1]);
      saturation = ColourFrom1008(record[kColour1008At + 2]);
      hue = ColourFrom1008(record[kColour1008At + 3]);
      return true;
    }
    case TColourRecord::Record84: {
      std::vector<uint8_t> record(kColour84Record, 0);
      if (!Whole(channel, kColour84Command, record)) return false;
      auto word = [&](int i) { return static_cast<int32_t>(compat::LoadLE32(record.data() + kColour84At + 4 * i)); };
      brightness = word(0);
      contrast = word(1);
      saturation = word(2);
      hue = word(3);
      return true;
    }
    case TColourRecord::Records:
      break;
  }
  // The read side uses the separate 100-byte colour record, while SetColour writes into the
  // channel record, so the two need different commands, sizes and offsets.
  std::vector<uint8_t> record(kColourRecord, 0);
  if (library_.SizeWordBeforeRead) compat::StoreLE32(record.data(), kColourRecord);
  if (!Whole(channel, kColourCommand, record)) return false;
  const TColour c = plugin::GetColour(std::span<const uint8_t, kColourRecord>(record));
  brightness = c.Brightness;
  contrast = c.Contrast;
  saturation = c.Saturation;
  hue = c.Hue;
  return true;
}

int TPluginConfig::SetShowString(int channel, std::span<const TShowEntry> texts) const {
  if (make_.Answered) return 1;
  // Tested after Answered, so an answered make still gets 1 without a login.
  if (library_.ShowSetNeedsLogin && !io_.LoggedIn) return 0;
  // The record is built from nothing rather than read first, so places without a shown text are
  // sent as zeros.
  std::vector<uint8_t> record = ShowRecord(texts, library_.ShowMask);
  return io_.Entries.SetDVRConfig(io_.Login, kShowCommand, channel, record.data(), kShowRecord);
}

bool TPluginConfig::GetShowString(int channel, int& count,
                                  const std::function<int(std::vector<TShowEntry>&)>& give) const {
  if (make_.Answered) return true;
  std::vector<uint8_t> record(kShowRecord, 0);
  // Only a record the device sent whole is read: a failed or short read fails, with no texts.
  const bool whole = Whole(channel, kShowCommand, record);
  // Stays empty after a failed read, yet give is still called, so count is set on that path too.
  std::vector<TShowEntry> texts;
  if (whole) texts = ShowEntries(std::span<const uint8_t, kShowRecord>(record));
  // ShowEntries has already dropped entries whose show word is 0, so this turns no hidden text
  // into a shown one.
  if (library_.ShownAsOne)
    for (TShowEntry& t : texts) t.Show = 1;
  count = give(texts);
  return whole;
}

// A positive handle means a running talk. It is returned with Started false, so a repeated start
// opens no second one. A failed start returns the plug-in's handle as it came, also with Started
// false, and the volume is set only on a handle that is valid.
TTalkStart StartTalk(const TEntries& entries, bool loggedIn, int32_t login, int32_t current, void* callback,
                     intptr_t user) {
  if (!loggedIn) return {};
  if (current > 0) return {current, false};
  const int32_t handle = entries.VoiceComStart(login, callback, user);
  if (handle > 0) entries.SetVoiceComVolume(handle, 0xFFFF);
  return {handle, handle > 0};
}

// The test for 50 must come before the scaling, which would give 127. Otherwise 30 becomes 7650 /
// 100 = 76. Out of range, 120 gives 306, which Clamped cuts to 255 and Plain passes on.
int32_t ColourTo4097(int value, TScale4097 scale) {
  if (value == 50) return -1;
  const int device = value * 255 / 100;
  return scale == TScale4097::Clamped ? std::clamp(device, 0, 255) : device;
}

// Division drops the fraction, so a device value of 76 comes back as 7600 / 255 = 29.
int ColourFrom4097(int32_t device, TScale4097 scale) {
  if (scale == TScale4097::Plain) return device * 100 / 255;
  // -1 is how the program's 50 is written; anything else is kept within the device's scale.
  if (device == -1) return 50;
  return std::clamp<int32_t>(device, 0, 255) * 100 / 255;
}

// The clamp comes before the narrowing to a byte: 120 gives 306, which would otherwise wrap to 50.
uint8_t ColourTo1008(int value) {
  return static_cast<uint8_t>(std::clamp(value * 255 / 100, 0, 255));
}

// Rounding undoes the fraction ColourTo1008 drops. A 30 is sent as 76, and 7600 / 255 is 29 with
// 205 left over; twice 205 exceeds 255, so the result is 30 again.
int ColourFrom1008(uint8_t device) {
  // device * 100 / 255 rounded to the nearest whole number (255 is odd: no halves).
  const int num = device * 100;
  const int q = num / 255;
  return 2 * (num % 255) > 255 ? q + 1 : q;
}

}  // namespace corvel::session::plugin
