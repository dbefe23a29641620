#pragma once
// TCruise: a preset cruise. The text is groups of six digits, one stop each: three of preset
// number, three of dwell seconds ("001005002010": preset 1 for 5 s, preset 2 for 10 s). Each
// step hands the next stop's preset to OnStep and waits its dwell; the stops repeat until the
// cruise is stopped or freed.
//
// Threads: Step runs on the timer's thread and calls OnStep there. Start and the destructor are
// for the owner's thread; both wait for a step in flight to return, so once they return no step
// runs (a stopped cruise stays stopped: a step that was running does not re-arm it).

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/common/MSTime.h"

class TCruise {
 public:
  using TStepEvent = std::function<void(TCruise* Sender, int Preset)>;
  struct TStop {
    int32_t Preset = 0;
    int32_t DwellSeconds = 0;
  };

  TCruise();
  ~TCruise();
  TCruise(const TCruise&) = delete;
  TCruise& operator=(const TCruise&) = delete;

  void ClearStops();
  // One stop per whole group; a preset field that does not parse (or is negative) is 0, a dwell
  // field that does not parse is 3. The position is kept.
  void SetCruiseText(const std::string& Text);
  // Stops the cruise; a text longer than 5 characters becomes its stops and starts it (the first
  // step comes after the current interval, 1000 ms at first). Always true.
  bool Start(const std::string& Text);
  bool IsRunning() const { return timer_.Enabled(); }
  // The wait before the next step, in milliseconds.
  uint32_t Interval() const { return timer_.Interval(); }
  std::vector<TStop> Stops() const;
  void Step();

  TStepEvent OnStep;  // assigned before Start

 private:
  mutable std::mutex lock_;
  // A step disables the timer while it runs, so the timer's own wait cannot see it: stops and the
  // destructor wait here for the step in flight (unless called from inside it).
  std::condition_variable stepDone_;
  bool stepping_ = false;       // guarded by lock_
  std::thread::id stepThread_;  // guarded by lock_: the thread of the step in flight
  void WaitForStep();
  std::vector<TStop> stops_;  // guarded by lock_
  int32_t position_ = 0;      // guarded by lock_: the next stop
  const int32_t id_;          // the cruise's number in its trace lines
  uint64_t generation_ = 0;   // guarded by lock_: counts stops and starts; a step re-arms only in its own
  TMSTimer timer_;            // last: destroyed (waiting for a step in flight) before the fields above
};
