// The live view: cameras of the device tree opened in the cells of the preview frame and closed
// again. Every close takes the one routine CloseReader (stop the manual recording, leave the
// stream manager, unbind under the cell lock, wait for a capture that holds the reader, clear the
// node, release the reader), so no path leaves a reader bound to a cell or registered after it
// was released, and none frees a reader that a capture uses.

#include <QTreeWidget>
#include <algorithm>

#include "client/controls/PreviewFrame.h"
#include "client/core/DeviceTree.h"
#include "client/core/LogCore.h"
#include "client/core/MainMessages.h"
#include "client/core/RegParams.h"
#include "client/core/SettingsFile.h"
#include "client/core/Translation.h"
#include "client/core/UserRole.h"
#include "client/core/widgets/DeviceTreeView.h"
#include "client/core/widgets/Notices.h"
#include "client/main/widgets/MainForm.h"
#include "client/recording/RecordCore.h"
#include "client/sessions/AllDVRMgr.h"
#include "client/sessions/StreamMgr.h"
#include "client/sessions/StreamSession.h"
#include "plugins/common/MakeCode.h"

namespace corvel {

namespace {

// Puts a in place of the first %s and b in place of the first %d: "Close Video: %s, %d" with
// "Gate" and 3 gives "Close Video: Gate, 3". Both places are found in the pattern before anything
// is inserted, so a %d inside the name is left alone. A pattern that lacks one of them, or has %d
// first, gets the values appended instead.
std::string Format2(const std::string& pattern, const std::string& a, int b) {
  std::string out;
  const auto s = pattern.find("%s");
  const auto d = pattern.find("%d");
  if (s == std::string::npos || d == std::string::npos || d < s) return pattern + ": " + a + ", " + std::to_string(b);
  out = pattern.substr(0, s) + a + pattern.substr(s + 2, d - s - 2) + std::to_string(b) + pattern.substr(d + 2);
  return out;
}

}  // namespace

// The cast gives null for a tree item that stands for something other than a device, so callers
// use this also as the test for "is a device".
TNetDVR* TfrmMain::DeviceOfNode(QTreeWidgetItem* Node) const {
  if (Node == nullptr || !device_manager_) return nullptr;
  return dynamic_cast<TNetDVR*>(NodeOfItem(*device_manager_, Node));
}

// The first device with this name decides: when Camera is outside its children the answer is null,
// and the walk does not go on to another device of the same name.
QTreeWidgetItem* TfrmMain::CameraNode(const std::string& DeviceName, int Camera) const {
  if (tree_ == nullptr) return nullptr;
  for (QTreeWidgetItemIterator it(tree_); *it; ++it) {
    TNetDVR* d = DeviceOfNode(*it);
    if (d != nullptr && d->DVRName == DeviceName)
      return Camera >= 0 && Camera < (*it)->childCount() ? (*it)->child(Camera) : nullptr;
  }
  return nullptr;
}

// The session's own GUID comes first because it names one tree entry, while the address lookup can
// only return one device for a host and port.
std::string TfrmMain::GUIDOfReader(const TNetDVRDataBase* Reader) const {
  const auto* direct = dynamic_cast<const TNetDVRDirect*>(Reader);
  if (direct != nullptr && direct->Session != nullptr && !direct->Session->TreeGUID.empty())
    return direct->Session->TreeGUID;
  // A reader of no tree session (none is made so today) still finds a device by its address.
  const TNetDVR* d =
      Reader != nullptr && device_manager_ ? device_manager_->FindDevice(Reader->Host, Reader->Port) : nullptr;
  return d != nullptr ? d->GUID : std::string();
}

TNetDVR* TfrmMain::DeviceOfReader(const TNetDVRDataBase* Reader) const {
  const std::string guid = GUIDOfReader(Reader);
  return guid.empty() || !device_manager_ ? nullptr : dynamic_cast<TNetDVR*>(device_manager_->FindNode(guid));
}

// A null Reader gives an empty GUID and so a null device, which is why Reader may be read after
// the device test but not before it.
QTreeWidgetItem* TfrmMain::CameraNodeOfReader(const TNetDVRDataBase* Reader) const {
  const std::string guid = GUIDOfReader(Reader);
  QTreeWidgetItem* device = guid.empty() || tree_ == nullptr ? nullptr : ItemOfGUID(tree_, guid);
  if (device == nullptr || Reader->Channel < 0 || Reader->Channel >= device->childCount()) return nullptr;
  return device->child(Reader->Channel);
}

// Holds one reader for each node, the one opened last. A camera shown in several cells has more,
// and those are found by walking the cells.
TNetDVRDataBase* TfrmMain::ReaderOfNode(QTreeWidgetItem* Node) const {
  const auto it = node_readers_.find(Node);
  return it == node_readers_.end() ? nullptr : it->second;
}

TNetDVRDataBase* TfrmMain::ReaderOfCell(int Cell) const {
  if (frame_ == nullptr || Cell < 0 || Cell >= frame_->ChannelCount()) return nullptr;
  return static_cast<TNetDVRDataBase*>(frame_->GetChannel(Cell)->Reader);
}

int TfrmMain::CellCount() const {
  return frame_ == nullptr ? 0 : frame_->ChannelCount();
}

std::vector<int> TfrmMain::CellsOfCamera(const std::string& GUID, int Channel) const {
  std::vector<int> cells;
  for (int i = 0; i < CellCount(); ++i) {
    const TNetDVRDataBase* r = ReaderOfCell(i);
    if (r != nullptr && r->Channel == Channel && GUIDOfReader(r) == GUID) cells.push_back(i);
  }
  return cells;
}

// Button 1 of the cell's bar is the alarm mark and button 0 the recording mark. Cells outside the
// frame are ignored, so callers need not check the number.
void TfrmMain::SetCellAlarmButton(int Cell, bool Down) {
  if (Cell < 0 || Cell >= CellCount()) return;
  frame_->GetChannel(Cell)->CB()->Button(1)->SetDown(Down);
}

void TfrmMain::SetCellRecordButton(int Cell, bool Down) {
  if (Cell < 0 || Cell >= CellCount()) return;
  frame_->GetChannel(Cell)->CB()->Button(0)->SetDown(Down);
}

void TfrmMain::CloseCellsOfCamera(const std::string& GUID, int Channel) {
  // The loop runs over a list made beforehand, so emptying cells does not disturb it; the reader
  // is looked up anew for each cell, and CloseReader accepts null.
  for (int i : CellsOfCamera(GUID, Channel)) CloseReader(ReaderOfCell(i), false);
}

// Camera may be -1, which indexOfChild gives for a node that is no child; it is refused before the
// cast to an unsigned index would turn it into a huge one.
bool TfrmMain::CameraAllowed(TNetDVR* Device, int Camera) const {
  // The camera view holds a bit for each camera a device may have: camera i is bit i alone.
  return Device != nullptr && Camera >= 0 && static_cast<size_t>(Camera) < Device->CameraRights.size() &&
         Device->CameraRights.test(static_cast<size_t>(Camera));
}

// Empties the cell only. The reader stays with the stream manager and in node_readers_; ending it
// is the work of CloseReader.
void TfrmMain::UnbindChannel(TChannel* Cell) {
  if (Cell == nullptr) return;
  Cell->SetPreviewing(false);
  {
    std::lock_guard g(cell_lock_);
    Cell->Reader = nullptr;
  }
  ShowCellUnbound(Cell);
}

void TfrmMain::ShowCellUnbound(TChannel* Cell) {
  Cell->SetCameraName(QString());
  Cell->CB()->Button(0)->SetDown(false);
}

// Lets a capture use a reader without holding cell_lock_ for the whole time: the reader is found
// and entered in cell_captures_ under the lock, then Use runs unlocked while CloseReader waits for
// the entry to go. Match runs with the lock held and must not take it. Use must not close the same
// reader, since that would wait for its own hold. Returns false, with Use not called, when no cell
// matches.
bool TfrmMain::WithCellReader(const std::function<bool(const TNetDVRDataBase&)>& Match,
                              const std::function<void(TNetDVRDataBase&)>& Use) {
  TNetDVRDataBase* reader = nullptr;
  {
    std::lock_guard g(cell_lock_);
    if (frame_ == nullptr) return false;
    for (int i = 0; i < frame_->ChannelCount() && reader == nullptr; ++i) {
      auto* r = static_cast<TNetDVRDataBase*>(frame_->GetChannel(i)->Reader);
      if (r != nullptr && Match(*r)) reader = r;
    }
    if (reader == nullptr) return false;
    cell_captures_.push_back(reader);
  }
  // The hold ends however Use ends.
  struct Hold {
    TfrmMain* w;
    TNetDVRDataBase* r;
    ~Hold() {
      {
        std::lock_guard g(w->cell_lock_);
        // Erases a single entry. Two captures of one reader make two entries, and a waiting close
        // goes on only when both are gone.
        w->cell_captures_.erase(std::find(w->cell_captures_.begin(), w->cell_captures_.end(), r));
      }
      w->cell_capture_ended_.notify_all();
    }
  } hold{this, reader};
  Use(*reader);
  return true;
}

// Ends a reader for good: after the call the pointer must not be used, so callers copy what they
// still need. LogIt writes the operation log and the event list; callers that replace a picture or
// write their own line pass false.
void TfrmMain::CloseReader(TNetDVRDataBase* Reader, bool LogIt) {
  if (Reader == nullptr) return;
  if (record_core_ && record_core_->Thread() != nullptr && Reader->ManualRecording)
    record_core_->Thread()->StopRecording(Reader);
  stream_mgr_->RemoveReader(Reader);
  if (LogIt && logs_open_) {
    TNetDVR* d = nullptr;
    d = DeviceOfReader(Reader);
    // Channels count from 0 and are shown from 1, so channel 0 is logged as 1. The text is made
    // here because the reader is still whole.
    const std::string text = Format2(TranslateText("Close Video") + ": %s, %d",
                                     d != nullptr ? d->DVRName : Reader->Host, Reader->Channel + 1);
    WriteOperationLog(OperationLog, 2, text, user_ != nullptr ? user_->NAME : "", 0, 2);
    AddEventLine(mainwnd::kEventPreview, text, 0);
  }
  auto* cell = static_cast<TChannel*>(Reader->Cell);
  if (cell != nullptr) cell->SetPreviewing(false);
  void* node = nullptr;
  {
    std::unique_lock g(cell_lock_);
    // Once the cell is empty, WithCellReader can no longer find this reader, so no new capture
    // starts on it. The wait below gives up the lock while it sleeps, which lets the running ones
    // finish.
    if (cell != nullptr) cell->Reader = nullptr;
    node = Reader->TreeNode;
    Reader->TreeNode = nullptr;
    // A capture that found the reader before it left its cell ends before the reader goes (a
    // picture taken from memory or written to a file: it waits for no device).
    cell_capture_ended_.wait(
        g, [&] { return std::find(cell_captures_.begin(), cell_captures_.end(), Reader) == cell_captures_.end(); });
  }
  if (cell != nullptr) ShowCellUnbound(cell);
  if (node != nullptr) {
    const auto it = node_readers_.find(static_cast<QTreeWidgetItem*>(node));
    // The entry goes only if it is still this reader's. When the camera was opened again in a
    // second cell, the node already points to the newer reader and must keep it.
    if (it != node_readers_.end() && it->second == Reader) node_readers_.erase(it);
  }
  stream_mgr_->ReleaseReader(Reader);
}

// Compares the node held by each cell's reader and not node_readers_, so a camera shown in three
// cells is closed in all three.
void TfrmMain::CloseCameraEverywhere(QTreeWidgetItem* Node) {
  for (int i = 0; i < CellCount(); ++i) {
    TNetDVRDataBase* r = ReaderOfCell(i);
    if (r != nullptr && r->TreeNode == Node) CloseReader(r, false);
  }
}

// Opens the camera of Node in a cell, or closes the reader its node holds. Returns 2 when the
// right is missing and 1 when no cell is free. 0 covers the rest, also a missing device or
// session, so it does not prove that a picture opened.
int TfrmMain::OpenCameraInChannel(bool Open, QTreeWidgetItem* Node, int CellNumber) {
  if (Node == nullptr || frame_ == nullptr) return 0;
  if (!Open) {
    TNetDVRDataBase* r = ReaderOfNode(Node);
    if (r == nullptr) return 0;
    pnDeviceTree_->setEnabled(false);
    CloseReader(r, true);
    pnDeviceTree_->setEnabled(true);
    return 0;
  }
  QTreeWidgetItem* device_node = Node->parent();
  TNetDVR* device = DeviceOfNode(device_node);
  if (device == nullptr) return 0;
  const int camera = device_node->indexOfChild(Node);

  // The right and the session first: a camera that will not open never blanks the one shown.
  if (!CameraAllowed(device, camera)) {
    const std::string pattern =
        TranslateText("Watch the video source %s_%s failed! %sBecause of insufficient permissions!");
    std::string text = pattern;
    // Each pass fills the first %s left, so device name, camera name and line break land in that
    // order; a translation with fewer places ends the loop early.
    for (const std::string& part : {device->DVRName, Node->text(0).toStdString(), std::string("\n")}) {
      const auto at = text.find("%s");
      if (at == std::string::npos) break;
      text.replace(at, 2, part);
    }
    AddEventLine(mainwnd::kEventPreview, text, 1);
    return 2;
  }
  const TSessionPtr session = dvr_mgr_->FindDeviceByGUID(device->GUID);
  if (!session) return 0;

  TChannel* cell = nullptr;
  // In the single layout CellNumber is ignored: the current cell is used, or cell 0 without one,
  // and what it shows makes way.
  if (frame_->Splitter() == 1) {
    cell = frame_->CurrChannel();
    if (cell == nullptr) cell = frame_->GetChannel(0);
    if (auto* shown = static_cast<TNetDVRDataBase*>(cell->Reader); shown != nullptr && cell->Previewing())
      CloseReader(shown, false);
  } else if (CellNumber == -1) {
    cell = frame_->FindFreeChannel();
    if (cell == nullptr) return 1;
  } else {
    // The number wraps round the frame: with 64 cells, 70 lands in cell 6.
    cell = frame_->GetChannel(CellNumber % frame_->ChannelCount());
  }

  OpenCameraInCell(Node, cell);
  if (logs_open_) {
    const std::string text = Format2(TranslateText("Preview Video") + ": %s, %d", device->DVRName, camera + 1);
    WriteOperationLog(OperationLog, 2, text, user_ != nullptr ? user_->NAME : "", 0, 2);
    AddEventLine(mainwnd::kEventPreview, text, 0);
  }
  return 0;
}

// Makes a new reader for the camera and binds it to Cell, closing the one held there. The camera
// right is not looked at here; OpenCameraInChannel checks it before calling. True means that the
// reader is bound and its opening was asked for, not that video arrived.
bool TfrmMain::OpenCameraInCell(QTreeWidgetItem* Node, TChannel* Cell) {
  QTreeWidgetItem* device_node = Node == nullptr ? nullptr : Node->parent();
  TNetDVR* device = DeviceOfNode(device_node);
  if (device == nullptr || Cell == nullptr) return false;
  const TSessionPtr session = dvr_mgr_->FindDeviceByGUID(device->GUID);
  if (!session) return false;
  const int camera = device_node->indexOfChild(Node);
  // The cell owns the reader it holds, shown or not: a group switch's reader whose open failed
  // leaves the cell not previewing (a free cell to FindFreeChannel) yet bound, and the switch's
  // own close later finds another reader there and leaves it. Replaced unclosed, it is lost.
  if (auto* held = static_cast<TNetDVRDataBase*>(Cell->Reader)) CloseReader(held, false);
  Cell->SetPreviewing(true);
  auto* reader = new TNetDVRDirect;
  reader->Attach(session.get(), Cell->id(), true);
  reader->Channel = camera;
  // Sub 1 is the sub stream, 0 the main one. With speed_splitter_ at 4, a layout of 9 takes the
  // sub stream and a layout of 4 the main one; at 0 or below it is the sub stream throughout.
  reader->Sub = speed_splitter_ > 0 ? (frame_->Splitter() > speed_splitter_ ? 1 : 0) : 1;
  reader->Host = session->Host;
  reader->Port = static_cast<uint16_t>(session->Port);
  reader->Window = Cell->GetVideoHandle();
  reader->Cell = Cell;
  {
    // Channel, host and port are set before this point, because WithCellReader may match the
    // reader as soon as the cell holds it.
    std::lock_guard g(cell_lock_);
    Cell->Reader = reader;
  }
  pnDeviceTree_->setEnabled(false);
  stream_mgr_->AddReader(reader);
  stream_mgr_->OpenSubChannel(reader, false, true);
  reader->TreeNode = Node;
  Cell->SetCameraName(device_node->text(0) + " : " + Node->text(0));
  pnDeviceTree_->setEnabled(true);
  // Replaces the entry of an earlier reader of the same camera; that reader stays in its cell, and
  // its close leaves this entry alone.
  node_readers_[Node] = reader;
  return true;
}

void TfrmMain::CloseAllPreviews() {
  if (frame_ == nullptr || !stream_mgr_) return;
  TraceLine("[QVT] Begin Close All Preview.");
  for (int i = 0; i < frame_->ChannelCount(); ++i) {
    TChannel* c = frame_->GetChannel(i);
    // Bound cells that are not previewing are passed over and keep their reader.
    if (c->Reader != nullptr && c->Previewing()) CloseReader(static_cast<TNetDVRDataBase*>(c->Reader), false);
  }
  TraceLine("[QVT] end Close All Preview.");
}

// With TakeEntered the frame's entered cell first becomes the selected one, so the command acts
// there; without it the selection stays as it is. Null when the cell holds no reader.
TNetDVRDataBase* TfrmMain::CurrentReader(bool TakeEntered) {
  if (frame_ == nullptr) return nullptr;
  if (TakeEntered) frame_->SetCurrSelected(frame_->EnterWnd());
  TChannel* c = frame_->CurrChannel();
  return c == nullptr ? nullptr : static_cast<TNetDVRDataBase*>(c->Reader);
}

// Works as a switch on a camera node: one with a reader is closed, one without is opened in the
// first free cell. The top item, devices and folders do nothing here.
void TfrmMain::DeviceTreeDblClick() {
  QTreeWidgetItem* node = tree_ == nullptr ? nullptr : tree_->currentItem();
  if (node == nullptr || node == tree_->topLevelItem(0)) return;
  if (node->childCount() == 0 && DeviceOfNode(node->parent()) != nullptr && frame_->isVisible())
    OpenCameraInChannel(ReaderOfNode(node) == nullptr, node, -1);
}

void TfrmMain::ChannelDragDrop(TChannel* Cell, QObject* Source) {
  if (IsGroupTree(Source) && Cell != nullptr) {
    GroupCameraDropped(Cell);
    return;
  }
  if (Source != tree_ || Cell == nullptr) return;
  QTreeWidgetItem* node = tree_->currentItem();
  if (node == nullptr) return;
  int number = 0;
  for (int i = 0; i < frame_->ChannelCount(); ++i)
    if (frame_->GetChannel(i) == Cell) number = i;
  frame_->SetCurrSelected(number);
  pnDeviceTree_->setEnabled(false);
  if (DeviceOfNode(node) != nullptr) {
    for (int i = 0; i < node->childCount(); ++i) {
      // Closing first keeps a camera from being shown twice, and frees its cell for the search
      // that follows. The cameras of a dropped device go to free cells, not to the one under the
      // drop.
      CloseCameraEverywhere(node->child(i));
      OpenCameraInChannel(true, node->child(i), -1);
    }
  } else if (DeviceOfNode(node->parent()) != nullptr) {
    auto* shown = static_cast<TNetDVRDataBase*>(Cell->Reader);
    // Dropping a camera on the cell that already shows it changes nothing, so its stream is not
    // restarted.
    if (shown == nullptr || shown->TreeNode != node) {
      CloseCameraEverywhere(node);
      shown = static_cast<TNetDVRDataBase*>(Cell->Reader);
      if (shown != nullptr && Cell->Previewing()) CloseReader(shown, false);
      OpenCameraInChannel(true, node, number);
    }
  }
  pnDeviceTree_->setEnabled(true);
}

// Moves the current cell's reader to the main stream on zooming in and back on zooming out. The
// reader keeps its cell; it leaves the stream manager before Sub changes and is added again after.
// zoom_busy_ turns away a call that comes in during the switch.
void TfrmMain::PreviewZoomChanged(bool Zoomed) {
  if (!ReadSettingBool("ChangeBit", true) || frame_ == nullptr) return;
  TNetDVRDataBase* r = CurrentReader(true);
  if (r == nullptr || zoom_busy_ || r->Vendor == makecode::kTutk) return;
  zoom_busy_ = true;
  bool switched = false;
  if (Zoomed && r->Sub == 1) {
    stream_mgr_->RemoveReader(r);
    if (r->Vendor == makecode::kSev) stream_mgr_->CloseSubChannel(r);
    r->Sub = 0;
    // Remembers that the zoom made this change: a reader that was on the main stream already has
    // no mark and stays there when the zoom ends.
    r->ZoomedToMain = true;
    switched = true;
  } else if (!Zoomed && r->ZoomedToMain) {
    stream_mgr_->RemoveReader(r);
    if (r->Vendor == makecode::kSev) stream_mgr_->CloseSubChannel(r);
    r->Sub = 1;
    r->ZoomedToMain = false;
    switched = true;
  }
  if (switched) {
    // The sound as the cell shows it (the Hik port keeps no state of its own).
    auto* cell = static_cast<TChannel*>(r->Cell);
    bool sound = cell != nullptr && cell->AudioMark();
    {
      std::lock_guard g(r->PlayerLock);
      if (r->Player) sound = sound || r->Player->SoundOn;
    }
    stream_mgr_->AddReader(r);
    stream_mgr_->OpenSubChannel(r, false, true);
    // Locked and tested again, because the reopening ran without the lock and may have left no
    // player.
    std::lock_guard g(r->PlayerLock);
    if (r->Player) r->Player->SetSound(sound);
  }
  zoom_busy_ = false;
}

// Gives 0 for a position without a command, which PreviewPTZCommand takes as nothing to send.
int TfrmMain::PenCommand(TPenPosition Pen) {
  switch (Pen) {
    case TPenPosition::ppLeft:
      return 10;
    case TPenPosition::ppRight:
      return 11;
    case TPenPosition::ppUp:
      return 12;
    case TPenPosition::ppDown:
      return 13;
    case TPenPosition::ppZoomIn:
      return 24;
    case TPenPosition::ppZoomOut:
      return 25;
    case TPenPosition::ppFocusAdd:
      return 22;
    case TPenPosition::ppFocusDel:
      return 23;
    default:
      return 0;
  }
}

// Start and stop of a movement send the same code and differ only in Stop. The selected cell is
// used as it is, so moving over another cell does not redirect the command.
void TfrmMain::PreviewPTZCommand(TPenPosition Pen, bool Stop) {
  const int code = PenCommand(Pen);
  TNetDVRDataBase* r = CurrentReader(false);
  if (code == 0 || r == nullptr) return;
  // The PTZ panel's speed bar comes with the panel; until then its stored pan speed.
  r->PTZ(Stop, static_cast<uint16_t>(code), static_cast<uint16_t>(ReadRegInt("PANSpeed", 50)));
}

void TfrmMain::actCloseVideoExecute() {
  TNetDVRDataBase* r = CurrentReader(true);
  TChannel* c = frame_ == nullptr ? nullptr : frame_->CurrChannel();
  if (r == nullptr || c == nullptr || !c->Previewing()) return;
  auto* direct = dynamic_cast<TNetDVRDirect*>(r);
  // Talking is ended while the reader still leads to its session; after CloseReader it can no
  // longer be asked.
  if (direct != nullptr && direct->Session != nullptr && direct->Session->IsTalking()) direct->Session->VoiceComStop();
  // Copied now for the log line, since CloseReader releases the reader.
  const std::string host = r->Host;
  const int channel = r->Channel;
  CloseReader(r, false);
  if (logs_open_)
    WriteOperationLog(OperationLog, 2, Format2(TranslateText("Close Video") + ": %s: %d", host, channel + 1),
                      user_ != nullptr ? user_->NAME : "", 0, 2);
}

void TfrmMain::actStopAllPlayExecute() {
  if (frame_ == nullptr || frame_->GetPreviewCount() == 0) return;
  // Any answer but yes leaves the pictures running.
  if (AskConfirmation(TranslateText("Really want to stop all watch?"), 5, 1) != kConfirmYes) return;
  // Each reader is closed without a line of its own, so the log gets the one line below for the
  // whole action.
  CloseAllPreviews();
  if (logs_open_)
    WriteOperationLog(OperationLog, 2, TranslateText("Close all video"), user_ != nullptr ? user_->NAME : "", 0, 2);
}

}  // namespace corvel
