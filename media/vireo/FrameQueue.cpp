/*
 * Moves frames through a byte ring as header-plus-payload entries, with one mutex held around each
 * transfer. QueuePush writes an entry through WriteWrapped; QueuePop and QueuePopAll share
 * PopEntry, which reads through ReadWrapped, and they differ only in where the payload goes. The
 * two offsets are equal both when the ring is empty and when it is full, so bytesInUse alone tells
 * these apart and must change with every entry. A reset is done at once by QueueReset, or left as
 * a flag for the next push or pop. QueueCreate must come first, and QueueFree only after the other
 * calls have ended.
 */
#include "media/vireo/FrameQueue.h"

#include <cstring>
#include <map>
#include <new>

namespace vireo {
namespace {

// The process's named mutexes: queues of one name share one while any of them lives.
std::shared_ptr<std::mutex> OpenNamedMutex(const std::string& name) {
  static std::mutex registryLock;
  static std::map<std::string, std::weak_ptr<std::mutex>> registry;  // guarded by registryLock
  std::lock_guard lock(registryLock);
  auto& slot = registry[name];
  // The registry holds weak pointers, so a mutex lives only as long as some queue holds it; a live
  // one is shared, an expired one replaced.
  if (auto existing = slot.lock()) return existing;
  auto created = std::make_shared<std::mutex>();
  slot = created;
  // Sweeps out names whose queues are gone, so the map does not grow with each name ever used. The
  // new entry survives because created still holds it.
  for (auto it = registry.begin(); it != registry.end();) {
    it = it->second.expired() ? registry.erase(it) : std::next(it);
  }
  return created;
}

// The caller must hold the mutex. The data size and the overflow flag stay as they are.
void ResetLocked(TFrameQueue& q) {
  TFrameQueueHeader& h = *q.header;
  h.writeOffset = h.readOffset = h.bytesInUse = h.videoCount = 0;
  std::memset(q.data.get(), 0, h.dataSize);
}

// Copies n bytes into the ring at offset, continuing at 0 past the end; the offset after them.
uint32_t WriteWrapped(TFrameQueue& q, uint32_t offset, const void* src, uint32_t n) {
  // For example size 100, offset 90, n 56: 10 bytes go to 90..99, 46 to the start, and the result
  // is 46. A write ending exactly at the end returns 100, which the next call turns into 0. n must
  // not exceed the size.
  const uint32_t size = q.header->dataSize;
  if (offset >= size) offset = 0;
  const uint32_t first = std::min(n, size - offset);
  std::memcpy(q.data.get() + offset, src, first);
  if (first < n) {
    std::memcpy(q.data.get(), static_cast<const uint8_t*>(src) + first, n - first);
    return n - first;
  }
  return offset + first;
}

// Mirrors WriteWrapped. With a null dst nothing is copied and only the offset moves on, which is
// how a payload is skipped.
uint32_t ReadWrapped(const TFrameQueue& q, uint32_t offset, void* dst, uint32_t n) {
  const uint32_t size = q.header->dataSize;
  if (offset >= size) offset = 0;
  const uint32_t first = std::min(n, size - offset);
  if (dst != nullptr) {
    std::memcpy(dst, q.data.get() + offset, first);
    if (first < n) std::memcpy(static_cast<uint8_t*>(dst) + first, q.data.get(), n - first);
  }
  return first < n ? n - first : offset + first;
}

// The struct goes into the ring as raw bytes, so its packed size must equal kEntryHeaderSize: 12 +
// 40 + 4 = 56.
COMPAT_PACK_BEGIN
struct EntryHeader {
  uint32_t id;
  uint32_t type;
  uint32_t marker;
  TFrameInfo info;
  uint32_t zero;
};
COMPAT_PACK_END
COMPAT_CHECK_SIZE(EntryHeader, kEntryHeaderSize);
COMPAT_CHECK_OFFSET(EntryHeader, marker, 8);
COMPAT_CHECK_OFFSET(EntryHeader, info, 12);

}  // namespace

int QueueCreate(TFrameQueue* queue, const std::string& name, uint32_t dataSize, int id) {
  if (queue == nullptr || dataSize == 0) return -1;
  queue->id = id;
  // The name is cut before the id is appended, so long names with different ids still get
  // different mutexes.
  queue->name = name.substr(0, 35);
  queue->mutex = OpenNamedMutex(queue->name + std::to_string(id) + "_mutex");
  queue->header = std::make_unique<TFrameQueueHeader>();
  queue->data = std::make_unique<uint8_t[]>(dataSize);  // value-initialised: zeroed
  queue->header->dataSize = dataSize;
  queue->resetRequest = false;
  return 0;
}

// Takes no lock, since it lets go of the mutex itself: no push, pop or reset may be running. Later
// calls of those find null pointers and return -1.
int QueueFree(TFrameQueue* queue) {
  if (queue == nullptr) return -1;
  queue->data.reset();
  queue->header.reset();
  queue->mutex.reset();
  return 0;
}

int QueueReset(TFrameQueue* queue) {
  if (queue == nullptr || !queue->data || !queue->mutex) return -1;
  std::lock_guard lock(*queue->mutex);
  ResetLocked(*queue);
  return 0;
}

void QueueRequestReset(TFrameQueue* queue) {
  // Only the flag is set here. If a push comes next, it empties the ring first and then queues its
  // own frame, which therefore survives.
  if (queue != nullptr) queue->resetRequest = true;
}

int QueuePush(TFrameQueue* queue, const TFrameInfo* info, int id, int type, const void* payload) {
  if (queue == nullptr || !queue->header || !queue->data || !queue->mutex || info == nullptr || payload == nullptr)
    return -1;
  const uint32_t length = info->dataLength;
  if (length < 1 || length > queue->header->dataSize) return -1;
  std::lock_guard lock(*queue->mutex);
  TFrameQueueHeader& h = *queue->header;
  if (queue->resetRequest.exchange(false)) ResetLocked(*queue);
  // The 64-bit sum cannot wrap. With a data size of 1000 and 900 bytes in use, a payload of 44
  // just fits (900 + 44 + 56), while 45 is refused.
  if (uint64_t{h.bytesInUse} + length + kEntryHeaderSize > h.dataSize) {
    h.overflow = true;
    return -1;
  }
  h.overflow = false;
  EntryHeader entry{};
  entry.id = static_cast<uint32_t>(id);
  entry.type = static_cast<uint32_t>(type);
  entry.marker = kEntryMarker;
  entry.info = *info;
  uint32_t offset = WriteWrapped(*queue, h.writeOffset, &entry, kEntryHeaderSize);
  h.writeOffset = WriteWrapped(*queue, offset, payload, length);
  h.bytesInUse += kEntryHeaderSize + length;
  // PopEntry must count down by the same test; the display thread reads this count as its backlog.
  if (type == 1) ++h.videoCount;
  return 0;
}

namespace {

// The pop of both forms: room(length) gives where the payload goes, or nil to skip it (and then
// the result is -2 when skipping was not asked for, i.e. skip is false).
template <class Room>
int PopEntry(TFrameQueue* queue, bool skip, Room room, int* id, int* type, TFrameInfo* info) {
  if (queue == nullptr || !queue->header || !queue->data || !queue->mutex) return -1;
  std::lock_guard lock(*queue->mutex);
  TFrameQueueHeader& h = *queue->header;
  if (queue->resetRequest.exchange(false)) ResetLocked(*queue);
  // A push refuses empty payloads, so a real entry takes more than 56 bytes.
  if (h.bytesInUse <= kEntryHeaderSize) return -1;
  // Folded before the split test; otherwise an entry starting at 0 would be reported as split.
  if (h.readOffset >= h.dataSize) h.readOffset = 0;
  const bool headerSplit = h.readOffset + kEntryHeaderSize > h.dataSize;
  EntryHeader entry{};
  const uint32_t payloadOffset = ReadWrapped(*queue, h.readOffset, &entry, kEntryHeaderSize);
  // The length stands in the same header as the marker, so with a damaged one the next entry
  // cannot be found and the whole ring is dropped.
  if (entry.marker != kEntryMarker) {
    ResetLocked(*queue);
    return -1;
  }
  // The outputs are filled before the payload is placed, so a -2 result still carries the entry's
  // record.
  if (type != nullptr) *type = static_cast<int>(entry.type);
  if (id != nullptr) *id = static_cast<int>(entry.id);
  if (info != nullptr) *info = entry.info;
  const uint32_t length = entry.info.dataLength;
  if (h.bytesInUse < kEntryHeaderSize + uint64_t{length}) return -1;
  void* target = skip ? nullptr : room(length);
  // The offset moves on even without a target, so an entry too large for the buffer does not block
  // those behind it.
  h.readOffset = ReadWrapped(*queue, payloadOffset, target, length);
  h.bytesInUse -= kEntryHeaderSize + length;
  if (entry.type == 1) --h.videoCount;
  if (!skip && target == nullptr) return -2;
  return headerSplit ? 1000 : 0;
}

}  // namespace

int QueuePop(TFrameQueue* queue, void* buffer, uint32_t bufferSize, int* id, int* type, TFrameInfo* info) {
  return PopEntry(
      queue, buffer == nullptr, [&](uint32_t length) { return length <= bufferSize ? buffer : nullptr; }, id, type,
      info);
}

int QueuePopAll(TFrameQueue* queue, std::vector<uint8_t>* buffer, int* id, int* type, TFrameInfo* info) {
  if (buffer == nullptr) return -1;
  return PopEntry(
      queue, false,
      [&](uint32_t length) -> void* {
        try {
          // The buffer only grows, so its size can exceed the payload; the valid length is the
          // dataLength in the frame record.
          if (buffer->size() < length) buffer->resize(length);
        } catch (const std::bad_alloc&) {
          return nullptr;  // no memory for it: the entry is dropped
        }
        return buffer->data();
      },
      id, type, info);
}

}  // namespace vireo
