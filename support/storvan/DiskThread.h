#pragma once
// The disk manager's polling thread: every Interval ms one pass over the 16 groups (events,
// choice of disk, totals), and the vanished-drive check whenever the sum of the periods reaches
// a multiple of 60000 ms.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class TCoDiskManager;

class TDiskThread {
 public:
  // Starts the thread at once, with Interval 5000 ms.
  explicit TDiskThread(TCoDiskManager* Manager);
  // Tells the thread to end, ends its wait early and joins it. Not from the thread itself.
  ~TDiskThread();
  TDiskThread(const TDiskThread&) = delete;
  TDiskThread& operator=(const TDiskThread&) = delete;

  // The full 32-bit period in ms (0 counts as 1 ms). A running wait measures against the new
  // value at once.
  void SetInterval(uint32_t value);
  uint32_t Interval() const { return interval_ms_.load(); }

  // One polling pass, on the calling thread. A pass that finds another one running returns at
  // once (Busy).
  void RunPass();

 private:
  void Execute();

  TCoDiskManager* const manager_;
  std::atomic<uint32_t> interval_ms_{5000};
  std::atomic<bool> Busy{false};
  // The pass lock: one group's choice step at a time.
  std::mutex pass_lock_;
  std::mutex wait_lock_;
  std::condition_variable wake_;
  bool terminated_ = false;  // guarded by wait_lock_
  std::thread thread_;       // started last, so that the fields above exist for it
};
