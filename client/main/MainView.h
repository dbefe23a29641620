#pragma once
// The main window as the main window's UI-free parts see it (the alarm hand-over, the engine's
// and the recorder's callbacks, the worker settings): a small interface that TfrmMain implements,
// so those parts are built and tested without a widget.
//
// Threads: Quiet and Post may be called from any thread; everything else on the UI thread only.
// A worker hands its work to the UI thread with Post (or a line with PostEventLine,
// MainMessages.h) and never waits for it.

#include <functional>
#include <string>
#include <vector>

#include "compat/types.h"

namespace corvel::mainwnd {

class IMainView {
 public:
  virtual ~IMainView() = default;

  // The main window's compat handle (messages of MainMessages.h).
  virtual HWND Handle() const = 0;
  // The quiet flag: set while the window ignores device, disk, stream and alarm events.
  virtual bool Quiet() const = 0;
  // Runs Work on the UI thread, queued; dropped once the window is being destroyed.
  virtual void Post(std::function<void()> Work) = 0;

  virtual void AddEventLine(int Kind, const std::string& Text, int Icon) = 0;
  // 64 or 81 cells; numbers are 0-based.
  virtual int CellCount() const = 0;
  // Every cell (shown in the layout or not) whose reader shows camera Channel (0-based) of the
  // device entry GUID (another entry of the same address is another device).
  virtual std::vector<int> CellsOfCamera(const std::string& GUID, int Channel) const = 0;
  // Bar button 1 (the alarm mark) and bar button 0 (recording) of a cell.
  virtual void SetCellAlarmButton(int Cell, bool Down) = 0;
  virtual void SetCellRecordButton(int Cell, bool Down) = 0;
  // Closes the camera in every cell that shows it, by the live view's one close routine.
  virtual void CloseCellsOfCamera(const std::string& GUID, int Channel) = 0;
  // Sets the restart flag and closes the window (the destruction starts the program again).
  virtual void RequestRestart() = 0;

  // The quiet flag, set and cleared by the settings reload (any thread).
  virtual void SetQuiet(bool On) = 0;
  // True while a camera-group switch runs (any thread).
  virtual bool GroupSwitching() const = 0;
  // Cells of the visible layout.
  virtual int LayoutSize() const = 0;
  // Image (and selected image) of the first device node of Host:Port.
  virtual void SetDeviceImage(const std::string& Host, int Port, int Image) = 0;
  // The timed prompt.
  virtual void ShowPrompt(const std::string& Text, int Seconds) = 0;
  // The corner notice with the caption "Prompt", for Seconds; it does not wait for the operator.
  virtual void ShowNotice(const std::string& Text, int Seconds) = 0;
  // Ends the application without a restart (WM_TERMINATE_APP).
  virtual void Terminate() = 0;
};

}  // namespace corvel::mainwnd
