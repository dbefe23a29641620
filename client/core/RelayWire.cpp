/*
 * Converts between raw message bytes and the structs the relay code works with. For incoming data,
 * ParseRelayFrame removes the head and yields a payload pointer and size, the form the payload
 * parsers take. A parser that refuses its input leaves the output argument untouched.
 */
#include "client/core/RelayWire.h"

#include <algorithm>
#include <cstring>

#include "compat/bytes.h"

namespace corvel::relay {

using compat::LoadLE16;
using compat::LoadLE32;

bool ParseRelayFrame(const void* Data, size_t Size, bool Proxy, TRelayFrameView* Frame) {
  const auto* bytes = static_cast<const uint8_t*>(Data);
  const size_t head = (Proxy ? kProxyPrefix : 0) + kFrameHead;
  if (bytes == nullptr || Size < head) return false;
  TRelayFrameView f;
  if (Proxy) {
    // Copied without a byte swap, since the address stays in network order on both sides.
    std::memcpy(&f.Target.Address, bytes, 4);
    f.Target.PortLow = bytes[4];
    bytes += kProxyPrefix;
  }
  f.Command = LoadLE16(bytes);
  f.Length = LoadLE16(bytes + 2);
  f.Payload = bytes + kFrameHead;
  f.EmptyAnswer = f.Length == kEmptyAnswer;
  // The marker 0xFFFE must not be taken as a size of 65534. Otherwise the smaller count wins:
  // Length 100 with 60 bytes received gives 60.
  f.PayloadSize = f.EmptyAnswer ? 0 : std::min<size_t>(f.Length, Size - head);
  *Frame = f;
  return true;
}

size_t WriteRelayFrameHead(uint8_t* Out, uint16_t Command, uint16_t Length, bool Proxy, const TProxyTarget& Target) {
  size_t at = 0;
  if (Proxy) {
    std::memcpy(Out, &Target.Address, 4);
    Out[4] = Target.PortLow;
    at = kProxyPrefix;
  }
  compat::StoreLE16(Out + at, Command);
  compat::StoreLE16(Out + at + 2, Length);
  return at + kFrameHead;
}

TRelayStreamPart MakeStreamPart(uint32_t RemoteChannel, uint32_t StreamIndex, uint32_t PartLength, bool Header,
                                uint32_t TotalLength) {
  TRelayStreamPart p{};
  p.RemoteChannel = RemoteChannel;
  p.StreamIndex = StreamIndex;
  p.PartLength = PartLength;
  p.Kind = Header ? 1 : 0;
  p.TotalLength = TotalLength;
  // A part of 3896 bytes gives 0, one of 3895 gives 1.
  p.ShortPart = PartLength < kPartData ? 1 : 0;
  return p;
}

bool ParsePTZ(const uint8_t* Payload, size_t Size, TRelayPTZ* PTZ) {
  if (Payload == nullptr || Size < 8) return false;
  const uint32_t a = LoadLE32(Payload);
  const uint32_t b = LoadLE32(Payload + 4);
  // For example, A = 0x00030001 means camera 3 with Stop set, and B = 0x00050010 means command 16
  // with speed 5.
  PTZ->Camera = a >> 16;
  PTZ->Stop = (a & 0xFF) != 0;
  PTZ->Command = static_cast<uint16_t>(b & 0xFFFF);
  PTZ->Speed = static_cast<uint16_t>(b >> 16);
  return true;
}

bool ParseRemoteCommand(const uint8_t* Payload, size_t Size, uint16_t* Value) {
  if (Payload == nullptr || Size < 2) return false;
  *Value = LoadLE16(Payload);
  return true;
}

bool ParseSetTime(const uint8_t* Payload, size_t Size, SYSTEMTIME* Time) {
  if (Payload == nullptr || Size != sizeof(SYSTEMTIME)) return false;
  WORD fields[8];
  // Reading field by field needs neither an aligned payload nor a little-endian host.
  for (int i = 0; i < 8; ++i) fields[i] = LoadLE16(Payload + 2 * i);
  *Time = SYSTEMTIME{fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6], fields[7]};
  return true;
}

}  // namespace corvel::relay
