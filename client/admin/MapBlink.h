#pragma once
// The e-map's blink thread: it tells the map's window, over and over, to hide the alarmed nodes
// (phase 0) and 200 ms later to show them again (phase 1), then waits 1000 ms, so an alarmed
// node is hidden for 200 ms in every 1.2 s. It runs from the map object's creation to its
// destruction, whether or not a node is in alarm.
//
// The messages are posted, never sent: the map's window owner (the GUI thread) destroys the map
// and so waits for this thread, and a thread that waited for the GUI thread meanwhile would never
// end. Terminate ends a wait at once, so destroying a blinking map returns at once.
//
// Threads: the blink thread reads Window and MapId (atomics the map's owner sets at any time).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "compat/types.h"

// Posted to the map's window: wParam = MapId - 1, lParam = the phase (0 hide, 1 show).
inline constexpr UINT WM_MAP_BLINK = 4224;

class TMapBlinkThread {
 public:
  // Starts at once, posting to Window (which may be set later; none: nothing is posted).
  explicit TMapBlinkThread(HWND Window = nullptr, int MapId = 0);
  ~TMapBlinkThread();  // Terminate and wait
  TMapBlinkThread(const TMapBlinkThread&) = delete;
  TMapBlinkThread& operator=(const TMapBlinkThread&) = delete;

  void Terminate();
  void WaitFor();

  std::atomic<HWND> Window;
  std::atomic<int> MapId;
  // Phases posted so far (tests).
  std::atomic<uint64_t> Posted{0};

  static constexpr std::chrono::milliseconds kHideMs{200};
  static constexpr std::chrono::milliseconds kShowMs{1000};

 private:
  void Execute();
  // Waits the time or until Terminate; false once terminated.
  bool Sleep(std::chrono::milliseconds Time);
  void Post(int Phase);

  std::mutex lock_;
  std::condition_variable wake_;
  bool terminated_ = false;  // guarded by lock_
  std::thread thread_;
};
