// The recording thread of a channel and the arming of its recordings.

#include <cstring>
#include <vector>

#include "compat/debug.h"
#include "media/vireo/ChannelManager.h"

namespace vireo {

namespace {

// A file holds at most this many frames; the next one ends the recording.
constexpr int kFramesPerFile = 54001;

void Trace(const std::string& text) {
  compat::OutputDebugString(text);
}

void TraceFailure(const std::string& text) {
  compat::TraceError(text);
}

// Closes and frees the channel's writer (channelLock held): the file's size, or -1 when it could
// not be completed (it is then removed).
int64_t CloseWriterLocked(CMediaChannel& ch) {
  const int64_t size = Mp4WriterClose(ch.writer);
  Mp4WriterFree(&ch.writer);
  ch.frameCount = 0;
  if (size < 0)
    TraceFailure("Vireo: recording of channel " + std::to_string(ch.index) + " failed: the file was removed\n");
  return size;
}

// The frame rate as the recording measures it from the 90 kHz timestamps of a frame and its
// predecessor: candidate and computed agree once both are nonzero.
void MeasureRate(const TFrameInfo& info, uint32_t previous, uint32_t* candidate, uint32_t* computed) {
  const uint32_t ts = info.timestamp;
  if (previous == 0) {
    *candidate = info.frameRate;
    *computed = 30;
    return;
  }
  uint32_t delta = ts - previous;
  if (ts < previous) --delta;
  const float q = static_cast<float>(delta) / 90.0f;
  *computed = q > 0 && delta != 0 ? static_cast<uint32_t>(1000.0f / q) : 30;
  *candidate = *computed & 0xFF;
}

// One video frame of the channel queue (channelLock not held).
void RecordFrame(CMediaChannel& ch, const uint8_t* data, const TFrameInfo& info, bool* writing) {
  uint32_t candidate = 0;
  uint32_t computed = 0;
  MeasureRate(info, PreviousTimestamp(info), &candidate, &computed);
  std::lock_guard lock(ch.channelLock);
  if (ch.writer == nullptr && ch.recording.load() == 1 && info.frameKind == 1 && candidate == computed &&
      candidate != 0) {
    if (Mp4WriterCreate(&ch.writer) != 0) return;
    *writing = true;
    Mp4WriterSetVideo(ch.writer, info.width, info.height, candidate);  // a zero size is refused and ignored
    const int opened = Mp4WriterOpen(ch.writer, ch.recordPath.c_str());
    // A file that cannot be created leaves a writer without a file, which drops every frame until
    // the recording is stopped.
    if (opened != 0)
      TraceFailure("Vireo: recording of channel " + std::to_string(ch.index) + ": cannot create " + ch.recordPath +
                   "\n");
  }
  if (ch.writer == nullptr) return;
  if (ch.frameCount >= kFramesPerFile) {
    CloseWriterLocked(ch);
    ch.recording = 0;
    ch.stoppedFull = 1;
    return;
  }
  ++ch.frameCount;
  const int added = Mp4WriterAddSample(ch.writer, 1, data, info.dataLength, info.frameKind == 1 ? 1 : 0, candidate);
  if (added == -4) {
    // The file is as large as its 32-bit offsets allow: it ends as at the frame limit.
    CloseWriterLocked(ch);
    ch.recording = 0;
    ch.stoppedFull = 1;
  } else if (added == -1) {
    // The disk refused the bytes: the recording stops, and the file keeps the frames it holds
    // (cut back to make room for its index).
    TraceFailure("Vireo: recording of channel " + std::to_string(ch.index) + ": writing the file failed\n");
    CloseWriterLocked(ch);
    ch.recording = 0;
  } else if (ch.recording.load() == 0) {
    CloseWriterLocked(ch);
  }
}

}  // namespace

void SetPreviousTimestamp(TFrameInfo* info, uint32_t previous) {
  std::memcpy(info->reserved1, &previous, sizeof previous);
}

uint32_t PreviousTimestamp(const TFrameInfo& info) {
  uint32_t previous = 0;
  std::memcpy(&previous, info.reserved1, sizeof previous);
  return previous;
}

void WakeRecordThread(CMediaChannel& channel) {
  channel.wakeCount.fetch_add(1, std::memory_order_release);
  channel.wakeCount.notify_one();
}

void RecordThread(CMediaChannel* channel) {
  CMediaChannel& ch = *channel;
  ch.recordState = kStateRunning;
  ch.recordState.notify_all();
  try {
    std::vector<uint8_t> frame(kRecordBufferSize);
    bool writing = false;  // this thread made a writer that may still be open
    for (;;) {
      // The count is read before the state: a stop stores the state, then bumps the count, so
      // either this pass sees the stop or the wait below returns at once.
      const uint32_t seen = ch.wakeCount.load(std::memory_order_acquire);
      if (ch.recordState.load() == kStateStopRequested) break;
      if (writing && ch.recording.load() == 0) {
        // Stopped: the file is closed now, not at the next frame (none may come).
        std::lock_guard lock(ch.channelLock);
        if (ch.writer != nullptr) CloseWriterLocked(ch);
        writing = false;
      }
      if (TFrameQueue* q = ch.queue.load(std::memory_order_acquire)) {
        int id = 0;
        int type = 0;
        TFrameInfo info{};
        const int taken = QueuePopAll(q, &frame, &id, &type, &info);
        if (taken >= 0 && type == 1) RecordFrame(ch, frame.data(), info, &writing);
        if (taken != -1) continue;
      }
      ch.wakeCount.wait(seen, std::memory_order_acquire);
    }
  } catch (const std::exception& e) {
    Trace(std::string("Vireo: recording thread of channel ") + std::to_string(ch.index) + " ended: " + e.what() + "\n");
  }
  {
    std::lock_guard lock(ch.channelLock);
    if (ch.writer != nullptr) CloseWriterLocked(ch);
    ch.recording = 0;
  }
  ch.recordState = kStateStopped;
  ch.recordState.notify_all();
}

int RecordingToLocalFile(CMediaChannel* channel, const std::string& path) {
  if (channel == nullptr || path.empty()) return -1;
  std::lock_guard lock(channel->channelLock);
  if (channel->recording.load() == 1) return -2;
  // A stopped recording whose file the thread has not closed yet is closed here.
  if (channel->writer != nullptr) CloseWriterLocked(*channel);
  if (channel->writer != nullptr) return -3;
  channel->recordPath = path;
  channel->recording = 1;
  return 0;
}

void StopRecordingToLocalFile(CMediaChannel* channel) {
  if (channel == nullptr) return;
  channel->recording = 0;
  WakeRecordThread(*channel);
}

}  // namespace vireo
