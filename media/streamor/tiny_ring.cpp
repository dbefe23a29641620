#include "media/streamor/tiny_ring.h"

#include <algorithm>
#include <cstring>

namespace streamor {

tiny_ring::tiny_ring() : data_(std::make_unique<uint8_t[]>(kInitialCapacity)), capacity_(kInitialCapacity) {}

int tiny_ring::Write(const void* data, size_t n) {
  if (n == 0) return -1;
  if (n >= capacity_ - count_) {
    size_t capacity = capacity_;
    while (n >= capacity - count_) {
      capacity *= 2;
      if (capacity > kMaxCapacity) return -1;
    }
    auto grown = std::make_unique_for_overwrite<uint8_t[]>(capacity);
    Peek(grown.get(), count_);
    data_ = std::move(grown);
    capacity_ = capacity;
    read_ = 0;
    write_ = count_;
  }
  const auto* src = static_cast<const uint8_t*>(data);
  const size_t first = std::min(n, capacity_ - write_);
  std::memcpy(data_.get() + write_, src, first);
  std::memcpy(data_.get(), src + first, n - first);
  write_ = (write_ + n) % capacity_;
  count_ += n;
  return static_cast<int>(n);
}

std::span<uint8_t> tiny_ring::Space(size_t n) {
  // The buffered bytes end at read_ + count_; past capacity_ they wrap (at exactly capacity_ they
  // do not, though write_ is back at 0).
  const size_t end = read_ + count_;
  const bool wraps = end > capacity_;
  // A few bytes (the partial packet a read left) move to the front at once: reads then land in
  // the same memory again and again, which is still in the cache.
  if (!wraps && capacity_ - end >= n && (read_ == 0 || count_ > kCompactBytes)) {
    write_ = end;
    return {data_.get() + end, capacity_ - end};
  }
  size_t capacity = capacity_;
  while (capacity < 2 * n || capacity - count_ < n) {
    capacity *= 2;
    if (capacity > kMaxCapacity) return {};
  }
  if (capacity != capacity_ || wraps) {
    auto moved = std::make_unique_for_overwrite<uint8_t[]>(capacity);
    Peek(moved.get(), count_);
    data_ = std::move(moved);
    capacity_ = capacity;
  } else {
    std::memmove(data_.get(), data_.get() + read_, count_);
  }
  read_ = 0;
  write_ = count_;
  return {data_.get() + write_, capacity_ - write_};
}

void tiny_ring::Commit(size_t n) {
  write_ = (write_ + n) % capacity_;
  count_ += n;
}

int tiny_ring::Peek(void* buffer, size_t n) const {
  if (n > count_) return -1;
  auto* dst = static_cast<uint8_t*>(buffer);
  const size_t first = std::min(n, capacity_ - read_);
  if (first > 0) std::memcpy(dst, data_.get() + read_, first);
  if (n > first) std::memcpy(dst + first, data_.get(), n - first);
  return static_cast<int>(n);
}

int tiny_ring::Read(void* buffer, size_t n) {
  if (n == 0 || Peek(buffer, n) < 0) return -1;
  return Skip(n);
}

int tiny_ring::Skip(size_t n) {
  if (n > count_) return -1;
  read_ = (read_ + n) % capacity_;
  count_ -= n;
  if (count_ == 0) read_ = write_ = 0;  // keeps later packets contiguous
  return static_cast<int>(n);
}

void tiny_ring::Clear() {
  read_ = write_ = count_ = 0;
}

const uint8_t* tiny_ring::Contiguous(size_t n) const {
  if (n > count_ || read_ + n > capacity_) return nullptr;
  return data_.get() + read_;
}

}  // namespace streamor
