#pragma once
// TDeviceCalls: one worker thread that makes the preview tool's device calls (PTZ, presets,
// cruise) in the order they were asked, so that a slow device never holds the user-interface
// thread and a release never overtakes its press. Each call holds the session it needs (a
// shared pointer), so a device removed meanwhile stays valid until its call is done.
//
// Threads: Post from any thread; the calls run on the worker. The destructor lets the queued
// calls finish (bounded by the devices' own timeouts) and joins the worker.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace corvel::mainwnd {

class TDeviceCalls {
 public:
  TDeviceCalls();
  ~TDeviceCalls();
  TDeviceCalls(const TDeviceCalls&) = delete;
  TDeviceCalls& operator=(const TDeviceCalls&) = delete;

  void Post(std::function<void()> Call);
  // Waits until every call posted before has run (tests, the closing).
  void Drain();

 private:
  void Run();
  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> calls_;  // guarded by lock_
  bool busy_ = false;                        // guarded by lock_
  bool stop_ = false;                        // guarded by lock_
  std::thread worker_;                       // last: started once the fields above exist
};

}  // namespace corvel::mainwnd
