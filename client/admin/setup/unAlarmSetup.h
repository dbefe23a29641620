#pragma once
// The "Alarm Manager" page of the settings hub: for a camera and one of the four alarm input
// types, the linkage (alarm text, popup video with snapshots, e-map, sound, recording of a
// camera of the same device, mail). The page edits its own copy of the alarm definitions and
// writes AlarmDef.xml on Save (replaced atomically; a write that fails shows "Save Failure!" and
// logs the failure). One camera's definitions can be copied to others. GUI thread only.

#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "client/admin/AlarmClass.h"
#include "client/admin/setup/SetupTree.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QSpinBox;
class QTreeWidget;
class QTreeWidgetItem;
class TfrmCopyTask;
class TDVRMgr;
namespace corvel {
class TDeviceManager;
class TImgBtn;
}  // namespace corvel

class TfrmAlarmSetup : public QWidget {
 public:
  // Devices: the hub's device tree (CurrentSetupHub's when null); Sessions may be null. File:
  // the definitions file (AlarmDef.xml of the data home when empty).
  explicit TfrmAlarmSetup(QWidget* Parent = nullptr, corvel::TDeviceManager* Devices = nullptr,
                          TDVRMgr* Sessions = nullptr, std::filesystem::path File = {});
  ~TfrmAlarmSetup() override;

  void FormCreate();
  void FormShow();
  void tvAlarmChange(QTreeWidgetItem* Node);
  void OnSelAlarmInType(int Type);
  void chkSoundClick();
  void chkRecordClick();
  // Plays the chosen sound once; false when none is chosen or its file is missing.
  bool btnPlayWaveClick();
  void btnCopyClick();
  void CopyOK();
  // Save; true when the file took the definitions.
  bool btnSaveClick();
  // The controls into the current type's definition.
  void StoreControls();

  TAlarmTaskMgr& Tasks() { return *tasks_; }
  TAlarmTask* CurrentTask() const { return current_; }
  int CurrentType() const { return type_; }

  std::function<void(TfrmAlarmSetup* Sender)> OnSaved;

  QTreeWidget* tvAlarm = nullptr;
  QTreeWidget* lvAlarmInType = nullptr;
  QCheckBox* chkAlarmWord = nullptr;
  QCheckBox* chkVideo = nullptr;
  QSpinBox* seCapImgCount = nullptr;
  QCheckBox* chkMap = nullptr;
  QCheckBox* chkSound = nullptr;
  QComboBox* cbbSelSound = nullptr;
  corvel::TImgBtn* btnPlayWave = nullptr;
  QCheckBox* chkRecord = nullptr;
  QComboBox* cbbRecord = nullptr;
  QCheckBox* chkToMail = nullptr;
  QCheckBox* chkToFTP = nullptr;     // hidden
  QCheckBox* chkPrePoint = nullptr;  // hidden
  corvel::TImgBtn* btnCopy = nullptr;
  corvel::TImgBtn* btnSave = nullptr;
  TfrmCopyTask* CopyForm = nullptr;

 protected:
  void showEvent(QShowEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;

 private:
  void FillTree();
  void EnableForType(int Type);
  void ClearControls();

  corvel::TDeviceManager* devices_ = nullptr;
  std::unique_ptr<TAlarmTaskMgr> tasks_;
  TAlarmTask* current_ = nullptr;
  QTreeWidgetItem* current_node_ = nullptr;
  int type_ = 0;
  bool loaded_ = false;
  bool busy_ = false;
  int64_t channel_total_ = -1;
  std::vector<TCopyItem> copy_items_;
};
