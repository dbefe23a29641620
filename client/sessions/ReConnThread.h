#pragma once
// The device manager's two workers. TReConnThread runs while automatic reconnection is on: it
// logs in the auto-connect hosts once, then every PeriodMs walks the sessions, pings them, logs
// out those that stopped answering, logs in those that are offline, reports each change once
// through OnDeviceState and sets the device clocks on a schedule. TDisConnThread lives as long
// as the manager and logs out the sessions handed to it when a connection breaks, off the
// user-interface thread.
//
// Both take their sessions as shared references, so a session they hold stays alive; Stop and
// the destructor wait for the thread, and TDisConnThread drains its queue before it ends.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "client/sessions/AllDVRMgr.h"

// The computer's local time as a device clock takes it (SetTime).
SYSTEMTIME LocalSystemTime();

class TReConnThread {
 public:
  explicit TReConnThread(TDVRMgr* Manager);  // starts at once
  ~TReConnThread();                          // Terminate and wait
  TReConnThread(const TReConnThread&) = delete;
  TReConnThread& operator=(const TReConnThread&) = delete;

  void Terminate();
  void WaitFor();
  bool Terminated() const { return terminated_; }

  TDVRMgr* Manager;
  std::atomic<int32_t> PeriodMs{10000};  // time between passes
  std::atomic<int32_t> SyncHours{0};     // hours between clock syncs; 0 = none
  std::atomic<bool> SyncRequested{false};
  // When the device clocks were last set by the schedule (the thread's start before the first
  // time); a test moves it back rather than wait for SyncHours.
  std::atomic<std::chrono::steady_clock::time_point> LastSync{std::chrono::steady_clock::now()};
  // Each pass's end, counted (tests wait on it).
  std::atomic<int32_t> Passes{0};

 private:
  void Execute();
  void Pass(bool Sync);
  void FirstPass();
  // Waits up to ms, leaving early once terminated; false when terminated.
  bool Sleep(int ms);

  std::mutex wait_lock_;
  std::condition_variable wake_;
  std::atomic<bool> terminated_{false};
  std::thread thread_;  // last: starts once the fields above exist
};

class TDisConnThread {
 public:
  TDisConnThread();   // starts at once
  ~TDisConnThread();  // Stop, drain and wait
  TDisConnThread(const TDisConnThread&) = delete;
  TDisConnThread& operator=(const TDisConnThread&) = delete;

  void Enqueue(TSessionPtr Session, int Value);
  void ClearQueue();
  // Makes the thread drain what is queued and leave; waits for it.
  void Stop();
  // Entries handed over and not yet done (tests wait on it).
  size_t Pending() const;

 private:
  struct TEntry {
    TSessionPtr Session;
    int Value = 0;
  };
  void Execute();

  mutable std::mutex lock_;
  std::condition_variable work_;
  std::deque<TEntry> queue_;  // guarded by lock_
  size_t busy_ = 0;           // guarded by lock_: entries taken and not yet done
  bool stop_ = false;         // guarded by lock_
  std::thread thread_;        // last
};
