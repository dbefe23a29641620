/*
 * Cuts H.264 test clips into access units, packs them as a make's frames, and measures pictures
 * against libavcodec and libswscale as the reference. A clip goes through ClipOfFile, then through
 * FramesOf or StreamOf to become stream bytes, or through ReferenceDecode to give the pictures
 * expected of it. Decoded, YV12 and JPEG pictures all end as tightly packed I420, so Psnr can
 * compare them byte by byte; RGB32 rows go against ReferenceRgb through RgbPsnr. The rest runs the
 * ffmpeg tools and gives tests a window and a scratch directory.
 */
#include "sdk/common/tests/PlayerTesting.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

namespace sdktest {
namespace {

// A file that cannot be opened reads as empty, so a clip made from it has no units.
std::vector<uint8_t> ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Expects 8-bit planar 4:2:0. Rows are copied one by one because linesize may be wider than the
// picture; chroma sizes round up, so a 5x3 picture has 3x2 chroma planes.
Picture FromFrame(const AVFrame* f) {
  Picture p;
  p.width = f->width;
  p.height = f->height;
  const int cw = (f->width + 1) / 2, ch = (f->height + 1) / 2;
  for (int y = 0; y < f->height; ++y)
    p.yuv.insert(p.yuv.end(), f->data[0] + y * f->linesize[0], f->data[0] + y * f->linesize[0] + f->width);
  for (int plane : {1, 2})
    for (int y = 0; y < ch; ++y)
      p.yuv.insert(p.yuv.end(), f->data[plane] + y * f->linesize[plane], f->data[plane] + y * f->linesize[plane] + cw);
  return p;
}

}  // namespace

std::filesystem::path FixtureDir() {
  return CORVEL_FIXTURE_DIR;
}

// The size comes from the name's prefix, not from the stream.
Clip LoadClip(const std::string& name) {
  if (name.rfind("sub", 0) == 0) return ClipOfFile(FixtureDir() / name, 320, 180);
  return ClipOfFile(FixtureDir() / name, 640, 360);
}

Clip ClipOfFile(const std::filesystem::path& file, int width, int height) {
  Clip c;
  const auto b = ReadFile(file);
  c.width = width;
  c.height = height;
  std::vector<size_t> starts;
  // A unit starts at a four-byte start code followed by an access unit delimiter (NAL type 9 in
  // the low five bits). Bytes before the first delimiter are dropped, and a file without
  // delimiters gives no units.
  for (size_t i = 0; i + 4 < b.size(); ++i)
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 0 && b[i + 3] == 1 && (b[i + 4] & 0x1F) == 9) starts.push_back(i);
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : b.size();
    c.units.emplace_back(b.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                         b.begin() + static_cast<std::ptrdiff_t>(end));
    bool key = false;
    // Three bytes of start code are enough here, as they also match the tail of the four-byte
    // form. Type 5 is an IDR slice: 0x65 & 0x1F = 5.
    for (size_t i = starts[k]; i + 3 < end; ++i)
      if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && (b[i + 3] & 0x1F) == 5) key = true;
    c.keys.push_back(key);
  }
  return c;
}

Clip MakeClip(const std::filesystem::path& file, int width, int height, double seconds) {
  // ClipOfFile cuts at delimiters, hence aud=insert. Without B frames (-bf 0) decoding order is
  // display order, which the rising timestamps of FramesOf rely on.
  Run("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=" + std::to_string(width) + "x" +
      std::to_string(height) + ":rate=25 -t " + std::to_string(seconds) +
      " -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 -bf 0 -bsf:v h264_metadata=aud=insert -f h264 '" +
      file.string() + "'");
  return ClipOfFile(file, width, height);
}

std::vector<uint8_t> FramesOf(sdkmedia::Make make, const Clip& clip) {
  std::vector<uint8_t> out;
  for (size_t k = 0; k < clip.units.size(); ++k) {
    // Multiplying before dividing keeps rounding from adding up: at 30 fps frames 1, 2 and 3 get
    // 33, 66 and 100 ms. The clip's fps must not be zero.
    sdkmedia::FrameInfo info{clip.keys[k], static_cast<uint32_t>(k * 1000 / static_cast<size_t>(clip.fps)), clip.width,
                             clip.height, clip.fps};
    sdkmedia::AppendFrame(make, info, clip.units[k], &out);
  }
  return out;
}

std::vector<uint8_t> StreamOf(sdkmedia::Make make, const Clip& clip) {
  auto out = sdkmedia::MakeStreamHeader(make, {clip.width, clip.height, clip.fps});
  const auto frames = FramesOf(make, clip);
  out.insert(out.end(), frames.begin(), frames.end());
  return out;
}

std::vector<Picture> ReferenceDecode(const Clip& clip) {
  std::vector<Picture> out;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  // One thread and low delay keep the decoder from holding pictures back for frame threading or
  // reordering.
  ctx->thread_count = 1;
  ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
  avcodec_open2(ctx, codec, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* f = av_frame_alloc();
  auto drain = [&] {
    while (avcodec_receive_frame(ctx, f) == 0) {
      out.push_back(FromFrame(f));
      av_frame_unref(f);
    }
  };
  for (const auto& u : clip.units) {
    // av_new_packet adds the zeroed padding that libavcodec's bitstream readers need past the
    // data, which the unit's own vector lacks.
    av_new_packet(pkt, static_cast<int>(u.size()));
    std::memcpy(pkt->data, u.data(), u.size());
    avcodec_send_packet(ctx, pkt);
    av_packet_unref(pkt);
    drain();
  }
  // A null packet starts the flush; the drain after it collects pictures still inside the decoder.
  avcodec_send_packet(ctx, nullptr);
  drain();
  av_frame_free(&f);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return out;
}

Picture FromYV12(const uint8_t* buf, int width, int height) {
  Picture p;
  p.width = width;
  p.height = height;
  // For 4x2, y is 8 and c is 2: V lies at bytes 8 and 9, U at 10 and 11. The input rows must have
  // no padding.
  const size_t y = static_cast<size_t>(width) * height;
  const size_t c = static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
  p.yuv.assign(buf, buf + y);
  p.yuv.insert(p.yuv.end(), buf + y + c, buf + y + 2 * c);  // U follows V in YV12
  p.yuv.insert(p.yuv.end(), buf + y, buf + y + c);
  return p;
}

Picture DecodeJpeg(const std::vector<uint8_t>& jpeg) {
  Picture out;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  avcodec_open2(ctx, codec, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* f = av_frame_alloc();
  av_new_packet(pkt, static_cast<int>(jpeg.size()));
  std::memcpy(pkt->data, jpeg.data(), jpeg.size());
  if (avcodec_send_packet(ctx, pkt) == 0 && avcodec_receive_frame(ctx, f) == 0) {
    // Back to studio-range I420, the range of the players' pictures.
    SwsContext* sws = sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width, f->height,
                                     AV_PIX_FMT_YUV420P, SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    // Source range 1 is full (JPEG), destination range 0 is studio. Brightness 0 with contrast and
    // saturation at 1 << 16, which is 1.0 in 16.16 fixed point, leaves the colour unchanged.
    sws_setColorspaceDetails(sws, sws_getCoefficients(SWS_CS_ITU601), 1, sws_getCoefficients(SWS_CS_ITU601), 0, 0,
                             1 << 16, 1 << 16);
    AVFrame* g = av_frame_alloc();
    // Format and size must be set before av_frame_get_buffer, which works out the planes from
    // them. It may pad the rows; FromFrame drops the padding.
    g->format = AV_PIX_FMT_YUV420P;
    g->width = f->width;
    g->height = f->height;
    av_frame_get_buffer(g, 0);
    sws_scale(sws, f->data, f->linesize, 0, f->height, g->data, g->linesize);
    out = FromFrame(g);
    av_frame_free(&g);
    sws_freeContext(sws);
  }
  av_packet_unref(pkt);
  av_frame_free(&f);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return out;
}

// In dB over all three planes together, so luma has about two thirds of the weight. Pictures that
// are empty or differ in size score 0 and identical ones 100, where the formula would divide by
// zero. A difference of 1 in every sample gives 10 * log10(65025), about 48.1.
double Psnr(const Picture& a, const Picture& b) {
  if (a.width != b.width || a.height != b.height || a.yuv.size() != b.yuv.size() || a.yuv.empty()) return 0;
  double se = 0;
  for (size_t k = 0; k < a.yuv.size(); ++k) {
    const double d = double(a.yuv[k]) - double(b.yuv[k]);
    se += d * d;
  }
  if (se == 0) return 100;
  return 10 * std::log10(255.0 * 255.0 * double(a.yuv.size()) / se);
}

// Rows are width * 4 bytes with no padding, in the byte order B, G, R, A. An empty result, when no
// context can be made, scores 0 in RgbPsnr.
std::vector<uint8_t> ReferenceRgb(const Picture& p, int width, int height) {
  std::vector<uint8_t> out(static_cast<size_t>(width) * 4 * static_cast<size_t>(height));
  const int cw = (p.width + 1) / 2, ch = (p.height + 1) / 2;
  const uint8_t* y = p.yuv.data();
  const uint8_t* u = y + static_cast<size_t>(p.width) * p.height;
  const uint8_t* v = u + static_cast<size_t>(cw) * ch;
  const uint8_t* src[4] = {y, u, v, nullptr};
  const int src_stride[4] = {p.width, cw, cw, 0};
  uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
  const int dst_stride[4] = {width * 4, 0, 0, 0};
  SwsContext* sws = sws_getContext(p.width, p.height, AV_PIX_FMT_YUV420P, width, height, AV_PIX_FMT_BGRA,
                                   SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
  if (!sws) return {};
  sws_scale(sws, src, src_stride, 0, p.height, dst, dst_stride);
  sws_freeContext(sws);
  return out;
}

double RgbPsnr(const uint8_t* a, int stride, const std::vector<uint8_t>& b, int width, int height) {
  if (a == nullptr || b.size() != static_cast<size_t>(width) * 4 * static_cast<size_t>(height)) return 0;
  double se = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The fourth byte of a pixel carries no colour and is left out, hence 3.0 samples a pixel in
      // the mean below. Only a has a stride of its own; b is packed.
      for (int k = 0; k < 3; ++k) {
        const double d = double(a[y * stride + x * 4 + k]) - double(b[(static_cast<size_t>(y) * width + x) * 4 + k]);
        se += d * d;
      }
    }
  }
  if (se == 0) return 100;
  return 10 * std::log10(255.0 * 255.0 * 3.0 * width * height / se);
}

std::string Run(const std::string& command) {
  std::string out;
  // The deleter's pclose waits for the command to end, so files it writes are complete when Run
  // returns. The exit status is dropped: a failed command shows only in its output.
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(command.c_str(), "r"), pclose);
  if (!p) return out;
  std::array<char, 512> buf{};
  size_t n = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), p.get())) > 0) out.append(buf.data(), n);
  return out;
}

// Gives text such as "640x360", or an empty string when ffprobe prints nothing.
std::string ProbeImageSize(const std::filesystem::path& file) {
  auto s = Run("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=s=x:p=0 '" +
               file.string() + "' 2>/dev/null");
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

int ProbeFrameCount(const std::filesystem::path& file) {
  const auto s =
      Run("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
          "-of csv=p=0 '" +
          file.string() + "' 2>/dev/null");
  // Empty output counts as 0 frames.
  return std::atoi(s.c_str());
}

TestWindow::TestWindow(int width, int height) {
  // The handler captures this, so the object must stay at its address while the window exists.
  // Picture messages are left out of the list, so tests see just the others.
  hwnd = compat::CreateMessageWindow(loop, [this](HWND, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
    if (msg != compat::WM_VIDEO_PICTURE) messages.push_back({msg, wp, lp});
    return 0;
  });
  surface = compat::AttachSurface(hwnd);
  surface->SetClientSize(width, height);
}

TestWindow::~TestWindow() {
  // The surface is detached while its window handle still exists.
  compat::DetachSurface(hwnd);
  compat::DestroyWindow(hwnd);
}

std::filesystem::path TempDir() {
  const char* home = std::getenv("CORVEL_HOME");
  std::filesystem::path base = home ? home : std::filesystem::temp_directory_path();
  // Seeded once per process and then advanced, so each call gets a new directory name.
  static std::mt19937_64 rng(std::random_device{}());
  auto dir = base / ("player-test-" + std::to_string(rng()));
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace sdktest
