#pragma once
// TfrmRecordUI (unit unRecordUI): the record state page: one row per task of the recorder (host,
// channel, start, recorded time, type, state, file), the current record disk and the disk usage,
// and "Record Manager", which asks the main window for the record-plan set-up. The page follows
// the recorder's notifications (WM_RECORD_TASK_STATE, 3044) from the end of LoadTaskList until
// it is freed; the notifications name a recording by its id, and the page reads what it shows
// from the recorder's snapshot, so it never follows a reader the recorder may have freed.
// User-interface thread only.

#include <QFrame>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "compat/types.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace corvel {

class TRecordCore;
struct TRecordingInfo;

class TfrmRecordUI : public QFrame {
 public:
  // What the disk manager reports (megabytes; drive 1 is A).
  struct TDiskFigures {
    int CurrentDisk = 0;
    uint32_t AllTotalSize = 0, AllUseSize = 0, CurrentTotalSize = 0, CurrentUseSize = 0;
  };
  TfrmRecordUI(QWidget* Parent, TRecordCore* Recorder, HWND MainWindow);
  ~TfrmRecordUI() override;  // FormDestroy: no notification is taken any more

  // The page's own window, for the recorder's notifications.
  HWND Handle() const { return handle_; }
  void LoadTaskList();
  // WM_RECORD_TASK_STATE.
  void WMRecordTaskState(WPARAM Code, LPARAM Id);
  void tmrTimeTimer();
  void btnSetupClick();

  std::function<std::optional<TDiskFigures>()> DiskFigures;  // none: no disk manager

  QTreeWidget* lvRecordTask = nullptr;
  QLabel* lblTask = nullptr;
  QLabel* lblCur = nullptr;
  QProgressBar* ggAllDiskPer = nullptr;
  QProgressBar* ggCurDiskPer = nullptr;
  QPushButton* btnSetup = nullptr;

 private:
  QTreeWidgetItem* RowOf(uint64_t Id) const;
  std::optional<TRecordingInfo> InfoOf(uint64_t Id) const;
  void Fill(QTreeWidgetItem* Row, const TRecordingInfo& Info, bool Started);
  void UpdateTaskCount(int Count);

  TRecordCore* recorder_;
  HWND main_;
  HWND handle_ = nullptr;
  bool filled_ = false;
  bool closing_ = false;
  QTimer* tmrTime_ = nullptr;
};

}  // namespace corvel
