#pragma once
// Render records: one per window showing a channel. Each has a frame ring filled by the frame
// dispatch, a decode thread that decodes through FFDecoder into three picture slots (and writes
// the snapshots and calls the decoded-picture callbacks), and a display thread that takes the
// pictures out of the slots in timestamp order and draws them into the window through D3DRender
// (or, for format 26, the renderer's 24-bit path or the motion grid), paced by the frame rate and
// the channel's play cache.
//
// Locks, after CChannelManager's tableLock and before the queue's mutex:
// - CChannelManager::renderLock: the records' inUse, window, show and bound-channel bookkeeping
//   of Player_PlayStream, Player_StopPlay and the release at close; starting and stopping the
//   record's threads.
// - TRenderRecord::lock (the record lock): decoding into a picture slot, the snapshot and memory
//   requests, the renderer re-initialisation flag; boundChannel is written under it too. The
//   decode thread calls back (and writes the snapshot files) after releasing it: a callback may
//   ask for snapshots. callbackChannel names the channel of a callback in flight, so that
//   UnbindChannel returns only once no decoded-picture callback names the old channel.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "compat/wake_counter.h"
#include "media/vireo/FrameQueue.h"
#include "media/vireo/MotionGraph.h"

namespace vireo {

inline constexpr int kFormatYV12 = 0x32315659;
inline constexpr int kFormatYUY2 = 0x32595559;
inline constexpr int kFormatUYVY = 0x59565955;
inline constexpr int kFormatGdi = 26;
inline constexpr uint32_t kRenderQueueSize = 1 << 20;
inline constexpr uint32_t kDecodeBufferSize = 1 << 20;
inline constexpr int kPcmBufferSize = 288000;
inline constexpr int kDecoderSlots = 5;
inline constexpr int kPictureSlots = 3;
inline constexpr int kSnapshotRequests = 3;
// The memory snapshot's state word when there is no request, and while one waits.
inline constexpr int kMemoryIdle = 0;
inline constexpr int kMemoryRequested = 1;
// A picture slot's states (TPictureSlot::full).
inline constexpr int kSlotEmpty = 0;
inline constexpr int kSlotFilled = 1;
inline constexpr int kSlotDrawing = 2;

struct TDecoderSlot {
  int videoCodec = 0;
  int width = 0;
  int height = 0;
  int audioCodec = 0;
  int sampleRate = 0;
  int channels = 0;
  int handle = 0;  // FFDecoder's
  uint32_t pictureSize = 0;
};

struct TPictureSlot {
  TFrameInfo info{};  // dataLength >= 1: holds a picture the display thread has not taken
  std::unique_ptr<uint8_t[]> buffer;
  uint32_t size = 0;
  // kSlotFilled from the decode thread's fill (release); kSlotDrawing once the display thread has
  // claimed the picture (a re-bind drops only filled pictures, never one being drawn); kSlotEmpty
  // again when the display thread is done. The slot's info and buffer belong to the thread that
  // last changed it.
  std::atomic<int> full{0};
  // The filled picture's timestamp, for the display thread's choice among filled slots it has not
  // claimed (a re-bind may empty such a slot and the decode thread fill it again meanwhile).
  std::atomic<uint32_t> timestamp{0};
};

struct TSnapshotRequest {
  int busy = 0;
  char path[260] = {};
};

struct TRenderRecord {
  std::mutex lock;
  std::condition_variable memoryDone;  // with lock: the memory request was served
  int format = 0;
  int index = 0;
  int mode = 0;
  std::atomic<int> decodeState{0};
  std::atomic<int> displayState{0};
  std::thread decodeThread;
  std::thread displayThread;
  std::atomic<int> show{0};
  std::atomic<HWND> window{nullptr};
  std::atomic<int> inUse{0};
  std::atomic<int> boundChannel{-1};  // written under lock
  std::atomic<std::atomic<int>*> playCache{nullptr};
  std::atomic<std::atomic<int>*> osd{nullptr};
  // Created by the dispatch at the bound channel's first key frame and kept to shut-down (a
  // stop only empties it), so the dispatch never meets a freed ring.
  std::unique_ptr<TFrameQueue> queueStore;
  std::atomic<TFrameQueue*> queue{nullptr};
  std::atomic<int> backlog{0};
  std::atomic<uint32_t> lastShown{0};
  std::atomic<int> waitForKey{1};
  // Wake-up counters (Signal): frameSignal is bumped by every push into the queue, a re-bind and
  // a stop request, and the decode thread waits on it while the queue is empty; pictureSignal is
  // bumped by every filled picture slot and a stop request, and the display thread waits on it
  // while no slot holds a picture.
  compat::WakeCounter frameSignal{0};
  compat::WakeCounter pictureSignal{0};
  // Set by the dispatch when it re-binds the record: the decode thread empties its slots.
  std::atomic<int> rebind{0};
  int pictureIndex = 0;                  // the decode thread's
  TDecoderSlot decoders[kDecoderSlots];  // the decode thread's (and StopRenderRecord's after it)
  int renderer = 0;                      // D3DRender's; the display thread's (released under lock)
  int rendererReinit = 0;                // guarded by lock
  TMotionGraph motion;
  TPictureSlot pictures[kPictureSlots];
  TSnapshotRequest snapshots[kSnapshotRequests];  // guarded by lock
  int pendingSnapshots = 0;                       // guarded by lock
  int memoryState = kMemoryIdle;                  // guarded by lock: 0, 1, else the bytes delivered
  void* memoryBuffer = nullptr;                   // guarded by lock
  // The channel of the decoded-picture callback in flight (-1: none); set under lock.
  std::atomic<int> callbackChannel{-1};
  // The decode thread, and the picture its callback is given (its thread's own while it runs):
  // a memory snapshot asked for from the callback is served from it at once.
  std::atomic<std::thread::id> decodeThreadId{};
  const uint8_t* callbackPicture = nullptr;
  TFrameInfo callbackInfo{};
};

class CChannelManager;
struct CMediaChannel;

// Bumps a wake-up counter and wakes its waiters (a thread that read the counter, then found
// nothing to do, waits until it changes).
inline void Signal(compat::WakeCounter& counter) {
  counter.fetch_add(1);
  counter.notify_all();
}

// Bits per pixel of a render format's pictures in snapshots; 0 for the planar YV12.
int BitsPerPixel(int format);
// FFDecoder's output code and the picture buffer's bytes (with its spare byte) for a format.
int OutputCode(int format);
uint32_t PictureBytes(int format, int width, int height);

// The file name a snapshot request writes: ".bmp" appended unless the path ends in "bmp", "BMP"
// or "Bmp", a three-letter extension replaced.
std::string SnapshotFileName(const std::string& path);
// Writes the picture (size bytes) as a BMP (16, 24 or 32 bits; the YUV formats converted to
// 24-bit) with top-down rows, complete or not at all: 0; -1 for a picture it cannot convert or one
// shorter than the format's layout of its size needs; 0x80070006 when the file cannot be written.
int WriteBmpSnapshot(int format, const TSnapshotRequest& request, const uint8_t* picture, uint32_t size,
                     const TFrameInfo& info);
// Copies row size × height bytes of the picture into buffer and their count into *outCount: 0;
// -2 for YV12 (no bit depth).
int CaptureToMemory(int format, const TFrameInfo& info, const uint8_t* picture, int* outCount, void* buffer);

void DecodeThread(CChannelManager* player, TRenderRecord* record);
void DisplayThread(CChannelManager* player, TRenderRecord* record);

}  // namespace vireo
