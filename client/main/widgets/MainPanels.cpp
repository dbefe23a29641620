// The main window's panels beside the live view: the work desktop (the cells each user left
// open, saved at close and restored at the first showing), the camera-group panel and its
// switching, the preview tool with the PTZ panel, and the record state page.

#include <QLayout>
#include <QStackedWidget>
#include <QTreeWidget>

#include "client/controls/PreviewFrame.h"
#include "client/core/CameraGroup.h"
#include "client/core/DeviceTree.h"
#include "client/core/LogCore.h"
#include "client/core/SettingsFile.h"
#include "client/core/Translation.h"
#include "client/core/UserRole.h"
#include "client/core/widgets/DeviceTreeView.h"
#include "client/main/DeviceCalls.h"
#include "client/main/MainEngine.h"
#include "client/main/PreviewThread.h"
#include "client/main/WorkDesktop.h"
#include "client/main/widgets/DiskManager.h"
#include "client/main/widgets/MainForm.h"
#include "client/main/widgets/unCameraGroup.h"
#include "client/main/widgets/unPreviewTool.h"
#include "client/main/widgets/unRecordUI.h"
#include "client/main/widgets/wsPTZCruiseMgr.h"
#include "client/playback/widgets/wsSetColor.h"
#include "client/recording/RecordCore.h"
#include "client/sessions/AllDVRMgr.h"
#include "client/sessions/StreamMgr.h"
#include "client/sessions/StreamSession.h"

namespace corvel {

// The preview frame and the device tree as the work desktop sees them.
class TfrmMain::DesktopView : public mainwnd::IGroupView {
 public:
  explicit DesktopView(TfrmMain* Owner) : w_(Owner) {}
  int ChannelCount() const override { return w_->CellCount(); }
  // Without a frame the layout reads as 0 and SetSplitter does nothing, so both can be called
  // before the frame exists.
  int Splitter() const override { return w_->frame_ == nullptr ? 0 : w_->frame_->Splitter(); }
  void SetSplitter(int Count) override {
    if (w_->frame_ != nullptr) w_->frame_->SetSplitter(Count);
  }
  // Lists a cell only when it has a reader and is previewing. Each record carries its own cell
  // number, so gaps survive: with cells 0 and 2 showing and 1 empty, two records come out,
  // numbered 0 and 2. Channel and cell are narrowed to one byte, which limits both to 0..255.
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
  // Walks the whole tree and keeps the nodes that stand for a device and have children. The child
  // count goes along as the number of cameras, and the node pointer is the live tree item, usable
  // only as long as the tree keeps that item.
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
    // The cast relies on Device.Node being a pointer that DeviceNodes handed out.
    return w_->OpenDesktopCamera(static_cast<QTreeWidgetItem*>(Device.Node), Camera, Cell);
  }

  // The group switch's cells.
  void Post(std::function<void()> Work) override { w_->Post(std::move(Work)); }
  // From here on the cell methods use the frame without testing it, so they need an existing frame
  // and a position within it.
  mainwnd::TGroupCell CellAt(int Position) override {
    TChannel* c = w_->frame_->GetChannel(Position);
    return {Position, c->Tag, c->GetVideoHandle(), c};
  }
  void CloseAllCells() override { w_->CloseAllPreviews(); }
  // The reader, if there is one, is closed before the cell is unbound. An empty cell is unbound as
  // well.
  void CloseCell(int Position) override {
    TChannel* c = w_->frame_->GetChannel(Position);
    if (auto* r = static_cast<TNetDVRDataBase*>(c->Reader)) w_->CloseReader(r, false);
    w_->UnbindChannel(c);
  }
  // A device that is not in the device list counts as not allowed, as does every device while
  // there is no device manager.
  bool CameraAllowed(const std::string& Host, int Port, int Channel) override {
    TNetDVR* d = w_->device_manager_ ? w_->device_manager_->FindDevice(Host, Port) : nullptr;
    return d != nullptr && w_->CameraAllowed(d, Channel);
  }
  // Puts the group's reader into a cell in place of whatever it showed. Opened becomes the
  // previewing flag, so a reader bound with false is not listed by OpenCells.
  void BindGroupReader(int Position, TNetDVRDirect* Reader, bool Opened, const std::string& Name) override {
    TChannel* c = w_->frame_->GetChannel(Position);
    // The old reader is closed before the cell lock is taken; the lock then covers nothing but the
    // exchange of the pointer.
    if (auto* shown = static_cast<TNetDVRDataBase*>(c->Reader)) w_->CloseReader(shown, false);
    {
      std::lock_guard g(w_->cell_lock_);
      c->Reader = Reader;
    }
    c->SetPreviewing(Opened);
    c->SetCameraName(QString::fromStdString(Name));
  }
  void CloseGroupReader(int Position, TNetDVRDirect* Reader) override {
    TChannel* c = w_->frame_->GetChannel(Position);
    // The user may have closed it meanwhile (it is gone then) or put another camera there.
    if (c->Reader == Reader) w_->CloseReader(Reader, false);
  }
  // Resets the cell only while it has no reader, so a camera that was put there in the meantime
  // stays.
  void ClearGroupCell(int Position) override {
    TChannel* c = w_->frame_->GetChannel(Position);
    if (c->Reader == nullptr) w_->UnbindChannel(c);
  }
  int SpeedSplitter() const override { return w_->speed_splitter_; }
  // Devices and Streams lend plain pointers that the window keeps owning. They are null when the
  // window has no such manager.
  TDVRMgr* Devices() override { return w_->dvr_mgr_.get(); }
  TStreamMgr* Streams() override { return w_->stream_mgr_.get(); }

 private:
  // Not owned: the window must outlive the view.
  TfrmMain* w_;
};

// Also answers false before the group panel is made and after it is freed, when there is no switch
// to ask.
bool TfrmMain::GroupSwitching() const {
  return group_switch_ && group_switch_->Switching();
}

// Leaving the quiet state shows the held events at once; entering it only sets the flag.
void TfrmMain::SetQuiet(bool On) {
  quiet_ = On;
  if (!On) ShowHeldEvents();
}

void TfrmMain::ShowHeldEvents() {
  hand_over_.Invoke([](const THandOver& h) {
    if (h.Engine != nullptr) h.Engine->ShowHeld();
  });
}

// Built from the bottom up, because each part keeps a plain pointer to the one before: the switch
// to the view, the panel to the switch. FreeCameraGroupPanel takes them down in the opposite
// order.
void TfrmMain::MakeCameraGroupPanel() {
  group_view_ = std::make_unique<DesktopView>(this);
  group_switch_ = std::make_unique<mainwnd::TGroupSwitch>(group_view_.get());
  // The end of a group switch releases held events just as leaving the quiet state does.
  group_switch_->OnStopped = [this] { ShowHeldEvents(); };
  TfrmCameraGroup::THost host;
  host.Switch = group_switch_.get();
  host.CurrentCell = [this] {
    TChannel* c = frame_ == nullptr ? nullptr : frame_->CurrChannel();
    // The remainder keeps the result within the frame: with 4 cells, a Tag of 6 gives cell 2. The
    // lower bound of 1 avoids a division by zero when the frame has no cells.
    return c == nullptr ? 0 : c->Tag % std::max(1, frame_->ChannelCount());
  };
  host.FrameVisible = [this] { return frame_ != nullptr && frame_->isVisible(); };
  host.Log = [this](const std::string& text) {
    if (logs_open_) WriteOperationLog(OperationLog, 2, text, user_ != nullptr ? user_->NAME : "", 0, 2);
  };
  camera_groups_ = new TfrmCameraGroup(pnDeviceTree_, std::move(host));
  camera_groups_->setFont(font());
  pnDeviceTree_->layout()->addWidget(camera_groups_);
  camera_groups_->show();
}

void TfrmMain::StopGroupSwitchForExit() {
  if (camera_groups_ != nullptr) camera_groups_->StopGroupSwitch(false);
  if (group_switch_) group_switch_->Stop(false);
}

void TfrmMain::FreeCameraGroupPanel() {
  delete camera_groups_;
  // Cleared because the other methods take a null pointer as the sign that there is no panel.
  camera_groups_ = nullptr;
  group_switch_.reset();
  group_view_.reset();
}

void TfrmMain::ReloadCameraGroups() {
  if (camera_groups_ == nullptr) return;
  // The panel takes no input and the switch is stopped before the groups are shown again, so
  // neither works on the list while it is rebuilt.
  camera_groups_->setEnabled(false);
  camera_groups_->StopGroupSwitch(false);
  // The device page changed the groups in place and saved them: reading the file again would
  // free the groups that page still points to.
  camera_groups_->ShowGroups();
  camera_groups_->setEnabled(true);
}

bool TfrmMain::OpenDesktopCamera(QTreeWidgetItem* DeviceNode, int Camera, int Cell) {
  TNetDVR* device = DeviceOfNode(DeviceNode);
  // Camera is the index of a child node and Cell that of a frame cell, both from 0: a device node
  // with 4 children accepts cameras 0 to 3.
  if (device == nullptr || frame_ == nullptr || Cell < 0 || Cell >= frame_->ChannelCount() || Camera < 0 ||
      Camera >= DeviceNode->childCount())
    return false;
  // A desktop saved before the user's rights were cut, or under the pseudo user "Group", never
  // shows a camera the user may not watch.
  if (!CameraAllowed(device, Camera)) return false;
  const TSessionPtr session = dvr_mgr_ ? dvr_mgr_->FindDeviceByGUID(device->GUID) : nullptr;
  if (!session) return false;
  return OpenCameraInCell(DeviceNode->child(Camera), frame_->GetChannel(Cell));
}

bool TfrmMain::SaveWorkDesktop(const std::string& User, bool Group, int GroupCell, int GroupIndex) {
  DesktopView view(this);
  mainwnd::TWorkDesktop desktop(&view);
  desktop.UserName = User;
  desktop.GROUP = Group;
  // Without a running group switch the two group values are stored as -1 and 0, whatever the
  // caller passed.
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
  // Load fills these fields, so they are read after it. A caller may pass null for a result it
  // does not need.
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
  std::vector<std::string> hosts;
  mainwnd::TWorkData item;
  // GetItem ends the loop by returning false past the last item. Each saved cell adds its host, so
  // a device with three saved cells is listed three times.
  for (int i = 0; desktop.GetItem(i, &item); ++i) hosts.push_back(item.HOST);
  dvr_mgr_->SetAutoConnectHosts(std::move(hosts));
}

void TfrmMain::RestoreGroupSwitch() {
  if (user_ == nullptr || !ReadSettingBool("SaveSoftState", true)) return;
  bool group = false;
  int cell = -1;
  int index = 0;
  // The plain cells come back first, and only then is the cycle started on top of them.
  RestoreWorkDesktop(user_->NAME, false, &group, &cell, &index);
  if (!group || camera_groups_ == nullptr) return;
  // A saved cell of 2 selects cell 2 and passes false below; a saved -1 leaves the selection alone
  // and passes true.
  if (cell >= 0 && frame_ != nullptr) frame_->SetCurrSelected(cell);
  // The cells saved before that switch stay saved: stopping it brings them back.
  camera_groups_->SwitchGroupByIndex(index, cell < 0, true);
  AddEventLine(3, TranslateText("Has restored the last cycle switch state!"), 1);
}

// Has to run before StopGroupSwitchForExit: once the switch is stopped, the desktop would be saved
// as having no cycle to resume.
void TfrmMain::SaveDesktopAtClose() {
  if (user_ == nullptr) return;
  const bool group = GroupSwitching();
  const int cell = group ? group_switch_->SingleCell() : -1;
  int index = 0;
  if (camera_groups_ != nullptr && camera_groups_->CurrentGroup() != nullptr) index = group_switch_->GroupIndex();
  SaveWorkDesktop(user_->NAME, group, cell, index);
}

void TfrmMain::ForgetDesktopCells(const TNetDVR& Device) {
  if (!device_manager_) return;
  std::vector<std::pair<std::string, TNetDVR*>> devices;
  device_manager_->GetDevices(devices);
  // Saved cells know a device by host and port alone. If another entry with a different GUID
  // shares both, the cells may belong to it, so nothing is forgotten. The device itself may still
  // be in the list and is skipped by its GUID.
  for (const auto& [name, d] : devices)
    if (d->GUID != Device.GUID && d->Host == Device.Host && d->Port == Device.Port) return;
  DesktopView view(this);
  const mainwnd::TWorkDesktop desktop(&view);
  if (!desktop.ForgetDevice(Device.Host, Device.Port))
    TraceLine("[QVT] the deleted device's cells stay in " + desktop.File().string() + ": it cannot be written");
}

void TfrmMain::MakePreviewTool() {
  TfrmPreviewTool::THost host;
  // The callbacks look up the reader, user and managers at each call, so they follow a change of
  // cell or user.
  host.CurrentReader = [this] { return CurrentReader(false); };
  // Without a user, or a user without a role, every right is refused.
  host.HasRight = [this](int group, int item) {
    return user_ != nullptr && user_->Role != nullptr && user_->Role->HasRight(group, item);
  };
  host.FindSession = [this](const std::string& h, int port) {
    return dvr_mgr_ ? dvr_mgr_->FindDevice(h, port) : TSessionPtr();
  };
  preview_tool_ = new TfrmPreviewTool(pnLeftToolBar, std::move(host));
  preview_tool_->setObjectName("frmPreviewTool");
  preview_tool_->setFont(font());
  preview_tool_->setPalette(palette());
  preview_tool_->OnPageChange = [this](QObject*) {
    OnToolPageChange();
    TracePresetPage();
  };
  preview_tool_->Color()->OnColorChange = [this](TfrmSetColor* page, uint8_t all) { ApplyVideoColor(page, all != 0); };
  preview_tool_->OnColorPage = [this](QObject*) { ReadVideoColor(); };
  preview_tool_->OpenCruiseDialog = [this](const std::string& h, int channel) {
    // The dialog is local and is destroyed as soon as Show returns.
    TfrmPTZCruiseMgr dialog(this);
    dialog.setPalette(preview_tool_->palette());
    dialog.Show(h, channel);
  };
  pnLeftToolBar->layout()->addWidget(preview_tool_);
  preview_tool_->show();
}

void TfrmMain::FreePreviewTool() {
  // Its device calls end before the sessions are disconnected.
  delete preview_tool_;
  // Null also tells colour values still waiting for the UI thread, posted by ReadVideoColor, that
  // there are no bars left to set.
  preview_tool_ = nullptr;
}

// Windows in the frame can be moved only while the tool's first page, index 0, is current. Without
// a tool this counts as another page.
bool TfrmMain::OnToolPageChange() {
  const bool ptz_page = preview_tool_ != nullptr && preview_tool_->Pages()->currentIndex() == 0;
  if (frame_ != nullptr) frame_->CanMoveWnd = ptz_page;
  return ptz_page;
}

QWidget* TfrmMain::MakeRecordPage(QWidget* Parent) {
  auto* page = new TfrmRecordUI(Parent, record_core_.get(), handle_);
  page->lvRecordTask->setPalette(lvSystemInfo_->palette());
  // The disk figures of the page's timer: the disk manager's, none without it.
  page->DiskFigures = [this]() -> std::optional<TfrmRecordUI::TDiskFigures> {
    if (!disk_) return std::nullopt;
    const DiskManagerClient::Sizes sizes = disk_->ReadSizes();
    TfrmRecordUI::TDiskFigures f;
    f.CurrentDisk = disk_->CurrentDisk();
    f.AllTotalSize = sizes.AllTotal;
    f.AllUseSize = sizes.AllUse;
    f.CurrentTotalSize = sizes.CurrentTotal;
    f.CurrentUseSize = sizes.CurrentUse;
    return f;
  };
  // Called once by hand after DiskFigures is set, so that this first run can already use the
  // callback.
  page->tmrTimeTimer();
  page->LoadTaskList();
  if (record_core_) record_core_->NotifyWindow = page->Handle();
  return page;
}

void TfrmMain::ReadVideoColor() {
  TNetDVRDataBase* reader = CurrentReader(false);
  if (preview_tool_ == nullptr || reader == nullptr || !dvr_mgr_ || !preview_tool_->IsColorPage()) return;
  TSessionPtr session = dvr_mgr_->FindDeviceByGUID(GUIDOfReader(reader));
  if (!session) return;
  // Copied now because the reader may be closed before the worker gets to the request.
  const int channel = reader->Channel;
  // Read on the tool's device worker; the bars move on the UI thread, and only while the colour
  // page is still the one shown.
  preview_tool_->DeviceCalls().Post([this, session, channel] {
    // The session may have gone inactive while the request waited. Then, or when the read fails,
    // the bars keep their positions.
    if (!session->Active) return;
    int b = 0, c = 0, s = 0, h = 0;
    if (!session->GetVideoColor(channel, b, c, s, h)) return;
    Post([this, b, c, s, h] {
      if (preview_tool_ == nullptr || !preview_tool_->IsColorPage()) return;
      TfrmSetColor* bars = preview_tool_->Color();
      bars->SetBrightness(b);
      bars->SetContrast(c);
      bars->SetSaturation(s);
      bars->SetHue(h);
    });
  });
}

// Qt delivers an item view's mouse and drop events to its viewport, so both the tree and its
// viewport count as the source.
bool TfrmMain::IsGroupTree(const QObject* Source) const {
  return camera_groups_ != nullptr && Source != nullptr &&
         (Source == camera_groups_->Tree() || Source == camera_groups_->Tree()->viewport());
}

void TfrmMain::GroupCameraDropped(TChannel* Cell) {
  const TCameraItem* item = camera_groups_ == nullptr ? nullptr : camera_groups_->SelectedCamera();
  if (item == nullptr || frame_ == nullptr || tree_ == nullptr) return;
  // Stays -1 when the target is not a cell of this frame, and the drop is then ignored.
  int number = -1;
  for (int i = 0; i < frame_->ChannelCount(); ++i)
    if (frame_->GetChannel(i) == Cell) number = i;
  if (number < 0) return;
  // The first device node of that host and port with enough cameras; the mask is tested there.
  for (QTreeWidgetItemIterator it(tree_); *it; ++it) {
    TNetDVR* d = DeviceOfNode(*it);
    // Child nodes count from 0, so channel 4 needs a node with at least 5 children. Smaller nodes,
    // such as the cameras themselves, are passed over.
    if (d == nullptr || d->Host != item->HOST || d->Port != item->PORT || item->CHANNEL >= (*it)->childCount())
      continue;
    // The target cell becomes the current one even if the open below is refused. The search ends
    // there too, with no second matching node tried.
    frame_->SetCurrSelected(number);
    OpenDesktopCamera(*it, item->CHANNEL, number);
    return;
  }
}

}  // namespace corvel
