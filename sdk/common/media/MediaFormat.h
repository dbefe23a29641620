#pragma once
// The stream and record-file formats of the four player makes, written and read in one place:
// the device simulator and the network SDK stand-ins write them, the player stand-ins read them.
// testbed/devsim/PROTOCOL.md ("Media formats") gives the byte layouts.
//
// A stream is the make's header, then frames; each frame is a frame header and one H.264
// Annex B access unit. The blocks a device session hands on may hold part of a frame or
// several; a record file is the header followed by those blocks as delivered. Every frame header
// marks the frame's byte length, key frames, its time stamp in milliseconds and (except HX,
// whose stream header gives it) the picture size.
//
// Reading is resynchronising: bytes that do not start a sound frame header (garbage, a length
// over kMaxFramePayload, an unknown kind) are skipped up to the next frame tag, so one bad block
// costs the frames it touched and no more. An HX frame header has no check word, so its length is
// trusted only when the next frame's tag follows where the length says the frame ends (or the
// bytes end there), and while its bytes are still coming a sound frame header among those already
// there ends it: a damaged length costs its own frame, not every frame after it, and holds the
// next one back only until that one's header is in (a live stream does not wait for the bytes of
// a length raised by megabytes). The search for such a header looks at each byte once.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sdkmedia {

enum class Make : int {
  kHik = 1,  // header "DSMH", 40 bytes; frames "HKVF"
  kHX = 2,   // header "HXVS", 16 bytes; frames "HXVF" (the ONVIF plug-in's format)
  kXM = 3,   // header "XMAV", 4 bytes; frames "XMVF"
  kDH = 4,   // header "DHAV", 4 bytes; frames "DHVF"
};

inline constexpr size_t kHikHeaderSize = 40;
inline constexpr size_t kHXHeaderSize = 16;
inline constexpr size_t kTagHeaderSize = 4;  // XM and DH
inline constexpr size_t kFrameHeaderSize = 24;
inline constexpr size_t kHXFrameHeaderSize = 16;
// The largest payload a frame may announce, far above any real key frame (a 4K one is under
// 2 MB); larger lengths are taken for garbage, or for a frame too large to play.
inline constexpr uint32_t kMaxFramePayload = 8u * 1024u * 1024u;

// The header length of the make's files and streams (PlayM4_GetFileHeadLength and its twins).
size_t HeaderSize(Make make);
size_t FrameHeaderSize(Make make);
const char* MakeName(Make make);

struct StreamInfo {
  int width = 0;
  int height = 0;
  int fps = 25;
};

// The make's stream header. Hik: the simulator's 40-byte stream header; HX: "HXVS", width,
// height, 1; XM and DH: their 4-byte tags (the picture size travels in the frames).
std::vector<uint8_t> MakeStreamHeader(Make make, const StreamInfo& info);
// Which make's header the bytes start with; nullopt when none. *info gets what the header says.
std::optional<Make> ParseStreamHeader(std::span<const uint8_t> bytes, StreamInfo* info);

struct FrameInfo {
  bool key = false;
  uint32_t timestamp_ms = 0;
  int width = 0;   // 0 for HX frames
  int height = 0;  // 0 for HX frames
  int fps = 0;     // 0 for HX frames
};

// Appends one frame (header and payload) in the make's format.
void AppendFrame(Make make, const FrameInfo& info, std::span<const uint8_t> payload, std::vector<uint8_t>* out);
std::vector<uint8_t> EncodeFrame(Make make, const FrameInfo& info, std::span<const uint8_t> payload);

// One frame found by the reader: where it lies (offsets from the start of what was fed, header
// included) and what its header says.
struct FrameRef {
  FrameInfo info;
  uint64_t offset = 0;  // of the frame header
  uint32_t payload_size = 0;
  size_t header_size = 0;
};

// Incremental reader of a stream of one make, or of any make (automatic: the first frame tag
// found fixes it, as the XM player's stream mode 1 needs). Not thread-safe.
class FrameReader {
 public:
  explicit FrameReader(std::optional<Make> make = std::nullopt) : make_(make) {}

  // Appends bytes (a block of any size).
  void Feed(std::span<const uint8_t> bytes);
  // The next whole frame; its payload stays valid until the next Feed or Next. false while no
  // whole frame is buffered.
  bool Next(FrameRef* frame, std::span<const uint8_t>* payload);

  // At the end of the bytes: a frame still waiting for its rest never gets it, so its header is
  // taken for garbage and reading goes on after its tag (false when no frame was waiting).
  bool GiveUpPendingFrame();

  std::optional<Make> make() const { return make_; }
  size_t Buffered() const { return buf_.size() - pos_; }
  uint64_t SkippedBytes() const { return skipped_; }
  // Bytes (header included) of the frame whose header starts the unread bytes and whose rest has
  // not arrived yet; 0 when no such frame is pending.
  size_t PendingFrameSize() const { return pending_frame_; }
  // Frames skipped for announcing more than kMaxFramePayload, and the latest such length.
  uint64_t OversizeFrames() const { return oversize_; }
  uint32_t LastOversizeLength() const { return last_oversize_; }
  bool LastOversizeKey() const { return last_oversize_key_; }
  void Clear();

 private:
  std::optional<Make> make_;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0;        // first unread byte of buf_
  uint64_t base_ = 0;     // stream offset of buf_[0]
  uint64_t skipped_ = 0;  // bytes skipped as not being a frame
  size_t pending_frame_ = 0;
  // HX: at offset at (from the frame at pos_), a sound frame header found among the avail bytes
  // after the frame's own header; 0 when none is there yet.
  size_t FindHXHeaderInside(const uint8_t* p, size_t avail);
  static constexpr uint64_t kNoFrame = ~uint64_t{0};
  uint64_t hx_scan_frame_ = kNoFrame;  // stream offset of the frame searched so far
  size_t hx_scanned_ = 0;              // where its search goes on
  uint64_t oversize_ = 0;
  uint32_t last_oversize_ = 0;
  bool last_oversize_key_ = false;
};

// Tries to read a frame header at p (n bytes available, at least the make's header size).
// Returns false when the bytes are no sound header of that make.
bool ParseFrameHeader(Make make, const uint8_t* p, size_t n, FrameInfo* info, uint32_t* payload_size);

// The index of a record file: header, then every frame with its offset.
struct FileIndex {
  Make make = Make::kHik;
  StreamInfo stream;
  size_t header_size = 0;
  std::vector<FrameRef> frames;
  uint64_t file_size = 0;
  // Frame duration in ms (from the frame rate; 40 when none is known).
  uint32_t FrameDurationMs() const;
  // The played length: from the first time stamp to the end of the last frame.
  uint32_t DurationMs() const;
  // Index of the frame shown at ms from the start (the last frame whose time is <= ms).
  size_t FrameAt(uint32_t ms) const;
  // Key frame at or before frame i (0 when none), and the first key frame at or after i (nullopt).
  size_t KeyAtOrBefore(size_t i) const;
  std::optional<size_t> KeyAtOrAfter(size_t i) const;
};

// Reads and indexes a record file of the given make (or of any make: the header tells). Reads in
// blocks, keeping only the index. false with *error when the file cannot be read or has no
// header of a make; frames after a damaged stretch are still found.
bool IndexFile(const std::string& path, std::optional<Make> make, FileIndex* index, std::string* error);
// The same over bytes in memory (the fuzz target's road).
bool IndexBytes(std::span<const uint8_t> bytes, std::optional<Make> make, FileIndex* index, std::string* error);

}  // namespace sdkmedia
