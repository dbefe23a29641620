// FFDecoder stand-in: a table of decoders (one AvDecoder and one scaler each) behind the six FFD_
// functions.

#include "sdk/FFDecoder/FFDecoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>

extern "C" {
#include <libavutil/samplefmt.h>
#include <libswscale/swscale.h>
}

#include "sdk/common/player/AvDecoder.h"

namespace {

constexpr int kHandles = 1024;

// How an output code lays out its picture. A default one has no format and stands for a code that
// is not supported.
struct Layout {
  AVPixelFormat format = AV_PIX_FMT_NONE;
  int bytes_per_pixel_x2 = 0;  // twice the bytes per pixel (3 for 4:2:0)
  bool even = false;           // width and height must be even
  bool yv12 = false;           // planar with V before U
};

Layout LayoutOf(int code) {
  switch (code) {
    case 0:
      return {AV_PIX_FMT_YUV420P, 3, true, true};
    case 1:
      return {AV_PIX_FMT_YUYV422, 4, true, false};
    case 3:
      return {AV_PIX_FMT_BGR24, 6, false, false};
    case 17:
      return {AV_PIX_FMT_UYVY422, 4, true, false};
    case 30:
      return {AV_PIX_FMT_BGRA, 8, false, false};
    case 44:
      return {AV_PIX_FMT_RGB565LE, 4, false, false};
    case 46:
      return {AV_PIX_FMT_RGB555LE, 4, false, false};
    default:
      return {};
  }
}

AVCodecID AudioCodecOf(int codec) {
  switch (codec) {
    case kFfdCodecMulaw:
      return AV_CODEC_ID_PCM_MULAW;
    case kFfdCodecAlaw:
      return AV_CODEC_ID_PCM_ALAW;
    case kFfdCodecAac:
      return AV_CODEC_ID_AAC;
    default:
      return AV_CODEC_ID_NONE;
  }
}

struct Decoder {
  std::mutex lock;  // guards everything below (one caller at a time, Deinit may come from another)
  std::unique_ptr<sdkplayer::AvDecoder> av;
  // Which of the two decode functions accepts this decoder; the other one refuses it.
  bool video = false;
  int width = 0;
  int height = 0;
  Layout layout;
  SwsContext* sws = nullptr;
  ~Decoder() { sws_freeContext(sws); }
};

std::mutex g_table_lock;  // guards g_table (the slots, not the decoders)
// Handle n lives in slot n - 1, so 0 is never a valid handle. An empty pointer is a free slot.
std::array<std::shared_ptr<Decoder>, kHandles> g_table;

// Null for a handle out of range or a free slot. The caller gets its own share of the decoder, so
// it stays alive for the whole call even if FFD_Deinit empties the slot meanwhile.
std::shared_ptr<Decoder> Find(int handle) {
  if (handle < 1 || handle > kHandles) return nullptr;
  std::lock_guard lock(g_table_lock);
  return g_table[handle - 1];
}

// The picture of f into the caller's packed buffer of width × height.
bool Convert(Decoder& d, const AVFrame* f, uint8_t* picture, int width, int height) {
  const Layout& l = d.layout;
  // Reuses the scaler while sizes and formats stay the same and otherwise frees it and makes a new
  // one, so the result must replace the old pointer. The source size comes from the frame, so a
  // stream that changes its size still fits.
  d.sws = sws_getCachedContext(d.sws, f->width, f->height, static_cast<AVPixelFormat>(f->format), width, height,
                               l.format, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!d.sws) return false;
  uint8_t* dst[4] = {picture, nullptr, nullptr, nullptr};
  // For a width of 640, YUYV gives 640 × 4 / 2 = 1280 bytes a row and BGRA 2560.
  int stride[4] = {width * l.bytes_per_pixel_x2 / 2, 0, 0, 0};
  if (l.yv12) {
    // At 640 × 480 luma takes 307200 bytes and each chroma plane 76800, so V starts at 307200 and
    // U at 384000. This counts on even sizes, which the callers check.
    const int luma = width * height;
    const int chroma = (width / 2) * (height / 2);
    stride[0] = width;
    stride[1] = stride[2] = width / 2;
    dst[2] = picture + luma;           // V first ...
    dst[1] = picture + luma + chroma;  // ... then U
  }
  // sws_scale returns the rows it wrote; anything but the full height is a failure.
  return sws_scale(d.sws, f->data, f->linesize, 0, f->height, dst, stride) == height;
}

// Appends the frame's samples to pcm as interleaved 16-bit; false when they do not fit.
bool AppendPcm(const AVFrame* f, uint8_t* pcm, int* used) {
  const int channels = f->ch_layout.nb_channels;
  const int samples = f->nb_samples;
  const int bytes = samples * channels * 2;
  // Checked for the whole frame before the first write, so a frame goes in complete or not at all.
  // 1024 stereo samples take 1024 × 2 × 2 = 4096 bytes.
  if (channels < 1 || bytes > kFfdPcmBufferBytes - *used) return false;
  auto* out = reinterpret_cast<int16_t*>(pcm + *used);
  const auto format = static_cast<AVSampleFormat>(f->format);
  const bool planar = av_sample_fmt_is_planar(format);
  for (int s = 0; s < samples; ++s) {
    for (int c = 0; c < channels; ++c) {
      // Planar audio has a plane per channel. Interleaved audio is all in plane 0, where sample 3
      // of channel 1 in stereo is at 3 × 2 + 1 = 7.
      const int plane = planar ? c : 0;
      const int at = planar ? s : s * channels + c;
      int16_t v = 0;
      switch (av_get_packed_sample_fmt(format)) {
        case AV_SAMPLE_FMT_S16:
          v = reinterpret_cast<const int16_t*>(f->extended_data[plane])[at];
          break;
        case AV_SAMPLE_FMT_FLT: {
          // Rounded on FFmpeg's own scale (2^15, clipped), so the samples are those its
          // resampler gives; truncation would pull every sample towards zero.
          const float x = reinterpret_cast<const float*>(f->extended_data[plane])[at];
          // Full scale 1.0 becomes 32768, one past the range, and is clipped to 32767; -1.0 fits
          // as -32768.
          v = static_cast<int16_t>(std::clamp(std::lrintf(x * 32768.0f), -32768L, 32767L));
          break;
        }
        case AV_SAMPLE_FMT_S32:
          // Keeps the upper 16 of the 32 bits.
          v = static_cast<int16_t>(reinterpret_cast<const int32_t*>(f->extended_data[plane])[at] >> 16);
          break;
        default:
          return false;
      }
      out[s * channels + c] = v;
    }
  }
  *used += bytes;
  return true;
}

}  // namespace

extern "C" {

int FFD_Init(int* handle) {
  if (!handle) return -1;
  try {
    // Made before the lock is taken, so other callers do not wait for the allocation. If every
    // slot is in use it is dropped again and the call fails.
    auto d = std::make_shared<Decoder>();
    std::lock_guard lock(g_table_lock);
    for (int i = 0; i < kHandles; ++i) {
      if (!g_table[i]) {
        g_table[i] = std::move(d);
        *handle = i + 1;
        return 0;
      }
    }
  } catch (const std::exception&) {
    // No memory for a decoder, or the table's lock refused: the open fails.
  }
  return -1;
}

int FFD_SetVideoDecoderParam(int handle, int width, int height, int codec, int outputCode) {
  try {
    auto d = Find(handle);
    const Layout l = LayoutOf(outputCode);
    if (!d || codec != kFfdCodecH264 || l.format == AV_PIX_FMT_NONE) return -1;
    if (width < 2 || height < 2 || width > 8192 || height > 8192) return -1;
    if (l.even && (width % 2 || height % 2)) return -1;
    // Built and checked before the handle is touched, so a failure here leaves an earlier setup
    // working.
    auto av = std::make_unique<sdkplayer::AvDecoder>(AV_CODEC_ID_H264);
    if (!av->ok()) return -1;
    std::lock_guard lock(d->lock);
    d->av = std::move(av);
    d->video = true;
    d->width = width;
    d->height = height;
    d->layout = l;
    return 0;
  } catch (...) {
    // An exception must not leave a C function, so whatever was thrown becomes the error code.
    return -1;
  }
}

int FFD_SetAudioDecoderParam(int handle, uint8_t channels, int sampleRate, int codec) {
  try {
    auto d = Find(handle);
    const AVCodecID id = AudioCodecOf(codec);
    if (!d || id == AV_CODEC_ID_NONE || channels < 1 || channels > 8 || sampleRate < 1) return -1;
    auto av = std::make_unique<sdkplayer::AvDecoder>(id, channels, sampleRate);
    if (!av->ok()) return -1;
    std::lock_guard lock(d->lock);
    d->av = std::move(av);
    d->video = false;
    return 0;
  } catch (...) {
    return -1;
  }
}

// Returns 0 when a picture was written, 1 when the data was taken but gave no picture yet, and -1
// on failure.
int FFD_DecodeVideo3(int handle, const uint8_t* data, int length, uint8_t* picture, int width, int height) {
  try {
    auto d = Find(handle);
    if (!d || !data || length < 1 || !picture) return -1;
    std::lock_guard lock(d->lock);
    if (!d->av || !d->video || width < 2 || height < 2) return -1;
    // The size may differ from the configured one but not hold more pixels: 1920 × 1080 set up
    // allows 1280 × 720. The products are 64-bit because the caller's numbers have no upper limit
    // yet and could overflow an int.
    if (static_cast<int64_t>(width) * height > static_cast<int64_t>(d->width) * d->height) return -1;
    if (d->layout.even && (width % 2 || height % 2)) return -1;
    bool written = false;
    bool failed = false;
    // One input can give several frames. Each is converted into the same buffer, so the last one
    // converted is what the caller sees.
    const bool sent = d->av->Decode({data, static_cast<size_t>(length)}, [&](const AVFrame* f) {
      if (Convert(*d, f, picture, width, height))
        written = true;
      else
        failed = true;
    });
    if (written) return 0;
    return sent && !failed ? 1 : -1;
  } catch (...) {
    return -1;
  }
}

int FFD_DecodeAudio(int handle, const uint8_t* data, int length, uint8_t* pcm, int* pcmBytes) {
  try {
    auto d = Find(handle);
    if (!d || !data || length < 1 || !pcm || !pcmBytes) return -1;
    std::lock_guard lock(d->lock);
    if (!d->av || d->video) return -1;
    // Grows with every frame appended, so several frames from one input follow each other in pcm.
    int used = 0;
    const bool sent =
        d->av->Decode({data, static_cast<size_t>(length)}, [&](const AVFrame* f) { AppendPcm(f, pcm, &used); });
    *pcmBytes = used;
    if (used > 0) return 0;
    return sent ? 1 : -1;
  } catch (...) {
    return -1;
  }
}

int FFD_Deinit(int* handle) {
  if (!handle) return -1;
  try {
    // Declared outside the locked block, so the decoder is freed after the table lock is released
    // and other handles are not held up.
    std::shared_ptr<Decoder> d;
    {
      std::lock_guard lock(g_table_lock);
      // A repeated call fails here, because the first one set the caller's handle to 0.
      if (*handle < 1 || *handle > kHandles || !g_table[*handle - 1]) return -1;
      d = std::move(g_table[*handle - 1]);
    }
    *handle = 0;
    // The decoder goes when the last call on it (from another thread) has let go.
    return 0;
  } catch (...) {
    return -1;
  }
}

}  // extern "C"
