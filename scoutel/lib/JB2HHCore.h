#pragma once
// TJB2HHCore: turns one JB stream into the HH stream layout. The JB plug-in hands out a 44-byte
// stream description, then packets each carrying a piece of one frame; the repackager gives the
// 16-byte HH stream header ("HHDV") for the description and collects the packets of each frame
// into one HH frame (a 12-byte prefix, a 32-byte frame header, the payload) in a fixed buffer.
//
// - Frame numbers count from 1001 and time stamps from 2040 (40 ms a frame, 25 fps) for the life
//   of the object (unsigned, wrapping).
// - A packet is taken only when the bytes given hold its 20-byte head and the payload it declares;
//   a description only when it has its 44 bytes. Anything else is dropped, changing nothing.
// - A frame's payload is cut to the length its first packet announced; a frame that would not fit
//   the 512000-byte buffer ends with what it holds, and its prefix then announces what it carries.
// - A continuation packet with no frame under way is dropped.
//
// Threads: one stream's packets arrive on one thread at a time; the object is not locked. The frame
// handed out is valid until the next packet. No allocation after construction.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace scoutel {

static_assert(std::endian::native == std::endian::little, "the records are read and written in place");

#pragma pack(push, 1)
// A JB packet's head; its payload follows at 20.
struct TJBPacket {
  uint16_t FirstPacket;   // non-zero: the packet starts a new frame
  uint16_t PayloadBytes;  // payload in this packet
  uint32_t Reserved4;
  uint32_t FramePayload;  // the whole frame's payload (first packet only)
  uint8_t Reserved12[6];
  uint8_t KeyFrame;  // non-zero: a key frame (first packet only)
  uint8_t Reserved19;
};
struct THHStreamHeader {
  char Tag[4];  // "HHDV"
  uint8_t Byte4;
  uint8_t Byte5;
  uint8_t Zero[10];
};
struct THHFramePrefix {
  uint16_t Zero;
  uint8_t One;
  uint8_t FrameType;     // 14 key frame, 11 other
  uint32_t FollowBytes;  // frame header and payload
  uint32_t FrameNumber;
};
struct THHFrameHeader {
  uint32_t Magic;  // 0x06070809
  uint16_t Value16;
  uint16_t Value32;
  uint16_t Value1;
  uint16_t Info20;  // the description's u16 at 20
  uint16_t Info16;  // the description's u16 at 16
  uint8_t Byte14;
  uint8_t Byte15;
  uint8_t FramesPerSecond;
  uint8_t Reserved17[7];
  uint32_t TimeStamp;
  uint32_t Tail;  // 0x0A0B0C0D
};
#pragma pack(pop)
static_assert(sizeof(TJBPacket) == 20 && offsetof(TJBPacket, FramePayload) == 8 && offsetof(TJBPacket, KeyFrame) == 18);
static_assert(sizeof(THHStreamHeader) == 16);
static_assert(sizeof(THHFramePrefix) == 12 && offsetof(THHFramePrefix, FollowBytes) == 4);
static_assert(sizeof(THHFrameHeader) == 32 && offsetof(THHFrameHeader, Info20) == 10 &&
              offsetof(THHFrameHeader, FramesPerSecond) == 16 && offsetof(THHFrameHeader, TimeStamp) == 24);

class TJB2HHCore {
 public:
  static constexpr size_t kDescriptionBytes = 44;
  static constexpr size_t kFrameBufferBytes = 512000;
  static constexpr size_t kFrameHead = sizeof(THHFramePrefix) + sizeof(THHFrameHeader);  // 44

  TJB2HHCore();

  // Keeps the description and writes the HH stream header (length 16); false (nothing written)
  // for fewer than 44 bytes.
  bool BuildStreamHeader(const uint8_t* description, size_t bytes, THHStreamHeader& header, int& length);
  // Adds the packet (bytes: what the callback gave): length > 0 and frame at the buffer when a
  // frame is complete, -1 while it is incomplete, 0 when nothing is under way or the packet was
  // dropped.
  void RepackFrame(const uint8_t* packet, size_t bytes, int& length, const uint8_t*& frame);

  std::array<uint8_t, kDescriptionBytes> StreamInfo{};
  uint32_t FrameNumber = 1000;
  uint32_t TimeStamp = 2000;
  size_t FrameBytes = 0;  // 0: no frame under way
  uint32_t ExpectedPayload = 0;
  uint64_t ReceivedPayload = 0;

 private:
  void Append(const uint8_t* data, size_t n);
  std::unique_ptr<uint8_t[]> frame_buffer_;
  bool cut_ = false;  // the frame under way lost bytes to the buffer's end
};

}  // namespace scoutel
