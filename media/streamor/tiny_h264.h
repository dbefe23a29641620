#pragma once
// tiny_h264: turns the session's interleaved RTP packets back into H.264 access units in Annex-B
// form (RFC 3550 header, RFC 6184 payload: single NAL units 1-23, STAP-A and FU-A; other
// payload structures are dropped). It keeps the stream's SPS and PPS in a small store and puts
// them around every key frame: [SPS PPS] IDR [SPS PPS]. Nothing is delivered before the first
// key frame; a frame that is damaged (lost or out-of-place fragment, a packet gap inside it,
// overflow of the frame buffer) is dropped and delivery waits for the next key frame.
//
// The frame buffer is larger than the largest frame: the session's receive buffer (tiny_ring)
// lies in the rest, behind the frame, so that payloads are moved down in place (see tiny_ring).
//
// Used by the session's parse (receive) thread only; not thread-safe.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace streamor {

class tiny_h264 {
 public:
  static constexpr size_t kFrameBufferSize = 6220800;
  static constexpr size_t kStoreSize = 1024;
  // What the frame buffer holds beyond the largest frame, for the receive buffer behind it.
  static constexpr size_t kReceiveRoom = 512u << 10;

  // The room a packet needs between the frame's end and its own first byte when it lies in the
  // frame buffer, so that nothing the packet adds to the frame overtakes a byte not yet read: the
  // parameter sets in front of a key frame and behind it, and for an aggregate (which may also
  // bring new parameter sets) a start code in place of each unit's two-byte length.
  size_t RoomForPacket(const uint8_t* packet, size_t size) const;
  // What any packet but an aggregate needs (see RoomForPacket).
  size_t RoomAhead() const { return 2 * store_length_ + 8; }

  // Called with each whole frame; data lives in the frame buffer until the call returns.
  using FrameSink = void (*)(void* context, const uint8_t* data, size_t length, bool is_key, uint32_t timestamp);

  tiny_h264(FrameSink sink, void* context);

  // Back to the state of a fresh open: waiting for a key frame, no frame, store empty.
  void Reset();
  void SetVideoPayloadType(int payload_type) { video_payload_type_ = payload_type; }
  int video_payload_type() const { return video_payload_type_; }

  // Adds the parameter sets of an SDP's "sprop-parameter-sets=" to the store.
  void AddSdpParameterSets(std::string_view sdp);

  // One interleaved packet: "$", channel, 16-bit length, then the RTP packet; size is the
  // whole packet. Packets of other payload types (audio, RTCP) are dropped.
  void ProcessPacket(const uint8_t* packet, size_t size);

  // Drops the frame being assembled (its bytes are needed for the receive buffer).
  void Drop() { DropFrame(); }

  // The frame buffer: the frame's bytes first, then room for the receive buffer.
  uint8_t* buffer() { return frame_.get(); }
  static constexpr size_t buffer_capacity() { return kFrameBufferSize + kReceiveRoom; }
  size_t frame_length() const { return frame_length_; }

  bool waiting_for_key_frame() const { return waiting_for_key_frame_; }
  const uint8_t* store() const { return store_.get(); }
  size_t store_length() const { return store_length_; }
  uint64_t dropped_frames() const { return dropped_frames_; }

 private:
  void HandleNal(const uint8_t* nal, size_t n);
  void StoreParameterSet(const uint8_t* nal, size_t n, bool replace);
  bool BeginNal(uint8_t header);
  bool Append(const uint8_t* data, size_t n);
  void DropFrame();
  void Deliver();

  FrameSink sink_;
  void* context_;
  int video_payload_type_ = 96;
  std::unique_ptr<uint8_t[]> frame_;
  size_t frame_length_ = 0;
  std::unique_ptr<uint8_t[]> store_;
  size_t store_length_ = 0;
  bool waiting_for_key_frame_ = true;
  // The access unit being assembled.
  bool has_slice_ = false;
  bool is_key_ = false;
  uint32_t timestamp_ = 0;
  bool in_fragment_ = false;  // an FU-A start was seen, its end not yet
  uint8_t fragment_type_ = 0;
  bool has_sequence_ = false;
  uint16_t next_sequence_ = 0;
  uint64_t dropped_frames_ = 0;
};

}  // namespace streamor
