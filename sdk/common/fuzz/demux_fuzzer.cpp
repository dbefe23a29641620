// libFuzzer target: one make's frame reader (FUZZ_MAKE: 1 Hik, 2 HX, 3 XM, 4 DH, 0 any make) fed
// arbitrary bytes in chunks whose size the first byte picks. Every frame it gives must lie
// within what was fed, with a sound length.

#include <cstddef>
#include <cstdint>

#include "sdk/common/media/MediaFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::optional<sdkmedia::Make> make;
  if (FUZZ_MAKE != 0) make = static_cast<sdkmedia::Make>(FUZZ_MAKE);
  sdkmedia::FrameReader reader(make);
  const size_t chunk = 1 + size_t(data[0]) * 64;
  uint64_t fed = 0;
  for (size_t at = 1; at < size; at += chunk) {
    const size_t n = std::min(chunk, size - at);
    reader.Feed(std::span<const uint8_t>(data + at, n));
    fed += n;
    sdkmedia::FrameRef f;
    std::span<const uint8_t> payload;
    while (reader.Next(&f, &payload)) {
      if (f.payload_size == 0 || f.payload_size > sdkmedia::kMaxFramePayload || payload.size() != f.payload_size ||
          f.offset + f.header_size + f.payload_size > fed)
        __builtin_trap();
    }
  }
  return 0;
}
