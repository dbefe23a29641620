/*
 * Plays live streams and recorded files on numbered ports, each open port having one thread that
 * decodes, keeps the latest picture and presents it to a window. Calls on a port mostly change
 * fields under its lock and wake that thread, which does the work later, so a true result often
 * means accepted rather than done. Stream bytes go from InputData through pending and a frame
 * reader to the decoder, while files are indexed first and then paced by their timestamps. A port
 * must be opened before Play, and holds one stream or one file at a time. Captures encode the kept
 * picture on the caller's thread.
 */
#include "sdk/common/player/PlayerEngine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "compat/ascii.h"
#include "compat/atomicfile.h"
#include "compat/bytes.h"
#include "compat/callback_slot.h"
#include "compat/debug.h"
#include "compat/message.h"
#include "compat/video_surface.h"
#include "sdk/common/player/AvDecoder.h"
#include "sdk/common/player/Scaler.h"

namespace sdkplayer {
namespace {

using Clock = std::chrono::steady_clock;

// Steady clock time: good for differences such as the latency pair, with no relation to the time
// of day.
int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

using Decoder = AvDecoder;

// The largest block a port takes at once: a whole frame at the bound, with its header.
constexpr size_t kMaxBlock = sdkmedia::kMaxFramePayload + 64;

// av_frame_free drops the frame's buffer references as well as the struct, and it clears the
// pointer passed to it, here only the local copy.
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::shared_ptr<AVFrame>;

// Shares the source's pixel buffers instead of copying them, so a picture outlives the decoder's
// own frame, which AvDecoder unreferences as soon as on_frame returns. Null when memory runs out.
FramePtr RefFrame(const AVFrame* src) {
  AVFrame* f = av_frame_alloc();
  if (!f) return nullptr;
  if (av_frame_ref(f, src) < 0) {
    av_frame_free(&f);
    return nullptr;
  }
  return FramePtr(f, FrameDeleter());
}

// Contiguous YV12 (Y, V, U) of a picture.
void ToYV12(const AVFrame* f, std::vector<uint8_t>* out) {
  // Chroma sizes round up so that odd pictures keep their last column and row: 5x3 has chroma
  // planes of 3x2, giving 15 + 2 * 6 = 27 bytes.
  const int w = f->width, h = f->height, cw = (w + 1) / 2, ch = (h + 1) / 2;
  out->resize(static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch);
  uint8_t* p = out->data();
  // Rows are copied one at a time because linesize may be wider than the picture, and the output
  // has no gaps.
  for (int y = 0; y < h; ++y, p += w) std::memcpy(p, f->data[0] + y * f->linesize[0], w);
  // Plane 2 (V) goes before plane 1 (U), the order that sets YV12 apart from the decoder's own Y,
  // U, V.
  for (int plane : {2, 1})
    for (int y = 0; y < ch; ++y, p += cw) std::memcpy(p, f->data[plane] + y * f->linesize[plane], cw);
}

// Encodes one picture with an encoder made for this call alone. out is written only on success,
// and every exit after the codec lookup passes the frees at the end, which accept null pointers.
bool EncodeJpeg(const AVFrame* f, int quality, std::vector<uint8_t>* out) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  if (!codec) return false;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  bool ok = false;
  if (ctx && pkt && frame && av_frame_ref(frame, f) == 0) {
    ctx->width = f->width;
    ctx->height = f->height;
    ctx->pix_fmt = AV_PIX_FMT_YUVJ420P;
    ctx->color_range = AVCOL_RANGE_JPEG;
    ctx->time_base = AVRational{1, 25};
    ctx->thread_count = 1;
    // Quality 100 is the finest quantiser (1), 1 the coarsest (31).
    const int q = std::clamp(31 - (std::clamp(quality, 1, 100) * 30 + 50) / 100, 1, 31);
    // With this flag the encoder takes a fixed quantiser from the quality fields, given in lambda
    // units, hence the FF_QP2LAMBDA factor. Quality 50 gives 31 - (1500 + 50) / 100 = 16. The
    // fields must be set before avcodec_open2.
    ctx->flags |= AV_CODEC_FLAG_QSCALE;
    ctx->global_quality = FF_QP2LAMBDA * q;
    frame->quality = ctx->global_quality;
    frame->pict_type = AV_PICTURE_TYPE_NONE;
    // The decoder's pictures are studio range; JPEG's are full range. Converting keeps the colours.
    AVFrame* conv = av_frame_alloc();
    SwsContext* sws = sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width, f->height,
                                     AV_PIX_FMT_YUVJ420P, SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr,
                                     nullptr, nullptr);
    if (conv && sws) {
      conv->format = AV_PIX_FMT_YUVJ420P;
      conv->width = f->width;
      conv->height = f->height;
      if (av_frame_get_buffer(conv, 0) == 0) {
        // The 0 marks the source as studio range and the 1 the target as full range, so luma
        // 16..235 is stretched to 0..255. The last three values leave brightness, contrast and
        // saturation as they are.
        sws_setColorspaceDetails(sws, sws_getCoefficients(SWS_CS_ITU601), 0, sws_getCoefficients(SWS_CS_ITU601), 1, 0,
                                 1 << 16, 1 << 16);
        sws_scale(sws, f->data, f->linesize, 0, f->height, conv->data, conv->linesize);
        conv->quality = ctx->global_quality;
        // The null frame tells the encoder that no more will come, so it gives out its one packet
        // instead of waiting for further input.
        if (avcodec_open2(ctx, codec, nullptr) == 0 && avcodec_send_frame(ctx, conv) == 0 &&
            avcodec_send_frame(ctx, nullptr) == 0 && avcodec_receive_packet(ctx, pkt) == 0) {
          out->assign(pkt->data, pkt->data + pkt->size);
          ok = true;
        }
      }
    }
    sws_freeContext(sws);
    av_frame_free(&conv);
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return ok;
}

// A 24-bit bottom-up BMP of a BGR24 picture.
std::vector<uint8_t> BmpOf(const uint8_t* bgr, int stride, int w, int h) {
  // BMP rows are padded to a multiple of four bytes: a width of 5 needs 15 bytes and takes 16. The
  // vector starts zeroed, so the padding is zero.
  const int row = (w * 3 + 3) & ~3;
  std::vector<uint8_t> out(54 + static_cast<size_t>(row) * h, 0);
  uint8_t* p = out.data();
  p[0] = 'B';
  p[1] = 'M';
  compat::StoreLE32(p + 2, static_cast<uint32_t>(out.size()));
  // Pixels begin at 54: 14 bytes of file header and the 40 bytes of the info header, whose size is
  // the next field.
  compat::StoreLE32(p + 10, 54);
  compat::StoreLE32(p + 14, 40);
  compat::StoreLE32(p + 18, static_cast<uint32_t>(w));
  compat::StoreLE32(p + 22, static_cast<uint32_t>(h));
  compat::StoreLE16(p + 26, 1);
  compat::StoreLE16(p + 28, 24);
  compat::StoreLE32(p + 34, static_cast<uint32_t>(row) * h);
  // A positive height in the header means the bottom row comes first, so source row 0 is written
  // to the last row of the file.
  for (int y = 0; y < h; ++y) std::memcpy(p + 54 + static_cast<size_t>(h - 1 - y) * row, bgr + y * stride, w * 3);
  return out;
}

// Converts to tightly packed BGR24 first, the byte order BMP stores; BmpOf adds the row padding.
// False only when no scaler could be made.
bool BmpOfFrame(const AVFrame* f, std::vector<uint8_t>* out) {
  SwsContext* sws = sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width, f->height,
                                   AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!sws) return false;
  const int stride = f->width * 3;
  std::vector<uint8_t> bgr(static_cast<size_t>(stride) * f->height);
  uint8_t* dst[4] = {bgr.data(), nullptr, nullptr, nullptr};
  int dst_stride[4] = {stride, 0, 0, 0};
  sws_scale(sws, f->data, f->linesize, 0, f->height, dst, dst_stride);
  sws_freeContext(sws);
  *out = BmpOf(bgr.data(), stride, f->width, f->height);
  return true;
}

bool EndsWithNoCase(const std::string& s, const char* suffix) {
  return compat::AsciiEndsWithNoCase(s, suffix);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

struct PortImpl {
  // What the port holds open. One mode at a time, so the open calls demand kNone and each close
  // call acts on its own mode alone.
  enum class Mode { kNone, kStream, kFile };

  PortImpl(Port* p) : self(p) {}

  Port* const self;
  // Serialises the opening, closing and playing of the port; never taken by InputData or the
  // port's thread. Taken before lock.
  std::mutex control;
  // Not recursive: a Port method that calls another one which locks must let go of it first, as
  // SetPlayPos does before SeekMs.
  std::mutex lock;               // guards every field below
  std::condition_variable wake;  // the port's thread waits on it
  Mode mode = Mode::kNone;
  // The thread gets its number at the start and compares it each time it has the lock again. A
  // difference means the port was closed, and perhaps reopened, so it must leave the fields alone
  // and end.
  uint64_t generation = 0;  // bumped at every open and close; a thread of an older one ends
  std::thread thread;
  LONG open_mode = 0;

  // Stream road.
  std::optional<sdkmedia::Make> stream_make;
  sdkmedia::StreamInfo stream_info;
  std::vector<uint8_t> pending;  // blocks not yet taken by the thread
  // Counted together with pending against the buffer limit, so that bytes moved to the reader
  // still count as not yet decoded.
  size_t reader_buffered = 0;    // bytes the thread holds in its reader
  size_t frame_pending = 0;      // bytes of the frame the reader waits to complete (0: none)
  bool skip_to_key = false;      // a block was dropped: the decoder waits for a key frame
  size_t capacity = 0;
  int64_t last_input_ns = 0;

  // File road.
  std::string path;
  std::shared_ptr<const sdkmedia::FileIndex> index;
  bool index_ready = false;
  size_t next_frame = 0;
  // Index in the file of the frame last handled, -1 before the first. It trails next_frame, which
  // is the one to decode next.
  long shown_frame = -1;
  uint32_t shown_ms = 0;  // time of the shown frame from the start of the file
  // A seek asked for and not yet begun. A later request replaces it, so of several quick seeks the
  // thread may carry out only the last.
  std::optional<size_t> seek_frame;
  bool at_end = false;
  // Makes the next paced frame the new zero point of the playing clock. It is set whenever time
  // stopped matching the old one: play, pause, speed change, seek or step.
  bool reanchor = true;
  HWND end_hwnd = nullptr;
  UINT end_msg = 0;

  // Control.
  bool playing = false;
  bool paused = false;
  int speed_level = 0;   // -4 .. 4: 2^level times normal speed
  int steps = 0;         // single steps asked for while paused
  bool refresh = false;  // the kept picture is to be presented again (zoom, colour, RefreshPlay)
  LONG throw_b = 0;
  HWND hwnd = nullptr;
  compat::VideoSurfacePtr surface;

  // Pictures.
  FramePtr last;  // the latest decoded picture
  int colour[4] = {64, 64, 64, 64};
  bool zoom = false;
  RECT zoom_rect{0, 0, 0, 0};
  LONG display_type = 1;
  LONG display_buf = 15;
  DrawCallback draw_cb = nullptr;
  void* draw_user = nullptr;
  bool high_quality = true;
  bool sound = false;
  WORD volume = 0xffff;

  uint64_t decoded = 0;
  uint64_t presented = 0;
  int64_t latency_in_ns = 0;
  int64_t latency_out_ns = 0;

  // The callbacks, each with its user value; set from any thread, called on the port's.
  struct FileTarget {
    FileCallback fn;
    void* user;
  };
  struct DisplayTarget {
    DisplayCallback fn;
    DisplayCallbackEx fn_ex;
    void* user;
  };
  compat::CallbackSlot<FileTarget> ref_slot;
  compat::CallbackSlot<FileTarget> end_slot;
  compat::CallbackSlot<DisplayTarget> display_slot;
  // Lets Show skip the display slot without entering it when no callback is set.
  std::atomic<bool> has_display{false};

  // Port's thread only.
  Scaler scaler;
  std::vector<uint8_t> yv12;

  // An error stays until a later failure replaces it or a successful open or Reset clears it;
  // other calls that succeed leave it.
  void SetError(int e) { self->last_error_.store(e); }

  // The queries of a file's length wait for its index (built at once for all but huge files).
  void WaitIndex(std::unique_lock<std::mutex>& lk) {
    // Gives up after three seconds, and the length queries then answer -1 because index is still
    // null. With no file open it returns at once, and a close wakes it.
    wake.wait_for(lk, std::chrono::seconds(3), [&] { return mode != Mode::kFile || index_ready; });
  }

  // Ends the open stream or file; control is held. The thread is joined (or, when the port's own
  // callback closes it, left to end by itself).
  void CloseLocked(std::unique_lock<std::mutex>& lk) {
    // The new number is what ends the running thread; everything below puts the port back to its
    // unopened state before that thread can look at it.
    ++generation;
    mode = Mode::kNone;
    pending.clear();
    pending.shrink_to_fit();
    reader_buffered = 0;
    frame_pending = 0;
    playing = false;
    paused = false;
    index.reset();
    index_ready = false;
    seek_frame.reset();
    at_end = false;
    shown_frame = -1;
    shown_ms = 0;
    next_frame = 0;
    refresh = false;
    last.reset();
    std::thread t = std::move(thread);
    // The thread needs lock to see the new generation, so joining it with lock held would never
    // finish. control is still held, which keeps another open or close out in the meantime.
    lk.unlock();
    wake.notify_all();
    if (t.joinable()) {
      // A thread cannot join itself. Here the close came from a callback running on the port's
      // thread, which ends at its next generation check.
      if (t.get_id() == std::this_thread::get_id())
        t.detach();
      else
        t.join();
    }
    lk.lock();
  }

  // Called with lock held, so the new thread, whose first step is to take lock, sees the fields
  // only after the opening call has finished setting them.
  void Start(Mode m) {
    mode = m;
    const uint64_t gen = ++generation;
    thread = std::thread([this, gen, m] {
      if (m == Mode::kStream)
        RunStream(gen);
      else
        RunFile(gen);
    });
  }

  // Shows one decoded picture: keeps it for captures and presents it when playing into a window.
  void Show(const AVFrame* f, uint64_t gen, int64_t input_ns, bool fresh = true) {
    // The reference is made before taking lock to keep the locked part short. A repaint passes the
    // kept picture itself and needs no new one.
    FramePtr keep = fresh ? RefFrame(f) : nullptr;
    compat::VideoSurfacePtr s;
    int col[4];
    bool z = false;
    RECT zr{};
    {
      std::lock_guard<std::mutex> g(lock);
      // A picture decoded while the port was being closed is dropped here and never becomes the
      // kept picture of a later open.
      if (gen != generation) return;
      if (fresh) {
        last = keep;
        ++decoded;
      }
      // No surface is taken unless the port is playing, so pictures of a stopped port are kept for
      // captures but not presented. The settings are copied too, so scaling and presenting run
      // without lock.
      if (playing) s = surface;
      std::memcpy(col, colour, sizeof(col));
      z = zoom;
      zr = zoom_rect;
    }
    // Callbacks get each decoded picture once, and repaints skip them. They run without lock, so
    // they may call methods of the port. The YV12 bytes sit in a buffer that the next picture
    // overwrites, so a callback must copy what it wants to keep.
    if (fresh && has_display.load()) {
      display_slot.Invoke([&](const DisplayTarget& t) {
        ToYV12(f, &yv12);
        const LONG stamp = static_cast<LONG>(f->pts == AV_NOPTS_VALUE ? 0 : f->pts);
        char* buf = reinterpret_cast<char*>(yv12.data());
        const LONG size = static_cast<LONG>(yv12.size());
        if (t.fn) t.fn(self->number(), buf, size, f->width, f->height, stamp, T_YV12, 0);
        if (t.fn_ex) t.fn_ex(self->number(), buf, size, f->width, f->height, stamp, T_YV12, t.user);
      });
    }
    if (!s) return;
    const Crop c = CropOf(f, z, zr);
    int dw = 0, dh = 0;
    s->ClientSize(&dw, &dh);
    // A window with no client area yet gets the picture at the size of the shown part, unscaled.
    if (dw <= 0 || dh <= 0) {
      dw = c.w;
      dh = c.h;
    }
    int stride = 0;
    auto buf = scaler.Convert(f, c, dw, dh, col, &stride);
    if (!buf) return;
    auto pic = std::make_shared<compat::VideoPicture>();
    pic->format = compat::PixelFormat::kRGB32;
    pic->width = dw;
    pic->height = dh;
    pic->data[0] = buf->data();
    pic->stride[0] = stride;
    // The picture only points into buf; owning it keeps the pixels alive for as long as the
    // surface holds the picture.
    pic->owner = buf;
    s->Present(std::move(pic));
    std::lock_guard<std::mutex> g(lock);
    ++presented;
    latency_in_ns = input_ns;
    latency_out_ns = NowNs();
  }

  // Presents the kept picture again with the current zoom and colour; lk is held on entry and
  // on return.
  void Repaint(std::unique_lock<std::mutex>& lk, uint64_t gen) {
    // Cleared before the lock is released, so a refresh asked for during the drawing stays set and
    // causes another one.
    refresh = false;
    FramePtr f = last;
    if (!f) return;
    lk.unlock();
    Show(f.get(), gen, NowNs(), false);
    lk.lock();
  }

  void RunStream(uint64_t gen) {
    Decoder dec;
    std::optional<sdkmedia::Make> make;
    {
      std::lock_guard<std::mutex> g(lock);
      make = stream_make;
    }
    sdkmedia::FrameReader reader(make);
    std::vector<uint8_t> chunk;
    LONG skip_b = -1;
    // The decoder gets frames from a key frame on: from the first one, and again after a frame
    // over the bound (its header intact) or a dropped block (whole frames gone, their successors' references with
    // them). A damaged stretch costs only its own frames: the decoder goes on with the next.
    bool need_key = true;
    uint64_t oversize = 0;
    for (;;) {
      int64_t input_ns = 0;
      {
        std::unique_lock<std::mutex> lk(lock);
        // While the port is paused or not playing, data stays in pending and InputData refuses
        // blocks once the limit is reached. A refresh is served even then.
        wake.wait(lk, [&] { return gen != generation || refresh || (playing && !paused && !pending.empty()); });
        if (gen != generation) return;
        if (refresh) {
          Repaint(lk, gen);
          if (gen != generation) return;
          // After a repaint the thread goes on only when there is also data to decode; otherwise
          // it waits again.
          if (!(playing && !paused && !pending.empty())) continue;
        }
        chunk.clear();
        // Swapping takes all waiting blocks at once and gives pending the old chunk's storage, so
        // neither bytes are copied nor, usually, memory allocated while the lock is held.
        chunk.swap(pending);
        // Added at once so that InputData does not see free room while these bytes are being
        // decoded; the exact count from the reader replaces it after the loop.
        reader_buffered += chunk.size();
        // The time of the newest block, used for every picture of this chunk, so latency is
        // measured from the last input and not from the block that began the picture.
        input_ns = last_input_ns;
        if (skip_to_key) {
          skip_to_key = false;
          need_key = true;
        }
        // skip_b starts at -1, which throw_b never is, so the setting reaches the decoder in the
        // first round and later only when it changes.
        if (throw_b != skip_b) {
          skip_b = throw_b;
          dec.SetSkipB(skip_b > 0);
        }
      }
      reader.Feed(chunk);
      sdkmedia::FrameRef ref;
      std::span<const uint8_t> payload;
      while (reader.Next(&ref, &payload)) {
        // Next steps over frames that are too large without returning them; a changed count is how
        // the loop learns that one was lost before the frame it now holds.
        if (reader.OversizeFrames() != oversize) {
          oversize = reader.OversizeFrames();
          // An HX header has no check word: its length over the bound may be a damaged one, which
          // costs that frame alone unless it was a key frame.
          if (reader.make() != sdkmedia::Make::kHX || reader.LastOversizeKey()) need_key = true;
          compat::OutputDebugString("player port " + std::to_string(self->number()) + ": a frame of " +
                                    std::to_string(reader.LastOversizeLength()) +
                                    " bytes is over the bound and skipped; playing on at the next key frame\n");
        }
        // Frames between key frames need pictures the decoder never had, so they are dropped until
        // a key frame comes.
        if (need_key && !ref.info.key) continue;
        need_key = false;
        // A failed frame is recorded as the port's error and nothing more; decoding goes on with
        // the next one.
        if (!dec.Decode(payload, [&](const AVFrame* f) { Show(f, gen, input_ns); })) SetError(kErrDecode);
      }
      std::lock_guard<std::mutex> g(lock);
      if (gen != generation) return;
      // Both numbers steer InputData's limit: what the reader still holds, and how large the
      // unfinished frame is that it waits to complete.
      reader_buffered = reader.Buffered();
      frame_pending = reader.PendingFrameSize();
    }
  }

  void RunFile(uint64_t gen) {
    std::string file;
    {
      std::lock_guard<std::mutex> g(lock);
      file = path;
    }
    auto idx = std::make_shared<sdkmedia::FileIndex>();
    std::string why;
    // Runs without lock, since a long file takes time; the length queries meanwhile sit in
    // WaitIndex. The generation is checked afterwards because the port may have been closed during
    // the scan.
    sdkmedia::IndexFile(file, std::nullopt, idx.get(), &why);
    FILE* in = std::fopen(file.c_str(), "rb");
    {
      std::lock_guard<std::mutex> g(lock);
      if (gen != generation) {
        if (in) std::fclose(in);
        return;
      }
      index = idx;
      index_ready = true;
    }
    wake.notify_all();  // queries waiting for the index
    // Called after the index is published, so a callback that asks for the length or frame count
    // gets its answer without waiting.
    ref_slot.Invoke([&](const FileTarget& t) {
      if (t.fn) t.fn(self->number(), t.user);
    });
    Decoder dec;
    std::vector<uint8_t> unit;
    auto read_unit = [&](const sdkmedia::FrameRef& f) {
      unit.resize(f.payload_size);
      // The payload starts after the frame's own header. False when the file could not be opened
      // or ends early; the frame then passes without a picture and play goes on.
      return in && std::fseek(in, static_cast<long>(f.offset + f.header_size), SEEK_SET) == 0 &&
             std::fread(unit.data(), 1, unit.size(), in) == unit.size();
    };
    Clock::time_point anchor_wall{};
    uint32_t anchor_ms = 0;
    LONG skip_b = -1;
    // The local idx keeps these frames alive even after a close has reset the port's own pointer.
    const auto& frames = idx->frames;
    const uint32_t first_ms = frames.empty() ? 0 : frames.front().info.timestamp_ms;
    for (;;) {
      std::unique_lock<std::mutex> lk(lock);
      // Seeks and refreshes are served while stopped, paused or at the end. Plain playing needs
      // playing set, the end not reached, and either no pause or a step to take.
      wake.wait(lk, [&] {
        return gen != generation || seek_frame || refresh || (playing && !at_end && (!paused || steps > 0));
      });
      if (gen != generation) break;
      // A waiting seek goes first; refresh then stays set and is served in a later round.
      if (refresh && !seek_frame) {
        Repaint(lk, gen);
        if (gen != generation) break;
        continue;
      }
      if (throw_b != skip_b) {
        skip_b = throw_b;
        dec.SetSkipB(skip_b > 0);
      }
      bool show_now = false;
      if (seek_frame) {
        // Decode from the key frame before the target up to it, showing only the target.
        const size_t target = std::min(*seek_frame, frames.empty() ? 0 : frames.size() - 1);
        seek_frame.reset();
        at_end = false;
        reanchor = true;
        // With key frames at 0 and 50, a seek to 73 decodes 50 to 72 unseen and then shows 73, as
        // each of those frames may be needed to build the next.
        next_frame = idx->KeyAtOrBefore(target);
        lk.unlock();
        // Drops the pictures of the old position, so that nothing from there comes out or is used
        // as a reference after the jump.
        dec.Flush();
        for (size_t i = next_frame; i < target && i < frames.size(); ++i) {
          if (read_unit(frames[i])) dec.Decode(unit, [](const AVFrame*) {});
        }
        lk.lock();
        if (gen != generation) break;
        next_frame = target;
        show_now = true;
      }
      if (next_frame >= frames.size()) {
        // The end: once, until a seek or a new Play starts it again.
        if (at_end) continue;
        at_end = true;
        HWND mh = end_hwnd;
        UINT msg = end_msg;
        // The end callback runs without lock, so it may seek or call Play on this port. The window
        // message is sent only with both a window and a nonzero message set.
        lk.unlock();
        end_slot.Invoke([&](const FileTarget& t) {
          if (t.fn) t.fn(self->number(), t.user);
        });
        if (mh && msg) compat::PostMessage(mh, msg, static_cast<WPARAM>(self->number()), 0);
        continue;
      }
      const size_t i = next_frame;
      // Times count from the file's first frame, whose own timestamp need not be zero.
      const uint32_t ms = frames[i].info.timestamp_ms - first_ms;
      if (!show_now) {
        // A step shows one frame at once and uses up one request. The clock is set anew, since the
        // time spent paused must not count when playing resumes.
        if (paused && steps > 0) {
          --steps;
          reanchor = true;
        } else {
          if (reanchor) {
            anchor_wall = Clock::now();
            anchor_ms = ms;
            reanchor = false;
          }
          // Level 2 is four times normal speed, so a frame 1000 ms after the anchor is due after
          // 250 ms; at level -1 it is due after 2000 ms. Measuring from the anchor and not from
          // the last frame keeps small delays from adding up.
          const double speed = std::ldexp(1.0, speed_level);
          const auto due =
              anchor_wall + std::chrono::microseconds(static_cast<int64_t>((ms - anchor_ms) * 1000.0 / speed));
          if (wake.wait_until(lk, due, [&] {
                return gen != generation || seek_frame || refresh || !playing || paused || reanchor;
              }))
            continue;  // something changed while waiting: look again
        }
      }
      // Set before the lock is released: a Stop during the decoding sets it back to 0, and writing
      // it afterwards would undo that.
      next_frame = i + 1;
      lk.unlock();
      if (read_unit(frames[i])) dec.Decode(unit, [&](const AVFrame* f) { Show(f, gen, NowNs()); });
      lk.lock();
      if (gen != generation) break;
      shown_frame = static_cast<long>(i);
      shown_ms = ms;
    }
    if (in) std::fclose(in);
  }
};

// ---------------------------------------------------------------------------------------------

Engine::Engine(sdkmedia::Make make, int port_count) : make_(make) {
  ports_.reserve(static_cast<size_t>(port_count));
  for (int k = 0; k < port_count; ++k) ports_.push_back(std::make_shared<Port>(make, k));
}

// Closing each port ends and joins its thread while the engine still exists.
Engine::~Engine() {
  for (auto& p : ports_) {
    p->CloseStream();
    p->CloseFile();
  }
}

LONG Engine::FileHeadLength() const {
  return static_cast<LONG>(sdkmedia::HeaderSize(make_));
}

void Engine::SetPool(int pool_last, std::vector<int> reserved) {
  std::lock_guard<std::mutex> g(pool_lock_);
  // The last pool number is held to the existing ports: with 32 ports, 40 becomes 31. The new
  // table starts all free, forgetting ports handed out before.
  pool_last_ = std::min<int>(pool_last, static_cast<int>(ports_.size()) - 1);
  pool_used_.assign(static_cast<size_t>(pool_last_ + 1), false);
  reserved_ = std::move(reserved);
}

bool Engine::GetPort(LONG* port) {
  if (!port) return false;
  std::lock_guard<std::mutex> g(pool_lock_);
  // Hands out the lowest free number that is not reserved. Counting starts at 1, so port 0 is
  // never given out, though Get still reaches it.
  for (int k = 1; k <= pool_last_; ++k) {
    if (pool_used_[static_cast<size_t>(k)] || std::find(reserved_.begin(), reserved_.end(), k) != reserved_.end())
      continue;
    pool_used_[static_cast<size_t>(k)] = true;
    *port = k;
    return true;
  }
  return false;
}

bool Engine::FreePort(LONG port) {
  auto p = Get(port);
  if (!p) return false;
  {
    std::lock_guard<std::mutex> g(pool_lock_);
    // Only a port that GetPort handed out can be freed; one used by number alone is refused and
    // stays open.
    if (port > pool_last_ || !pool_used_[static_cast<size_t>(port)]) return false;
  }
  // Both may be called whatever is open, as each acts only on its own mode. The port is marked
  // free last, so GetPort cannot give it to a new holder while it is still closing.
  p->CloseStream();
  p->CloseFile();
  p->Reset();  // the next holder gets a port as new
  std::lock_guard<std::mutex> g(pool_lock_);
  pool_used_[static_cast<size_t>(port)] = false;
  return true;
}

void Engine::InitDDraw() {
  ++ddraw_count_;
}
void Engine::ReleaseDDraw() {
  int v = ddraw_count_.load();
  // Counts down but never below zero, even with several callers at once: a failed exchange reloads
  // v, and the loop stops when it reads 0. Surplus releases do nothing.
  while (v > 0 && !ddraw_count_.compare_exchange_weak(v, v - 1)) {
  }
}
int Engine::DDrawCount() const {
  return ddraw_count_.load();
}
bool Engine::InitDDrawPort(LONG port) {
  if (!Get(port)) return false;
  // Adds to the same count as InitDDraw; the port number is only checked.
  ++ddraw_count_;
  return true;
}
bool Engine::ReleaseDDrawPort(LONG port) {
  if (!Get(port)) return false;
  ReleaseDDraw();
  return true;
}

void Engine::SetJpegQuality(int quality) {
  jpeg_quality_.store(std::clamp(quality, 1, 100));
}

// Null for a number outside the ports, which OnPort turns into the export's failure result.
std::shared_ptr<Port> Engine::Get(LONG port) {
  if (port < 0 || static_cast<size_t>(port) >= ports_.size()) return nullptr;
  return ports_[static_cast<size_t>(port)];
}

// ---------------------------------------------------------------------------------------------

Port::Port(sdkmedia::Make make, LONG number) : make_(make), number_(number), impl_(std::make_unique<PortImpl>(this)) {}

Port::~Port() {
  CloseStream();
  CloseFile();
}

// Puts settings and callbacks back to their starting values but ends no stream or file, so
// FreePort closes the port first.
void Port::Reset() {
  SetFileRefCallback(nullptr, nullptr);
  SetFileEndCallback(nullptr, nullptr);
  SetDisplayCallback(nullptr);
  SetDisplayCallbackEx(nullptr, nullptr);
  std::lock_guard<std::mutex> g(impl_->lock);
  auto& i = *impl_;
  i.open_mode = 0;
  i.end_hwnd = nullptr;
  i.end_msg = 0;
  i.throw_b = 0;
  i.hwnd = nullptr;
  i.surface.reset();
  for (int& c : i.colour) c = 64;
  i.zoom = false;
  i.display_type = 1;
  i.display_buf = 15;
  i.draw_cb = nullptr;
  i.draw_user = nullptr;
  i.sound = false;
  i.volume = 0xffff;
  last_error_ = kErrNone;
}

bool Port::SetStreamOpenMode(LONG mode) {
  if (mode != 0 && mode != 1) {
    last_error_ = kErrParameter;
    return false;
  }
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->open_mode = mode;
  return true;
}

LONG Port::GetStreamOpenMode() {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->open_mode;
}

bool Port::OpenStream(std::span<const uint8_t> header, DWORD buffer_size) {
  // control before lock, as in every method that takes both. It stays held through a close, where
  // lock is let go for the join.
  std::lock_guard<std::mutex> c(impl_->control);
  std::unique_lock<std::mutex> lk(impl_->lock);
  if (impl_->mode != PortImpl::Mode::kNone) {
    last_error_ = kErrOrder;
    return false;
  }
  // The buffer must be between 1 KiB and 64 MiB. The header has to hold something but need not be
  // a known one.
  if (header.empty() || buffer_size < 1024 || buffer_size > 64u * 1024u * 1024u) {
    last_error_ = kErrParameter;
    return false;
  }
  sdkmedia::StreamInfo info;
  impl_->stream_make = sdkmedia::ParseStreamHeader(header, &info);  // otherwise found from the data
  impl_->stream_info = info;
  impl_->capacity = buffer_size;
  // At most 256 KiB is set aside now; a larger buffer size is a limit for InputData, not memory
  // taken at once.
  impl_->pending.reserve(std::min<size_t>(buffer_size, 256 * 1024));
  impl_->Start(PortImpl::Mode::kStream);
  last_error_ = kErrNone;
  return true;
}

bool Port::CloseStream() {
  // Waits for the port's thread to end unless called on that thread. True also when no stream is
  // open, and an open file is left alone.
  std::lock_guard<std::mutex> c(impl_->control);
  std::unique_lock<std::mutex> lk(impl_->lock);
  if (impl_->mode == PortImpl::Mode::kStream) impl_->CloseLocked(lk);
  return true;
}

bool Port::InputData(std::span<const uint8_t> data) {
  if (data.empty()) {
    last_error_ = kErrParameter;
    return false;
  }
  {
    std::lock_guard<std::mutex> g(impl_->lock);
    if (impl_->mode != PortImpl::Mode::kStream) {
      last_error_ = kErrNotOpen;
      return false;
    }
    // The source buffer grows for a frame larger than it (up to the frame bound): beside a frame
    // still arriving it takes that frame's size more, and a block of any size up to the bound is
    // taken while the buffer is at most half full. A full buffer still refuses (a slow decoder
    // sheds blocks rather than falling behind without end).
    if (data.size() > kMaxBlock) {
      // Larger than any frame may be: taken and dropped, the stream going on at a key frame.
      impl_->skip_to_key = true;
      compat::OutputDebugString("player port " + std::to_string(number_) + ": a block of " +
                                std::to_string(data.size()) +
                                " bytes is over the bound and skipped; playing on at the next key frame\n");
      return true;
    }
    const size_t used = impl_->pending.size() + impl_->reader_buffered;
    const size_t limit = std::max(impl_->capacity, impl_->frame_pending + impl_->capacity);
    // With capacity 100000 and no frame pending, a block of 150000 is taken when 40000 bytes are
    // in use (at most half) and refused at 60000. With a frame of 300000 still arriving the limit
    // is 400000. A refused block is not kept, so the caller may offer it again.
    if (used + data.size() > limit && !(data.size() <= kMaxBlock && used <= impl_->capacity / 2)) {
      last_error_ = kErrBufferOverflow;
      return false;
    }
    impl_->pending.insert(impl_->pending.end(), data.begin(), data.end());
    impl_->last_input_ns = NowNs();
  }
  impl_->wake.notify_all();
  return true;
}

DWORD Port::SourceBufferRemain() {
  std::lock_guard<std::mutex> g(impl_->lock);
  return static_cast<DWORD>(impl_->pending.size() + impl_->reader_buffered);
}

bool Port::ResetSourceBuffer() {
  std::lock_guard<std::mutex> g(impl_->lock);
  if (impl_->mode != PortImpl::Mode::kStream) return false;
  impl_->pending.clear();
  return true;
}

bool Port::OpenFile(const std::string& path) {
  std::lock_guard<std::mutex> c(impl_->control);
  std::unique_lock<std::mutex> lk(impl_->lock);
  if (impl_->mode != PortImpl::Mode::kNone) {
    last_error_ = kErrOrder;
    return false;
  }
  // The header is checked here, so a foreign or missing file fails the open; the index is
  // built on the port's thread.
  uint8_t head[sdkmedia::kHikHeaderSize] = {};
  FILE* f = std::fopen(path.c_str(), "rb");
  const size_t n = f ? std::fread(head, 1, sizeof(head), f) : 0;
  if (f) std::fclose(f);
  // f is only compared with null here, the file being closed already. A short file gives a small
  // n, and the header parser decides whether that is enough.
  if (!f || !sdkmedia::ParseStreamHeader(std::span<const uint8_t>(head, n), nullptr)) {
    last_error_ = kErrOpenFile;
    return false;
  }
  impl_->path = path;
  impl_->index_ready = false;
  impl_->next_frame = 0;
  impl_->reanchor = true;
  impl_->Start(PortImpl::Mode::kFile);
  last_error_ = kErrNone;
  return true;
}

bool Port::CloseFile() {
  std::lock_guard<std::mutex> c(impl_->control);
  std::unique_lock<std::mutex> lk(impl_->lock);
  if (impl_->mode == PortImpl::Mode::kFile) impl_->CloseLocked(lk);
  return true;
}

void Port::SetFileRefCallback(FileCallback cb, void* user) {
  if (cb)
    impl_->ref_slot.Set({cb, user});
  else
    impl_->ref_slot.Clear();
}
void Port::SetFileEndCallback(FileCallback cb, void* user) {
  if (cb)
    impl_->end_slot.Set({cb, user});
  else
    impl_->end_slot.Clear();
}
void Port::SetFileEndMessage(HWND hwnd, UINT msg) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->end_hwnd = hwnd;
  impl_->end_msg = msg;
}

bool Port::IndexReady() {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->index_ready;
}

LONG Port::FileTimeSeconds() {
  std::unique_lock<std::mutex> g(impl_->lock);
  impl_->WaitIndex(g);
  if (!impl_->index) return -1;
  return static_cast<LONG>(impl_->index->DurationMs() / 1000);
}
LONG Port::TotalFrames() {
  std::unique_lock<std::mutex> g(impl_->lock);
  impl_->WaitIndex(g);
  if (!impl_->index) return -1;
  return static_cast<LONG>(impl_->index->frames.size());
}
LONG Port::PlayedTimeSeconds() {
  const LONG ms = PlayedTimeMs();
  return ms < 0 ? -1 : ms / 1000;
}
LONG Port::PlayedTimeMs() {
  std::lock_guard<std::mutex> g(impl_->lock);
  // With a file open and nothing shown yet the time is 0; -1 means that no file is open.
  if (impl_->mode != PortImpl::Mode::kFile || impl_->shown_frame < 0)
    return impl_->mode == PortImpl::Mode::kFile ? 0 : -1;
  return static_cast<LONG>(impl_->shown_ms);
}
LONG Port::CurrentFrame() {
  std::lock_guard<std::mutex> g(impl_->lock);
  if (impl_->mode == PortImpl::Mode::kFile) return impl_->shown_frame;
  // For a stream the number is the count of decoded pictures less one, so -1 before the first, to
  // match the file's numbering from 0.
  return static_cast<LONG>(impl_->decoded) - 1;
}
LONG Port::CurrentFrameRate() {
  std::lock_guard<std::mutex> g(impl_->lock);
  if (impl_->index) return impl_->index->stream.fps;
  // A stream whose header gave no rate counts as 25. A file answers 0 until its index is ready.
  if (impl_->mode == PortImpl::Mode::kStream) return impl_->stream_info.fps > 0 ? impl_->stream_info.fps : 25;
  return 0;
}
float Port::PlayPos() {
  std::lock_guard<std::mutex> g(impl_->lock);
  if (!impl_->index || impl_->index->frames.empty() || impl_->shown_frame < 0) return 0;
  // The one added makes the last frame give exactly 1: frame 49 of 100 is 0.5 and frame 99 is 1.
  return static_cast<float>(impl_->shown_frame + 1) / static_cast<float>(impl_->index->frames.size());
}
bool Port::SetPlayPos(float pos) {
  std::shared_ptr<const sdkmedia::FileIndex> idx;
  {
    std::lock_guard<std::mutex> g(impl_->lock);
    idx = impl_->index;
  }
  if (!idx || pos < 0 || pos > 1) return false;
  // Position is a share of the time, not of the frames: 0.5 in a file of 60000 ms seeks to 30000
  // ms.
  return SeekMs(static_cast<uint32_t>(pos * static_cast<float>(idx->DurationMs())));
}
bool Port::SeekMs(uint32_t ms) {
  {
    std::lock_guard<std::mutex> g(impl_->lock);
    if (!impl_->index || impl_->index->frames.empty()) {
      // kErrOrder tells that a file is open but has no usable index yet, or no frames; kErrNotOpen
      // that there is no file.
      last_error_ = impl_->mode == PortImpl::Mode::kFile ? kErrOrder : kErrNotOpen;
      return false;
    }
    impl_->seek_frame = impl_->index->FrameAt(ms);
  }
  impl_->wake.notify_all();
  return true;
}
bool Port::SeekFrame(LONG frame) {
  {
    std::lock_guard<std::mutex> g(impl_->lock);
    if (!impl_->index || frame < 0 || static_cast<size_t>(frame) >= impl_->index->frames.size()) {
      last_error_ = kErrParameter;
      return false;
    }
    impl_->seek_frame = static_cast<size_t>(frame);
  }
  impl_->wake.notify_all();
  return true;
}
bool Port::KeyFramePos(uint32_t value, LONG type, bool next, FRAME_POS* out) {
  std::shared_ptr<const sdkmedia::FileIndex> idx;
  {
    std::lock_guard<std::mutex> g(impl_->lock);
    idx = impl_->index;
  }
  if (!idx || idx->frames.empty() || !out || (type != BY_FRAMENUM && type != BY_FRAMETIME)) {
    last_error_ = kErrParameter;
    return false;
  }
  const auto& frames = idx->frames;
  size_t k = 0;
  if (next) {
    // The first key frame at or after that time (or frame): where a span that ends there stops.
    size_t i = std::min<size_t>(value, frames.size());
    if (type == BY_FRAMETIME) {
      // The value counts from the start of the file: with a first timestamp of 5000, a value of
      // 2000 looks for the first frame at 7000 or later. The binary search needs timestamps in
      // rising order.
      const uint32_t t = frames.front().info.timestamp_ms + value;
      i = static_cast<size_t>(
          std::lower_bound(frames.begin(), frames.end(), t,
                           [](const sdkmedia::FrameRef& f, uint32_t v) { return f.info.timestamp_ms < v; }) -
          frames.begin());
    }
    const auto after = idx->KeyAtOrAfter(i);
    if (!after) {
      last_error_ = kErrParameter;
      return false;
    }
    k = *after;
  } else {
    // The key frame at or before it: where a span that holds it starts.
    const size_t i = type == BY_FRAMETIME ? idx->FrameAt(value) : std::min<size_t>(value, frames.size() - 1);
    k = idx->KeyAtOrBefore(i);
    // The frame found is checked, since a file may have no key frame at or before that place.
    if (!frames[k].info.key) {
      last_error_ = kErrParameter;
      return false;
    }
  }
  const auto& f = idx->frames[k];
  *out = FRAME_POS{};
  // Points at the frame's header, not its payload.
  out->nFilePos = static_cast<LONG>(f.offset);
  out->nFrameNum = static_cast<LONG>(k);
  out->nFrameTime = static_cast<LONG>(f.info.timestamp_ms - idx->frames.front().info.timestamp_ms);
  return true;
}
std::string Port::FileName() {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->path;
}

bool Port::Play(HWND hwnd) {
  std::lock_guard<std::mutex> c(impl_->control);
  {
    std::lock_guard<std::mutex> g(impl_->lock);
    if (impl_->mode == PortImpl::Mode::kNone) {
      last_error_ = kErrNotOpen;
      return false;
    }
    impl_->hwnd = hwnd;
    // Without a window the port still decodes, fills the kept picture and calls the display
    // callback, but presents nothing.
    impl_->surface = hwnd ? compat::AttachSurface(hwnd) : nullptr;
    // Starts from the beginning only after the end was reached; otherwise Play goes on where the
    // file stood. Speed always returns to normal.
    if (impl_->mode == PortImpl::Mode::kFile && impl_->at_end) {
      impl_->at_end = false;
      impl_->next_frame = 0;
    }
    impl_->playing = true;
    impl_->paused = false;
    impl_->steps = 0;
    impl_->speed_level = 0;
    impl_->reanchor = true;
  }
  impl_->wake.notify_all();
  return true;
}

bool Port::Stop() {
  std::lock_guard<std::mutex> c(impl_->control);
  {
    std::lock_guard<std::mutex> g(impl_->lock);
    // Ends playing but leaves the port open and its thread waiting. A file goes back to its first
    // frame, a stream keeps its waiting blocks.
    impl_->playing = false;
    impl_->paused = false;
    impl_->speed_level = 0;
    if (impl_->mode == PortImpl::Mode::kFile) {
      impl_->next_frame = 0;
      impl_->at_end = false;
    }
  }
  impl_->wake.notify_all();
  return true;
}

bool Port::Pause(bool on) {
  {
    std::lock_guard<std::mutex> g(impl_->lock);
    if (impl_->mode == PortImpl::Mode::kNone) {
      last_error_ = kErrNotOpen;
      return false;
    }
    impl_->paused = on;
    impl_->reanchor = true;
  }
  impl_->wake.notify_all();
  return true;
}

bool Port::Fast() {
  {
    std::lock_guard<std::mutex> g(impl_->lock);
    if (impl_->mode == PortImpl::Mode::kNone) {
      last_error_ = kErrNotOpen;
      return false;
    }
    // Each call doubles the speed, up to level 4, sixteen times normal. File play alone uses the
    // level; a stream is decoded as its data comes.
    impl_->speed_level = std::min(impl_->speed_level + 1, 4);
    impl_->reanchor = true;
  }
  impl_->wake.notify_all();
  return true;
}

bool Port::Slow() {
  {
    std::lock_guard<std::mutex> g(impl_->lock);
    if (impl_->mode == PortImpl::Mode::kNone) {
      last_error_ = kErrNotOpen;
      return false;
    }
    impl_->speed_level = std::max(impl_->speed_level - 1, -4);
    impl_->reanchor = true;
  }
  impl_->wake.notify_all();
  return true;
}

int Port::SpeedLevel() {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->speed_level;
}

bool Port::StepForward() {
  {
    std::lock_guard<std::mutex> g(impl_->lock);
    if (impl_->mode != PortImpl::Mode::kFile) {
      last_error_ = kErrOrder;
      return false;
    }
    impl_->playing = true;
    impl_->paused = true;
    // Steps add up, so three quick calls show three frames. Setting playing as well lets a port
    // step that was never started.
    ++impl_->steps;
  }
  impl_->wake.notify_all();
  return true;
}

bool Port::StepBack() {
  {
    std::lock_guard<std::mutex> g(impl_->lock);
    if (impl_->mode != PortImpl::Mode::kFile || !impl_->index || impl_->shown_frame <= 0) {
      last_error_ = kErrOrder;
      return false;
    }
    impl_->playing = true;
    impl_->paused = true;
    impl_->steps = 0;
    // Frames cannot be decoded backwards, so this is a seek to the one before, decoded again from
    // its key frame. Forward steps still waiting are dropped.
    impl_->seek_frame = static_cast<size_t>(impl_->shown_frame - 1);
  }
  impl_->wake.notify_all();
  return true;
}

bool Port::ThrowBFrames(LONG count) {
  if (count < 0) return false;
  std::lock_guard<std::mutex> g(impl_->lock);
  // The count matters only as zero or not: any positive value makes the decoder skip B frames. The
  // thread picks it up before its next decoding round.
  impl_->throw_b = count;
  return true;
}

bool Port::RefreshPlay() {
  {
    std::lock_guard<std::mutex> g(impl_->lock);
    if (impl_->mode == PortImpl::Mode::kNone || !impl_->surface) return false;
    // New colour or zoom settings apply from the next picture on; this makes a paused port show
    // them on the picture it already has.
    impl_->refresh = true;
  }
  impl_->wake.notify_all();
  return true;
}

bool Port::PictureSize(LONG* width, LONG* height) {
  std::lock_guard<std::mutex> g(impl_->lock);
  if (!impl_->last || !width || !height) {
    last_error_ = kErrNoPicture;
    return false;
  }
  *width = impl_->last->width;
  *height = impl_->last->height;
  return true;
}

bool Port::GetJpeg(uint8_t* buf, DWORD size, DWORD* written, int quality) {
  FramePtr f;
  {
    std::lock_guard<std::mutex> g(impl_->lock);
    // The pointer is copied under lock and the slow encoding runs without it, so play goes on
    // during a capture.
    f = impl_->last;
  }
  if (!f || !buf || !written) {
    last_error_ = f ? kErrParameter : kErrNoPicture;
    return false;
  }
  std::vector<uint8_t> jpeg;
  if (!EncodeJpeg(f.get(), quality, &jpeg)) {
    last_error_ = kErrJpeg;
    return false;
  }
  // The whole picture is encoded before its size is compared, and a buffer that is too small is
  // left untouched, as is written.
  if (jpeg.size() > size) {
    last_error_ = kErrBufferOverflow;
    return false;
  }
  std::memcpy(buf, jpeg.data(), jpeg.size());
  *written = static_cast<DWORD>(jpeg.size());
  return true;
}

bool Port::GetBmp(uint8_t* buf, DWORD size, DWORD* written) {
  FramePtr f;
  {
    std::lock_guard<std::mutex> g(impl_->lock);
    f = impl_->last;
  }
  std::vector<uint8_t> bmp;
  if (!f || !buf || !written || !BmpOfFrame(f.get(), &bmp)) {
    last_error_ = f ? kErrParameter : kErrNoPicture;
    return false;
  }
  if (bmp.size() > size) {
    last_error_ = kErrBufferOverflow;
    return false;
  }
  std::memcpy(buf, bmp.data(), bmp.size());
  *written = static_cast<DWORD>(bmp.size());
  return true;
}

bool Port::CatchPic(const std::string& path, int quality) {
  // The ending picks the format without regard to case; any other name gets a BMP, for which
  // quality has no meaning.
  return CatchPicAs(path, EndsWithNoCase(path, ".jpg") || EndsWithNoCase(path, ".jpeg"), quality);
}

bool Port::CatchPicAs(const std::string& path, bool jpeg, int quality) {
  FramePtr f;
  {
    std::lock_guard<std::mutex> g(impl_->lock);
    f = impl_->last;
  }
  if (!f || path.empty()) {
    last_error_ = f ? kErrParameter : kErrNoPicture;
    return false;
  }
  std::vector<uint8_t> bytes;
  if (!(jpeg ? EncodeJpeg(f.get(), quality, &bytes) : BmpOfFrame(f.get(), &bytes))) {
    last_error_ = kErrJpeg;
    return false;
  }
  // The picture is complete in memory before the file is touched, so a failed encoding leaves an
  // older file of that name as it was.
  if (!compat::WriteFileAtomically(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) {
    last_error_ = kErrOpenFile;
    return false;
  }
  return true;
}

bool Port::SetColor(int brightness, int contrast, int saturation, int hue) {
  // All four are checked before any is stored, so one bad value changes nothing. The range is 0 to
  // 128, and 64 is what Reset restores.
  for (int v : {brightness, contrast, saturation, hue}) {
    if (v < 0 || v > 128) {
      last_error_ = kErrParameter;
      return false;
    }
  }
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->colour[0] = brightness;
  impl_->colour[1] = contrast;
  impl_->colour[2] = saturation;
  impl_->colour[3] = hue;
  return true;
}

bool Port::GetColor(int* brightness, int* contrast, int* saturation, int* hue) {
  if (!brightness || !contrast || !saturation || !hue) return false;
  std::lock_guard<std::mutex> g(impl_->lock);
  *brightness = impl_->colour[0];
  *contrast = impl_->colour[1];
  *saturation = impl_->colour[2];
  *hue = impl_->colour[3];
  return true;
}

bool Port::SetDisplayRegion(const RECT* rect, bool enable) {
  std::lock_guard<std::mutex> g(impl_->lock);
  if (!enable || !rect) {
    impl_->zoom = false;
    return true;
  }
  // An empty or reversed rectangle is refused and the region set before stays in force. The
  // coordinates are in picture pixels.
  if (rect->right <= rect->left || rect->bottom <= rect->top) {
    last_error_ = kErrParameter;
    return false;
  }
  impl_->zoom = true;
  impl_->zoom_rect = *rect;
  return true;
}

bool Port::SetDisplayRegionWindow(const RECT* rect, bool enable) {
  if (!enable || !rect) return SetDisplayRegion(nullptr, false);
  LONG w = 0, h = 0;
  compat::VideoSurfacePtr s;
  {
    std::lock_guard<std::mutex> g(impl_->lock);
    s = impl_->surface;
  }
  int cw = 0, ch = 0;
  if (s) s->ClientSize(&cw, &ch);
  // Scaling needs both a decoded picture and a window with a size. The error set here replaces the
  // one PictureSize may have left.
  if (!PictureSize(&w, &h) || cw <= 0 || ch <= 0) {
    last_error_ = kErrOrder;
    return false;
  }
  // A picture 1920 wide in a window 960 wide gives a factor of 2, so a left edge at 100 in the
  // window becomes 200 in the picture.
  const double sx = static_cast<double>(w) / cw, sy = static_cast<double>(h) / ch;
  RECT r{static_cast<LONG>(std::nearbyint(rect->left * sx)), static_cast<LONG>(std::nearbyint(rect->top * sy)),
         static_cast<LONG>(std::nearbyint(rect->right * sx)), static_cast<LONG>(std::nearbyint(rect->bottom * sy))};
  return SetDisplayRegion(&r, true);
}

bool Port::SetDisplayType(LONG type) {
  if (type != 1 && type != 2) return false;
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->display_type = type;
  return true;
}
LONG Port::DisplayType() {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->display_type;
}
bool Port::SetDisplayBuf(LONG count) {
  if (count < 1 || count > 50) return false;
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->display_buf = count;
  return true;
}
LONG Port::DisplayBuf() {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->display_buf;
}
void Port::SetDisplayCallback(DisplayCallback cb) {
  // Both callback forms share one slot: setting one replaces the other, and a null in either call
  // clears whichever was set.
  if (cb)
    impl_->display_slot.Set({cb, nullptr, nullptr});
  else
    impl_->display_slot.Clear();
  impl_->has_display = cb != nullptr;
}
void Port::SetDisplayCallbackEx(DisplayCallbackEx cb, void* user) {
  if (cb)
    impl_->display_slot.Set({nullptr, cb, user});
  else
    impl_->display_slot.Clear();
  impl_->has_display = cb != nullptr;
}
void Port::SetDrawCallback(DrawCallback cb, void* user) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->draw_cb = cb;
  impl_->draw_user = user;
}
bool Port::SetPicQuality(bool high) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->high_quality = high;
  return true;
}

bool Port::PlaySound() {
  std::lock_guard<std::mutex> g(impl_->lock);
  if (impl_->mode == PortImpl::Mode::kNone) {
    last_error_ = kErrNotOpen;
    return false;
  }
  impl_->sound = true;
  return true;
}
bool Port::SetVolume(WORD volume) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->volume = volume;
  return true;
}
WORD Port::Volume() {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->volume;
}

uint64_t Port::DecodedFrames() {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->decoded;
}
uint64_t Port::PresentedFrames() {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->presented;
}
void Port::LastLatency(int64_t* input_ns, int64_t* present_ns) {
  // Both pointers must be valid. The pair belongs to the last presented picture, and the
  // difference is its delay in nanoseconds.
  std::lock_guard<std::mutex> g(impl_->lock);
  *input_ns = impl_->latency_in_ns;
  *present_ns = impl_->latency_out_ns;
}

bool ConvertToBmpFile(const uint8_t* buf, LONG size, LONG width, LONG height, LONG type, const std::string& path) {
  if (!buf || width <= 0 || height <= 0 || width > 16384 || height > 16384 || path.empty()) return false;
  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  std::vector<uint8_t> bgr(w * 3 * h);
  if (type == T_RGB32) {
    if (static_cast<size_t>(size) < w * h * 4) return false;
    // Takes the first three bytes of each four-byte pixel and drops the fourth; rows are taken as
    // packed without padding.
    for (size_t k = 0; k < w * h; ++k) std::memcpy(&bgr[k * 3], buf + k * 4, 3);
  } else if (type == T_YV12) {
    const size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    if (static_cast<size_t>(size) < w * h + 2 * cw * ch) return false;
    SwsContext* sws = sws_getContext(width, height, AV_PIX_FMT_YUV420P, width, height, AV_PIX_FMT_BGR24, SWS_BILINEAR,
                                     nullptr, nullptr, nullptr);
    if (!sws) return false;
    // A 4x2 picture has Y in bytes 0 to 7, V in 8 and 9, U in 10 and 11. The scaler wants Y, U, V,
    // so the pointer to the later plane comes second.
    const uint8_t* src[4] = {buf, buf + w * h + cw * ch, buf + w * h, nullptr};  // Y, V, U in the buffer
    int src_stride[4] = {width, static_cast<int>(cw), static_cast<int>(cw), 0};
    uint8_t* dst[4] = {bgr.data(), nullptr, nullptr, nullptr};
    int dst_stride[4] = {width * 3, 0, 0, 0};
    sws_scale(sws, src, src_stride, 0, height, dst, dst_stride);
    sws_freeContext(sws);
  } else {
    return false;
  }
  const auto bmp = BmpOf(bgr.data(), width * 3, width, height);
  return compat::WriteFileAtomically(path, std::string_view(reinterpret_cast<const char*>(bmp.data()), bmp.size()));
}

}  // namespace sdkplayer
