#pragma once
// The "Device Manager" page of the settings hub: the device tree (layers, devices and their
// cameras, DevData.xml) on the left with its tool bar, the camera groups (CameraGroup.xml) on the
// right with their tool bars and an inline panel for one group. Every change is written to its
// file at once. The page keeps the main window's device tree in step (layers and devices by
// their GUID, cameras by their place under them), fires the device-change event (0 added,
// 1 deleted, 2 changed) and sends WM_SYNC_DEVICE_TREE and WM_CAMERA_GROUPS_CHANGED to the main
// window.
//
// An add, a modify and a delete wait with events handled (the names read, the main window's
// login or switch-off, the dialog's loop), and the page stays live meanwhile: each marks its
// device busy in the device manager for its whole run and finds its nodes again by GUID after
// every wait. A delete or a modify of a busy device, or of a layer with one below it, is refused
// with "The device is busy, please try again later!".
//
// A self-contained page: the hub creates it once, sets the fields below before the first show
// and keeps it. Device contacts (the names of an added Hik or XM device) run on a worker thread
// while the page keeps painting. GUI thread only.

#include <QDialog>
#include <QIcon>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "compat/types.h"

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QSplitter;
class QTimer;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;
class TDVRMgr;
class TfrmDVRDevice;
namespace corvel {
class TCameraGroup;
class TCameraGroupMgr;
class TDeviceManager;
class TKvLabel;
class TLayer;
class TNetDVR;
}  // namespace corvel

class TfrmDeviceSetup : public QWidget {
 public:
  explicit TfrmDeviceSetup(QWidget* Parent = nullptr);
  ~TfrmDeviceSetup() override;

  // Device-change kinds.
  static constexpr int kAdded = 0;
  static constexpr int kDeleted = 1;
  static constexpr int kChanged = 2;

  // Set by the hub (tests set them directly).
  corvel::TDeviceManager* DeviceManager = nullptr;  // not owned
  corvel::TCameraGroupMgr* CameraGroups = nullptr;  // the client's group manager; not owned
  HWND MainWindow = nullptr;                        // receives the two messages
  // The device tree's pictures by image index (the skin's "ico/500.ico" on), which every node
  // of the page's tree shows, whatever its device's make.
  std::vector<QIcon> imgDevice;
  QTreeWidget* MainTree = nullptr;  // the main window's device tree; not owned
  TDVRMgr* DVRMgr = nullptr;        // starts the XM plug-in; may be null
  std::string UserName;             // the logged-in user, for the log
  std::function<void(QObject* Sender, corvel::TNetDVR* Device, int Kind)> OnDeviceChange;
  bool DevicesChanged = false;  // the hub's flag: set by every change of devices
  // The confirmation (AskConfirmation with its countdown, Cancel by default); true is OK.
  std::function<bool(const std::string& Text, int Seconds)> Confirm;
  // Runs a dialog modally (exec by default); tests answer it.
  std::function<int(QDialog*)> RunModal;
  // The last balloon or message text shown.
  std::string LastNotice;

  // Form events.
  void FormCreate();
  void FormShow();
  void tmrLoadTimer();
  // Actions.
  void actAddLayerExecute();
  void actAddDeviceExecute();
  void actDeleteExecute();
  void actPropertyExecute();
  void actFindExecute();
  void edKeyChange();
  void btnFindNextClick();
  void tvMainDblClick();
  void actAddItemExecute();
  void actDelItemExecute();
  void actModifyItemExecute();
  void actClearItemExecute();
  void actCopyExecute();
  void actPasteExecute();
  void actDelCamExecute();
  void actClearCamExecute();
  void lblOKClick();
  void lblCancelClick();
  // A drop of the device tree's selection at the group-tree node (null: the selected one).
  void tvCameraGroupDragDrop(QTreeWidgetItem* Target);

  void AddDeviceFromDialog(TfrmDVRDevice* Dialog);
  void EditDevice(corvel::TNetDVR* Device, QTreeWidgetItem* Node);
  void EditLayer(corvel::TLayer* Layer, QTreeWidgetItem* Node);
  void LoadGroupTree();
  bool FindNode(const std::string& Text);
  void UpdateGroupActions(QTreeWidgetItem* Node);
  // The group of a group-tree node (its parent's for a camera node); null for none.
  corvel::TCameraGroup* GroupOf(QTreeWidgetItem* Node) const;

  // Controls (each under its name).
  QWidget* pnTitle = nullptr;
  QLabel* imgTitle = nullptr;
  QLabel* imgFlag = nullptr;
  QSplitter* Splitter = nullptr;
  QWidget* pnDevice = nullptr;
  QTreeWidget* tvMain = nullptr;
  QWidget* pnBottom = nullptr;
  QToolBar* tlbDevice = nullptr;
  QWidget* pnSearch = nullptr;
  QLineEdit* edKey = nullptr;
  QPushButton* btnFindNext = nullptr;
  QWidget* pnGroup = nullptr;
  QToolBar* tlbGroup = nullptr;
  QToolBar* tlbCamera = nullptr;
  QTreeWidget* tvCameraGroup = nullptr;
  QWidget* pnAddGroup = nullptr;
  QLineEdit* edtGroupName = nullptr;
  QComboBox* cbbSplitter = nullptr;
  QSpinBox* seInterval = nullptr;
  QComboBox* cbbSubstream = nullptr;
  corvel::TKvLabel* lblOK = nullptr;
  corvel::TKvLabel* lblCancel = nullptr;
  QTimer* tmrLoad = nullptr;
  QAction* actAddLayer = nullptr;
  QAction* actAddDevice = nullptr;
  QAction* actDelete = nullptr;
  QAction* actProperty = nullptr;
  QAction* actFind = nullptr;
  QAction* actAddItem = nullptr;
  QAction* actDelItem = nullptr;
  QAction* actModifyItem = nullptr;
  QAction* actClearItem = nullptr;
  QAction* actCopy = nullptr;
  QAction* actPaste = nullptr;
  QAction* actDelCam = nullptr;
  QAction* actClearCam = nullptr;

  TfrmDVRDevice* AddDialog = nullptr;           // made on first "New Device", owned by the page
  corvel::TCameraGroup* CopiedGroup = nullptr;  // forgotten when that group goes
  bool GroupAdding = false;                     // the panel adds a group (else modifies)
  bool EndDrag = false;
  int FindPosition = -1;  // the find button's Tag

 protected:
  void showEvent(QShowEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void Log(const std::string& Text);
  void Notice(const std::string& Text, QWidget* At);
  bool SaveDevices();
  bool SaveGroups();
  void SendToMain(UINT Message);
  // The layer a node belongs to (itself, its device's, its camera's device's); null for the root.
  corvel::TLayer* LayerOfNode(QTreeWidgetItem* Node) const;
  QTreeWidgetItem* MainNodeAt(QTreeWidgetItem* PageNode) const;
  // The page's node of the layer or device with that GUID, or null.
  QTreeWidgetItem* PageNodeOf(const std::string& GUID) const;
  void AddDeviceNodes(corvel::TNetDVR* Device, QTreeWidgetItem* PageParent);
  QTreeWidgetItem* AddGroupNode(corvel::TCameraGroup* Group);
  void AddCameraToGroup(corvel::TCameraGroup* Group, QTreeWidgetItem* GroupNode, corvel::TNetDVR* Device, int Index,
                        bool& Added);
  void ShowGroupPanel(corvel::TCameraGroup* Group);
};
