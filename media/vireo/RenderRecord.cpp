/*
 * Moves a channel's frames from the dispatch into picture slots and answers snapshot requests on
 * the way. HandToRecord pushes a frame into the record's queue and signals. DecodeThread pops it,
 * picks a decoder by the stream's properties, decodes into the next slot, serves file and memory
 * requests, runs the callback and only then marks the slot filled for the display thread.
 * PlayStream ties channel, window and record together and starts the threads; UnbindChannel
 * loosens that tie but leaves them running. StopRenderRecord ends them, decode thread first. Where
 * both locks are needed, renderLock_ is taken before the record's own lock.
 */
#include "media/vireo/RenderRecord.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string_view>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "compat/atomicfile.h"
#include "compat/bytes.h"
#include "compat/debug.h"
#include "compat/message.h"
#include "media/vireo/ChannelManager.h"
#include "sdk/FFDecoder/FFDecoder.h"

namespace vireo {

namespace {

using Clock = std::chrono::steady_clock;

// Blocks until the state leaves the transient value. The value is read again after each wake-up,
// so the caller goes on only once the new thread has reported itself.
void WaitWhile(std::atomic<int>& state, int transient) {
  for (int s = state.load(); s == transient; s = state.load()) state.wait(s);
}

void Sleep1ms() {
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Bytes of one row rounded up to a multiple of four, as BMP rows need. Five pixels at 24 bits take
// 120 bits; (120 + 31) / 32 gives 4 words, so 16 bytes for 15 bytes of pixels.
uint32_t RowBytes(int width, int bits) {
  return ((static_cast<uint32_t>(width) * bits + 31) / 32) * 4;
}

// The picture as 24-bit B, G, R rows of 3 × width bytes (libswscale from the YUV layouts).
bool ToBgr24(int format, const uint8_t* picture, int w, int h, std::vector<uint8_t>* out) {
  AVPixelFormat from = AV_PIX_FMT_NONE;
  const uint8_t* src[4] = {picture, nullptr, nullptr, nullptr};
  int stride[4] = {w * 2, 0, 0, 0};
  if (format == kFormatYV12) {
    from = AV_PIX_FMT_YUV420P;
    stride[0] = w;
    stride[1] = stride[2] = w / 2;
    // This layout stores V before U, while libswscale's YUV420P takes U as plane 1 and V as plane
    // 2, so the indices are crossed. For a 4 × 2 picture the luma fills bytes 0 to 7, V starts at
    // 8 and U at 10.
    src[2] = picture + w * h;                      // V ...
    src[1] = picture + w * h + (w / 2) * (h / 2);  // ... then U
  } else if (format == kFormatYUY2) {
    from = AV_PIX_FMT_YUYV422;
  } else if (format == kFormatUYVY) {
    from = AV_PIX_FMT_UYVY422;
  } else {
    return false;
  }
  out->assign(static_cast<size_t>(w) * h * 3, 0);
  SwsContext* sws = sws_getContext(w, h, from, w, h, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!sws) return false;
  uint8_t* dst[4] = {out->data(), nullptr, nullptr, nullptr};
  // The rows are written without padding, which is what WriteBmpSnapshot's packedRow expects when
  // it reads them back.
  const int dst_stride[4] = {w * 3, 0, 0, 0};
  // sws_scale returns the number of rows it wrote, so anything other than the full height counts
  // as a failure. The context is freed in both cases.
  const bool ok = sws_scale(sws, src, stride, 0, h, dst, dst_stride) == h;
  sws_freeContext(sws);
  return ok;
}

}  // namespace

int BitsPerPixel(int format) {
  switch (format) {
    case 21:
    case 22:
      return 32;
    case 23:
    case 25:
    case kFormatYUY2:
    case kFormatUYVY:
      return 16;
    case 26:
      return 24;
    default:
      return 0;
  }
}

int OutputCode(int format) {
  switch (format) {
    case 21:
    case 22:
      return 30;
    case 23:
      return 44;
    case 25:
      return 46;
    case 26:
      return 3;
    case kFormatYV12:
      return 0;
    case kFormatYUY2:
      return 1;
    default:
      return 17;  // UYVY
  }
}

// The extra byte is part of the result, so users of the plain layout take one off again. A 352 ×
// 288 YV12 picture has 101376 pixels and gives 152064 + 1 = 152065. Any format not listed is sized
// at two bytes a pixel.
uint32_t PictureBytes(int format, int width, int height) {
  const uint32_t pixels = static_cast<uint32_t>(width) * static_cast<uint32_t>(height);
  switch (format) {
    case 21:
    case 22:
      return 4 * pixels + 1;
    case 26:
      return 3 * pixels + 1;
    case kFormatYV12:
      return 3 * pixels / 2 + 1;
    default:
      return 2 * pixels + 1;
  }
}

std::string SnapshotFileName(const std::string& path) {
  const size_t n = path.size();
  if (n >= 3) {
    const std::string_view tail(path.data() + n - 3, 3);
    if (tail == "bmp" || tail == "BMP" || tail == "Bmp") return path;
  }
  std::string name = path;
  // A dot four from the end starts an extension only when no folder separator follows it.
  if (n >= 4 && path[n - 4] == '.' && path.find('/', n - 4) == std::string::npos) name.erase(n - 4);
  return name + ".bmp";
}

int WriteBmpSnapshot(int format, const TSnapshotRequest& request, const uint8_t* picture, uint32_t size,
                     const TFrameInfo& info) {
  const int w = info.width;
  const int h = info.height;
  // The picture buffers carry one spare byte beyond the layout.
  if (picture == nullptr || w < 1 || h < 1 || size < PictureBytes(format, w, h) - 1) return -1;
  int bits = BitsPerPixel(format);
  std::vector<uint8_t> converted;
  const uint8_t* pixels = picture;
  if (format == kFormatYV12 || format == kFormatYUY2 || format == kFormatUYVY) {
    // Packed or planar YUV is no BMP layout: convert.
    if (!ToBgr24(format, picture, w, h, &converted)) return -1;
    pixels = converted.data();
    bits = 24;
  }
  if (bits == 0) return -1;
  const uint32_t row = RowBytes(w, bits);
  // The source rows lie back to back and the file's rows are padded, so the two strides differ
  // whenever the width does not fill whole 4-byte words. Mixing them up would shear the picture.
  const uint32_t packedRow = static_cast<uint32_t>(w) * bits / 8;
  // With 16 bits the three colour masks occupy bytes 54 to 65, so the pixels can start no earlier
  // than 66.
  const uint32_t offset = bits == 16 ? 66 : 58;
  const uint32_t image = row * static_cast<uint32_t>(h);
  // The buffer starts out zeroed, so row padding and header fields not stored below stay 0.
  std::string file(offset + image, '\0');
  auto* b = reinterpret_cast<uint8_t*>(file.data());
  b[0] = 'B';
  b[1] = 'M';
  compat::StoreLE32(b + 2, offset + image);
  compat::StoreLE32(b + 10, offset);
  compat::StoreLE32(b + 14, 40);
  compat::StoreLE32(b + 18, static_cast<uint32_t>(w));
  compat::StoreLE32(b + 22, static_cast<uint32_t>(-h));  // top-down rows
  compat::StoreLE16(b + 26, 1);
  compat::StoreLE16(b + 28, static_cast<uint16_t>(bits));
  // Value 3 marks the colours as described by bit masks. A 16-bit BMP without masks is read as
  // 5-5-5, which would give wrong colours for the 5-6-5 format 23.
  compat::StoreLE32(b + 30, bits == 16 ? 3 : 0);
  compat::StoreLE32(b + 34, image);
  if (bits == 16) {
    const bool rgb565 = format == 23;
    compat::StoreLE32(b + 54, rgb565 ? 0xF800 : 0x7C00);
    compat::StoreLE32(b + 58, rgb565 ? 0x07E0 : 0x03E0);
    compat::StoreLE32(b + 62, 0x001F);
  }
  for (int y = 0; y < h; ++y) std::memcpy(b + offset + y * row, pixels + y * packedRow, packedRow);
  if (!compat::WriteFileAtomically(SnapshotFileName(request.path), file)) return static_cast<int>(0x80070006u);
  return 0;
}

// Copies without converting: YUY2 and UYVY arrive in the buffer as they are, unlike in the BMP
// file. The buffer carries no length, so the caller must provide the padded row size times the
// height; a picture 5 wide and 2 high in format 26 needs 2 × 16 = 32 bytes.
int CaptureToMemory(int format, const TFrameInfo& info, const uint8_t* picture, int* outCount, void* buffer) {
  const int bits = BitsPerPixel(format);
  if (bits == 0) return -2;
  const uint32_t row = RowBytes(info.width, bits);
  const uint32_t packedRow = static_cast<uint32_t>(info.width) * bits / 8;
  auto* out = static_cast<uint8_t*>(buffer);
  for (int y = 0; y < info.height; ++y) {
    std::memcpy(out + y * row, picture + y * packedRow, packedRow);
    // The caller's memory has unknown contents, so the padding at the end of each row is cleared
    // explicitly.
    std::memset(out + y * row + packedRow, 0, row - packedRow);
  }
  *outCount = static_cast<int>(row * info.height);
  return 0;
}

namespace {

// The slot that matches, else the first empty one (*fresh): its index, or -1.
template <class Matches>
int FindDecoderSlot(TRenderRecord& r, Matches matches, bool* fresh) {
  // The whole table is searched for a match before an empty slot is considered; otherwise a gap
  // ahead of the match would open a second decoder for the same stream.
  for (int i = 0; i < kDecoderSlots; ++i)
    if (matches(r.decoders[i])) return i;
  *fresh = true;
  for (int i = 0; i < kDecoderSlots; ++i) {
    const TDecoderSlot& d = r.decoders[i];
    if (d.videoCodec == 0 && d.width == 0 && d.height == 0 && d.audioCodec == 0) return i;
  }
  return -1;
}

// The decoder slot for the frame, its decoder made when it has none: the slot, or -1.
int SelectDecoder(TRenderRecord& r, int kind, const TFrameInfo& info) {
  // Video is keyed by codec and picture size, audio by codec, sample rate and channel count. A
  // stream that changes size therefore gets another slot, and the earlier decoder stays open until
  // StopRenderRecord. Once the slots are used up, a new combination yields -1.
  if (kind == 1) {
    const int codec = static_cast<int>(info.codec);
    if (info.width < 1 || info.height < 1 || codec < 1) return -1;
    bool fresh = false;
    const int slot = FindDecoderSlot(
        r,
        [&](const TDecoderSlot& d) {
          return d.videoCodec == codec && d.width == info.width && d.height == info.height;
        },
        &fresh);
    if (slot < 0) return -1;
    TDecoderSlot& d = r.decoders[slot];
    if (d.handle == 0) {
      d.pictureSize = PictureBytes(r.format, info.width, info.height);
      if (FFD_Init(&d.handle) != 0) return -1;
      if (FFD_SetVideoDecoderParam(d.handle, info.width, info.height, codec, OutputCode(r.format)) != 0) {
        FFD_Deinit(&d.handle);
        return -1;
      }
      if (fresh) {
        // The flag is shared with the display thread, hence the record lock for this one store.
        // DecodeThread calls this before it takes the lock itself; calling it with the lock held
        // would deadlock, since the mutex is not recursive.
        std::lock_guard lock(r.lock);
        r.rendererReinit = 1;
      }
      // The key is filled in only after the decoder has accepted its parameters, so a slot whose
      // set-up failed still counts as empty and can be tried again with the next frame.
      d.videoCodec = codec;
      d.width = info.width;
      d.height = info.height;
    }
    return slot;
  }
  const int codec = static_cast<int>(info.codec);
  const int rate = static_cast<int>(info.audioRate);
  const int channels = static_cast<int>(info.audioChannels);
  if (codec < 1 || rate < 1 || channels < 1) return -1;
  bool fresh = false;
  const int slot = FindDecoderSlot(
      r, [&](const TDecoderSlot& d) { return d.audioCodec == codec && d.sampleRate == rate && d.channels == channels; },
      &fresh);
  if (slot < 0) return -1;
  TDecoderSlot& d = r.decoders[slot];
  if (d.handle == 0) {
    if (FFD_Init(&d.handle) != 0) return -1;
    if (FFD_SetAudioDecoderParam(d.handle, static_cast<uint8_t>(channels), rate, codec) != 0) {
      FFD_Deinit(&d.handle);
      return -1;
    }
    d.audioCodec = codec;
    d.sampleRate = rate;
    d.channels = channels;
  }
  return slot;
}

void EmptySlot(TPictureSlot& slot) {
  slot.info.dataLength = 0;
  slot.full.store(0, std::memory_order_release);
}

}  // namespace

void DecodeThread(CChannelManager* player, TRenderRecord* record) {
  TRenderRecord& r = *record;
  // Stored before the running state is announced, so once StartRenderThreads returns,
  // Capture2Memory and UnbindChannel can recognise calls made from this thread.
  r.decodeThreadId = std::this_thread::get_id();
  r.decodeState = kStateRunning;
  r.decodeState.notify_all();
  std::unique_ptr<uint8_t[]> frame(new (std::nothrow) uint8_t[kDecodeBufferSize]);
  std::unique_ptr<uint8_t[]> pcm(new (std::nothrow) uint8_t[kPcmBufferSize]);
  for (TPictureSlot& s : r.pictures) EmptySlot(s);
  r.pictureIndex = 0;
  int framesCounted = 0;
  int audioChannel = -1;  // the channel whose audio this thread played last
  int measuredRate = 0;   // frames a second, from the last whole 2 s window
  auto windowStart = std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
  while (frame && pcm && r.decodeState.load() != kStateStopRequested) {
    // Read before looking: a push or a stop after this wakes the wait below.
    const uint32_t seenFrames = r.frameSignal.load();
    if (r.rebind.exchange(0) != 0) {
      // Only filled pictures: one the display thread is drawing is its to empty.
      for (TPictureSlot& s : r.pictures) {
        // Set again for every slot, because a failed exchange overwrites it with the value it
        // found.
        int filled = kSlotFilled;
        s.full.compare_exchange_strong(filled, kSlotEmpty, std::memory_order_acq_rel);
      }
      r.pictureIndex = 0;
    }
    TFrameQueue* q = r.queue.load(std::memory_order_acquire);
    int id = 0;
    int type = 0;
    TFrameInfo info{};
    const int taken = q == nullptr ? -1 : QueuePop(q, frame.get(), kDecodeBufferSize, &id, &type, &info);
    if (taken == -1) {  // no queue yet, or nothing in it: until the next push
      if (r.decodeState.load() != kStateStopRequested) r.frameSignal.wait(seenFrames);
      continue;
    }
    if (taken < 0) continue;  // larger than the frame buffer: dropped
    if (type == 1) {
      // Coded heights are multiples of 16, so 1080 and 540 arrive as 1088 and 544. The height is
      // corrected before SelectDecoder, so decoder, buffer size and snapshots all use the visible
      // one.
      if (info.height == 1088) info.height = 1080;
      if (info.height == 544) info.height = 540;
      const auto now = std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
      if (now - windowStart >= 2) {
        // The average is raised by one when it is not a multiple of 5, which makes up for a frame
        // lost to the integer division: 49 frames give 24, then 25. The current frame opens the
        // next window, so its count starts at 1.
        measuredRate = framesCounted / 2;
        if (measuredRate % 5 != 0) ++measuredRate;
        framesCounted = 1;
        windowStart = now;
      } else {
        ++framesCounted;
      }
      // The last measure goes on every picture (the display paces and the OSD reports by it).
      if (measuredRate > 0) info.frameRate = static_cast<uint8_t>(std::min(measuredRate, 255));
      // Too far behind to catch up by decoding: the queued frames are dropped. The frames that
      // follow may refer to the dropped ones, so decoding resumes only at a key frame.
      if (r.backlog.load() > 30) {
        QueueReset(q);
        r.waitForKey = 1;
        r.backlog = 0;
        continue;
      }
      if (r.waitForKey.load() != 0) {
        if (info.frameKind != 1) continue;
        r.waitForKey = 0;
      }
      const int d = SelectDecoder(r, 1, info);
      if (d < 0) {
        Sleep1ms();
        continue;
      }
      TPictureSlot& slot = r.pictures[r.pictureIndex];
      const uint32_t size = r.decoders[d].pictureSize;
      while (slot.full.load(std::memory_order_acquire) != 0 && r.decodeState.load() != kStateStopRequested) Sleep1ms();
      // The wait above also ends on a stop request, and then the slot may still be in use by the
      // display thread, so it must not be touched.
      if (r.decodeState.load() == kStateStopRequested) break;
      // A buffer is replaced only when it is too small. After a change to a smaller picture the
      // larger one is kept, so slot.size may exceed the picture's size.
      if (slot.size < size) {
        slot.buffer.reset();
        slot.size = 0;
      }
      if (!slot.buffer) {
        slot.buffer.reset(new (std::nothrow) uint8_t[size]);
        if (!slot.buffer) continue;
        slot.size = size;
      }
      TSnapshotRequest requests[kSnapshotRequests];
      int requested = 0;
      int channel = -1;
      {
        std::lock_guard lock(r.lock);
        if (FFD_DecodeVideo3(r.decoders[d].handle, frame.get(), static_cast<int>(info.dataLength), slot.buffer.get(),
                             info.width, info.height) != 0) {
          // After a failed decode the following frames lack their reference, so they are skipped
          // until the next key frame. The slot was never marked filled and is used again.
          r.waitForKey = 1;
          continue;
        }
        for (TSnapshotRequest& req : r.snapshots) {
          if (req.busy == 0) continue;
          // The request is copied and its entry freed under the lock, so the file can be written
          // later without holding up Capture2File.
          requests[requested++] = req;
          req.busy = 0;
          --r.pendingSnapshots;
        }
        if (r.memoryState == kMemoryRequested && r.memoryBuffer != nullptr) {
          int count = 0;
          // Capture2Memory accepts only a state above kMemoryRequested, so a failed copy is
          // reported as 0 and still wakes the waiting caller.
          if (CaptureToMemory(r.format, info, slot.buffer.get(), &count, r.memoryBuffer) != 0) count = 0;
          r.memoryState = count;
          r.memoryDone.notify_all();
        }
        // Both steps happen under the lock that guards boundChannel. An unbind either comes first,
        // and -1 is read here, or comes later and finds the old channel in callbackChannel to wait
        // for.
        channel = r.boundChannel.load();
        r.callbackChannel = channel;
      }
      // No lock of the library is held from here: the files are written and the callbacks run,
      // and a callback may ask for the next snapshot or a copy of this picture.
      TFrameInfo shown = info;
      // The callback is told the length of the decoded picture without the spare byte, not that of
      // the compressed frame.
      shown.dataLength = size - 1;
      r.callbackPicture = slot.buffer.get();
      r.callbackInfo = info;
      for (int k = 0; k < requested; ++k) {
        const int written = WriteBmpSnapshot(r.format, requests[k], slot.buffer.get(), size, info);
        if (written != 0) player->SnapshotFailed(channel, requests[k].path, written);
      }
      player->PictureCallback(channel, r.format, slot.buffer.get(), shown);
      // Cleared before callbackChannel is released, because the picture may be served to
      // Capture2Memory only while the callback runs.
      r.callbackPicture = nullptr;
      r.callbackChannel = -1;
      r.callbackChannel.notify_all();
      slot.info = info;
      if (slot.info.dataLength == 0) slot.info.dataLength = 1;
      // Stored ahead of the release store to full, so a thread that sees the slot filled also sees
      // its timestamp and info.
      slot.timestamp.store(info.timestamp, std::memory_order_relaxed);
      slot.full.store(kSlotFilled, std::memory_order_release);
      Signal(r.pictureSignal);
      r.pictureIndex = (r.pictureIndex + 1) % kPictureSlots;
    } else if (type == 2) {
      // Only the selected channel's audio is decoded; AudioOutput.cpp plays it.
      const int bound = r.boundChannel.load();
      // The selection is checked first, so a channel that is not being listened to does not take
      // up a decoder slot.
      const int d = player->AudioSelected(bound) ? SelectDecoder(r, 2, info) : -1;
      int bytes = 0;
      if (d >= 0 && FFD_DecodeAudio(r.decoders[d].handle, frame.get(), static_cast<int>(info.dataLength), pcm.get(),
                                    &bytes) == 0) {
        player->PlayAudio(bound, r.decoders[d].channels, r.decoders[d].sampleRate, pcm.get(), bytes);
        audioChannel = bound;
      }
    }
  }
  // Only a thread that has played audio reports its end, and it names the channel it played last,
  // which may no longer be the bound one.
  if (audioChannel >= 0) player->AudioEnded(audioChannel);
  r.decodeThreadId = std::thread::id();
  r.decodeState = kStateStopped;
  r.decodeState.notify_all();
}

void CChannelManager::SnapshotFailed(int index, const char* path, int error) {
  CMediaChannel* ch = channel(index);
  if (ch == nullptr) return;
  compat::OutputDebugString("Vireo: the snapshot " + SnapshotFileName(path) + " of channel " + std::to_string(index) +
                            " could not be written\n");
  if (TPlayerFrameCallback cb = callback.load()) {
    TFrameInfo event{};
    event.eventCode = kEventSnapshotFailed;
    // The signed error travels in an unsigned field, so -1 reaches the callback as 0xFFFFFFFF. The
    // path passed along is the one requested, not the name SnapshotFileName makes of it.
    event.passThrough = static_cast<uint32_t>(error);
    event.dataLength = static_cast<uint32_t>(std::strlen(path));
    cb(0, index + kHandleBase, ch->userValue, 4, path, &event);
  }
}

void CChannelManager::PictureCallback(int index, int format, const uint8_t* picture, const TFrameInfo& info) {
  CMediaChannel* ch = channel(index);
  if (ch == nullptr) return;
  TFrameInfo copy = info;
  // The callback receives the render format in the codec field in place of the stream's codec. The
  // change is made on a copy, since the caller's info is const.
  copy.codec = static_cast<uint32_t>(format);
  if (TPlayerFrameCallback cb = callback.load()) {
    cb(0, index + kHandleBase, ch->userValue, 1, picture, &copy);
    // The exchange consumes the flag, so setting it once yields a single event, delivered after
    // the picture.
    if (ch->stoppedFull.exchange(0) != 0) {
      copy.eventCode = 1;
      cb(0, index + kHandleBase, ch->userValue, 4, nullptr, &copy);
    }
  }
}

void CChannelManager::HandToRecord(int index, int type, const void* data, TFrameInfo* info) {
  CMediaChannel* ch = channel(index);
  TRenderRecord* r = ch == nullptr ? nullptr : render(ch->renderIndex.load());
  if (r == nullptr || data == nullptr || info == nullptr || (type != 1 && type != 2)) return;
  TFrameQueue* q = r->queue.load(std::memory_order_acquire);
  if (type == 1) {
    ch->codec = static_cast<int>(info->codec);
    ch->width = info->width;
    ch->height = info->height;
    // The record still shows another channel: whatever is queued belongs to that one. The queue is
    // asked to reset, filled slots are dropped through rebind, and decoding waits for a key frame
    // of the new channel.
    if (r->boundChannel.load() != index) {
      {
        std::lock_guard lock(r->lock);
        r->boundChannel = index;
      }
      if (q != nullptr) QueueRequestReset(q);
      r->waitForKey = 1;
      r->lastShown = 0;
      r->rebind = 1;
    }
    // Only a video key frame creates the queue. Audio and dependent frames that arrive before it
    // find no queue and are dropped at the end.
    if (q == nullptr && info->frameKind == 1) {
      std::lock_guard lock(r->lock);
      // Looked up again under the lock, because another caller may have created the queue since
      // the first look.
      q = r->queue.load(std::memory_order_acquire);
      if (q == nullptr) {
        auto created = std::make_unique<TFrameQueue>();
        if (QueueCreate(created.get(), "", kRenderQueueSize, index) != 0) return;
        q = created.get();
        r->queueStore = std::move(created);
        // Published only after it is fully created and owned by queueStore; the decode thread
        // reads this pointer without the lock.
        r->queue.store(q, std::memory_order_release);
      }
    }
  }
  if (q != nullptr && QueuePush(q, info, index, type, data) == 0) Signal(r->frameSignal);
}

void CChannelManager::StartRenderThreads(TRenderRecord& r) {
  if (adapterFlag_ == 0) {
    // At most two records draw through Direct3D while the adapter flag is 0; with two counted, the
    // next record falls back to format 26. This is settled before the threads start, since they
    // read the format without a lock.
    if (direct3dRecords_ >= 2 || r.format == kFormatGdi)
      r.format = kFormatGdi;
    else
      ++direct3dRecords_;
  }
  if (!r.decodeThread.joinable()) {
    r.decodeState = kStateStarting;
    r.decodeThread = std::thread(DecodeThread, this, &r);
    // Waiting here keeps a later stop request from being overwritten by the thread's own store of
    // kStateRunning.
    WaitWhile(r.decodeState, kStateStarting);
  }
  if (!r.displayThread.joinable()) {
    r.displayState = kStateStarting;
    r.displayThread = std::thread(DisplayThread, this, &r);
    WaitWhile(r.displayState, kStateStarting);
  }
}

// Must not be called from either of the record's threads, for instance from a picture callback: a
// thread cannot join itself.
void CChannelManager::StopRenderRecord(TRenderRecord& r) {
  if (r.format != kFormatGdi && direct3dRecords_ > 1) --direct3dRecords_;
  if (r.decodeThread.joinable()) {
    r.decodeState = kStateStopRequested;
    // The decode thread may be asleep on an empty queue, and the changed state alone would not
    // wake it.
    Signal(r.frameSignal);
    r.decodeThread.join();
  }
  // Only after the join, because the decode thread uses these handles without a lock. For the same
  // reason the picture buffers are released only when both threads have ended.
  for (TDecoderSlot& d : r.decoders) {
    if (d.handle != 0) FFD_Deinit(&d.handle);
    d = TDecoderSlot{};
  }
  if (r.displayThread.joinable()) {
    r.displayState = kStateStopRequested;
    Signal(r.pictureSignal);
    r.displayThread.join();
  }
  r.decodeState = kStateStopped;
  r.displayState = kStateStopped;
  for (TPictureSlot& s : r.pictures) {
    s.buffer.reset();
    s.size = 0;
    s.info = TFrameInfo{};
    s.full = kSlotEmpty;
  }
  FreeMotionGraph(r.motion);
  if (TFrameQueue* q = r.queue.load()) QueueReset(q);
  r.osd = nullptr;
  r.playCache = nullptr;
  r.window = nullptr;
  std::lock_guard lock(r.lock);
  for (TSnapshotRequest& req : r.snapshots) req = TSnapshotRequest{};
  r.pendingSnapshots = 0;
  r.boundChannel = -1;
}

// The caller must hold renderLock_. The record stays in use with its window and threads, so
// PlayStream can bind the next channel to it without starting anything.
int CChannelManager::UnbindChannelLocked(int index) {
  CMediaChannel* ch = channel(index);
  if (ch == nullptr) return -1;
  if (TRenderRecord* r = render(ch->renderIndex.load())) {
    {
      std::lock_guard lock(r->lock);
      r->boundChannel = -1;
    }
    r->show = 0;
    r->rebind = 1;
    // The emptied queue's next channel starts at a key frame (its first frames reach the record
    // already bound, so the dispatch's re-bind does not see them).
    r->waitForKey = 1;
    if (TFrameQueue* q = r->queue.load()) QueueRequestReset(q);
    // Wakes a decode thread that sleeps on an empty queue, so it drops the old channel's filled
    // pictures now and not at the next frame.
    Signal(r->frameSignal);
  }
  ch->renderIndex = -1;
  ch->codec = 0;
  ch->width = 0;
  ch->height = 0;
  std::lock_guard lock(ch->channelLock);
  std::memset(&ch->params, 0, sizeof ch->params);
  return 0;
}

int CChannelManager::UnbindChannel(int index) {
  TRenderRecord* r = nullptr;
  int result = 0;
  {
    std::lock_guard lock(renderLock_);
    // Looked up before the unbind, which sets renderIndex to -1 and would leave no way to find the
    // record to wait for.
    if (CMediaChannel* ch = channel(index)) r = render(ch->renderIndex.load());
    result = UnbindChannelLocked(index);
  }
  // A callback of the old channel in flight ends before this returns (unless it is the caller).
  if (r != nullptr && r->decodeThreadId.load() != std::this_thread::get_id()) {
    // The wait takes place after renderLock_ is released: a callback still running may itself call
    // StopPlay or PlayStream, and would otherwise block on the lock held here.
    for (int seen = r->callbackChannel.load(); seen == index; seen = r->callbackChannel.load())
      r->callbackChannel.wait(seen);
  }
  return result;
}

int CChannelManager::PlayStream(int index, HWND window, int show) {
  CMediaChannel* ch = channel(index);
  if (ch == nullptr || !renders_) return -1;
  std::lock_guard lock(renderLock_);
  int freeRecord = -1;
  int match = -1;
  for (int i = 0; i < kChannelCount && match < 0; ++i) {
    TRenderRecord& r = renders_[i];
    if (r.inUse == 0 && freeRecord < 0) freeRecord = i;
    // A window or a channel belongs to one record, so either match reuses it. With channel 1 shown
    // by record 3, playing channel 5 in the same window unbinds channel 1 and keeps record 3 and
    // its threads. A null window is matched by channel only.
    if ((window != nullptr && r.window.load() == window) || (r.inUse != 0 && r.boundChannel.load() == index)) match = i;
  }
  if (match < 0 && freeRecord < 0) return -1;
  const int chosen = match >= 0 ? match : freeRecord;
  TRenderRecord& r = renders_[chosen];
  if (match >= 0) {
    for (int c = 0; c < kChannelCount; ++c)
      if (channels_[c].renderIndex.load() == match) UnbindChannelLocked(c);
  }
  r.window = window;
  r.inUse = 1;
  r.osd = &ch->osd;
  r.playCache = &ch->playCache;
  r.show = show;
  if (match < 0) {
    r.mode = 1;
    StartRenderThreads(r);
  }
  {
    std::lock_guard recordLock(r.lock);
    r.boundChannel = index;
  }
  // Comes last because HandToRecord reaches the record through this index; its first frame then
  // finds the record bound and does not trigger a re-bind.
  ch->renderIndex = chosen;
  return 0;
}

int CChannelManager::StopPlay(int index) {
  return UnbindChannel(index);
}

// Only leaves a request for the next decoded picture: 0 means accepted, not written, and a later
// write error arrives through SnapshotFailed. With all entries busy the result is -1.
int CChannelManager::Capture2File(int index, const char* path) {
  CMediaChannel* ch = channel(index);
  TRenderRecord* r = ch == nullptr ? nullptr : render(ch->renderIndex.load());
  if (r == nullptr || path == nullptr) return -1;
  std::lock_guard lock(r->lock);
  for (TSnapshotRequest& req : r->snapshots) {
    if (req.busy != 0) continue;
    std::memset(req.path, 0, sizeof req.path);
    // Paths longer than 259 bytes are cut, and the cleared array keeps the terminator.
    std::strncpy(req.path, path, sizeof req.path - 1);
    ++r->pendingSnapshots;
    req.busy = 1;
    return 0;
  }
  return -1;
}

int CChannelManager::Capture2Memory(int index, void* buffer) {
  CMediaChannel* ch = channel(index);
  TRenderRecord* r = ch == nullptr ? nullptr : render(ch->renderIndex.load());
  if (r == nullptr || buffer == nullptr) return -1;
  // The decode thread is the one that serves requests, so waiting for it here would only run into
  // the timeout.
  if (r->decodeThreadId.load() == std::this_thread::get_id()) {
    // From the decoded-picture callback: the picture of the call.
    if (r->callbackPicture == nullptr) return -1;
    int count = 0;
    return CaptureToMemory(r->format, r->callbackInfo, r->callbackPicture, &count, buffer) == 0 ? 0 : -1;
  }
  std::unique_lock lock(r->lock);
  if (r->memoryBuffer != nullptr) return -1;  // another caller's request is in progress
  r->memoryBuffer = buffer;
  r->memoryState = kMemoryRequested;
  // Gives up after two seconds, for example when no frames arrive. The state then still reads
  // kMemoryRequested and the result is -1.
  r->memoryDone.wait_for(lock, std::chrono::seconds(2), [&] { return r->memoryState != kMemoryRequested; });
  const int result = r->memoryState > kMemoryRequested ? 0 : -1;
  // Released under the lock the decode thread copies under: nothing writes into buffer after this.
  r->memoryState = kMemoryIdle;
  r->memoryBuffer = nullptr;
  return result;
}

int CChannelManager::EnableMotionGraph(int index, uint8_t rows, uint8_t cols, const uint8_t* cells, uint8_t fill,
                                       uint8_t enable) {
  CMediaChannel* ch = channel(index);
  // Under the render lock, so the record is not released while its grid is written.
  std::lock_guard lock(renderLock_);
  TRenderRecord* r = ch == nullptr ? nullptr : render(ch->renderIndex.load());
  if (r == nullptr) return -1;
  // The qualifier is needed: unqualified, the name would find this member function and not the
  // free one that fills the grid.
  return vireo::EnableMotionGraph(r->motion, r->format == kFormatGdi, rows, cols, cells, fill, enable);
}

}  // namespace vireo
