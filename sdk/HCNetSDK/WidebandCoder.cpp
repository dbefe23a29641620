#include "sdk/HCNetSDK/WidebandCoder.h"

#include <algorithm>

namespace hcnet {

int WidebandCoder::Step(int bit) {
  history_ = ((history_ << 1) | static_cast<unsigned>(bit)) & 7u;
  // Three equal bits in a row: the signal outruns the estimate, so the slope grows; otherwise
  // it decays towards the smallest step.
  if (history_ == 7u || history_ == 0u) {
    step_ = std::min(kMaxStep, step_ + step_ / 2 + 1);
  } else {
    step_ = std::max(kMinStep, step_ - step_ / 8);
  }
  estimate_ += bit ? step_ : -step_;
  estimate_ -= estimate_ / 64;  // leak, so a lost bit does not bias the output for long
  estimate_ = std::clamp(estimate_, -32768, 32767);
  return estimate_;
}

void WidebandCoder::Encode(const uint8_t* pcm_le, uint8_t* coded) {
  for (int i = 0; i < kCodedBytes; ++i) coded[i] = 0;
  for (int i = 0; i < kSamples; ++i) {
    const int s = static_cast<int16_t>(pcm_le[2 * i] | (pcm_le[2 * i + 1] << 8));
    const int bit = s > estimate_ ? 1 : 0;
    Step(bit);
    coded[i / 8] = static_cast<uint8_t>(coded[i / 8] | (bit << (i % 8)));
  }
}

void WidebandCoder::Decode(const uint8_t* coded, uint8_t* pcm_le) {
  for (int i = 0; i < kSamples; ++i) {
    const int bit = (coded[i / 8] >> (i % 8)) & 1;
    const auto v = static_cast<uint16_t>(static_cast<int16_t>(Step(bit)));
    pcm_le[2 * i] = static_cast<uint8_t>(v);
    pcm_le[2 * i + 1] = static_cast<uint8_t>(v >> 8);
  }
}

}  // namespace hcnet
