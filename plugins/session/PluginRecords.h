#pragma once
// The plug-in makes' configuration records as both plug-in sessions read and write them (the
// client's and the discovery library's): command numbers, record sizes and the fields of the
// channel, network and show-string records (texts GB2312 on the device, UTF-8 here). Plain byte
// layouts: no plug-in call is made here; each session reads and writes the records through its own
// binding (its length and size-word rules are its own).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace corvel::session::plugin {

inline constexpr int kNetCommand = 2, kNetRecord = 1884;
inline constexpr int kChannelCommand = 3, kChannelRecord = 340;
// The colour is read from its own record (command 4) and written into the channel record.
inline constexpr int kColourCommand = 4, kColourRecord = 100, kColourReadAt = 56, kColourWrittenAt = 208;
inline constexpr int kShowCommand = 35, kShowRecord = 212, kShowEntries = 4, kTextEntryBytes = 52, kTextBytes = 44;

// The OSD of the channel record: shown (byte 276), position (32-bit words at 260 and 264) and
// attributes (the word at 252).
struct TChannelOsd {
  int Show = 0, X = 0, Y = 0, Attributes = 0;
};
void PutOsd(std::span<uint8_t, kChannelRecord> channel, const TChannelOsd& osd);
TChannelOsd GetOsd(std::span<const uint8_t, kChannelRecord> channel);

// The compression of the channel record (bytes 36 to 41). The bit rate is written as the 16-bit
// word at 48 and read as the 32-bit word at 52, as the devices keep it.
struct TCompression {
  int Quality = 0, StreamType = 0, Resolution = 0, FrameRate = 0, BitrateType = 0, Bitrate = 0;
};
void PutCompression(std::span<uint8_t, kChannelRecord> channel, const TCompression& compression);
TCompression GetCompression(std::span<const uint8_t, kChannelRecord> channel);

// The colour: read from bytes 56 to 59 of the colour record, written to bytes 208 to 211 of the
// channel record, each 0..255.
struct TColour {
  int Brightness = 0, Contrast = 0, Saturation = 0, Hue = 0;
};
void PutColour(std::span<uint8_t, kChannelRecord> channel, const TColour& colour);
TColour GetColour(std::span<const uint8_t, kColourRecord> colour);

// The network record's address fields (16-byte texts at 30, 46, 62 and 1144, each ending in a NUL;
// the port word at 22).
struct TNetAddress {
  std::string IP;
  uint16_t Port = 0;
  std::string Mask, Gateway, IPServer;
};
void PutNet(std::span<uint8_t, kNetRecord> net, const TNetAddress& address);
TNetAddress GetNet(std::span<const uint8_t, kNetRecord> net);

// One text of the show-string record: its entries of 52 bytes from byte 4 hold the show word,
// the text's length, X, Y (16-bit words) and at most 44 bytes of text.
struct TShowEntry {
  int Show = 0;
  int X = 0, Y = 0;
  std::string Text;
};
// The record of the first four texts given: those shown (Show non-zero) packed from the first
// entry, the record's size at its start. show_mask keeps the bits of the show word a make takes.
std::vector<uint8_t> ShowRecord(std::span<const TShowEntry> texts, uint16_t show_mask = 0xFFFF);
// The shown entries of a record read whole, in their order; each text from its 44-byte field, up
// to a NUL (the length word is the writer's, not read back).
std::vector<TShowEntry> ShowEntries(std::span<const uint8_t, kShowRecord> record);

}  // namespace corvel::session::plugin
