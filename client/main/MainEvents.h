#pragma once
// The main window's event list, cell alarm marks, one-second clock, device-state and disk
// callbacks and the settings reload after the set-up pages, without widgets: TfrmMain renders
// what these keep and calls them from its handlers.
//
// Threads: TEventLines and TMainClock belong to the UI thread. TAlarmMarks is locked (the alarm
// engine sets marks, the clock expires them). TMainEvents' callbacks run on the device manager's
// and the disk manager's threads; they read the quiet flag and hand every widget change to the UI
// thread through IMainView::Post, never waiting for it. ReloadAfterSetup runs its steps on a worker
// of its own; the window's closing calls StopReloads first, so the destruction never frees the
// alarm engine or the relay client under a running reload, and the reload never clears the quiet
// flag that the destruction set.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/main/MainView.h"

namespace corvel {
class TRecordCore;
class TLogClass;
}  // namespace corvel

namespace corvel::mainwnd {

// One line of lvSystemInfo: the "#" column stays empty.
struct TEventLine {
  std::string Time;      // "YYYY-MM-DD HH:NN:SS"
  int Kind = 0;          // 0 Preview, 1 Control, 2 Alarm, 3 System
  std::string KindName;  // translated
  std::string Text;
  int Image = 0;  // 1 or 2 for icon 1 or 2, else 0
};

class TEventLines {
 public:
  static constexpr size_t kKeepBeforeInsert = 50;  // so the list holds at most 51 lines

  // Inserts at the top after deleting from the bottom while more than 50 lines are held. Kind is
  // taken modulo 4. The quiet flag is the caller's (AddEventLine does nothing while it is set).
  const TEventLine& Add(int Kind, const std::string& Text, int Icon, std::time_t When = std::time(nullptr));
  const std::deque<TEventLine>& Lines() const { return lines_; }
  void Clear() { lines_.clear(); }

  static std::string KindName(int Kind);
  static int ImageOf(int Icon) { return Icon == 1 || Icon == 2 ? Icon : 0; }
  // Odd rows on the window colour, even rows on the window colour minus 0x0A0A0A (a TColor).
  static uint32_t RowColor(int Row, uint32_t WindowColor) {
    return Row % 2 == 1 ? WindowColor : WindowColor - 0x0A0A0Au;
  }
  static std::string TimeText(std::time_t When);

 private:
  std::deque<TEventLine> lines_;
};

// Per cell, the tick (ms) of the last alarm shown on it, or 0.
class TAlarmMarks {
 public:
  static constexpr uint32_t kHoldMs = 10000;

  explicit TAlarmMarks(int Cells = 81);
  void Resize(int Cells);
  int Cells() const;
  // Any thread. A tick of 0 is stored as 1 (0 means no mark).
  void Set(int Cell, uint32_t TickMs);
  bool IsSet(int Cell) const;
  // The cells whose mark is older than 10000 ms at Now (wrapping ticks allowed); their marks are
  // cleared. The clock raises bar button 1 of each.
  std::vector<int> Expire(uint32_t NowMs);

 private:
  mutable std::mutex lock_;
  std::vector<uint32_t> marks_;  // guarded by lock_
};

// What one clock tick shows.
struct TClockTexts {
  std::string Timer;    // lbTimer
  std::string State;    // lbState
  std::string RunTime;  // lbRunTime
};

class TMainClock {
 public:
  // One tick of tmrCurrent (the caller skips it while quiet): run seconds + 1, the CPU sampled
  // (a failing sample keeps the last loads), the system kept awake and the screen saver off.
  TClockTexts Tick(std::time_t Now = std::time(nullptr));
  uint32_t RunSeconds() const { return run_seconds_; }
  // Off: the tick leaves the screen saver alone (tests).
  void SetKeepAwake(bool On) { keep_awake_ = On; }

  // "YYYY-MM-DD HH:MM:SS[weekday]" with the weekday translated.
  static std::string TimerText(std::time_t Now);
  // "CPU: " + own + "%/" + system + "%  MEM: " + memory + "%", loads padded to two characters.
  static std::string StateText(int OwnLoad, int SystemLoad, int MemoryPercent);
  // Total MB (rounded) and load percent -> the shown percentage (used * 100 / total).
  static int MemoryPercent(uint64_t TotalBytes, uint64_t AvailableBytes);

 private:
  uint32_t run_seconds_ = 0;
  int own_load_ = 0;
  int system_load_ = 0;
  bool keep_awake_ = true;
};

// The device-state and disk-manager callbacks and the settings reload.
class TMainEvents {
 public:
  struct TParts {
    TRecordCore* Recorder = nullptr;
    TLogClass* OperationLog = nullptr;
    // The disk manager's GetUsedCount; empty when the disk manager is missing.
    std::function<int()> UsedDiskCount;
    std::function<std::string()> UserName;  // the logged-in user, for the log rows
  };

  TMainEvents(IMainView& View, TParts Parts);
  ~TMainEvents();  // StopReloads
  TMainEvents(const TMainEvents&) = delete;
  TMainEvents& operator=(const TMainEvents&) = delete;

  // Device manager threads: image 4 online, 5 offline on the first device node of Host:Port.
  void DeviceStateChanged(const std::string& Host, int Port, bool Online);
  // Disk manager thread.
  void DiskFullEvent();
  void DiskChangedEvent(int DriveNumber);

  // WM_RELOAD_SETTINGS: nothing while quiet; otherwise sets the quiet flag, runs Steps on a worker
  // (the recorder's schedule, the alarm tasks, the relay client off and on) and clears the flag.
  // Returns at once; false when nothing was started (quiet, or a reload still runs).
  bool ReloadAfterSetup(std::function<void()> Steps);
  bool Reloading() const { return reloading_; }
  // The window's closing, before it sets the quiet flag for good: refuses every later reload and
  // blocks until a running one has ended.
  void StopReloads();

 private:
  IMainView& view_;
  TParts parts_;
  std::mutex reload_lock_;
  std::condition_variable reload_done_;
  std::atomic<bool> reloading_{false};
  bool stopped_ = false;       // guarded by reload_lock_
  std::thread reload_thread_;  // guarded by reload_lock_
};

}  // namespace corvel::mainwnd
