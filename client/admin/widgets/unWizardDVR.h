#pragma once
// The device dialog: one device of the device tree entered or edited (name, make, address and
// login, ports, camera count and numbering, alarm counts, camera aliases). Its openers: the device
// set-up page (adding, shown without waiting and kept open; editing, modal), the LAN discovery's
// manual add (modal) and the main window's read-only view (SetReadOnly). The dialog writes
// DevData.xml only through "Copy"; the opener reads the fields after OK.
//
// "Get" asks the discovery library Scoutel for the camera and alarm counts and "Sync Name" logs in
// for the channel names; both run on a worker thread (ExecInThread) while the dialog keeps
// painting. GUI thread only.

#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "client/admin/widgets/FramedDialog.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QTreeWidgetItem;
class TDVRMgr;
class TfrmCameraAlias;
class TfrmCopyTask;
namespace corvel {
class TDeviceManager;
class TImgBtn;
class TLayer;
class TNetDVR;
}  // namespace corvel

class TfrmDVRDevice : public TFramedDialog {
 public:
  explicit TfrmDVRDevice(QWidget* Owner = nullptr);
  ~TfrmDVRDevice() override;

  static constexpr int kMaxCameras = 64;
  // The library "Get" loads (a test names its own stand-in).
  static std::string ScoutelLibraryName;

  // The defaults: a new number, user "admin", port "8000", one camera from 1, level 10, web port 80.
  void ResetFields();
  // Edit mode leaves the edited device out of the start-number and duplicate checks; the button
  // row is shown either way.
  void SetEditMode(bool Edit);
  bool EditMode() const { return edit_mode_; }
  // Every field read-only (edits, spin boxes) or disabled (tick boxes, lists), or the reverse.
  void SetReadOnly(bool Flag);
  bool ReadOnly() const { return read_only_; }
  // One copy row per device of the tree: Name + " (" + Host + ":" + Port + ")".
  void FillCopyTargets();
  // The checks of OK, in order; the first failing one says why and ends with false.
  bool ValidateInput();

  void btnOKClick();
  void btnGetClick();
  void btnSetAliasClick();
  void btnCopyClick();
  void cmbVendorChange();
  void seCameraChange();
  void StoreAliases();
  void SyncCameraNames();
  void CopyToDevices();

  // The make code of the selected make row (-1 when none), and the IP type code.
  int VendorCode() const;
  int IPTypeCode() const;
  // Selects the make row of the code; false (row left as it is) when the list has none.
  bool SelectVendor(int Code);
  void SelectIPType(int Code);
  // Fills the fields from a device of the tree; Parent is the "Inherit from" text. A make the
  // list does not hold selects no row.
  void ShowDevice(const corvel::TNetDVR& Device, const std::string& Parent);
  // The port text as a number, Fallback when it is not one.
  int PortNumber(int Fallback) const;

  corvel::TDeviceManager* DeviceManager = nullptr;  // not owned
  corvel::TNetDVR* EditDevice = nullptr;            // the device edited, null when adding
  // Set by the set-up page when adding. The dialog stays open while the tree changes, so the page
  // finds the layer and its node again by the GUID (both may be gone by the next OK).
  corvel::TLayer* TargetLayer = nullptr;
  QTreeWidgetItem* TargetNode = nullptr;
  std::string TargetLayerGUID;
  TDVRMgr* DVRMgr = nullptr;  // starts the XM plug-in for "Sync Name"; may be null
  bool MakeChangeArmed = false;
  bool Shown = false;
  bool AliasesEdited = false;
  std::vector<std::string> Aliases;  // add mode's names, one per possible camera
  // Called after a successful OK (the set-up page adds the device).
  std::function<void(TfrmDVRDevice*)> OnConfirm;
  // The question of a camera count of 0 (AskConfirmation without a countdown); true goes on.
  std::function<bool(const std::string&)> Confirm;
  // Saves the tree after "Copy" (TDeviceFile::Save by default); false is a failure.
  std::function<bool()> SaveDevices;
  // The last balloon or message text shown (the caller's and the tests' view of it).
  std::string LastNotice;

  QLabel* lbParent = nullptr;
  QLineEdit* edParent = nullptr;
  QLabel* lbSysNo = nullptr;
  QLineEdit* edSysNo = nullptr;
  QLabel* lbVendor = nullptr;
  QComboBox* cmbVendor = nullptr;
  QLabel* lbName = nullptr;
  QLineEdit* edName = nullptr;
  QLabel* lbIP = nullptr;
  QLineEdit* edIP = nullptr;
  QLabel* lbPort = nullptr;
  QLineEdit* edPort = nullptr;
  QLabel* lbIPType = nullptr;
  QComboBox* cmbIPType = nullptr;
  QLabel* lbUser = nullptr;
  QLineEdit* edLogoUser = nullptr;
  QLabel* lbPSW = nullptr;
  QLineEdit* edLogoPSW = nullptr;
  QLabel* lbCameraBase = nullptr;
  QSpinBox* seCameraBase = nullptr;
  QLabel* lbCamera = nullptr;
  QSpinBox* seCamera = nullptr;
  QLabel* lbAlarmIn = nullptr;
  QSpinBox* seAlarmIn = nullptr;
  QLabel* lbAlarmOut = nullptr;
  QSpinBox* seAlarmOut = nullptr;
  QLabel* lbWebPort = nullptr;
  QSpinBox* seWebPort = nullptr;
  QSpinBox* seLevel = nullptr;  // hidden
  QCheckBox* chkUseAlias = nullptr;
  QLabel* lbl1 = nullptr;  // "Use Alias": toggles the box
  QWidget* pnButtons = nullptr;
  corvel::TImgBtn* btnGet = nullptr;
  corvel::TImgBtn* btnSetAlias = nullptr;
  corvel::TImgBtn* btnCopy = nullptr;
  corvel::TImgBtn* btnSearch = nullptr;  // hidden, takes no part
  corvel::TImgBtn* btnOK = nullptr;
  corvel::TImgBtn* btnCancel = nullptr;
  TfrmCopyTask* CopyTargets = nullptr;    // owned by the dialog
  TfrmCameraAlias* AliasPopup = nullptr;  // the last one made, owned by the dialog

 protected:
  void showEvent(QShowEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void Notice(const std::string& Text, QWidget* At, bool Balloon);
  void FillAliasRows(const std::vector<std::string>& Captions);
  bool edit_mode_ = false;
  bool read_only_ = false;
};
