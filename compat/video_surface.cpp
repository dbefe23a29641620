#include "compat/video_surface.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>
#include <unordered_map>
#include <vector>

namespace compat {
namespace {

struct SurfaceTable {
  std::mutex lock;
  std::unordered_map<HWND, VideoSurfacePtr> surfaces;  // guarded by lock
};

// Never destroyed: players may present from threads that outlive static destruction.
SurfaceTable& Table() {
  static auto* table = new SurfaceTable;
  return *table;
}

// The surfaces' notices go out in batches, at most one batch a tick: a wall of cells wakes its
// owner thread once for all the pictures that came meanwhile (and the owner paints them in one
// pass), not once for each; a picture after a quiet spell is told at once. One thread for the
// process, started with the first notice.
class NoticeBatcher {
 public:
  static constexpr auto kTick = std::chrono::milliseconds(10);

  NoticeBatcher() {
    // A forked child has no batching thread: its first notice starts its own.
    ::pthread_atfork([] { Instance().lock_.lock(); }, [] { Instance().lock_.unlock(); },
                     [] {
                       NoticeBatcher& b = Instance();
                       b.started_ = false;
                       b.due_.clear();
                       b.lock_.unlock();
                     });
  }

  // Never destroyed: players notify from threads that outlive static destruction.
  static NoticeBatcher& Instance() {
    static auto* batcher = new NoticeBatcher;
    return *batcher;
  }

  void Add(HWND hwnd) {
    bool wake = false;
    {
      std::lock_guard<std::mutex> guard(lock_);
      wake = due_.empty();
      due_.push_back(hwnd);
      if (!started_) {
        started_ = true;
        std::thread([this] { Run(); }).detach();
      }
    }
    if (wake) changed_.notify_one();
  }

 private:
  void Run() {
    std::vector<HWND> batch;
    auto last = std::chrono::steady_clock::now() - kTick;
    std::unique_lock<std::mutex> lk(lock_);
    for (;;) {
      changed_.wait(lk, [&] { return !due_.empty(); });
      // What comes during the wait for the tick joins this batch without waking anyone.
      if (const auto at = last + kTick; std::chrono::steady_clock::now() < at) {
        lk.unlock();
        std::this_thread::sleep_until(at);
        lk.lock();
      }
      batch.swap(due_);
      lk.unlock();
      PostMessageToEach(batch.data(), batch.size(), WM_VIDEO_PICTURE, 0, 0);
      last = std::chrono::steady_clock::now();
      batch.clear();
      lk.lock();
    }
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<HWND> due_;  // guarded by lock_: windows to tell, in the order their pictures came
  bool started_ = false;   // guarded by lock_
};

uint8_t Clamp8(int v) {
  return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

// BT.601 studio range, 8-bit fixed point.
void ConvertI420(int width, int height, const uint8_t* const src[3], const int src_stride[3], uint8_t* dst,
                 int dst_stride) {
  for (int y = 0; y < height; ++y) {
    const uint8_t* py = src[0] + static_cast<ptrdiff_t>(y) * src_stride[0];
    const uint8_t* pu = src[1] + static_cast<ptrdiff_t>(y / 2) * src_stride[1];
    const uint8_t* pv = src[2] + static_cast<ptrdiff_t>(y / 2) * src_stride[2];
    uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dst_stride;
    for (int x = 0; x < width; ++x) {
      const int c = 298 * (py[x] - 16);
      const int d = pu[x / 2] - 128;
      const int e = pv[x / 2] - 128;
      out[4 * x + 0] = Clamp8((c + 516 * d + 128) >> 8);
      out[4 * x + 1] = Clamp8((c - 100 * d - 208 * e + 128) >> 8);
      out[4 * x + 2] = Clamp8((c + 409 * e + 128) >> 8);
      out[4 * x + 3] = 0xff;
    }
  }
}

}  // namespace

std::shared_ptr<VideoPicture> MakePicture(int width, int height, uint32_t rgb) {
  if (width < 1 || height < 1 || width > 16384 || height > 16384) return nullptr;
  auto bytes = std::make_shared<std::vector<uint32_t>>(static_cast<size_t>(width) * height, 0xff000000u | rgb);
  auto picture = std::make_shared<VideoPicture>();
  picture->format = PixelFormat::kRGB32;
  picture->width = width;
  picture->height = height;
  picture->data[0] = reinterpret_cast<const uint8_t*>(bytes->data());
  picture->stride[0] = width * 4;
  picture->owner = bytes;
  return picture;
}

VideoPicturePtr CopyPicture(PixelFormat format, int width, int height, const uint8_t* const data[3],
                            const int stride[3]) {
  if (data == nullptr || stride == nullptr || data[0] == nullptr) return nullptr;
  auto picture = MakePicture(width, height);
  if (!picture) return nullptr;
  auto* dst = const_cast<uint8_t*>(picture->data[0]);
  if (format == PixelFormat::kRGB32) {
    if (stride[0] < width * 4) return nullptr;
    for (int y = 0; y < height; ++y)
      std::memcpy(dst + static_cast<ptrdiff_t>(y) * width * 4, data[0] + static_cast<ptrdiff_t>(y) * stride[0],
                  static_cast<size_t>(width) * 4);
    return picture;
  }
  if (format == PixelFormat::kI420) {
    const int chroma_width = (width + 1) / 2;
    if (data[1] == nullptr || data[2] == nullptr || stride[0] < width || stride[1] < chroma_width ||
        stride[2] < chroma_width)
      return nullptr;
    ConvertI420(width, height, data, stride, dst, width * 4);
    return picture;
  }
  return nullptr;
}

std::shared_ptr<VideoPicture> PicturePool::Take(int width, int height) {
  if (width < 1 || height < 1 || width > 16384 || height > 16384) return nullptr;
  const int stride = ((width + 15) & ~15) * 4;
  const size_t size = static_cast<size_t>(stride) * static_cast<size_t>(height);
  std::shared_ptr<void> bytes;
  for (size_t i = 0; i < kBuffers && !bytes; ++i)
    if (buffers_[i] && buffers_[i].use_count() == 1 && sizes_[i] == size) bytes = buffers_[i];
  if (!bytes) {
    bytes = std::shared_ptr<uint8_t[]>(new uint8_t[size]);
    buffers_[next_] = bytes;
    sizes_[next_] = size;
    next_ = (next_ + 1) % kBuffers;
  }
  auto picture = std::make_shared<VideoPicture>();
  picture->format = PixelFormat::kRGB32;
  picture->width = width;
  picture->height = height;
  picture->data[0] = static_cast<const uint8_t*>(bytes.get());
  picture->stride[0] = stride;
  picture->owner = std::move(bytes);
  return picture;
}

VideoSurface::VideoSurface(HWND hwnd) : hwnd_(hwnd) {}

void VideoSurface::Present(VideoPicturePtr picture) {
  if (!picture) return;
  if (picture->format == PixelFormat::kI420) {
    picture = CopyPicture(picture->format, picture->width, picture->height, picture->data, picture->stride);
    if (!picture) return;
  }
  bool must_notify = false;
  VideoPicturePtr old;  // released after the lock, so a picture's last owner never frees under it
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!is_taken_) ++replaced_;
    ++presented_;
    old = std::move(latest_);
    latest_ = std::move(picture);
    is_taken_ = false;
    must_notify = !is_notify_pending_;
    is_notify_pending_ = true;
  }
  // When the window is gone the post fails and the flag stays set: a dead window is not posted
  // to again.
  if (must_notify) NoticeBatcher::Instance().Add(hwnd_);
}

VideoPicturePtr VideoSurface::TakeLatest() {
  std::lock_guard<std::mutex> guard(lock_);
  is_notify_pending_ = false;
  is_taken_ = true;
  return latest_;
}

VideoPicturePtr VideoSurface::Latest() const {
  std::lock_guard<std::mutex> guard(lock_);
  return latest_;
}

void VideoSurface::Clear() {
  VideoPicturePtr old;
  std::lock_guard<std::mutex> guard(lock_);
  old = std::move(latest_);
  is_taken_ = true;
}

void VideoSurface::SetClientSize(int width, int height) {
  std::lock_guard<std::mutex> guard(lock_);
  client_width_ = std::max(width, 0);
  client_height_ = std::max(height, 0);
}

void VideoSurface::ClientSize(int* width, int* height) const {
  std::lock_guard<std::mutex> guard(lock_);
  if (width) *width = client_width_;
  if (height) *height = client_height_;
}

uint64_t VideoSurface::PresentedCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return presented_;
}

uint64_t VideoSurface::ReplacedCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return replaced_;
}

VideoSurfacePtr AttachSurface(HWND hwnd) {
  if (hwnd == nullptr) return nullptr;
  auto& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  auto& slot = table.surfaces[hwnd];
  if (!slot) slot = std::make_shared<VideoSurface>(hwnd);
  return slot;
}

void DetachSurface(HWND hwnd) {
  VideoSurfacePtr old;
  auto& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  auto it = table.surfaces.find(hwnd);
  if (it == table.surfaces.end()) return;
  old = std::move(it->second);
  table.surfaces.erase(it);
}

VideoSurfacePtr GetSurface(HWND hwnd) {
  auto& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  auto it = table.surfaces.find(hwnd);
  return it == table.surfaces.end() ? nullptr : it->second;
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
  if (rect == nullptr) return FALSE;
  auto surface = GetSurface(hwnd);
  if (!surface) return FALSE;
  int width = 0;
  int height = 0;
  surface->ClientSize(&width, &height);
  *rect = RECT{0, 0, width, height};
  return TRUE;
}

}  // namespace compat
