#pragma once
// TBFRec, the pre-record ring of a shared sub stream (TNetSubChannel, StreamMgr.h), which a
// reader's record file (StreamSession.h) starts with.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

// The pre-record buffer of a shared sub stream: the last Capacity blocks the stream delivered,
// so that an alarm recording starts with what came just before its trigger. It is filled only
// while armed (TNetSubChannel::ArmPreRecord: an alarm reader registered, or a caller that wants
// alarm files to begin before their trigger); a stream nobody armed copies nothing. The blocks
// are copied into buffers that are reused as the ring turns (no allocation once they have grown
// to the stream's block sizes).
class TBFRec {
 public:
  struct Frame {
    std::vector<uint8_t> Data;
  };
  explicit TBFRec(int Capacity) : Capacity(Capacity) {}
  void Clear();
  // Keeps a copy of the block in place of the oldest beyond the capacity.
  void Add(const void* Buffer, int Size);
  // Copies every frame, oldest first, into List (under the lock); the count copied.
  int CopyFrames(std::vector<Frame>& List);
  // Hands every frame, oldest first, to Each(bytes, size) under the lock, with no copy; the
  // count. Each must not call back into the buffer (a record file write, under the reader's
  // PlayerLock: that lock is taken before this one, never after).
  template <class F>
  int ForEachFrame(F&& Each) {
    std::lock_guard<std::mutex> g(lock_);
    for (size_t i = 0; i < ring_.size(); ++i) {
      const Frame& f = ring_[(next_ + i) % ring_.size()];
      Each(f.Data.data(), f.Data.size());
    }
    return static_cast<int>(ring_.size());
  }
  static void FreeCopies(std::vector<Frame>& List) { List.clear(); }

  const int Capacity;

 private:
  std::mutex lock_;
  std::vector<Frame> ring_;  // guarded by lock_
  size_t next_ = 0;          // the slot the next block takes once the ring is full; guarded by lock_
};
