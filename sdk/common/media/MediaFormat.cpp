#include "sdk/common/media/MediaFormat.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "compat/bytes.h"
#include "sdk/common/wire/DevsimWire.h"

namespace sdkmedia {
namespace {

constexpr uint32_t Tag(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

// One row per make: what differs between the formats.
struct MakeFormat {
  Make make;
  const char* name;
  uint32_t header_tag;
  size_t header_size;
  uint32_t frame_tag;
  size_t frame_header_size;
};
constexpr MakeFormat kFormats[] = {
    {Make::kHik, "Hik", devsim::kStreamHeaderMagic, kHikHeaderSize, Tag("HKVF"), kFrameHeaderSize},
    {Make::kHX, "HX", Tag("HXVS"), kHXHeaderSize, Tag("HXVF"), kHXFrameHeaderSize},
    {Make::kXM, "XM", Tag("XMAV"), kTagHeaderSize, Tag("XMVF"), kFrameHeaderSize},
    {Make::kDH, "DH", Tag("DHAV"), kTagHeaderSize, Tag("DHVF"), kFrameHeaderSize},
};

const MakeFormat& Format(Make make) {
  for (const auto& f : kFormats)
    if (f.make == make) return f;
  return kFormats[0];
}

// Frame kinds in the headers.
constexpr uint8_t kKindKey = 1;
constexpr uint8_t kKindOther = 2;

}  // namespace

size_t HeaderSize(Make make) {
  return Format(make).header_size;
}
size_t FrameHeaderSize(Make make) {
  return Format(make).frame_header_size;
}
const char* MakeName(Make make) {
  return Format(make).name;
}

std::vector<uint8_t> MakeStreamHeader(Make make, const StreamInfo& info) {
  const auto& f = Format(make);
  if (make == Make::kHik) {
    devsim::StreamHeaderInfo h;
    h.width = static_cast<uint16_t>(info.width);
    h.height = static_cast<uint16_t>(info.height);
    h.fps = static_cast<uint16_t>(info.fps);
    return devsim::EncodeStreamHeader(h);
  }
  std::vector<uint8_t> out(f.header_size, 0);
  compat::StoreLE32(out.data(), f.header_tag);
  if (make == Make::kHX) {
    compat::StoreLE32(out.data() + 4, static_cast<uint32_t>(info.width));
    compat::StoreLE32(out.data() + 8, static_cast<uint32_t>(info.height));
    compat::StoreLE32(out.data() + 12, 1);
  }
  return out;
}

std::optional<Make> ParseStreamHeader(std::span<const uint8_t> bytes, StreamInfo* info) {
  if (bytes.size() < 4) return std::nullopt;
  const uint32_t tag = compat::LoadLE32(bytes.data());
  for (const auto& f : kFormats) {
    if (f.header_tag != tag || bytes.size() < f.header_size) continue;
    StreamInfo got;
    if (f.make == Make::kHik) {
      devsim::StreamHeaderInfo h;
      if (!devsim::DecodeStreamHeader(bytes, &h)) return std::nullopt;
      got.width = h.width;
      got.height = h.height;
      got.fps = h.fps ? h.fps : 25;
    } else if (f.make == Make::kHX) {
      got.width = static_cast<int>(std::min<uint32_t>(compat::LoadLE32(bytes.data() + 4), 16384));
      got.height = static_cast<int>(std::min<uint32_t>(compat::LoadLE32(bytes.data() + 8), 16384));
      got.fps = 0;  // found from the time stamps
    } else {
      got.width = 0;
      got.height = 0;
      got.fps = 0;  // the frames say it
    }
    if (info) *info = got;
    return f.make;
  }
  return std::nullopt;
}

// Frame header of Hik, XM and DH (24 bytes, little-endian): tag, payload length, time stamp
// (ms), kind (1 key, 2 other), 0, frames per second (16 bits), width, height (16 bits), and a
// check word: the first 20 bytes' 32-bit words added, so that payload bytes that happen to
// spell a tag are not taken for a header. HX (16 bytes): tag, payload length, time stamp, kind
// (32 bits).
void AppendFrame(Make make, const FrameInfo& info, std::span<const uint8_t> payload, std::vector<uint8_t>* out) {
  const auto& f = Format(make);
  const size_t at = out->size();
  out->resize(at + f.frame_header_size + payload.size());
  uint8_t* p = out->data() + at;
  compat::StoreLE32(p, f.frame_tag);
  compat::StoreLE32(p + 4, static_cast<uint32_t>(payload.size()));
  compat::StoreLE32(p + 8, info.timestamp_ms);
  if (make == Make::kHX) {
    compat::StoreLE32(p + 12, info.key ? kKindKey : kKindOther);
  } else {
    p[12] = info.key ? kKindKey : kKindOther;
    p[13] = 0;
    compat::StoreLE16(p + 14, static_cast<uint16_t>(info.fps));
    compat::StoreLE16(p + 16, static_cast<uint16_t>(info.width));
    compat::StoreLE16(p + 18, static_cast<uint16_t>(info.height));
    uint32_t sum = 0;
    for (int k = 0; k < 20; k += 4) sum += compat::LoadLE32(p + k);
    compat::StoreLE32(p + 20, sum);
  }
  if (!payload.empty()) std::memcpy(p + f.frame_header_size, payload.data(), payload.size());
}

std::vector<uint8_t> EncodeFrame(Make make, const FrameInfo& info, std::span<const uint8_t> payload) {
  std::vector<uint8_t> out;
  out.reserve(FrameHeaderSize(make) + payload.size());
  AppendFrame(make, info, payload, &out);
  return out;
}

bool ParseFrameHeader(Make make, const uint8_t* p, size_t n, FrameInfo* info, uint32_t* payload_size) {
  const auto& f = Format(make);
  if (n < f.frame_header_size || compat::LoadLE32(p) != f.frame_tag) return false;
  const uint32_t len = compat::LoadLE32(p + 4);
  if (len == 0 || len > kMaxFramePayload) return false;
  FrameInfo got;
  got.timestamp_ms = compat::LoadLE32(p + 8);
  uint32_t kind = 0;
  if (make == Make::kHX) {
    kind = compat::LoadLE32(p + 12);
  } else {
    uint32_t sum = 0;
    for (int k = 0; k < 20; k += 4) sum += compat::LoadLE32(p + k);
    if (sum != compat::LoadLE32(p + 20) || p[13] != 0) return false;
    kind = p[12];
    got.fps = compat::LoadLE16(p + 14);
    got.width = compat::LoadLE16(p + 16);
    got.height = compat::LoadLE16(p + 18);
  }
  if (kind != kKindKey && kind != kKindOther) return false;
  got.key = kind == kKindKey;
  *info = got;
  *payload_size = len;
  return true;
}

namespace {

// A frame header (hs bytes at p) that is sound but for a length over the bound: a frame too large
// to play. (A damaged header fails its check word instead; HX's has none.)
bool SoundButOversize(Make make, const uint8_t* p) {
  if (compat::LoadLE32(p + 4) <= kMaxFramePayload) return false;
  if (make == Make::kHX) return true;
  uint32_t sum = 0;
  for (int k = 0; k < 20; k += 4) sum += compat::LoadLE32(p + k);
  return sum == compat::LoadLE32(p + 20) && p[13] == 0;
}

}  // namespace

void FrameReader::Feed(std::span<const uint8_t> bytes) {
  if (pos_ > 0 && (pos_ >= buf_.size() / 2 || buf_.size() + bytes.size() > buf_.capacity())) {
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(pos_));
    base_ += pos_;
    pos_ = 0;
  }
  buf_.insert(buf_.end(), bytes.begin(), bytes.end());
}

void FrameReader::Clear() {
  base_ += buf_.size();
  buf_.clear();
  pos_ = 0;
}

bool FrameReader::Next(FrameRef* frame, std::span<const uint8_t>* payload) {
  pending_frame_ = 0;
  for (;;) {
    const size_t avail = buf_.size() - pos_;
    if (avail < 4) return false;
    const uint8_t* p = buf_.data() + pos_;
    // Which make's frame could start here.
    std::optional<Make> here;
    const uint32_t tag = compat::LoadLE32(p);
    for (const auto& f : kFormats) {
      if (f.frame_tag == tag && (!make_ || *make_ == f.make)) here = f.make;
    }
    if (here) {
      const size_t hs = Format(*here).frame_header_size;
      if (avail < hs) return false;
      FrameInfo info;
      uint32_t len = 0;
      if (ParseFrameHeader(*here, p, avail, &info, &len)) {
        const size_t end = hs + len;
        if (avail < end) {
          // HX: a sound frame header in the bytes already there, before the claimed end, says the
          // length is damaged; the frame is dropped there and reading goes on at that header.
          if (*here == Make::kHX) {
            if (const size_t at = FindHXHeaderInside(p, avail); at != 0) {
              pos_ += at;
              skipped_ += at;
              continue;
            }
          }
          pending_frame_ = end;
          return false;
        }
        // HX: the length is believed only when no sound header lies inside the frame (a length
        // damaged by whole frames, or one whose claimed end a read happens to reach, would swallow
        // them), and the bytes end with the frame or the next tag follows it; a few bytes short of
        // the next tag, wait for them.
        if (*here == Make::kHX) {
          if (const size_t at = FindHXHeaderInside(p, end); at != 0) {
            pos_ += at;
            skipped_ += at;
            continue;
          }
        }
        bool sound = true;
        if (*here == Make::kHX && avail != end) {
          if (avail < end + 4) {
            pending_frame_ = end + 4;
            return false;
          }
          sound = compat::LoadLE32(p + end) == Format(Make::kHX).frame_tag;
        }
        if (sound) {
          make_ = here;
          frame->info = info;
          frame->offset = base_ + pos_;
          frame->payload_size = len;
          frame->header_size = hs;
          *payload = std::span<const uint8_t>(p + hs, len);
          pos_ += end;
          return true;
        }
      } else if (SoundButOversize(*here, p)) {
        ++oversize_;
        last_oversize_ = compat::LoadLE32(p + 4);
        last_oversize_key_ = (*here == Make::kHX ? compat::LoadLE32(p + 12) : p[12]) == kKindKey;
      }
    }
    // Not a frame: skip to the next byte that could start a tag.
    size_t k = 1;
    while (k < avail) {
      const uint8_t c = p[k];
      bool could = false;
      for (const auto& f : kFormats)
        if (uint8_t(f.frame_tag) == c && (!make_ || *make_ == f.make)) could = true;
      if (could) break;
      ++k;
    }
    pos_ += k;
    skipped_ += k;
  }
}

size_t FrameReader::FindHXHeaderInside(const uint8_t* p, size_t avail) {
  // Each byte is looked at once however often the frame's bytes come: the search goes on where
  // the last one for this frame stopped (a header needs all its bytes to be judged).
  const uint64_t frame = base_ + pos_;
  size_t from = kHXFrameHeaderSize;
  if (hx_scan_frame_ == frame) from = std::max(from, hx_scanned_);
  const uint8_t first = static_cast<uint8_t>(Format(Make::kHX).frame_tag);
  size_t at = from;
  while (at + kHXFrameHeaderSize <= avail) {
    const void* hit = std::memchr(p + at, first, avail - kHXFrameHeaderSize + 1 - at);
    if (hit == nullptr) break;
    at = static_cast<size_t>(static_cast<const uint8_t*>(hit) - p);
    FrameInfo info;
    uint32_t len = 0;
    if (ParseFrameHeader(Make::kHX, p + at, avail - at, &info, &len)) {
      hx_scan_frame_ = kNoFrame;
      return at;
    }
    ++at;
  }
  hx_scan_frame_ = frame;
  hx_scanned_ = std::max(from, avail >= kHXFrameHeaderSize ? avail - kHXFrameHeaderSize + 1 : from);
  return 0;
}

bool FrameReader::GiveUpPendingFrame() {
  if (pending_frame_ == 0) return false;
  pending_frame_ = 0;
  ++pos_;
  ++skipped_;
  return true;
}

uint32_t FileIndex::FrameDurationMs() const {
  if (stream.fps > 0) return static_cast<uint32_t>(1000 / stream.fps);
  for (const auto& f : frames)
    if (f.info.fps > 0) return static_cast<uint32_t>(1000 / f.info.fps);
  if (frames.size() >= 2) {
    const uint32_t span = frames.back().info.timestamp_ms - frames.front().info.timestamp_ms;
    return span / static_cast<uint32_t>(frames.size() - 1);
  }
  return 40;
}

uint32_t FileIndex::DurationMs() const {
  if (frames.empty()) return 0;
  return frames.back().info.timestamp_ms - frames.front().info.timestamp_ms + FrameDurationMs();
}

size_t FileIndex::FrameAt(uint32_t ms) const {
  if (frames.empty()) return 0;
  const uint32_t t = frames.front().info.timestamp_ms + ms;
  auto it = std::upper_bound(frames.begin(), frames.end(), t,
                             [](uint32_t v, const FrameRef& f) { return v < f.info.timestamp_ms; });
  if (it == frames.begin()) return 0;
  return static_cast<size_t>(it - frames.begin()) - 1;
}

size_t FileIndex::KeyAtOrBefore(size_t i) const {
  if (frames.empty()) return 0;
  i = std::min(i, frames.size() - 1);
  for (size_t k = i + 1; k-- > 0;)
    if (frames[k].info.key) return k;
  return 0;
}

std::optional<size_t> FileIndex::KeyAtOrAfter(size_t i) const {
  for (size_t k = i; k < frames.size(); ++k)
    if (frames[k].info.key) return k;
  return std::nullopt;
}

namespace {

// Reads a whole stream through the frame reader, in blocks, keeping only the index.
template <class ReadFn>
bool IndexStream(ReadFn read, std::optional<Make> make, FileIndex* index, std::string* error) {
  uint8_t head[kHikHeaderSize];
  const size_t got = read(head, sizeof(head));
  StreamInfo info;
  const auto found = ParseStreamHeader(std::span<const uint8_t>(head, got), &info);
  if (!found || (make && *make != *found)) {
    if (error) *error = make ? std::string("no ") + MakeName(*make) + " file header" : "no file header of a make";
    return false;
  }
  FileIndex out;
  out.make = *found;
  out.stream = info;
  out.header_size = HeaderSize(*found);
  FrameReader reader(*found);
  reader.Feed(std::span<const uint8_t>(head + out.header_size, got - out.header_size));
  std::vector<uint8_t> block(64 * 1024);
  uint64_t total = got;
  for (;;) {
    FrameRef f;
    std::span<const uint8_t> payload;
    while (reader.Next(&f, &payload)) {
      f.offset += out.header_size;
      if (out.stream.width == 0 && f.info.width > 0) {
        out.stream.width = f.info.width;
        out.stream.height = f.info.height;
      }
      if (out.stream.fps == 0 && f.info.fps > 0) out.stream.fps = f.info.fps;
      out.frames.push_back(f);
    }
    const size_t n = read(block.data(), block.size());
    if (n == 0) {
      if (reader.GiveUpPendingFrame()) continue;
      break;
    }
    total += n;
    reader.Feed(std::span<const uint8_t>(block.data(), n));
  }
  if (out.stream.fps == 0 && out.frames.size() >= 2) {
    const uint32_t span = out.frames.back().info.timestamp_ms - out.frames.front().info.timestamp_ms;
    if (span > 0) out.stream.fps = static_cast<int>(((out.frames.size() - 1) * 1000 + span / 2) / span);
  }
  if (out.stream.fps <= 0) out.stream.fps = 25;
  out.file_size = total;
  *index = std::move(out);
  return true;
}

}  // namespace

bool IndexFile(const std::string& path, std::optional<Make> make, FileIndex* index, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "open " + path + ": cannot read";
    return false;
  }
  auto read = [&](uint8_t* p, size_t n) -> size_t {
    in.read(reinterpret_cast<char*>(p), static_cast<std::streamsize>(n));
    return static_cast<size_t>(in.gcount());
  };
  return IndexStream(read, make, index, error);
}

bool IndexBytes(std::span<const uint8_t> bytes, std::optional<Make> make, FileIndex* index, std::string* error) {
  size_t pos = 0;
  auto read = [&](uint8_t* p, size_t n) -> size_t {
    const size_t k = std::min(n, bytes.size() - pos);
    if (k) std::memcpy(p, bytes.data() + pos, k);
    pos += k;
    return k;
  };
  return IndexStream(read, make, index, error);
}

}  // namespace sdkmedia
