// The main window's panels beside the live view: the work desktop (the cells each user left
// open, saved at close and restored at the first showing), the camera-group panel and its
// switching, the preview tool with the PTZ panel, and the record state page.

#include <QTreeWidget>

#include "AllDVRMgr.h"
#include "MainForm.h"
#include "PreviewFrame.h"
#include "StreamMgr.h"
#include "StreamSession.h"
#include "WorkDesktop.h"
#include "client/core/DeviceTree.h"
#include "client/core/SettingsFile.h"
#include "client/core/UserRole.h"
#include "client/core/widgets/DeviceTreeView.h"

namespace corvel {

// The preview frame and the device tree as the work desktop sees them.
class TfrmMain::DesktopView : public mainwnd::IDesktopView {
 public:
  explicit DesktopView(TfrmMain* Owner) : w_(Owner) {}
  int ChannelCount() const override { return w_->CellCount(); }
  int Splitter() const override { return w_->frame_ == nullptr ? 0 : w_->frame_->Splitter(); }
  void SetSplitter(int Count) override {
    if (w_->frame_ != nullptr) w_->frame_->SetSplitter(Count);
  }
  std::vector<mainwnd::TWorkData> OpenCells() const override {
    std::vector<mainwnd::TWorkData> cells;
    for (int i = 0; i < w_->CellCount(); ++i) {
      TChannel* c = w_->frame_->GetChannel(i);
      const auto* r = static_cast<const TNetDVRDataBase*>(c->Reader);
      if (r == nullptr || !c->Previewing()) continue;
      cells.push_back({r->Host, r->Port, static_cast<uint8_t>(r->Channel), static_cast<uint8_t>(i)});
    }
    return cells;
  }
  std::vector<TDeviceRef> DeviceNodes() const override {
    std::vector<TDeviceRef> nodes;
    if (w_->tree_ == nullptr) return nodes;
    for (QTreeWidgetItemIterator it(w_->tree_); *it; ++it) {
      TNetDVR* d = w_->DeviceOfNode(*it);
      if (d != nullptr && (*it)->childCount() > 0) nodes.push_back({d->Host, d->Port, (*it)->childCount(), *it});
    }
    return nodes;
  }
  bool OpenCamera(const TDeviceRef& Device, int Camera, int Cell) override {
    return w_->OpenDesktopCamera(static_cast<QTreeWidgetItem*>(Device.Node), Camera, Cell);
  }

 private:
  TfrmMain* w_;
};

bool TfrmMain::GroupSwitching() const {
  return false;
}

bool TfrmMain::OpenDesktopCamera(QTreeWidgetItem* DeviceNode, int Camera, int Cell) {
  TNetDVR* device = DeviceOfNode(DeviceNode);
  if (device == nullptr || frame_ == nullptr || Cell < 0 || Cell >= frame_->ChannelCount() || Camera < 0 ||
      Camera >= DeviceNode->childCount())
    return false;
  // A desktop saved before the user's rights were cut, or under the pseudo user "Group", never
  // shows a camera the user may not watch.
  if (!CameraAllowed(device, Camera)) return false;
  const TSessionPtr session = dvr_mgr_ ? dvr_mgr_->FindDevice(device->Host, device->Port) : nullptr;
  if (!session) return false;
  TChannel* cell = frame_->GetChannel(Cell);
  if (auto* shown = static_cast<TNetDVRDataBase*>(cell->Reader)) CloseReader(shown, false);
  QTreeWidgetItem* node = DeviceNode->child(Camera);
  TNetDVRDirect* reader = BindNewReader(session, cell, Camera);
  cell->SetCameraName(QString::fromStdString(device->DVRName + " : " + GetCameraName(device, Camera)));
  stream_mgr_->AddReader(reader);
  stream_mgr_->OpenSubChannel(reader, false, false);
  reader->TreeNode = node;
  node_readers_[node] = reader;
  return true;
}

bool TfrmMain::SaveWorkDesktop(const std::string& User, bool Group, int GroupCell, int GroupIndex) {
  DesktopView view(this);
  mainwnd::TWorkDesktop desktop(&view);
  desktop.UserName = User;
  desktop.GROUP = Group;
  desktop.GPreview = Group ? GroupCell : -1;
  desktop.GId = Group ? GroupIndex : 0;
  return desktop.Save();
}

void TfrmMain::RestoreWorkDesktop(const std::string& User, bool Limit, bool* Group, int* GroupCell, int* GroupIndex) {
  DesktopView view(this);
  mainwnd::TWorkDesktop desktop(&view);
  desktop.UserName = User;
  // No lock is held here: each open binds its cell under the cell lock by itself, and the opens
  // are asynchronous, so nothing waits for a device.
  desktop.Load(true, Limit);
  if (Group != nullptr) *Group = desktop.GROUP;
  if (GroupCell != nullptr) *GroupCell = desktop.GPreview;
  if (GroupIndex != nullptr) *GroupIndex = desktop.GId;
}

void TfrmMain::LoadDesktopConnectList() {
  if (user_ == nullptr || !dvr_mgr_) return;
  DesktopView view(this);
  mainwnd::TWorkDesktop desktop(&view);
  desktop.UserName = user_->NAME;
  desktop.Load(false, false);
  dvr_mgr_->AutoConnectHosts.clear();
  mainwnd::TWorkData item;
  for (int i = 0; desktop.GetItem(i, &item); ++i) dvr_mgr_->AutoConnectHosts.push_back(item.HOST);
}

void TfrmMain::RestoreGroupSwitch() {
  if (user_ == nullptr || !ReadSettingBool("SaveSoftState", true)) return;
  RestoreWorkDesktop(user_->NAME, false);
}

void TfrmMain::SaveDesktopAtClose() {
  if (user_ == nullptr) return;
  SaveWorkDesktop(user_->NAME, GroupSwitching(), -1, 0);
}

}  // namespace corvel
