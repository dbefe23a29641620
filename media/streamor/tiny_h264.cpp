#include "media/streamor/tiny_h264.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "compat/bytes.h"
#include "media/streamor/DebugLine.h"
#include "media/streamor/rtsp_auth.h"

namespace streamor {
namespace {

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
constexpr uint8_t kNalIdr = 5;
constexpr uint8_t kNalSps = 7;
constexpr uint8_t kNalPps = 8;
constexpr uint8_t kStapA = 24;
constexpr uint8_t kFuA = 28;

// The RTP header's length (fixed part, CSRCs, extension) in a packet of `size` bytes; SIZE_MAX when
// the extension's own header does not fit.
size_t RtpHeaderLength(const uint8_t* rtp, size_t size) {
  size_t header = 12 + 4 * static_cast<size_t>(rtp[0] & 0x0F);
  if ((rtp[0] & 0x10) != 0) {  // header extension
    if (header + 4 > size) return SIZE_MAX;
    header += 4 + 4 * static_cast<size_t>(compat::LoadBE16(rtp + header + 2));
  }
  return header;
}

}  // namespace

tiny_h264::tiny_h264(FrameSink sink, void* context)
    : sink_(sink),
      context_(context),
      frame_(std::make_unique_for_overwrite<uint8_t[]>(buffer_capacity())),
      store_(std::make_unique<uint8_t[]>(kStoreSize)) {}

void tiny_h264::Reset() {
  frame_length_ = 0;
  store_length_ = 0;
  waiting_for_key_frame_ = true;
  has_slice_ = is_key_ = in_fragment_ = has_sequence_ = false;
}

void tiny_h264::AddSdpParameterSets(std::string_view sdp) {
  constexpr std::string_view kKey = "sprop-parameter-sets=";
  const size_t at = sdp.find(kKey);
  if (at == std::string_view::npos) return;
  std::string_view list = sdp.substr(at + kKey.size());
  list = list.substr(0, list.find_first_of("; \t\r\n"));
  bool first = true;
  while (!list.empty()) {
    const size_t comma = list.find(',');
    const std::string_view text = list.substr(0, comma);
    if (!text.empty()) {
      const std::vector<uint8_t> nal = Base64Decode(text, true);
      if (first) DebugLine("get sps data %d", static_cast<int>(nal.size()));
      if (!nal.empty()) StoreParameterSet(nal.data(), nal.size(), false);
    }
    first = false;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
}

void tiny_h264::StoreParameterSet(const uint8_t* nal, size_t n, bool replace) {
  if (n + 4 > kStoreSize) {
    DebugLine("parameter set of %d bytes dropped", static_cast<int>(n));
    return;
  }
  if (replace || store_length_ + n + 4 > kStoreSize) store_length_ = 0;
  std::memcpy(store_.get() + store_length_, kStartCode, 4);
  std::memcpy(store_.get() + store_length_ + 4, nal, n);
  store_length_ += n + 4;
}

bool tiny_h264::Append(const uint8_t* data, size_t n) {
  if (n > kFrameBufferSize - frame_length_) {
    DebugLine("frame larger than %d bytes dropped", static_cast<int>(kFrameBufferSize));
    DropFrame();
    return false;
  }
  // The data may lie in the frame buffer itself, above the frame's end (a packet of the receive
  // buffer): the move goes down over the bytes already read.
  std::memmove(frame_.get() + frame_length_, data, n);
  frame_length_ += n;
  return true;
}

bool tiny_h264::BeginNal(uint8_t header) {
  const uint8_t type = header & 0x1F;
  // The parameter sets go in front of the first IDR slice of the frame.
  if (type == kNalIdr && !is_key_ && store_length_ > 0 && !Append(store_.get(), store_length_)) return false;
  if (!Append(kStartCode, 4) || !Append(&header, 1)) return false;
  if (type >= 1 && type <= 5) has_slice_ = true;
  if (type == kNalIdr) is_key_ = true;
  return true;
}

void tiny_h264::DropFrame() {
  if (has_slice_ || in_fragment_ || frame_length_ > 0) ++dropped_frames_;
  frame_length_ = 0;
  has_slice_ = is_key_ = in_fragment_ = false;
  waiting_for_key_frame_ = true;
}

void tiny_h264::Deliver() {
  if (has_slice_) {
    // A key frame carries the parameter sets after it as well, so that a reader that starts
    // from its end still finds them.
    if (is_key_ && store_length_ > 0 && store_length_ <= kFrameBufferSize - frame_length_) {
      std::memcpy(frame_.get() + frame_length_, store_.get(), store_length_);
      frame_length_ += store_length_;
    }
    sink_(context_, frame_.get(), frame_length_, is_key_, timestamp_);
  }
  frame_length_ = 0;
  has_slice_ = is_key_ = false;
}

void tiny_h264::HandleNal(const uint8_t* nal, size_t n) {
  const uint8_t type = nal[0] & 0x1F;
  if (type == kNalSps || type == kNalPps) {
    // Parameter sets are kept even while waiting: they belong to the key frame that follows.
    StoreParameterSet(nal, n, type == kNalSps);
    return;
  }
  if (in_fragment_) DropFrame();  // a whole unit inside a fragmented one
  if (waiting_for_key_frame_) {
    if (type != kNalIdr) return;
    waiting_for_key_frame_ = false;
  }
  if (BeginNal(nal[0])) Append(nal + 1, n - 1);
}

size_t tiny_h264::RoomForPacket(const uint8_t* packet, size_t size) const {
  // Where the payload begins, as ProcessPacket finds it; when that is unclear, room for the worst.
  const size_t header = size >= 4 + 12 ? RtpHeaderLength(packet + 4, size - 4) : SIZE_MAX;
  // An aggregate may also replace the parameter sets it puts around the frame.
  if (header >= size - 4 || (packet[4 + header] & 0x1F) == kStapA) return 2 * kStoreSize + 8 + size;
  return RoomAhead();
}

void tiny_h264::ProcessPacket(const uint8_t* packet, size_t size) {
  if (size < 4 + 12) return;
  const uint8_t* rtp = packet + 4;
  size_t end = size - 4;
  if ((rtp[0] >> 6) != 2) return;
  if ((rtp[1] & 0x7F) != video_payload_type_) return;
  const bool marker = (rtp[1] & 0x80) != 0;
  const uint16_t sequence = compat::LoadBE16(rtp + 2);
  const uint32_t timestamp = compat::LoadBE32(rtp + 4);
  const size_t header = RtpHeaderLength(rtp, end);
  if (header == SIZE_MAX) return;
  if ((rtp[0] & 0x20) != 0) {  // padding; its count is the last byte
    const size_t padding = rtp[end - 1];
    if (padding == 0 || padding > end) return;
    end -= padding;
  }
  if (header >= end) return;

  // A gap in the sequence inside a frame means a part of it is missing.
  const bool gap = has_sequence_ && sequence != next_sequence_;
  has_sequence_ = true;
  next_sequence_ = static_cast<uint16_t>(sequence + 1);
  if (gap && (frame_length_ > 0 || in_fragment_)) DropFrame();
  // A new timestamp starts a new frame even when the last packet of the old one lacked the marker.
  if (frame_length_ > 0 && timestamp != timestamp_) {
    if (in_fragment_)
      DropFrame();
    else
      Deliver();
  }
  if (frame_length_ == 0) timestamp_ = timestamp;

  const uint8_t* payload = rtp + header;
  const size_t n = end - header;
  const uint8_t type = payload[0] & 0x1F;
  if (type >= 1 && type <= 23) {
    HandleNal(payload, n);
  } else if (type == kStapA) {
    // Check the whole aggregate before taking any unit of it.
    size_t at = 1;
    while (at + 2 <= n) {
      const size_t unit = compat::LoadBE16(payload + at);
      if (unit == 0 || at + 2 + unit > n) break;
      at += 2 + unit;
    }
    if (at != n) {
      DebugLine("bad STAP-A packet of %d bytes dropped", static_cast<int>(n));
      DropFrame();
      return;
    }
    for (at = 1; at < n;) {
      const size_t unit = compat::LoadBE16(payload + at);
      HandleNal(payload + at + 2, unit);
      at += 2 + unit;
    }
  } else if (type == kFuA) {
    if (n < 3) return;
    const uint8_t indicator = payload[0];
    const uint8_t fu = payload[1];
    const uint8_t fu_type = fu & 0x1F;
    if ((fu & 0x80) != 0) {  // start
      if (in_fragment_) DropFrame();
      if (waiting_for_key_frame_) {
        if (fu_type != kNalIdr) return;
        waiting_for_key_frame_ = false;
      }
      if (!BeginNal(static_cast<uint8_t>((indicator & 0xE0) | fu_type))) return;
      in_fragment_ = true;
      fragment_type_ = fu_type;
    } else if (!in_fragment_ || fu_type != fragment_type_) {
      // A fragment without its start: whatever it belongs to is damaged.
      if (!waiting_for_key_frame_) DropFrame();
      return;
    }
    if (!Append(payload + 2, n - 2)) return;
    if ((fu & 0x40) != 0) in_fragment_ = false;
  } else {
    return;  // STAP-B, MTAP, FU-B and reserved types are not used on this road
  }
  if (marker) {
    if (in_fragment_)
      DropFrame();  // the frame ended inside a fragmented unit
    else
      Deliver();
  }
}

}  // namespace streamor
