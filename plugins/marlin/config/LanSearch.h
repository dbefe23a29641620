#pragma once
// The LAN search of the remote device dialog, on a worker thread (no widgets: the dialog lists
// what it found on its own thread).
//
// Threads: Start, Running and Take from any one thread; the worker only stores what it found
// under the lock and then runs the done callback. The worker never outlives its CLanSearch: the
// destructor waits for it (a search ends within its 5 s time-out).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "compat/types.h"

namespace marlin {

inline constexpr size_t kNetSearchRecordSize = 144;

// A device's network record as the LAN search lists it and as block 20 holds it.
struct NetSearchRecord {
  static constexpr size_t kHostName = 0, kHostIp = 64, kTcpPort = 80, kMacText = 109;
  static constexpr size_t kHostNameWidth = 64, kMacWidth = 32;
  uint8_t bytes[kNetSearchRecordSize];
};
static_assert(sizeof(NetSearchRecord) == kNetSearchRecordSize);

// A LAN search on a worker thread, at most one at a time. The SDK's search answers 400-byte
// records; their first 144 bytes (the network block) are kept.
class CLanSearch {
 public:
  static constexpr size_t kMaxRecords = 100;
  static constexpr LONG kSearchWait = 5000;
  CLanSearch() = default;
  CLanSearch(const CLanSearch&) = delete;
  CLanSearch& operator=(const CLanSearch&) = delete;
  ~CLanSearch();

  // Starts a search; false (nothing started) while one runs. done runs on the worker once the
  // records are stored, as its last use of this object.
  bool Start(std::function<void()> done);
  bool Running() const { return running_.load(); }
  // The records of the last search that ended (and forgets them).
  std::vector<NetSearchRecord> Take();

 private:
  void Run(std::function<void()> done);
  std::thread worker_;
  std::atomic<bool> running_{false};
  std::mutex lock_;
  std::vector<NetSearchRecord> found_;  // under lock_
};

}  // namespace marlin
