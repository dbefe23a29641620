#include "media/streamor/tiny_ring.h"

#include <algorithm>
#include <cstring>

namespace streamor {

void tiny_ring::MoveTo(size_t at) {
  const size_t count = size();
  if (at != read_ && count > 0) std::memmove(data_ + at, data_ + read_, count);
  read_ = at;
  write_ = at + count;
}

std::span<uint8_t> tiny_ring::Space(size_t n, size_t floor) {
  const size_t count = size();
  const size_t home = std::min(floor + kGap, capacity_);
  // A few bytes move to kGap behind the frame at once: reads then land right behind it, in the
  // memory the frame goes on to fill, which is still in the cache.
  const bool few = count <= kCompactBytes && read_ != home;
  if (read_ < floor || few || capacity_ - write_ < n) {
    if (home > capacity_ || capacity_ - home < count || capacity_ - home - count < n) {
      // Short of room even behind the gap: the buffered bytes go as close to the frame as they may.
      if (capacity_ - floor < count || capacity_ - floor - count < n) return {};
      MoveTo(std::max(floor, std::min(read_, capacity_ - count - n)));
    } else {
      MoveTo(home);
    }
  }
  return {data_ + write_, capacity_ - write_};
}

int tiny_ring::Write(const void* data, size_t n, size_t floor) {
  if (n == 0) return -1;
  const std::span<uint8_t> room = Space(n, floor);
  if (room.size() < n) return -1;
  std::memcpy(room.data(), data, n);
  Commit(n);
  return static_cast<int>(n);
}

bool tiny_ring::MoveUp(size_t at) {
  if (at <= read_) return true;
  if (at > capacity_ || capacity_ - at < size()) return false;
  MoveTo(at);
  return true;
}

int tiny_ring::Peek(void* buffer, size_t n) const {
  if (n > size()) return -1;
  if (n > 0) std::memcpy(buffer, data_ + read_, n);
  return static_cast<int>(n);
}

int tiny_ring::Read(void* buffer, size_t n) {
  if (n == 0 || Peek(buffer, n) < 0) return -1;
  return Skip(n);
}

int tiny_ring::Skip(size_t n) {
  if (n > size()) return -1;
  read_ += n;
  return static_cast<int>(n);
}

}  // namespace streamor
