#pragma once
// tiny_ring: the session's receive ring, a circular byte buffer that grows by doubling (never
// shrinks) so that a whole response or interleaved packet can always be collected. Used by the
// parse thread only; not thread-safe.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace streamor {

class tiny_ring {
 public:
  static constexpr size_t kInitialCapacity = 512;
  // A peer that sends what we cannot parse cannot make us hold more than this.
  static constexpr size_t kMaxCapacity = 64u << 20;
  // Space moves at most this many buffered bytes to the front even when there is room behind.
  static constexpr size_t kCompactBytes = 4096;

  tiny_ring();

  // n, or -1 when n is 0 or the ring would have to grow beyond kMaxCapacity.
  int Write(const void* data, size_t n);
  // Room for at least n more bytes right behind the buffered ones, in one piece, for a read to
  // land in place (then Commit). The buffered bytes, when they wrap or leave less than n behind
  // them, move to the front; the ring grows to 2 n at least, so that this move (of the partial
  // packet a read left) comes once per n bytes or less often. Empty when the ring would have to
  // grow beyond kMaxCapacity.
  std::span<uint8_t> Space(size_t n);
  // Takes n bytes written into the room Space gave as buffered (n no more than its size).
  void Commit(size_t n);
  // Copies the first n bytes without consuming them: n, or -1 when fewer are buffered.
  int Peek(void* buffer, size_t n) const;
  // Copies and consumes n bytes: n, or -1 when n is 0 or fewer are buffered.
  int Read(void* buffer, size_t n);
  // Consumes n bytes: n, or -1 when fewer are buffered.
  int Skip(size_t n);
  void Clear();

  // The first n buffered bytes in place when they do not wrap (nullptr otherwise, or when fewer
  // are buffered): lets the parser work without a copy.
  const uint8_t* Contiguous(size_t n) const;
  // The byte at offset i (i < size()).
  uint8_t At(size_t i) const { return data_[(read_ + i) % capacity_]; }

  size_t size() const { return count_; }
  size_t capacity() const { return capacity_; }

 private:
  std::unique_ptr<uint8_t[]> data_;
  size_t capacity_ = 0;
  size_t read_ = 0;
  size_t write_ = 0;
  size_t count_ = 0;
};

}  // namespace streamor
