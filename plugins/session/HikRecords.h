#pragma once
// The Hik SDK's configuration records as both Hik sessions read and write them (the client's and
// the discovery library's): command numbers, record sizes, the fields of the picture, network and
// compression records, the text fields (GB2312 on the device, UTF-8 here) and the device's channel
// numbers of a login. Plain byte layouts: no SDK call is made here.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace corvel::session::hik {

inline constexpr int kChannelNameCommand = 6179, kChannelNameBuffer = 77640;
inline constexpr int kChannelName2Command = 104, kChannelName2Record = 868;
inline constexpr int kPictureGet = 200, kPictureSet = 201, kPictureRecord = 892;
inline constexpr int kNetGet = 102, kNetSet = 103, kNetRecord = 376;
inline constexpr int kCompressionGet = 106, kCompressionSet = 107, kCompressionRecord = 28;
inline constexpr int kShowTextGet = 130, kShowTextGetRecord = 212, kShowTextSet = 1031, kShowTextSetRecord = 420;
inline constexpr int kTextEntryBytes = 52, kTextBytes = 44;
inline constexpr int kTimeSet = 119, kTimeRecord = 24;
inline constexpr int kBigGet = 124, kBigSet = 125, kBigRecord = 5252, kBigCallerBytes = 2626;
inline constexpr int kDiskRecordCommand = 1054, kDiskRecordBytes = 4760, kDiskEntryBytes = 144, kMaxDisks = 16;
inline constexpr int kDeviceConfig = 100, kDeviceConfigRecord = 132, kDiskCountAt = 122;
inline constexpr int kAudioCodingCommand = 1058, kAudioCodingRecord = 8;
inline constexpr int kPtzProtocolCommand = 55678, kPtzProtocolBytes = 4016;
inline constexpr int kNameBytes = 32;  // a channel name at byte 4 of the name records

// A text field's bytes up to its first NUL (at most size), as UTF-8.
std::string RecordText(const uint8_t* field, size_t size);

// How a text is cut to its field: the whole field may hold text (the client's records), or its
// last byte stays NUL (the discovery library's). A double-byte character is never split.
enum class TTextCut : uint8_t { WholeField, KeepNul };
// Writes the text in GB2312 into a zeroed field; the bytes of text written.
size_t PutRecordText(uint8_t* field, size_t size, const std::string& utf8, TTextCut cut);

// The time OSD of the picture record (bytes 880 to 890; the attribute byte is always written 2,
// the device's only one).
struct TOsd {
  int Show = 0, X = 0, Y = 0, Type = 0, Attributes = 0, Week = 0;
};
void PutOsd(std::span<uint8_t> picture, const TOsd& osd);
TOsd GetOsd(std::span<const uint8_t> picture);

// The colour of the picture record (bytes 40 to 43), each 0..255 as the device keeps it.
struct TColour {
  int Brightness = 0, Contrast = 0, Saturation = 0, Hue = 0;
};
void PutColour(std::span<uint8_t> picture, const TColour& colour);
TColour GetColour(std::span<const uint8_t> picture);

// The network record's address fields (16-byte texts at 4, 20, 110, 142; the port at 40).
struct TNetSettings {
  std::string IP;
  uint16_t Port = 0;
  std::string Mask, IPServer, Gateway;
};
void PutNet(std::span<uint8_t> net, const TNetSettings& settings, TTextCut cut);
TNetSettings GetNet(std::span<const uint8_t> net);

// The compression record (bytes 4 to 15).
struct TCompression {
  int Quality = 0, StreamType = 0, Resolution = 0, FrameRate = 0, BitrateType = 0, Bitrate = 0;
};
void PutCompression(std::span<uint8_t> record, const TCompression& compression);
TCompression GetCompression(std::span<const uint8_t> record);

// The disk record of command 1054 for a device that lacks the command, from its disk count (byte
// kDiskCountAt of the device record; at most kMaxDisks are written) and the work-state record (its
// kMaxDisks disk entries of volume, free space and state from byte 4).
inline constexpr int kWorkStateRecord = 2568;
std::vector<uint8_t> DiskRecord(int diskCount, std::span<const uint8_t, kWorkStateRecord> workState);

// The configuration operations of both Hik sessions over a session's own record I/O (its channel
// numbering is its own): a setter reads the whole record, changes its fields and writes it back
// (0 when the read fails); a getter fills its outputs only from a whole record.
struct TRecordIo {
  // Reads the channel's record of the command: false unless the whole record came back.
  std::function<bool(int channel, int command, std::vector<uint8_t>& record)> Read;
  // Writes it: non-zero when done.
  std::function<int(int channel, int command, std::vector<uint8_t>& record)> Write;
};
int SetOsd(const TRecordIo& io, int channel, const TOsd& osd);
bool GetOsd(const TRecordIo& io, int channel, int& show, int& x, int& y, int& type, int& attributes, int& week);
int SetNet(const TRecordIo& io, int channel, const TNetSettings& settings, TTextCut cut);
bool GetNet(const TRecordIo& io, int channel, std::string& ip, uint16_t& port, std::string& mask, std::string& ipServer,
            std::string& gateway);
int SetColour(const TRecordIo& io, int channel, const TColour& colour);
bool GetColour(const TRecordIo& io, int channel, int& brightness, int& contrast, int& saturation, int& hue);
int SetCompression(const TRecordIo& io, int channel, const TCompression& compression);
bool GetCompression(const TRecordIo& io, int channel, int& quality, int& streamType, int& resolution, int& frameRate,
                    int& bitrateType, int& bitrate);

// The time record of command 119: year, month, day, hour, minute, second as 32-bit values.
void PutTime(std::span<uint8_t, kTimeRecord> record, const uint16_t (&fields)[6]);

// The device's channel number of each session index after a login: the analogue channels from
// firstAnalogue, then the IP channels from firstIp; at most limit in all (each session's own cap).
std::vector<int> ChannelNumbers(int analogue, int firstAnalogue, int ip, int firstIp, int limit);

}  // namespace corvel::session::hik
