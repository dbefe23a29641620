/*
 * Converts between 16-bit samples and 8-bit codes that hold a sign, a 3-bit segment and a 4-bit
 * step. The encoders find the segment from the magnitude, and the decoders shift the step back by
 * it. The block functions run these over whole buffers, joining and splitting bytes explicitly so
 * the host's byte order does not matter.
 */
#include "sdk/encoder/g711.h"

namespace g711 {

namespace {
// Segment end points of the 13-bit (A-law) and 14-bit (mu-law) magnitude.
constexpr int kSegEnd[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
constexpr int kMuBias = 0x84;
constexpr int kMuClip = 32635;

int Segment(int value) {
  for (int i = 0; i < 8; ++i)
    if (value <= kSegEnd[i]) return i;
  return 8;
}
}  // namespace

// For 1000: 1000 >> 3 = 125 lies in segment 2, the step is (125 >> 2) & 15 = 15, and 0x2F ^ 0xD5 =
// 0xFA, which ALawToLinear turns back into 1008.
uint8_t LinearToALaw(int16_t pcm) {
  int value = pcm >> 3;  // 13 significant bits
  int mask = 0xD5;       // sign bit set (positive), even bits inverted
  if (value < 0) {
    mask = 0x55;
    // Maps -4096..-1 to 4095..0, so the magnitude never passes the last segment end.
    value = -value - 1;
  }
  const int seg = Segment(value);
  if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  int code = seg << 4;
  code |= seg < 2 ? (value >> 1) & 0x0F : (value >> seg) & 0x0F;
  return static_cast<uint8_t>(code ^ mask);
}

int16_t ALawToLinear(uint8_t code) {
  code ^= 0x55;
  int t = (code & 0x0F) << 4;
  const int seg = (code & 0x70) >> 4;
  if (seg == 0) {
    t += 8;
  } else if (seg == 1) {
    t += 0x108;
  } else {
    t += 0x108;
    t <<= seg - 1;
  }
  return static_cast<int16_t>((code & 0x80) ? t : -t);
}

uint8_t LinearToMuLaw(int16_t pcm) {
  int value = pcm;
  int mask = 0xFF;
  if (value < 0) {
    value = -value;
    mask = 0x7F;
  }
  // 32635 + 132 = 32767, so the biased value stays within 15 bits and the segment within 7.
  if (value > kMuClip) value = kMuClip;
  value += kMuBias;
  int seg = 0;
  for (int v = value >> 7; v > 1 && seg < 7; v >>= 1) ++seg;
  const int code = (seg << 4) | ((value >> (seg + 3)) & 0x0F);
  return static_cast<uint8_t>(code ^ mask);
}

int16_t MuLawToLinear(uint8_t code) {
  code = static_cast<uint8_t>(~code);
  int t = ((code & 0x0F) << 3) + kMuBias;
  t <<= (code & 0x70) >> 4;
  return static_cast<int16_t>((code & 0x80) ? (kMuBias - t) : (t - kMuBias));
}

void EncodeBlock(bool a_law, const uint8_t* pcm_le, int samples, uint8_t* codes) {
  for (int i = 0; i < samples; ++i) {
    const auto s = static_cast<int16_t>(pcm_le[2 * i] | (pcm_le[2 * i + 1] << 8));
    codes[i] = a_law ? LinearToALaw(s) : LinearToMuLaw(s);
  }
}

void DecodeBlock(bool a_law, const uint8_t* codes, int samples, uint8_t* pcm_le) {
  for (int i = 0; i < samples; ++i) {
    const auto s = static_cast<uint16_t>(a_law ? ALawToLinear(codes[i]) : MuLawToLinear(codes[i]));
    pcm_le[2 * i] = static_cast<uint8_t>(s);
    pcm_le[2 * i + 1] = static_cast<uint8_t>(s >> 8);
  }
}

}  // namespace g711
