// libFuzzer target: the record-file indexer over arbitrary bytes. Every indexed frame must lie
// within the file, in order, and the index's answers must stay inside it.

#include <cstddef>
#include <cstdint>

#include "sdk/common/media/MediaFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sdkmedia::FileIndex idx;
  std::string why;
  if (!sdkmedia::IndexBytes(std::span<const uint8_t>(data, size), std::nullopt, &idx, &why)) return 0;
  uint64_t last = 0;
  for (const auto& f : idx.frames) {
    if (f.offset < last || f.offset + f.header_size + f.payload_size > size) __builtin_trap();
    last = f.offset + f.header_size + f.payload_size;
  }
  if (!idx.frames.empty()) {
    const size_t at = idx.FrameAt(idx.DurationMs() / 2);
    if (at >= idx.frames.size() || idx.KeyAtOrBefore(at) > at) __builtin_trap();
    if (auto k = idx.KeyAtOrAfter(at); k && (*k < at || *k >= idx.frames.size())) __builtin_trap();
  }
  return 0;
}
