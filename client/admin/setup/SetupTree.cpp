/*
 * Maps nodes of the device tree to cameras and runs the copy list of the set-up pages.
 * ResolveCameraNode walks down with FirstCamera and then checks the result through CameraDevice.
 * FillCameraCopyList ties each row to its entry in Items by a stored index, which CopyItemOfRow
 * reads back, so Items must stay unchanged while the rows are in use.
 */
#include "client/admin/setup/SetupTree.h"

#include <QTreeWidget>

#include "client/admin/widgets/unCopyTask.h"
#include "client/core/DeviceTree.h"
#include "client/core/widgets/DeviceTreeView.h"

namespace {

QTreeWidgetItem* FirstCamera(const corvel::TDeviceManager& devices, QTreeWidgetItem* node) {
  if (node->childCount() == 0) return node;
  if (dynamic_cast<corvel::TNetDVR*>(corvel::NodeOfItem(devices, node)) != nullptr) return node->child(0);
  // Children without children of their own are passed over; otherwise an empty group or device
  // would be returned as the camera and end the search.
  for (int i = 0; i < node->childCount(); ++i)
    if (node->child(i)->childCount() > 0)
      if (QTreeWidgetItem* found = FirstCamera(devices, node->child(i)); found != nullptr) return found;
  return nullptr;
}

}  // namespace

corvel::TNetDVR* CameraDevice(const corvel::TDeviceManager& Devices, const QTreeWidgetItem* Camera) {
  return Camera != nullptr && Camera->parent() != nullptr
             ? dynamic_cast<corvel::TNetDVR*>(corvel::NodeOfItem(Devices, Camera->parent()))
             : nullptr;
}

QTreeWidgetItem* ResolveCameraNode(const corvel::TDeviceManager& Devices, QTreeWidgetItem* Node) {
  if (Node == nullptr) return nullptr;
  QTreeWidgetItem* camera = FirstCamera(Devices, Node);
  // The parent check is needed because FirstCamera returns a childless start node unchecked, and
  // that can be an empty group or a device without cameras.
  return camera != nullptr && camera->childCount() == 0 && CameraDevice(Devices, camera) != nullptr ? camera : nullptr;
}

void FillCameraCopyList(const corvel::TDeviceManager& Devices, TfrmCopyTask* Form, std::vector<TCopyItem>& Items) {
  Form->lvTask->clear();
  Items.clear();
  std::vector<std::pair<std::string, corvel::TNetDVR*>> list;
  Devices.GetDevices(list);
  for (const auto& [name, device] : list)
    for (int i = 0; i < device->ChannelCount; ++i) {
      Items.push_back({device->Host, device->Port, i});
      auto* row = new QTreeWidgetItem(Form->lvTask);
      row->setText(0, QString::fromStdString(name + " (" + corvel::GetCameraName(device, i) + ")"));
      // The index runs on across devices: with 4 and 2 channels, the second device's first row
      // stores 4.
      row->setData(0, Qt::UserRole, static_cast<int>(Items.size() - 1));
    }
}

const TCopyItem& CopyItemOfRow(const TfrmCopyTask* Form, const std::vector<TCopyItem>& Items, int Row) {
  return Items[static_cast<size_t>(Form->lvTask->topLevelItem(Row)->data(0, Qt::UserRole).toInt())];
}

void OpenCopyForm(TfrmCopyTask* Form, QWidget* Button, QWidget* Page) {
  Form->UncheckAll();
  Form->setPalette(Page->palette());
  Form->setFont(Page->font());
  const QPoint at = Button->mapToGlobal(QPoint(0, 0));
  // With a form 200 high, a button at y 300 puts it at 98; at y 150 the result is -52, so it opens
  // below, at 172 for a button 20 high.
  const int above = at.y() - Form->height() - 2;
  Form->move(at.x(), above >= 0 ? above : at.y() + Button->height() + 2);
  Form->show();
}
