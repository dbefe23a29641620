// libFuzzer target over the JB-to-HH repackager: the input is a sequence of callback blocks, each
// a u16 length (low byte first) and that many bytes, the first of a stream going to
// BuildStreamHeader and the rest to RepackFrame. Every frame handed out must lie in the buffer
// and its prefix must announce exactly the bytes that follow it in the frame.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "scoutel/lib/JB2HHCore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static scoutel::TJB2HHCore repackager;  // one object across inputs, as a long stream
  size_t at = 0;
  bool first = true;
  while (at + 2 <= size) {
    const size_t n = std::min<size_t>(data[at] | (data[at + 1] << 8), size - at - 2);
    const uint8_t* block = data + at + 2;
    at += 2 + n;
    if (first) {
      scoutel::THHStreamHeader header;
      int length = 0;
      repackager.BuildStreamHeader(block, n, header, length);
      first = false;
      continue;
    }
    int length = 0;
    const uint8_t* frame = nullptr;
    repackager.RepackFrame(block, n, length, frame);
    if (length <= 0) continue;
    if (static_cast<size_t>(length) > scoutel::TJB2HHCore::kFrameBufferBytes || length < 44) abort();
    uint32_t follow;
    std::memcpy(&follow, frame + 4, 4);
    if (follow != static_cast<uint32_t>(length - 12)) abort();
    volatile uint8_t last = frame[length - 1];
    (void)last;
  }
  return 0;
}
