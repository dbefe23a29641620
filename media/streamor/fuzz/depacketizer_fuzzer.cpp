// libFuzzer target: the session's receive path (ring, response handling, interleaved framing,
// RTP and H.264 depacketising) fed arbitrary bytes in arbitrary chunks. The first input byte
// picks the chunk size; no socket is opened.

#include <cstddef>
#include <cstdint>

#include "media/streamor/tiny_rtsp.h"

namespace {

int COMPAT_STDCALL OnFrame(int type, const void* data, int length, void*, int keyFlag, unsigned, unsigned) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  // Every delivered frame is Annex-B and fits the frame buffer.
  if (type != 1 || length < 5 || static_cast<size_t>(length) > streamor::tiny_h264::kFrameBufferSize || bytes[0] != 0 ||
      bytes[1] != 0 || bytes[2] != 0 || bytes[3] != 1 || (keyFlag != 0 && keyFlag != 1))
    __builtin_trap();
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static streamor::tiny_rtsp* session = new streamor::tiny_rtsp(&OnFrame, nullptr);
  if (size == 0) return 0;
  const size_t chunk = 1 + data[0] * 16;
  session->ParseReceived(nullptr, 0);
  for (size_t at = 1; at < size; at += chunk) {
    const size_t n = std::min(chunk, size - at);
    session->ParseReceived(data + at, static_cast<int>(n));
  }
  // Leave nothing behind for the next input: a fresh stream state.
  session->ResetForTest();
  return 0;
}
