#pragma once
// The SDK's wideband talk coder: 640 samples of 16 kHz PCM (1280 bytes) to 80 bytes and back, a
// continuously variable slope delta modulator (one bit a sample, 16 kbit/s). Encoder and
// decoder track the same state, so decoding what was encoded follows the input's shape.

#include <cstdint>

namespace hcnet {

class WidebandCoder {
 public:
  static constexpr int kSamples = 640;
  static constexpr int kPcmBytes = kSamples * 2;
  static constexpr int kCodedBytes = kSamples / 8;

  void Encode(const uint8_t* pcm_le, uint8_t* coded);
  void Decode(const uint8_t* coded, uint8_t* pcm_le);

 private:
  // One step of the shared predictor for a bit; returns the new estimate.
  int Step(int bit);
  int estimate_ = 0;
  int step_ = kMinStep;
  unsigned history_ = 0;
  static constexpr int kMinStep = 16;
  static constexpr int kMaxStep = 2048;
};

}  // namespace hcnet
