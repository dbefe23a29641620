// The still-picture decoder of the XM SDK stand-in, a module of its own: libNetSDK loads it (and
// with it FFmpeg's libraries, about a hundred objects) on the first capture, so that a process
// that only logs in and reads settings, as the device dialog's Get does many times, never maps them.
#include <cstddef>
#include <cstdint>

#include "sdk/NetSDK/NetSdkPicture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "compat/atomicfile.h"
#include "compat/bytes.h"

namespace netsdk {

namespace {

// The libav free functions take the address of a pointer and null it, so these deleters pass the
// address of their own by-value copy. sws_freeContext takes the pointer itself.
struct CodecFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScaleFree {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};

// Cuts the text to size - 1 bytes and ends it with NUL: with size 4, "no picture yet" arrives as
// "no ". A null buffer or a size of 0 gets nothing.
void CopyPictureError(const std::string& why, char* error, size_t size) {
  if (error == nullptr || size == 0) return;
  const size_t n = std::min(why.size(), size - 1);
  std::memcpy(error, why.data(), n);
  error[n] = '\0';
}

bool DecodeToBmp(std::span<const uint8_t> au, const std::filesystem::path& file, std::string* error) {
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return false;
  };
  if (au.empty()) return fail("no picture yet");
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (!codec) return fail("no H.264 decoder");
  std::unique_ptr<AVCodecContext, CodecFree> ctx(avcodec_alloc_context3(codec));
  if (!ctx || avcodec_open2(ctx.get(), codec, nullptr) < 0) return fail("decoder does not open");
  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  std::vector<uint8_t> data(au.begin(), au.end());
  // FFmpeg's bitstream readers may read past the end of the packet, so the copy gets zeroed
  // padding behind it; packet->size leaves the padding out.
  data.resize(au.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  packet->data = data.data();
  packet->size = static_cast<int>(au.size());
  if (avcodec_send_packet(ctx.get(), packet.get()) < 0) return fail("the picture does not decode");
  // The decoder may hold a frame back for reordering, and the null packet tells it that no more
  // input follows.
  avcodec_send_packet(ctx.get(), nullptr);  // flush: the one picture comes out
  if (avcodec_receive_frame(ctx.get(), frame.get()) < 0) return fail("the picture does not decode");
  // Source size and pixel format come from the decoded frame. Any resolution is stretched to the
  // fixed output size, without keeping its aspect ratio.
  std::unique_ptr<SwsContext, ScaleFree> scale(
      sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), kPictureWidth,
                     kPictureHeight, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr));
  if (!scale) return fail("the picture does not scale");
  // BMP rows are 4-byte aligned, bottom-up; 352 x 3 is already a multiple of 4.
  constexpr int kStride = kPictureWidth * 3;
  // The 64 bytes after the last row give the scaler slack for wide stores; they are not copied
  // into the file.
  std::vector<uint8_t> pixels(static_cast<size_t>(kStride) * kPictureHeight + 64);
  uint8_t* dst[4] = {pixels.data(), nullptr, nullptr, nullptr};
  int dst_stride[4] = {kStride, 0, 0, 0};
  sws_scale(scale.get(), frame->data, frame->linesize, 0, frame->height, dst, dst_stride);
  const uint32_t image = static_cast<uint32_t>(kStride) * kPictureHeight;
  // 54 is the 14-byte file header plus the 40-byte info header. At 352 x 288 the image takes 1056
  // x 288 = 304128 bytes and the file 304182. The zero fill also sets the fields not stored below,
  // such as compression (0, none).
  std::string bmp(54 + image, '\0');
  auto* b = reinterpret_cast<uint8_t*>(bmp.data());
  b[0] = 'B';
  b[1] = 'M';
  compat::StoreLE32(b + 2, 54 + image);
  compat::StoreLE32(b + 10, 54);
  compat::StoreLE32(b + 14, 40);
  compat::StoreLE32(b + 18, kPictureWidth);
  compat::StoreLE32(b + 22, kPictureHeight);
  compat::StoreLE16(b + 26, 1);
  compat::StoreLE16(b + 28, 24);
  compat::StoreLE32(b + 34, image);
  // A positive height in the header means bottom-up rows, so row 0 goes last: at 288 rows it lands
  // at 54 + 287 x 1056 = 303126.
  for (int y = 0; y < kPictureHeight; ++y)
    std::memcpy(b + 54 + static_cast<size_t>(kPictureHeight - 1 - y) * kStride,
                pixels.data() + static_cast<size_t>(y) * kStride, kStride);
  return compat::WriteFileAtomically(file, bmp, error);
}

}  // namespace

}  // namespace netsdk

// Returns 1 once the file is written, otherwise 0 with the reason in error. A null au counts as
// empty input and gives "no picture yet". Standard exceptions end here instead of crossing the C
// boundary.
extern "C" __attribute__((visibility("default"))) int NetSdkPictureWriteBmp(const uint8_t* au, size_t size,
                                                                            const char* file, char* error,
                                                                            size_t error_size) {
  try {
    std::string why;
    if (netsdk::DecodeToBmp(std::span<const uint8_t>(au, au ? size : 0), file, &why)) return 1;
    netsdk::CopyPictureError(why, error, error_size);
  } catch (const std::exception& e) {
    netsdk::CopyPictureError(e.what(), error, error_size);
  }
  return 0;
}
