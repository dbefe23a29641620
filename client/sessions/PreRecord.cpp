/*
 * Fills a ring of copied stream blocks under one lock, growing it until it holds Capacity blocks
 * and then overwriting the oldest in place.
 */
#include "client/sessions/PreRecord.h"

void TBFRec::Clear() {
  std::lock_guard<std::mutex> g(lock_);
  ring_.clear();
  next_ = 0;
}

void TBFRec::Add(const void* Buffer, int Size) {
  if (!Buffer || Size <= 0 || Capacity <= 0) return;
  const auto* b = static_cast<const uint8_t*>(Buffer);
  std::lock_guard<std::mutex> g(lock_);
  if (static_cast<int>(ring_.size()) < Capacity) {
    ring_.push_back(Frame{std::vector<uint8_t>(b, b + Size)});
    return;
  }
  // At Capacity 3, the fourth block replaces slot 0 and next_ becomes 1, now the oldest.
  ring_[next_].Data.assign(b, b + Size);
  next_ = (next_ + 1) % ring_.size();
}

int TBFRec::CopyFrames(std::vector<Frame>& List) {
  return ForEachFrame([&](const uint8_t* bytes, size_t size) { List.push_back(Frame{{bytes, bytes + size}}); });
}
