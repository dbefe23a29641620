#pragma once
// Hand-built interleaved RTP packets for the depacketiser and session tests.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace streamor::test {

using Bytes = std::vector<uint8_t>;

struct Rtp {
  uint8_t payload_type = 96;
  uint16_t sequence = 0;
  uint32_t timestamp = 3000;
  bool marker = false;
  int csrc_count = 0;
  int extension_words = -1;  // -1: no header extension
  int padding = 0;
};

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts)
    for (uint8_t b : p) out.push_back(b);  // (range insert trips a false array-bounds warning of GCC 12)
  return out;
}

// Appends in place: building a multi-megabyte stream by repeated Concat copies it once per packet,
// which under ThreadSanitizer alone takes most of a minute.
inline void Append(Bytes& out, const Bytes& part) {
  const size_t at = out.size();
  out.resize(at + part.size());
  if (!part.empty()) std::memcpy(out.data() + at, part.data(), part.size());
}

inline Bytes Packet(const Rtp& h, const Bytes& payload) {
  Bytes rtp;
  rtp.push_back(
      static_cast<uint8_t>(0x80 | (h.padding > 0 ? 0x20 : 0) | (h.extension_words >= 0 ? 0x10 : 0) | h.csrc_count));
  rtp.push_back(static_cast<uint8_t>((h.marker ? 0x80 : 0) | h.payload_type));
  rtp.push_back(static_cast<uint8_t>(h.sequence >> 8));
  rtp.push_back(static_cast<uint8_t>(h.sequence));
  for (int i = 3; i >= 0; --i) rtp.push_back(static_cast<uint8_t>(h.timestamp >> (8 * i)));
  rtp = Concat({rtp, {0x11, 0x22, 0x33, 0x44}});  // SSRC
  for (int i = 0; i < h.csrc_count; ++i) rtp = Concat({rtp, {0xC5, 0xC5, 0xC5, 0xC5}});
  if (h.extension_words >= 0) {
    rtp = Concat({rtp, {0xBE, 0xDE, 0, static_cast<uint8_t>(h.extension_words)}});
    for (int i = 0; i < h.extension_words * 4; ++i) rtp.push_back(0xEE);
  }
  rtp = Concat({rtp, payload});
  for (int i = 1; i < h.padding; ++i) rtp.push_back(0);
  if (h.padding > 0) rtp.push_back(static_cast<uint8_t>(h.padding));
  return Concat({{'$', 0, static_cast<uint8_t>(rtp.size() >> 8), static_cast<uint8_t>(rtp.size())}, rtp});
}

inline Bytes Fill(size_t n, uint8_t value) {
  return Bytes(n, value);
}

inline const Bytes kStartCode = {0, 0, 0, 1};
inline const Bytes kSps = {0x67, 0x42, 0xC0, 0x1E, 0xD9, 0x03, 0xC5, 0x68};
inline const Bytes kPps = {0x68, 0xCE, 0x3C, 0x80};
inline const Bytes kStore = Concat({kStartCode, kSps, kStartCode, kPps});

}  // namespace streamor::test
