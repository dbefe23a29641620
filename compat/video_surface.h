#pragma once
// Video surfaces: a window handle may carry a surface that players present decoded pictures to,
// from any thread, and that the window's owner paints on its own thread. The surface keeps only
// the latest picture (a player that outruns the painter overwrites what was not painted yet) and
// tells the window once per batch of pictures, so a busy window gets one message, not a queue.
// The notices of all surfaces go out together, at most one batch every 10 ms (one at once after a
// quiet spell): a wall of cells wakes the painter once for the pictures of many cells.
// The window's client size is kept on the surface too, for the players' size queries.

#include <cstdint>
#include <memory>
#include <mutex>

#include "compat/message.h"
#include "compat/types.h"

namespace compat {

// Posted to the surface's window when a picture arrives while none was waiting to be painted.
// wParam and lParam are 0. The owner takes the picture with TakeLatest, which re-arms the message.
inline constexpr UINT WM_VIDEO_PICTURE = WM_APP + 0x0101;

enum class PixelFormat : int {
  kRGB32 = 1,  // 4 bytes a pixel in memory order B, G, R, unused (0xffRRGGBB as a 32-bit word)
  kI420 = 2,   // planar Y, U, V; U and V at half width and half height (rounded up)
};

// One picture. The bytes are shared, never copied on the painting side; `owner` keeps them alive
// for as long as any holder of the picture needs them.
struct VideoPicture {
  PixelFormat format = PixelFormat::kRGB32;
  int width = 0;
  int height = 0;
  const uint8_t* data[3] = {nullptr, nullptr, nullptr};  // planes; kRGB32 uses data[0] only
  int stride[3] = {0, 0, 0};                             // bytes from one row to the next
  std::shared_ptr<const void> owner;                     // owns the bytes that data points to
};
using VideoPicturePtr = std::shared_ptr<const VideoPicture>;

// A picture of its own bytes: a copy of a caller's buffer that lives only during a callback.
// kI420 input is converted to kRGB32 here (BT.601, studio range), on the caller's thread, so the
// painter only draws. Returns nullptr for a size below 1, a null plane or a stride too short.
VideoPicturePtr CopyPicture(PixelFormat format, int width, int height, const uint8_t* const data[3],
                            const int stride[3]);

// A blank kRGB32 picture of the size, filled with the colour 0xRRGGBB; nullptr for a bad size.
std::shared_ptr<VideoPicture> MakePicture(int width, int height, uint32_t rgb = 0);

// kRGB32 pictures of a painter-side size for one producer thread: Take gives a picture whose bytes
// no earlier picture of the pool still holds (a painter may keep the one it shows), reusing the
// buffers that came back. Rows are whole runs of 16 pixels (vectorised writers fill them). Not
// thread-safe: one pool per producer.
class PicturePool {
 public:
  // nullptr for a size below 1 or above 16384.
  std::shared_ptr<VideoPicture> Take(int width, int height);

 private:
  static constexpr size_t kBuffers = 3;
  std::shared_ptr<void> buffers_[kBuffers];
  size_t sizes_[kBuffers] = {};
  size_t next_ = 0;
};

class VideoSurface {
 public:
  explicit VideoSurface(HWND hwnd);
  VideoSurface(const VideoSurface&) = delete;
  VideoSurface& operator=(const VideoSurface&) = delete;

  HWND Window() const { return hwnd_; }

  // Any thread; never blocks beyond a pointer swap. Replaces the latest picture; posts
  // WM_VIDEO_PICTURE to the window (with the next batch of notices) unless a message is already
  // on its way. A kRGB32 picture is
  // kept as it is (shared), a kI420 one is converted first. nullptr is ignored.
  void Present(VideoPicturePtr picture);

  // The owner's thread: the latest picture (kept, so a repaint shows it again), and re-arms the
  // notification. nullptr while nothing was presented since the last Clear.
  VideoPicturePtr TakeLatest();
  // The latest picture without re-arming; any thread.
  VideoPicturePtr Latest() const;
  // Drops the picture (the window shows its background again). Any thread.
  void Clear();

  // The window's client size; the owner sets it on every resize, players read it.
  void SetClientSize(int width, int height);
  void ClientSize(int* width, int* height) const;

  // Counters for tests and benchmarks: pictures presented, and pictures replaced before the
  // owner took them (dropped by coalescing).
  uint64_t PresentedCount() const;
  uint64_t ReplacedCount() const;

 private:
  const HWND hwnd_;
  mutable std::mutex lock_;
  VideoPicturePtr latest_;          // guarded by lock_
  bool is_notify_pending_ = false;  // guarded by lock_: a WM_VIDEO_PICTURE is on its way
  bool is_taken_ = true;            // guarded by lock_: latest_ was handed to the owner
  int client_width_ = 0;            // guarded by lock_
  int client_height_ = 0;           // guarded by lock_
  uint64_t presented_ = 0;          // guarded by lock_
  uint64_t replaced_ = 0;           // guarded by lock_
};
using VideoSurfacePtr = std::shared_ptr<VideoSurface>;

// Gives the window a surface (the one it has, when it has one already); nullptr when hwnd is null.
// Any thread. The surface outlives the window for holders of the pointer: presenting to it after
// the window is gone only drops the message.
VideoSurfacePtr AttachSurface(HWND hwnd);
// Removes the window's surface; the owner calls it before DestroyWindow.
void DetachSurface(HWND hwnd);
// The window's surface, or nullptr. Any thread.
VideoSurfacePtr GetSurface(HWND hwnd);

// The window's client rectangle (0, 0, width, height) as its surface knows it. FALSE when the
// window has no surface or rect is null.
BOOL GetClientRect(HWND hwnd, RECT* rect);

}  // namespace compat
