#pragma once
// Camera-group switching without widgets. TPreviewThread shows a group's cameras page by page,
// changing page every INTERVAL seconds, over the whole layout or in one cell; TGroupSwitch starts
// and stops it, keeps the cells that were open before a whole-layout switch as the desktop of
// the pseudo user "Group" and opens them again when the switch stops.
//
// Threads: the thread makes each page's stream readers and opens them synchronously on itself,
// so a slow device never blocks the user interface. Every change of a cell (bind a reader, close
// it, clear the cell) is handed to the user-interface thread through a queue (TGroupHandOver)
// and carried out there by the window's own routines, under its cell lock; the thread never
// waits for the user-interface thread and never takes the cell lock. Stopping (Terminate, join)
// happens on the user-interface thread, which then carries out what is still queued: nothing is
// lost when a queued call was dropped, and no one waits for the thread while holding the lock.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/main/WorkDesktop.h"
#include "compat/types.h"

class TDVRMgr;
class TNetDVRDirect;
class TStreamMgr;

namespace corvel {
class TCameraGroup;
}

namespace corvel::mainwnd {

// A cell the thread feeds, as the user-interface thread hands it out at the start.
struct TGroupCell {
  int Position = 0;       // the cell's index in the frame
  int Tag = 0;            // its player port
  HWND Window = nullptr;  // its video window
  void* Cell = nullptr;   // the window's own cell object (the reader's owner)
};

// One camera of the group, with the logged-in user's right to watch it taken at the start.
struct TGroupCamera {
  std::string HOST;
  uint16_t PORT = 0;
  uint8_t CHANNEL = 0;
  std::string NAME;
  bool Allowed = true;
};

// The cells of the preview frame as the switch sees them. Post may be called from any thread;
// everything else on the user-interface thread.
class IGroupView : public IDesktopView {
 public:
  // Runs Work on the user-interface thread, queued; may drop it (the window is closing).
  virtual void Post(std::function<void()> Work) = 0;
  virtual TGroupCell CellAt(int Position) = 0;
  // The live view's one close routine over every cell of the frame / over one cell.
  virtual void CloseAllCells() = 0;
  virtual void CloseCell(int Position) = 0;
  virtual bool CameraAllowed(const std::string& Host, int Port, int Channel) = 0;
  // Binds a reader the thread made and opened to the cell (closing what the cell shows).
  virtual void BindGroupReader(int Position, TNetDVRDirect* Reader, bool Opened, const std::string& Name) = 0;
  // Closes Reader when the cell still shows it (the user may have closed it meanwhile).
  virtual void CloseGroupReader(int Position, TNetDVRDirect* Reader) = 0;
  // A cell left without a camera: not previewing, no name.
  virtual void ClearGroupCell(int Position) = 0;
  virtual int SpeedSplitter() const = 0;
  virtual TDVRMgr* Devices() = 0;
  virtual TStreamMgr* Streams() = 0;
};

// The queue of cell changes from the thread to the user-interface thread.
class TGroupHandOver {
 public:
  struct TChange {
    enum Kind { kBind, kClose, kClear } What = kClear;
    int Position = 0;
    TNetDVRDirect* Reader = nullptr;
    bool Opened = false;
    std::string Name;
  };
  void Push(TChange Change);
  // Carries out every change queued so far, in order (user-interface thread).
  void Apply(IGroupView& View);
  size_t Pending();

 private:
  std::mutex lock_;
  std::deque<TChange> changes_;  // guarded by lock_
};

class TPreviewThread {
 public:
  struct TSettings {
    std::vector<TGroupCamera> Cameras;
    std::vector<TGroupCell> Cells;  // one per slot: the single cell, or the layout's cells
    bool Whole = true;
    uint32_t Interval = 10;  // seconds
    bool SubStream = true;   // the group's choice (single cell)
    int Threshold = 1;       // sub-stream threshold (whole layout, without SpeedSplitter)
    int SpeedSplitter = 1;
    int FirstPosition = 0;
  };
  // Starts at once.
  TPreviewThread(TSettings Settings, TDVRMgr* Devices, TStreamMgr* Streams, IGroupView* View);
  ~TPreviewThread();  // terminates and joins
  TPreviewThread(const TPreviewThread&) = delete;
  TPreviewThread& operator=(const TPreviewThread&) = delete;

  void Terminate();
  void WaitFor();
  // The cell changes still queued, for the user-interface thread's stop.
  TGroupHandOver& HandOver() { return *hand_over_; }
  int Pages() const { return pages_.load(); }

 private:
  void Execute();
  void ClosePage();
  void OpenIn(size_t Slot, const TGroupCamera& Camera, bool Sub);
  bool Wait(uint32_t Ms);  // false when terminated
  void Flush();

  TSettings settings_;
  TDVRMgr* devices_;
  TStreamMgr* streams_;
  IGroupView* view_;
  std::shared_ptr<TGroupHandOver> hand_over_ = std::make_shared<TGroupHandOver>();
  std::vector<TNetDVRDirect*> slots_;  // the thread's own: the readers of the shown page
  std::atomic<int> pages_{0};
  std::mutex wait_lock_;
  std::condition_variable wake_;
  bool terminated_ = false;  // guarded by wait_lock_
  std::thread thread_;       // last
};

class TGroupSwitch {
 public:
  // DesktopFile: empty means the data home's Desktop.xml.
  explicit TGroupSwitch(IGroupView* View, std::filesystem::path DesktopFile = {});
  ~TGroupSwitch();

  // Starts a switch of the group: over the whole layout (SingleCell -1; the open cells are kept
  // as the desktop of "Group" and closed) or in that cell. A running switch is stopped first.
  // False for a group without cameras (nothing changes). KeepSaved: a switch resumed at start
  // keeps the cells "Group" holds from before (the cells open now are none of them).
  bool Start(const TCameraGroup& Group, int SingleCell, int Threshold = 1, bool KeepSaved = false);
  // Stops the switch; with Restore, the cells kept before a whole-layout switch open again. Then
  // OnStopped runs, when a switch ran.
  void Stop(bool Restore);
  // What waited for the switch to end (the window: the events held meanwhile). UI thread.
  std::function<void()> OnStopped;
  // The changes the thread queued (what a queued call does on the user-interface thread).
  void ApplyPending();

  bool Switching() const { return switching_.load(); }
  int SingleCell() const { return single_cell_; }
  int GroupIndex() const { return group_index_; }
  TPreviewThread* Thread() const { return thread_.get(); }

 private:
  void StopThread();
  IGroupView* view_;
  std::filesystem::path desktop_file_;
  std::unique_ptr<TPreviewThread> thread_;
  std::atomic<bool> switching_{false};
  int single_cell_ = -1;
  int group_index_ = 0;
};

}  // namespace corvel::mainwnd
