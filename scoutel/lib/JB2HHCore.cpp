/*
 * Collects the packets of one JB stream into whole HH frames inside one reused buffer.
 * BuildStreamHeader keeps the description, from which RepackFrame copies two 16-bit values into
 * each frame header; frames begun before a description carry zeros there. A first packet restarts
 * the buffer with prefix, header and payload, later packets append to it, and the frame is handed
 * out once the received count reaches the announced one.
 */
#include "scoutel/lib/JB2HHCore.h"

#include <algorithm>
#include <cstring>

namespace scoutel {
namespace {

uint16_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

TJB2HHCore::TJB2HHCore() : frame_buffer_(std::make_unique<uint8_t[]>(kFrameBufferBytes)) {}

bool TJB2HHCore::BuildStreamHeader(const uint8_t* description, size_t bytes, THHStreamHeader& header, int& length) {
  if (!description || bytes < kDescriptionBytes) return false;
  std::memcpy(StreamInfo.data(), description, kDescriptionBytes);
  header = THHStreamHeader{{'H', 'H', 'D', 'V'}, 18, 18, {}};
  length = sizeof header;
  return true;
}

// Checks no bounds itself: a first packet puts at most 44 + 65535 bytes into an emptied buffer,
// and RepackFrame tests the room before a later one.
void TJB2HHCore::Append(const uint8_t* data, size_t n) {
  std::memcpy(frame_buffer_.get() + FrameBytes, data, n);
  FrameBytes += n;
}

void TJB2HHCore::RepackFrame(const uint8_t* packet, size_t bytes, int& length, const uint8_t*& frame) {
  length = 0;
  TJBPacket head;
  if (!packet || bytes < sizeof head) return;
  std::memcpy(&head, packet, sizeof head);
  const size_t n = head.PayloadBytes;
  // The lengths come from the device: a packet that does not hold what it declares is dropped.
  if (bytes - sizeof head < n) return;
  const uint8_t* payload = packet + sizeof head;
  // A first packet abandons any unfinished frame, whose number stays used, so readers see a gap.
  if (head.FirstPacket != 0) {
    ++FrameNumber;
    ExpectedPayload = head.FramePayload;
    cut_ = false;
    const THHFramePrefix prefix{0, 1, static_cast<uint8_t>(head.KeyFrame != 0 ? 14 : 11),
                                static_cast<uint32_t>(ExpectedPayload + sizeof(THHFrameHeader)), FrameNumber};
    TimeStamp += 40;
    THHFrameHeader header{};
    header.Magic = 0x06070809u;
    header.Value16 = 16;
    header.Value32 = 32;
    header.Value1 = 1;
    header.Info20 = Load16(StreamInfo.data() + 20);
    header.Info16 = Load16(StreamInfo.data() + 16);
    header.FramesPerSecond = 25;
    header.TimeStamp = TimeStamp;
    header.Tail = 0x0A0B0C0Du;
    FrameBytes = 0;
    Append(reinterpret_cast<const uint8_t*>(&prefix), sizeof prefix);
    Append(reinterpret_cast<const uint8_t*>(&header), sizeof header);
    // More than announced is cut to the announced length.
    const size_t take = std::min<size_t>(n, ExpectedPayload);
    Append(payload, take);
    ReceivedPayload = n;
  } else {
    if (FrameBytes == 0) return;
    if (FrameBytes + n > kFrameBufferBytes) {
      // The frame ends with what it holds.
      ReceivedPayload = ExpectedPayload;
      cut_ = true;
    } else {
      // With 3000 bytes announced and 2800 received, a 400-byte packet adds only 200.
      const uint64_t missing = ReceivedPayload < ExpectedPayload ? ExpectedPayload - ReceivedPayload : 0;
      const size_t take = static_cast<size_t>(std::min<uint64_t>(n, missing));
      if (take > 0) Append(payload, take);
      ReceivedPayload += n;
    }
  }
  // A frame announced with 0 payload bytes completes at once, as 44 bytes.
  if (ReceivedPayload < ExpectedPayload) {
    length = -1;
    return;
  }
  if (cut_) {
    // The prefix announces the bytes that follow it in this frame, not those the device meant.
    const auto follow = static_cast<uint32_t>(FrameBytes - sizeof(THHFramePrefix));
    std::memcpy(frame_buffer_.get() + offsetof(THHFramePrefix, FollowBytes), &follow, sizeof follow);
  }
  length = static_cast<int>(FrameBytes);
  frame = frame_buffer_.get();
  // Marks that no frame is under way; the bytes stay in place for the caller.
  FrameBytes = 0;
}

}  // namespace scoutel
