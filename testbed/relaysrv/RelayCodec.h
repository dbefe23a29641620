#pragma once
// The relay platform's messages as the test server writes and reads them, kept apart from the
// client's code on purpose: a fault shared by both sides would go unseen. A frame is one Linquet
// message body: command u16, length u16, then the payload, little-endian. Readers take the
// bytes received and never read past them; a frame whose length does not match what arrived is
// refused (the server is strict, so that a client fault shows).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace relaysrv {

enum Command : uint16_t {
  kOpenStream = 30001,
  kLogin = 30003,
  kLogout = 30004,
  kHeartbeat = 30008,
  kSetTime = 30009,
  kRemoteCommand = 30010,
  kStreamData = 30013,
  kPtz = 30014,
  kStreamLogin = 30015,
};

inline constexpr size_t kPartHeaderSize = 48;
inline constexpr size_t kMaxPartBytes = 3896;

using Bytes = std::vector<uint8_t>;

struct Frame {
  uint16_t command = 0;
  std::span<const uint8_t> payload;  // within the bytes decoded
};

// The body of one frame.
Bytes EncodeFrame(uint16_t command, const Bytes& payload);
// Nothing unless the body is at least 4 bytes and its length field equals the bytes after them.
std::optional<Frame> DecodeFrame(const uint8_t* body, size_t size);

// One 30013 payload: the 48-byte part header and the part's bytes.
struct StreamPart {
  uint32_t remote_channel = 0;
  uint32_t stream_index = 0;
  uint32_t part_length = 0;
  uint32_t kind = 0;  // 1 header, 0 data
  uint32_t total_length = 0;
  uint8_t short_flag = 0;
  bool reserved_zero = true;  // the 27 reserved bytes were zeros
  const uint8_t* data = nullptr;
  size_t data_size = 0;
};
// Nothing when the payload is shorter than the header, the part length is above 3896 or differs
// from the bytes after the header.
std::optional<StreamPart> DecodeStreamPart(const uint8_t* payload, size_t size);
Bytes EncodeStreamPart(uint32_t remote_channel, uint32_t stream_index, uint32_t kind, uint32_t total_length,
                       const Bytes& data);

// Server commands' payloads.
Bytes EncodeOpenStream(int channel, int sub, bool open);  // XML CHANNEL, SUB, OPEN
struct WallTime {
  uint16_t year, month, day_of_week, day, hour, minute, second, millisecond;
};
Bytes EncodeSetTime(const WallTime& t);  // 16 bytes
Bytes EncodeRemoteCommand(uint16_t value);
Bytes EncodePtz(uint16_t camera, uint8_t stop, uint16_t command, uint16_t speed);  // 12 bytes

// A login (30003) payload read back: the XML in GB2312, texts here in UTF-8.
struct LoginEntry {
  std::string host;
  std::string vendor;
  std::string name;
};
struct Login {
  int count = 0;
  std::string sid;
  std::string author;
  std::vector<LoginEntry> entries;  // I1..I<count> in that order
};
std::optional<Login> DecodeLogin(const uint8_t* payload, size_t size);
// The SID attribute of a 30004 or 30015 payload.
std::optional<std::string> DecodeSid(const uint8_t* payload, size_t size);

std::string ToHex(const uint8_t* data, size_t size);
std::optional<Bytes> FromHex(std::string_view text);

}  // namespace relaysrv
