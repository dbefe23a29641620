// The display thread of a render record: takes the decoded pictures out of the record's slots in
// timestamp order and draws them into the window (D3DRender, its 24-bit path, or the motion grid),
// with the OSD line, and paces them by the frame rate and the play cache.

#include "media/vireo/DisplayThread.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "compat/message.h"
#include "compat/video_surface.h"
#include "media/vireo/ChannelManager.h"
#include "media/vireo/RenderRecord.h"

namespace vireo {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A failed renderer start or a failed draw holds the next D3D_Initial back this long, so a broken
// device is not retried for each picture.
constexpr auto kRetryAfter = std::chrono::seconds(2);
constexpr int kMaxWaitMs = 1500;
constexpr int kOsdMaxCharacters = 128;  // with the terminator

void SleepMs(int ms) {
  std::this_thread::sleep_for(milliseconds(ms));
}

// An unset pointer reads as 0, which callers take as "no cache target" or "OSD off". The value
// pointed to must outlive the call.
int ReadPointer(const std::atomic<std::atomic<int>*>& pointer) {
  std::atomic<int>* value = pointer.load();
  return value != nullptr ? value->load() : 0;
}

}  // namespace

// For example interval 40, elapsed 15, target 10 and 25 frames a second: the base wait is 25 ms.
// With fill 3 it grows by 7 * 40 / 25 = 11 to 36 ms; with fill 15 it shrinks by 8 to 17 ms. A
// frame rate of 0 skips both corrections and so the division.
int PacingWait(int intervalMs, int elapsedMs, int fill, int target, int frameRate) {
  int wait = std::clamp(intervalMs - elapsedMs, 0, kMaxWaitMs);
  if (frameRate > 0 && fill < target) wait += (target - fill) * intervalMs / frameRate;
  if (frameRate > 0 && fill > target) wait -= (fill - target) * intervalMs / frameRate;
  // A fill of twice the target or more gives no wait at all, so a large backlog drains as fast as
  // it can be drawn.
  return wait >= 1 && wait <= kMaxWaitMs - 1 && target > 0 && 2 * target > fill ? wait : 0;
}

std::u16string OsdText(const TFrameInfo& info, int fill, int target) {
  char text[256] = {};
  const int n = std::snprintf(text, sizeof text, "%s[%d x %d]  FPS: %d[%s]    Bitrate: %.2fMbps   Cache: %d / %d",
                              info.codec == kCodecH264 ? "H264" : "MPEG4", info.width, info.height, info.frameRate,
                              info.frameKind == 1 ? "I" : "P", static_cast<double>(info.bitRate) / 1024, fill, target);
  // snprintf returns the length the whole text needs, even when it was cut. At most 127 characters
  // pass here, so the copy below stays inside the 256-byte buffer.
  if (n < 0 || n + 1 > kOsdMaxCharacters) return {};
  return std::u16string(text, text + n);  // ASCII: one UTF-16 unit a character
}

D3DFontDesc OsdFont(int pictureWidth) {
  D3DFontDesc font{};
  const char16_t face[] = u"Arial Black";
  std::copy(std::begin(face), std::end(face), font.faceName);
  // Both sizes are cut to whole numbers: a 640-wide picture gives height 12 (from 12.8) and width
  // 4 (from 4.8). The width comes from the height already cut.
  font.height = static_cast<int32_t>(pictureWidth * 0.02);
  font.width = static_cast<int32_t>(font.height / 2.5);
  return font;
}

// Runs until a stop is requested. Each round claims one filled slot, draws or drops its picture,
// hands the slot back and then paces. Once a slot is claimed, every way out of the round must call
// release and move lastShown, or the slot stays unusable.
void DisplayThread(CChannelManager*, TRenderRecord* record) {
  TRenderRecord& r = *record;
  r.displayState = kStateRunning;
  r.displayState.notify_all();
  r.lastShown = 0;
  // Set back by the full delay so that the first picture may start the renderer at once.
  Clock::time_point lastFailedStart = Clock::now() - kRetryAfter;
  bool isFirst = true;
  Clock::time_point lastPresented{};
  int shownWidth = 0;  // the size of the picture shown before: the next source rectangle
  int shownHeight = 0;
  TFrameInfo lastDrawn{};
  while (r.displayState.load() != kStateStopRequested) {
    // Read before looking: a picture or a stop after this wakes the wait below.
    const uint32_t seenPictures = r.pictureSignal.load();
    // The picture at or below the bound first, else the lowest above it.
    uint32_t bound = r.lastShown.load();
    int chosen = -1;
    int pending = 0;
    bool aboveChosen = false;
    for (int i = 0; i < kPictureSlots; ++i) {
      TPictureSlot& s = r.pictures[i];
      // The acquire load comes before the timestamp's read, which is why the timestamp itself can
      // be loaded relaxed.
      if (s.full.load(std::memory_order_acquire) != kSlotFilled) continue;
      // Counts the filled slots, the one about to be drawn included; it becomes part of the cache
      // fill below.
      ++pending;
      const uint32_t ts = s.timestamp.load(std::memory_order_relaxed);
      if (ts <= bound) {
        chosen = i;
        bound = ts;
      } else if (!aboveChosen) {
        chosen = i;
        bound = ts;
        aboveChosen = true;
      }
    }
    // The exchange takes the slot only if it is still filled, so a slot emptied since the scan is
    // not drawn. A failed exchange overwrites this variable, hence a fresh one in each round.
    int filled = kSlotFilled;
    if (chosen < 0 ||
        !r.pictures[chosen].full.compare_exchange_strong(filled, kSlotDrawing, std::memory_order_acq_rel)) {
      // Nothing chosen, or a re-bind dropped it meanwhile: until the next picture.
      if (r.displayState.load() != kStateStopRequested) r.pictureSignal.wait(seenPictures);
      continue;
    }
    TPictureSlot& slot = r.pictures[chosen];
    const TFrameInfo info = slot.info;
    // The length is cleared before the release store, so a thread that sees the slot empty through
    // an acquire load also sees the cleared length. Nothing may touch the slot's buffer after this
    // call.
    auto release = [&] {
      slot.info.dataLength = 0;
      slot.full.store(kSlotEmpty, std::memory_order_release);
    };
    SleepMs(1);
    const HWND window = r.window.load();
    // Without a visible window the picture is consumed undrawn and unpaced, so the slots keep
    // emptying.
    if (r.show.load() == 0 || window == nullptr || !compat::IsWindow(window) || !compat::IsWindowVisible(window)) {
      r.lastShown = info.timestamp;
      release();
      continue;
    }
    int backlog = 0;
    if (TFrameQueue* q = r.queue.load(std::memory_order_acquire)) {
      // videoCount changes under the queue's mutex in push, pop and reset, so it is read under it
      // too.
      std::lock_guard lock(*q->mutex);
      backlog = static_cast<int>(q->header->videoCount);
    }
    r.backlog = backlog;
    // The fill adds the video frames still queued to the decoded pictures waiting in slots.
    const int fill = backlog + pending;
    const RECT source{0, 0, shownWidth, shownHeight};
    RECT client{};
    compat::GetClientRect(window, &client);
    {
      std::lock_guard lock(r.lock);
      // The renderer is started for one picture size, so a new size drops it here and it is
      // started again below. The flag can also come from a failed draw in an earlier round.
      if (info.width != lastDrawn.width || info.height != lastDrawn.height) r.rendererReinit = 1;
      if (r.rendererReinit != 0) {
        r.rendererReinit = 0;
        if (r.renderer != 0) D3D_Release(&r.renderer);
      }
    }
    shownWidth = info.width;
    shownHeight = info.height;
    // During the delay after a failure this is skipped with no renderer set: pictures are then
    // consumed and paced but not drawn.
    if (r.format != kFormatGdi && r.renderer == 0 && Clock::now() - lastFailedStart >= kRetryAfter) {
      const D3DFontDesc font = OsdFont(info.width);
      if (D3D_Initial(&r.renderer, window, info.width, info.height, 0, 1, r.format, &font) == 0 && r.renderer != 0)
        D3D_SetDisplayFlag(r.renderer, 8);
      if (r.renderer == 0) {
        lastFailedStart = Clock::now();
        r.lastShown = info.timestamp;
        release();
        SleepMs(1);
        continue;
      }
    }
    const int f = info.frameRate;
    // 25 frames a second give 40 ms; an unknown rate of 0 counts as 33 ms.
    const int interval = f > 0 ? 1000 / f : 33;
    const int target = ReadPointer(r.playCache);
    r.lastShown = info.timestamp;
    const std::u16string text = OsdText(info, fill, target);
    const BOOL osdOn = ReadPointer(r.osd) == 1 ? TRUE : FALSE;
    if (r.format == kFormatGdi) {
      if (compat::IsWindow(window)) {
        uint8_t enable = 0;
        uint8_t fillCells = 0;
        int rows = 0, cols = 0;
        std::vector<uint8_t> marks;
        TMotionDrawState* state = nullptr;
        {
          // The settings and marks are copied under the lock, and the drawing below runs without
          // it. The state is only borrowed, so it must stay alive until DrawMotionPicture returns.
          std::lock_guard lock(r.motion.lock);
          enable = r.motion.enable;
          if (enable != 0 && r.motion.state) {
            state = r.motion.state.get();
            fillCells = r.motion.fill;
            rows = r.motion.rows;
            cols = r.motion.cols;
            marks = r.motion.marks;
          }
        }
        if (enable == 0)
          D3D_RenderRGB24ByGDI(window, slot.buffer.get(), info.width, info.height, osdOn, text.c_str());
        else if (state != nullptr)  // the grid takes the picture's place, and needs its state
          DrawMotionPicture(*state, rows, cols, marks, window, slot.buffer.get(), info.width, info.height, fillCells);
      }
    } else if (r.renderer != 0) {
      D3D_UpdateData(r.renderer, 0, slot.buffer.get(), info.width, info.height, &source, 0, osdOn, text.c_str());
      if (compat::IsWindow(window) && D3D_Render(r.renderer, window, &client, 0, 0) < 0) {
        // A failed draw has the renderer released at the next picture and started again only once
        // the delay is over.
        lastFailedStart = Clock::now();
        std::lock_guard lock(r.lock);
        r.rendererReinit = 1;
      }
    }
    lastDrawn = info;
    // Comes after the drawing because both paths read the slot's buffer.
    release();
    if (isFirst) {
      isFirst = false;
      // The first picture has no predecessor to measure from, so it gets a fixed wait.
      SleepMs(50);
    } else {
      const auto elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - lastPresented).count();
      // The elapsed time is capped at 3000 ms before it is narrowed to int; anything past the
      // interval gives a base wait of 0 anyway.
      const int wait =
          PacingWait(interval, static_cast<int>(std::min<int64_t>(elapsed, kMaxWaitMs * 2)), fill, target, f);
      if (wait > 0) SleepMs(wait);
    }
    // Taken after the sleep, so the next elapsed time covers waiting for a picture and drawing it,
    // but not this pause.
    lastPresented = Clock::now();
  }
  {
    std::lock_guard lock(r.lock);
    if (r.renderer != 0) D3D_Release(&r.renderer);
  }
  r.lastShown = 0;
  // Stored last, so whoever waits for the stopped state finds the renderer already released.
  r.displayState = kStateStopped;
  r.displayState.notify_all();
}

}  // namespace vireo
