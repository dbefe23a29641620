/*
 * Locked operations on a session's stream records, with two helpers for headers and channel names.
 * Each stream routine takes the list's lock itself, and the mutex is not recursive, so a caller
 * that already holds Lock() must not call them. Handles need not be unique: a search takes the
 * first match in insertion order.
 */
#include "plugins/session/SessionLists.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace corvel::session {

void AddStream(TStreamList& list, const TStreamHandleRec& rec) {
  auto item = std::make_unique<TStreamHandleRec>(rec);
  auto g = list.Lock();
  list.Items().push_back(std::move(item));
}

int RemoveStream(TStreamList& list, int handle) {
  auto g = list.Lock();
  auto& items = list.Items();
  const auto it = std::find_if(items.begin(), items.end(), [&](const auto& r) { return r->Handle == handle; });
  if (it == items.end()) return -1;
  // Read before the erase, which frees the record.
  const int sub = (*it)->Sub;
  items.erase(it);
  return sub;
}

void MarkStreamClosed(TStreamList& list, int handle) {
  auto g = list.Lock();
  for (auto& r : list.Items())
    if (r->Handle == handle) {
      r->Handle = -1;
      return;
    }
}

std::vector<TStreamHandleRec> StreamsLastFirst(const TStreamList& list) {
  std::vector<TStreamHandleRec> out;
  auto g = list.Lock();
  const auto& items = list.Items();
  out.reserve(items.size());
  for (auto it = items.rbegin(); it != items.rend(); ++it) out.push_back(**it);
  return out;
}

int StreamCount(const TStreamList& list) {
  auto g = list.Lock();
  return static_cast<int>(list.Items().size());
}

void ClearStreamList(TStreamList& list) {
  // Declared before the guard and so destroyed after it: the records are freed with the lock
  // released.
  std::vector<std::unique_ptr<TStreamHandleRec>> gone;
  auto g = list.Lock();
  gone.swap(list.Items());
}

int StoreHeaderCopy(std::vector<uint8_t>& to, const void* data, int bytes, int cap) {
  // The inner max keeps clamp's upper bound from falling below 0; 3000 bytes with cap 1024 give
  // 1024, and -5 bytes give 0.
  const int n = data ? std::clamp(bytes, 0, std::max(cap, 0)) : 0;
  const auto* p = static_cast<const uint8_t*>(data);
  to.assign(p, p + n);
  return n;
}

std::string DefaultChannelName(const char* prefix, int64_t shown) {
  char text[64];
  std::snprintf(text, sizeof text, "%s%.2" PRId64, prefix ? prefix : "", shown);
  return text;
}

}  // namespace corvel::session
