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
