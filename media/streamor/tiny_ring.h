#pragma once
// tiny_ring: the session's receive buffer. It lies in the depacketizer's frame buffer, behind the
// access unit being assembled: the kernel writes each received byte once, right behind that
// frame, and the depacketizer moves the payloads down over the headers in front of them. The
// frame is so assembled on cache lines that were just written, rather than copied out of a ring
// into a second buffer that is cold at every wake-up. Bytes never wrap: room for a read is made by
// moving the few buffered bytes (the partial packet a read left) down, to kGap behind the frame.
// Used by the parse (receive) thread only; not thread-safe.

#include <cstddef>
#include <cstdint>
#include <span>

namespace streamor {

class tiny_ring {
 public:
  // Room kept behind the floor when the buffered bytes move: the first packets of a read fit
  // without a move, and the payloads move down by little more than their headers, onto lines
  // the read has just written (and not by a multiple of 4 KiB, which would stall the copy's loads
  // behind its own stores).
  static constexpr size_t kGap = 320;
  // Space moves at most this many buffered bytes down unless it has to.
  static constexpr size_t kCompactBytes = 4096;

  // The storage is the caller's and outlives the ring.
  tiny_ring(uint8_t* storage, size_t capacity) : data_(storage), capacity_(capacity) {}

  // floor is where the caller's frame ends: the bytes below it are never moved or written.
  // Copies n bytes in behind the buffered ones: n, or -1 when n is 0 or there is no room.
  int Write(const void* data, size_t n, size_t floor = 0);
  // Room for at least n more bytes right behind the buffered ones, in one piece, for a read to
  // land in place (then Commit). Empty when the storage cannot hold them.
  std::span<uint8_t> Space(size_t n, size_t floor = 0);
  // Takes n bytes written into the room Space gave as buffered (n no more than its size).
  void Commit(size_t n) { write_ += n; }
  // Moves the buffered bytes up so that they begin at `at` or later: false when the storage
  // cannot hold them there (nothing moves then).
  bool MoveUp(size_t at);
  // Copies the first n bytes without consuming them: n, or -1 when fewer are buffered.
  int Peek(void* buffer, size_t n) const;
  // Copies and consumes n bytes: n, or -1 when n is 0 or fewer are buffered.
  int Read(void* buffer, size_t n);
  // Consumes n bytes: n, or -1 when fewer are buffered.
  int Skip(size_t n);
  void Clear() { read_ = write_ = 0; }

  // The first n buffered bytes in place (nullptr when fewer are buffered).
  const uint8_t* Contiguous(size_t n) const { return n > size() ? nullptr : data_ + read_; }
  // The byte at offset i (i < size()).
  uint8_t At(size_t i) const { return data_[read_ + i]; }

  size_t size() const { return write_ - read_; }
  size_t capacity() const { return capacity_; }
  // Where the buffered bytes begin in the storage.
  size_t offset() const { return read_; }

 private:
  void MoveTo(size_t at);

  uint8_t* const data_;
  const size_t capacity_;
  size_t read_ = 0;
  size_t write_ = 0;
};

}  // namespace streamor
