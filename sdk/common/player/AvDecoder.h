#pragma once
// One libavcodec decoder of the SDK stand-ins: one thread, low delay (a live picture leaves as
// soon as it is complete). Video by default H.264; audio decoders take their channel count and
// sample rate (G.711 carries neither in its bytes). Include only from code that links libavcodec
// and sdk_avlog.
//
// libavcodec's own messages go to the trace through the process's one hook (AvLog.h), which
// every library that includes this header routes at its load (before any decoder runs).

#include <cstdint>
#include <cstring>
#include <span>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "sdk/common/player/AvLog.h"

namespace sdkplayer {

inline const bool kAvLogRouted = RouteAvLog();

class AvDecoder {
 public:
  explicit AvDecoder(AVCodecID id = AV_CODEC_ID_H264, int channels = 0, int sample_rate = 0) {
    const AVCodec* codec = avcodec_find_decoder(id);
    if (!codec) return;
    ctx_ = avcodec_alloc_context3(codec);
    pkt_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (!ctx_ || !pkt_ || !frame_) return;
    ctx_->thread_count = 1;
    ctx_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (channels > 0) av_channel_layout_default(&ctx_->ch_layout, channels);
    if (sample_rate > 0) ctx_->sample_rate = sample_rate;
    ok_ = avcodec_open2(ctx_, codec, nullptr) == 0;
  }
  ~AvDecoder() {
    av_buffer_unref(&unit_buf_);
    av_frame_free(&frame_);
    av_packet_free(&pkt_);
    avcodec_free_context(&ctx_);
  }
  AvDecoder(const AvDecoder&) = delete;
  AvDecoder& operator=(const AvDecoder&) = delete;

  bool ok() const { return ok_; }
  void SetSkipB(bool skip) {
    if (ok_) ctx_->skip_frame = skip ? AVDISCARD_BIDIR : AVDISCARD_DEFAULT;
  }
  void Flush() {
    if (ok_) avcodec_flush_buffers(ctx_);
  }
  // Decodes one unit (an access unit, or a block of audio); on_frame gets every frame that comes
  // out. False on a decode error (the decoder goes on with the next unit).
  template <class Fn>
  bool Decode(std::span<const uint8_t> unit, Fn&& on_frame) {
    if (!ok_ || unit.empty() || unit.size() > static_cast<size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE))
      return false;
    // The unit goes into a buffer kept from one unit to the next (its padding zeroed, as the
    // decoder's readers want), not a new one each time: one allocation a unit costs more than
    // its copy. A buffer the decoder still holds a reference to is left to it.
    const size_t need = unit.size() + AV_INPUT_BUFFER_PADDING_SIZE;
    if (!unit_buf_ || !av_buffer_is_writable(unit_buf_) || static_cast<size_t>(unit_buf_->size) < need) {
      av_buffer_unref(&unit_buf_);
      unit_buf_ = av_buffer_alloc(need + need / 2);
      if (!unit_buf_) return false;
    }
    std::memcpy(unit_buf_->data, unit.data(), unit.size());
    std::memset(unit_buf_->data + unit.size(), 0, AV_INPUT_BUFFER_PADDING_SIZE);
    pkt_->buf = av_buffer_ref(unit_buf_);
    if (!pkt_->buf) return false;
    pkt_->data = unit_buf_->data;
    pkt_->size = static_cast<int>(unit.size());
    const int sent = avcodec_send_packet(ctx_, pkt_);
    av_packet_unref(pkt_);
    while (avcodec_receive_frame(ctx_, frame_) == 0) {
      on_frame(frame_);
      av_frame_unref(frame_);
    }
    return sent == 0;
  }

 private:
  AVCodecContext* ctx_ = nullptr;
  AVPacket* pkt_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVBufferRef* unit_buf_ = nullptr;  // the unit's bytes, reused while the decoder holds no reference
  bool ok_ = false;
};

}  // namespace sdkplayer
