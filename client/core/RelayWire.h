#pragma once
// The relay platform's frames, as the client builds and reads them: a frame is one Linquet
// message body of Command (u16), Length (u16) and Length payload bytes, little-endian, with the
// optional 5-byte proxy prefix (target IPv4 in network order, low byte of the target port) in
// front. Stream data travels as TRelayStreamPart: a 48-byte header and at most 3896 bytes.
//
// Every reader here takes the bytes received and their count, and never reads past them: a
// Length that claims more than arrived is cut to what arrived, a payload too short for its
// fields is refused. Pure functions, no state; any thread.

#include <cstddef>
#include <cstdint>

#include "compat/types.h"

namespace corvel::relay {

// Command numbers.
inline constexpr uint16_t RS_OPEN_STREAM = 30001;
inline constexpr uint16_t RS_LOGIN = 30003;
inline constexpr uint16_t RS_LOGOUT = 30004;
inline constexpr uint16_t RS_HEARTBEAT = 30008;
inline constexpr uint16_t RS_SET_TIME = 30009;
inline constexpr uint16_t RS_REMOTE_COMMAND = 30010;
inline constexpr uint16_t RS_STREAM_DATA = 30013;
inline constexpr uint16_t RS_PTZ = 30014;
inline constexpr uint16_t RS_STREAM_LOGIN = 30015;

// Local result codes of the socket layer; never sent.
inline constexpr int RS_NOT_CONNECTED = 5001;
inline constexpr int RS_SENT = 5004;
inline constexpr int RS_SEND_FAILED = 5005;
inline constexpr int RS_REPLIED = 5006;
inline constexpr int RS_NO_REPLY = 5008;

inline constexpr uint16_t kDefaultPort = 10003;
inline constexpr size_t kFrameHead = 4;
inline constexpr size_t kProxyPrefix = 5;
inline constexpr uint16_t kEmptyAnswer = 0xFFFE;  // a reply Length meaning "no payload"
inline constexpr size_t kPiece = 4096;            // Send's payload limit and a long write's piece
inline constexpr size_t kMaxBody = 65535;         // what one Linquet message can carry
inline constexpr size_t kPartData = 3896;         // stream bytes per part
inline constexpr uint8_t kSetTimeAnswer = 0x39;

COMPAT_PACK_BEGIN
struct TRelayStreamPart {
  uint32_t RemoteChannel;  // the CHANNEL of the server's open request
  uint32_t StreamIndex;    // 0 main, 1 sub
  uint32_t PartLength;     // at most kPartData
  uint32_t Kind;           // 1 stream header, 0 stream data
  uint32_t TotalLength;    // of the block the part belongs to
  uint8_t ShortPart;       // 1 when PartLength < kPartData
  uint8_t Reserved[27];    // zeros
};
COMPAT_PACK_END
COMPAT_CHECK_SIZE(TRelayStreamPart, 48);
COMPAT_CHECK_OFFSET(TRelayStreamPart, RemoteChannel, 0);
COMPAT_CHECK_OFFSET(TRelayStreamPart, StreamIndex, 4);
COMPAT_CHECK_OFFSET(TRelayStreamPart, PartLength, 8);
COMPAT_CHECK_OFFSET(TRelayStreamPart, Kind, 12);
COMPAT_CHECK_OFFSET(TRelayStreamPart, TotalLength, 16);
COMPAT_CHECK_OFFSET(TRelayStreamPart, ShortPart, 20);
COMPAT_CHECK_OFFSET(TRelayStreamPart, Reserved, 21);
static_assert(sizeof(TRelayStreamPart) + kPartData + kFrameHead <= kPiece, "a whole part fits one Send");

// Where a frame goes in proxy mode: IPv4 in network order as the socket layer holds it, and the
// low 8 bits of the port.
struct TProxyTarget {
  uint32_t Address = 0;
  uint8_t PortLow = 0;
};

// One received frame, pointing into the received bytes.
struct TRelayFrameView {
  TProxyTarget Target;  // proxy mode only
  uint16_t Command = 0;
  uint16_t Length = 0;  // as sent
  const uint8_t* Payload = nullptr;
  size_t PayloadSize = 0;    // min(Length, bytes after the head); 0 for kEmptyAnswer
  bool EmptyAnswer = false;  // Length was kEmptyAnswer
};

// False when the bytes are shorter than the head (and prefix).
bool ParseRelayFrame(const void* Data, size_t Size, bool Proxy, TRelayFrameView* Frame);

// Writes the prefix (in proxy mode) and the head; returns the bytes written (4 or 9).
size_t WriteRelayFrameHead(uint8_t* Out, uint16_t Command, uint16_t Length, bool Proxy, const TProxyTarget& Target);

// The header of one part of a block.
TRelayStreamPart MakeStreamPart(uint32_t RemoteChannel, uint32_t StreamIndex, uint32_t PartLength, bool Header,
                                uint32_t TotalLength);

// 30014: u32 A (bits 16..31 camera index, bits 0..7 stop flag), u32 B (bits 0..15 command,
// bits 16..31 speed or preset); at least 8 bytes.
struct TRelayPTZ {
  uint32_t Camera = 0;
  bool Stop = false;
  uint16_t Command = 0;
  uint16_t Speed = 0;
};
bool ParsePTZ(const uint8_t* Payload, size_t Size, TRelayPTZ* PTZ);

// 30010: a u16 value; at least 2 bytes.
bool ParseRemoteCommand(const uint8_t* Payload, size_t Size, uint16_t* Value);

// 30009: exactly 16 bytes of SYSTEMTIME (eight u16 fields). The fields are not checked here.
bool ParseSetTime(const uint8_t* Payload, size_t Size, SYSTEMTIME* Time);

}  // namespace corvel::relay
