#pragma once
// The "Record Manager" page of the settings hub: a camera's weekly record plan painted in
// half-hour slots (7 days x 48), the record disks, and the lengths of plan and alarm files.
// Save writes RecordTask.xml (the plans), RecordInfo.xml (the lengths and the disk mask), gives
// the disk mask to the disk manager and the lengths to the recorder. Both files replace the old
// ones atomically; a write that fails shows "Save Failure!", is logged, and changes nothing else.
// Without a drive list (no disk manager, as when libStorvan.so is missing, or one that lists no
// disks) the page says why in place of the list, and Save keeps the stored disk mask and
// leaves the disk manager's alone: an empty list's mask would switch recording off.
// A camera's plan can be copied to other cameras. GUI thread only.

#include <QWidget>
#include <bitset>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/admin/setup/SetupTree.h"
#include "client/recording/RecordPlan.h"

class QCheckBox;
class QLabel;
class QSpinBox;
class QTreeWidget;
class QTreeWidgetItem;
class TfrmCopyTask;
class ICoDiskManager;
namespace corvel {
class TDeviceManager;
class TImgBtn;
class TKvLabel;
class TRecordCore;
}  // namespace corvel

inline constexpr int kPlanDays = 7;
inline constexpr int kPlanSlots = 48;
using TDaySlots = std::bitset<kPlanSlots>;

// RecordInfo.xml in the data folder: Root (Ver 1) / Param with RecordLen (minutes), AlarmLen
// (seconds) and RecDisk (drive mask, bit n-1 = drive n; absent when the file has none, and then
// not written: the main window takes its own default).
struct TRecordInfo {
  int RecordLen = 15;
  int AlarmLen = 15;
  std::optional<uint32_t> RecDisk;
};
std::filesystem::path RecordInfoFilePath();
// The lengths of the file (their defaults when it or an attribute is missing).
TRecordInfo ReadRecordInfo(const std::filesystem::path& File = RecordInfoFilePath());
// Replaces the file; false (and *error) when it could not be written.
bool WriteRecordInfo(const TRecordInfo& Info, std::string* error = nullptr,
                     const std::filesystem::path& File = RecordInfoFilePath());

// The plan grid: row 0 the hours, column 0 the days (row 1 Sunday); each hour cell holds two
// slots. A left press starts painting, every move over a slot toggles it once.
class TRecordGrid : public QWidget {
 public:
  explicit TRecordGrid(QWidget* Parent = nullptr);

  TDaySlots Slots[kPlanDays];
  bool Painting = false;
  bool CanPaint = false;  // a task is current
  int LastDay = -1;
  int LastSlot = -1;

  // The day and slot under a point; false outside the slot cells.
  bool SlotAt(const QPoint& Point, int* Day, int* Slot) const;
  void Clear();

  static constexpr int kFirstColumn = 65;  // the day names' column at least
  static constexpr int kCell = 22;
  // The day names' column: kFirstColumn, or wider for the widest name in the grid's font.
  int FirstColumn() const { return first_column_; }

 protected:
  void paintEvent(QPaintEvent* Event) override;
  void mousePressEvent(QMouseEvent* Event) override;
  void mouseMoveEvent(QMouseEvent* Event) override;
  void mouseReleaseEvent(QMouseEvent* Event) override;
  void changeEvent(QEvent* Event) override;

 private:
  void FitToText();
  int first_column_ = kFirstColumn;
};

class TfrmRecordManager : public QWidget {
 public:
  // Devices: the hub's device tree (CurrentSetupHub's when null); DiskManager and Recorder may
  // be null (no disks, no recorder to tell).
  explicit TfrmRecordManager(QWidget* Parent = nullptr, corvel::TDeviceManager* Devices = nullptr,
                             ICoDiskManager* DiskManager = nullptr, corvel::TRecordCore* Recorder = nullptr);
  ~TfrmRecordManager() override;

  void FormCreate();
  void FormShow();
  void tvDeviceChange(QTreeWidgetItem* Node);
  void btnSelectAllClick();
  void btnSelectNoneClick();
  void btnReverseClick();
  void btnCopyClick();
  void CopyOK();
  // Save; true when every file took the change.
  bool btnSaveClick();

  // The grid into the current task (spans from runs of set slots; SUB from chkStream).
  void StoreGrid();
  // The current task's plan into the grid.
  void ShowTask();
  // The mask of the ticked disks.
  uint32_t DiskMask() const;
  // The disk manager gave the drive list (else lbDiskState says why and Save keeps RecDisk).
  bool DisksShown() const { return disks_shown_; }

  corvel::TRecordTaskMgr& Tasks() { return *tasks_; }
  corvel::TRecordTask* CurrentTask() const { return current_; }

  QTreeWidget* tvDevice = nullptr;
  TRecordGrid* dgRecordPlan = nullptr;
  corvel::TKvLabel* lbSelectAll = nullptr;
  corvel::TKvLabel* lbSelectNone = nullptr;
  corvel::TKvLabel* lbReverse = nullptr;
  QCheckBox* chkStream = nullptr;
  QTreeWidget* lvDisk = nullptr;
  QLabel* lbDiskState = nullptr;  // over the disk list: why it is empty
  QSpinBox* seRecordLen = nullptr;
  QSpinBox* seAlarmLen = nullptr;
  corvel::TImgBtn* btnCopy = nullptr;
  corvel::TImgBtn* btnSave = nullptr;
  TfrmCopyTask* CopyForm = nullptr;

 protected:
  void showEvent(QShowEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;

 private:
  void FillTree();
  void FillDisks();
  void FillCopyList();

  corvel::TDeviceManager* devices_ = nullptr;
  ICoDiskManager* disks_ = nullptr;
  bool disks_shown_ = false;
  corvel::TRecordCore* recorder_ = nullptr;
  std::unique_ptr<corvel::TRecordTaskMgr> tasks_;
  corvel::TRecordTask* current_ = nullptr;
  QTreeWidgetItem* current_node_ = nullptr;
  int64_t channel_total_ = -1;
  std::vector<TCopyItem> copy_items_;
};
