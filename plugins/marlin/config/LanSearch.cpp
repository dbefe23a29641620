/*
 * Runs the SDK's blocking device search on a thread of its own and keeps the start of each record
 * found. Start claims the running flag and launches Run, which stores the records, clears the flag
 * and calls back; Take then moves them out. The records cross threads only through found_, under
 * lock_.
 */
#include "plugins/marlin/config/LanSearch.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "sdk/NetSDK/NetSDK.h"

namespace marlin {

CLanSearch::~CLanSearch() {
  if (worker_.joinable()) worker_.join();
}

bool CLanSearch::Start(std::function<void()> done) {
  if (running_.exchange(true)) return false;
  // The worker of the search before has ended (running_ was clear): its join returns at once.
  if (worker_.joinable()) worker_.join();
  worker_ = std::thread([this, done = std::move(done)]() mutable { Run(std::move(done)); });
  return true;
}

void CLanSearch::Run(std::function<void()> done) {
  constexpr size_t kSdkRecord = sizeof(NETSDK_SEARCH_RECORD);
  std::vector<char> buffer(kMaxRecords * kSdkRecord, 0);
  int returned = 0;
  const BOOL ok = NetSdkSearchDevice(buffer.data(), static_cast<LONG>(buffer.size()), &returned, kSearchWait);
  std::vector<NetSearchRecord> found;
  if (ok && returned > 0) {
    // The SDK's count is in bytes: 1200 means three 400-byte records. The cap keeps the copy
    // inside the buffer.
    const size_t n = std::min(static_cast<size_t>(returned) / kSdkRecord, kMaxRecords);
    found.resize(n);
    for (size_t i = 0; i < n; ++i) std::memcpy(found[i].bytes, buffer.data() + i * kSdkRecord, kNetSearchRecordSize);
  }
  {
    std::lock_guard g(lock_);
    found_ = std::move(found);
  }
  // Cleared after the store and before the callback, so whoever done wakes finds the records ready
  // and may start the next search.
  running_ = false;
  if (done) done();
}

std::vector<NetSearchRecord> CLanSearch::Take() {
  std::lock_guard g(lock_);
  return std::exchange(found_, {});
}

}  // namespace marlin
