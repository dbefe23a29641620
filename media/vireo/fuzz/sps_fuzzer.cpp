// libFuzzer target: the SPS size parser over arbitrary bytes (built with UBSan, so an overflow in
// its arithmetic fails the run). A size it accepts is one H.264 can code (1024 macroblocks wide,
// 2 × 1024 map units of fields high).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "media/vireo/H264Sps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vireo::TSpsSize sps;
  if (vireo::ParseSpsSize(std::string_view(reinterpret_cast<const char*>(data), size), &sps)) {
    if (sps.width < 1 || sps.height < 1 || sps.width > 16384 || sps.height > 32768) __builtin_trap();
  }
  const std::string_view found = vireo::FindSps(data, size);
  if (!found.empty() && (found.data() < reinterpret_cast<const char*>(data) ||
                         found.data() + found.size() > reinterpret_cast<const char*>(data) + size))
    __builtin_trap();
  return 0;
}
