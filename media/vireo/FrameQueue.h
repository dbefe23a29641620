#pragma once
// TFrameQueue: the byte ring through which Vireo hands frames from the thread that delivers them
// (a Streamor parse thread) to the thread that consumes them (a recording or decode thread).
// Every entry is a 56-byte header (queue id, frame type, the marker 0x0FFFFFFF, the frame's
// 40-byte TFrameInfo, 4 zero bytes) followed by the payload; entries wrap around the end of the
// data area, in the header, in the payload or between them.
//
// One producer and one consumer per queue. Every push, pop and reset holds the queue's mutex for
// its whole run, so a reset from a third thread (the frame dispatch re-binding a render record)
// can never meet a push or pop half done. The mutex is named "<name><id>_mutex": queues of one
// name and id in this process share it. A full queue refuses the newest frame and sets its
// overflow flag; nobody is told.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/streamor/Streamor.h"

namespace vireo {

inline constexpr uint32_t kEntryHeaderSize = 56;
inline constexpr uint32_t kEntryMarker = 0x0FFFFFFF;

struct TFrameQueueHeader {
  uint32_t dataSize = 0;
  uint32_t writeOffset = 0;
  uint32_t readOffset = 0;
  uint32_t bytesInUse = 0;
  uint32_t videoCount = 0;
  bool overflow = false;
};

struct TFrameQueue {
  int id = 0;
  std::string name;
  std::shared_ptr<std::mutex> mutex;  // named; guards header and data
  std::unique_ptr<TFrameQueueHeader> header;
  std::unique_ptr<uint8_t[]> data;
  std::atomic<bool> resetRequest{false};  // acted on by the next push or pop, under the mutex
};

// 0; -1 for a nil queue or a data size of 0. The name is at most 35 characters (longer is cut).
int QueueCreate(TFrameQueue* queue, const std::string& name, uint32_t dataSize, int id);
// 0; -1 for nil. Frees the data area and lets go of the mutex.
int QueueFree(TFrameQueue* queue);
// Empties the queue and zeroes its data area, under the mutex: 0; -1 without a data area.
int QueueReset(TFrameQueue* queue);
// Asks the next push or pop to reset the queue (callable from any thread, never blocks).
void QueueRequestReset(TFrameQueue* queue);
// Copies the frame (info->dataLength bytes of payload) into the ring: 0, or -1 when nothing was
// queued (nil arguments, a length of 0 or above the data size, or no room).
int QueuePush(TFrameQueue* queue, const TFrameInfo* info, int id, int type, const void* payload);
// Takes the oldest entry: its payload into buffer (which holds bufferSize bytes; nil skips the
// payload), its id, type and frame record into the outputs that are not nil. Results:
// 0 taken; 1000 taken, and its header was split across the end of the ring; -1 nothing to take
// (an entry whose marker is damaged empties the queue); -2 the entry's payload is larger than
// bufferSize: the entry is removed and its record given out, its payload is lost.
int QueuePop(TFrameQueue* queue, void* buffer, uint32_t bufferSize, int* id, int* type, TFrameInfo* info);
// As QueuePop, with the payload into *buffer, which grows to hold it (the consumer's buffer then
// holds any frame the queue accepts: nothing is lost for its size). The growth happens under the
// queue's mutex, once per new largest frame.
int QueuePopAll(TFrameQueue* queue, std::vector<uint8_t>* buffer, int* id, int* type, TFrameInfo* info);

}  // namespace vireo
