// libFuzzer target: the session's receive path (receive buffer, response handling, interleaved
// framing, RTP and H.264 depacketising) fed arbitrary bytes in arbitrary chunks. The first input
// byte picks the chunk size; no socket is opened. The session assembles frames in place, in the
// buffer the bytes were read into; where the input is interleaved packets only, its frames must
// be those a depacketizer makes of the same packets held elsewhere.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/streamor/tiny_rtsp.h"

namespace {

using Frames = std::vector<std::vector<uint8_t>>;

void Check(const uint8_t* bytes, size_t length) {
  // Every delivered frame is Annex-B and fits the frame buffer.
  if (length < 5 || length > streamor::tiny_h264::kFrameBufferSize || bytes[0] != 0 || bytes[1] != 0 || bytes[2] != 0 ||
      bytes[3] != 1)
    __builtin_trap();
}

int COMPAT_STDCALL OnFrame(int type, const void* data, int length, void* context, int keyFlag, unsigned, unsigned) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (type != 1 || length < 0 || (keyFlag != 0 && keyFlag != 1)) __builtin_trap();
  Check(bytes, static_cast<size_t>(length));
  static_cast<Frames*>(context)->emplace_back(bytes, bytes + length);
  return 0;
}

void OnReferenceFrame(void* context, const uint8_t* data, size_t length, bool, uint32_t) {
  static_cast<Frames*>(context)->emplace_back(data, data + length);
}

// The frames of the input's interleaved packets, each copied out before it is depacketised; false
// when the input holds anything but packets (and line ends) before its incomplete tail. The
// reference depacketiser is made once (its frame buffer is 6 MB) and reset for each input.
bool ReferenceFrames(const uint8_t* data, size_t size, Frames& out) {
  static Frames* sink = nullptr;
  static streamor::tiny_h264* reference =
      new streamor::tiny_h264([](void*, const uint8_t* bytes, size_t length, bool key,
                                 uint32_t timestamp) { OnReferenceFrame(sink, bytes, length, key, timestamp); },
                              nullptr);
  sink = &out;
  reference->Reset();
  std::vector<uint8_t> packet;
  for (size_t at = 0; at < size;) {
    if (data[at] == '\r' || data[at] == '\n') {
      ++at;
      continue;
    }
    if (data[at] != '$') return false;
    if (size - at < 4) break;
    const size_t n = 4 + ((static_cast<size_t>(data[at + 2]) << 8) | data[at + 3]);
    if (size - at < n) break;
    packet.assign(data + at, data + at + n);
    reference->ProcessPacket(packet.data(), packet.size());
    at += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Frames frames;
  static streamor::tiny_rtsp* session = new streamor::tiny_rtsp(&OnFrame, &frames);
  if (size == 0) return 0;
  const size_t chunk = 1 + data[0] * 16;
  frames.clear();
  session->ParseReceived(nullptr, 0);
  for (size_t at = 1; at < size; at += chunk) {
    const size_t n = std::min(chunk, size - at);
    session->ParseReceived(data + at, static_cast<int>(n));
  }
  // Leave nothing behind for the next input: a fresh stream state.
  session->ResetForTest();
  Frames expected;
  if (ReferenceFrames(data + 1, size - 1, expected) && expected != frames) __builtin_trap();
  return 0;
}
