#pragma once
// The picture size of an H.264 stream from its sequence parameter set (ITU-T H.264 7.3.2.1.1),
// cropping applied. Streamor's frame records carry no size; the frame dispatch takes it from here.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vireo {

struct TSpsSize {
  int width = 0;
  int height = 0;
};

// The first sequence parameter set NAL unit (type 7, header byte included) of an Annex-B frame;
// empty when there is none.
std::string_view FindSps(const uint8_t* frame, size_t length);

// Parses one SPS NAL unit (header byte included, emulation prevention bytes still in place):
// true and the size, or false for a truncated or malformed unit.
bool ParseSpsSize(std::string_view nal, TSpsSize* size);

}  // namespace vireo
