#pragma once
// What the record-plan and alarm pages share: the camera a tree node stands for, the copy list
// of every camera of the device tree, and where the copy list opens. GUI thread only.

#include <string>
#include <vector>

class QTreeWidgetItem;
class QWidget;
class TfrmCopyTask;
namespace corvel {
class TDeviceManager;
class TNetDVR;
}  // namespace corvel

// One camera of the copy list: the device's host and port and the camera index (from 0).
struct TCopyItem {
  std::string Host;
  int Port = 0;
  int Channel = 0;
};

// The camera node a node resolves to: a node without children is taken as it is, any other the
// first camera of the first device at or below it (depth first); null when that is no camera
// node (a child of a device node).
QTreeWidgetItem* ResolveCameraNode(const corvel::TDeviceManager& Devices, QTreeWidgetItem* Node);
// The device of a camera node.
corvel::TNetDVR* CameraDevice(const corvel::TDeviceManager& Devices, const QTreeWidgetItem* Camera);

// Fills the copy list with one row per camera of every device ("device (camera)"), each row's
// data the index of its item in Items.
void FillCameraCopyList(const corvel::TDeviceManager& Devices, TfrmCopyTask* Form, std::vector<TCopyItem>& Items);
// The item of a copy-list row.
const TCopyItem& CopyItemOfRow(const TfrmCopyTask* Form, const std::vector<TCopyItem>& Items, int Row);
// Opens the list at the button: its left edge at the button's, 2 pixels above it when it fits,
// else 2 pixels below; in the page's colour and font; no row ticked.
void OpenCopyForm(TfrmCopyTask* Form, QWidget* Button, QWidget* Page);
