// The main window's actions on cameras and devices: snapshot, manual recording, sound, talk,
// colours and the camera's attributes on the current cell; the device-tree menu by node kind and
// make with its device commands (reboot, clock, remote configuration, camera names, rename,
// properties, password, web page, remote playback), the tree search and tool bar, the LAN search
// page, and ApplyDeviceChange, through which the device pages tell the window of a device added,
// deleted or changed.
//
// Every call that waits on a device (a login, a command, the talk start, the colours) runs off
// the user-interface thread through ExecInThread, which keeps the window painting meanwhile; the
// widgets are touched only here, on the user-interface thread, before and after.

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <optional>

#include "client/admin/widgets/DEVDiscovery.h"
#include "client/admin/widgets/unInputBox.h"
#include "client/admin/widgets/unWizardDVR.h"
#include "client/base/PureAPI.h"
#include "client/controls/PreviewFrame.h"
#include "client/core/DeviceFile.h"
#include "client/core/DeviceTree.h"
#include "client/core/LogCore.h"
#include "client/core/MainMessages.h"
#include "client/core/SettingsFile.h"
#include "client/core/SnapshotName.h"
#include "client/core/Translation.h"
#include "client/core/UserRole.h"
#include "client/core/widgets/DeviceTreeView.h"
#include "client/core/widgets/ExecThread.h"
#include "client/core/widgets/Notices.h"
#include "client/core/widgets/WaitGuard.h"
#include "client/main/DeviceCommands.h"
#include "client/main/DeviceMove.h"
#include "client/main/MainAlarms.h"
#include "client/main/MainEngine.h"
#include "client/main/MainFrame.h"
#include "client/main/MainText.h"
#include "client/main/WaveAudio.h"
#include "client/main/widgets/DiskManager.h"
#include "client/main/widgets/MainForm.h"
#include "client/main/widgets/unCameraGroup.h"
#include "client/main/widgets/unPreviewTool.h"
#include "client/playback/widgets/unRemotePlay.h"
#include "client/playback/widgets/wsSetColor.h"
#include "client/recording/RecordCore.h"
#include "client/sessions/AllDVRMgr.h"
#include "client/sessions/HikNetDVRCore.h"
#include "client/sessions/MarlinDVRCore.h"
#include "client/sessions/StreamMgr.h"
#include "client/sessions/StreamSession.h"
#include "compat/process.h"
#include "plugins/common/MakeCode.h"

namespace corvel {

namespace {

constexpr int kSnapshotKind = 2;       // the picture index's kind of a manual snapshot
constexpr int kAlarmSnapshotKind = 4;  // and of an alarm's
constexpr int kRightMessageMs = 5000;

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

std::string UserNameOf(const TUser* u) {
  return u != nullptr ? u->NAME : std::string();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Making the actions and menus

QAction* TfrmMain::MakeAction(const char* Name, const std::string& Text, std::function<void()> Run, bool Checkable) {
  auto* a = new QAction(Q(TranslateText(Text)), this);
  a->setObjectName(Name);
  a->setCheckable(Checkable);
  // A checkable action flips itself before triggered; the handlers decide the state themselves.
  connect(a, &QAction::triggered, this, [a, Checkable, run = std::move(Run)] {
    if (Checkable) a->setChecked(!a->isChecked());
    run();
  });
  actions_[Name] = a;
  return a;
}

QAction* TfrmMain::Action(const std::string& Name) const {
  const auto it = actions_.find(Name);
  return it == actions_.end() ? nullptr : it->second;
}

void TfrmMain::CreateActions() {
  // The camera actions (pmVideo and the floating tool bar of a cell).
  MakeAction("actCameraProp", "Camera attribute", [this] { actCameraPropExecute(); });
  MakeAction("actCaptureImage", "Capture image", [this] { actCaptureImageExecute(); });
  MakeAction(
      "actCaptureFile", "Record", [this] { actCaptureFileExecute(); }, true);
  MakeAction(
      "actAudioPreview", "Audio", [this] { actAudioPreviewExecute(); }, true);
  MakeAction(
      "actStartVoice", "Start Voice", [this] { actStartVoiceExecute(); }, true);
  MakeAction("actCloseVideo", "Close Video", [this] { actCloseVideoExecute(); });
  MakeAction("actStopAllPlay", "Close all video", [this] { actStopAllPlayExecute(); });
  MakeAction(
      "actPTZLock", "PTZ Lock", [this] { actPTZLockExecute(); }, true);
  Action("actPTZLock")->setChecked(ReadSettingBool("PTZLock", true));
  pmVideo_ = new QMenu(this);
  pmVideo_->setObjectName("pmVideo");
  for (const char* n : {"actCameraProp", "actCaptureImage", "actCaptureFile", "actAudioPreview", "actStartVoice"})
    pmVideo_->addAction(Action(n));
  pmVideo_->addSeparator();
  for (const char* n : {"actCloseVideo", "actStopAllPlay", "actPTZLock"}) pmVideo_->addAction(Action(n));
  connect(pmVideo_, &QMenu::aboutToShow, this, [this] { pmVideoPopup(); });

  // The device actions and the device-tree menu.
  MakeAction("actRemoteCfg", "Remote configuration", [this] { actRemoteCfgExecute(); });
  MakeAction("actRemoteIE", "Remote IE management", [this] { actRemoteIEExecute(); });
  MakeAction("actAsyncCam", "Synchron Camera Name", [this] { actAsyncCamExecute(); });
  MakeAction("actFindDevice", "On line search", [this] { actFindDeviceExecute(); });
  MakeAction("actExpandAll", "Expand all", [this] { actExpandAllExecute(); });
  MakeAction("actCloseUpAll", "Collapse all", [this] { actCloseUpAllExecute(); });
  pmDevice_ = new QMenu(this);
  pmDevice_->setObjectName("pmDevice");
  auto item = [this](const char* name, const std::string& text, std::function<void()> run) {
    QAction* a = pmDevice_->addAction(Q(TranslateText(text)));
    a->setObjectName(name);
    connect(a, &QAction::triggered, this, std::move(run));
    actions_[name] = a;
  };
  auto alias = [this](const char* name, const char* action) {
    // A menu item that is an action's: its own object, the action's text and handler.
    QAction* src = Action(action);
    QAction* a = pmDevice_->addAction(src->text());
    a->setObjectName(name);
    connect(a, &QAction::triggered, src, &QAction::trigger);
    actions_[name] = a;
  };
  alias("mniRemoteCfg", "actRemoteCfg");
  alias("mniIEConfig", "actRemoteIE");
  alias("mniAsyncCam", "actAsyncCam");
  item("mniChangePassword", "Change Password", [this] { mniChangePasswordClick(false); });
  item("mniChangeDevPassword", "Change Device Password", [this] { mniChangePasswordClick(true); });
  item("mniProperties1", "Properties", [this] { mniProperties1Click(); });
  pmDevice_->addSeparator()->setObjectName("N1");
  actions_["N1"] = pmDevice_->actions().back();
  item("mniSyncTime", "Synchron time", [this] { mniSyncTimeClick(100); });
  item("mniRename", "Rename", [this] { mniRenameClick(); });
  item("mniReboot", "Reboot", [this] { mniSyncTimeClick(0); });
  item("mniStartVoice", "Start Voice", [this] { actStartVoiceExecute(); });
  item("mniCloseLayer", "Close the current layer", [this] { mniCloseLayerClick(); });
  item("mniSDPlayer", "Player", [this] { mniSDPlayerClick(); });
  pmDevice_->addSeparator()->setObjectName("N2");
  actions_["N2"] = pmDevice_->actions().back();
  // The make-12 video modes: offered, and nothing is sent (the device's commands are unknown).
  for (const auto& [name, text] : mainwnd::VideoModeEntries()) item(name.c_str(), text, [] {});
  item("mniOpenBehind", "Open all behind", [this] { mniOpenBehindClick(); });
  item("mniOpenLayer", "Open the current layer", [this] { mniOpenLayerClick(); });
  connect(pmDevice_, &QMenu::aboutToShow, this, [this] { pmDevicePopup(); });

  // The tree's right button: the node under the point is selected, then the menu opens there.
  tree_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(tree_, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QTreeWidgetItem* node = tree_->itemAt(at);
    if (node == nullptr || GroupSwitching()) return;
    tree_->setCurrentItem(node);
    if (node == tree_->topLevelItem(0)) return;
    // A menu with nothing to show would be an invisible window that takes the next click.
    pmDevicePopup();
    const QList<QAction*> entries = pmDevice_->actions();
    if (std::none_of(entries.begin(), entries.end(), [](QAction* a) { return a->isVisible() && !a->isSeparator(); }))
      return;
    pmDevice_->popup(tree_->viewport()->mapToGlobal(at));
  });

  // The tree's tools (search, expand, collapse, on-line search) go on its tool bar.
  MakeAction("actSearchDevice", "Search", [this] { btnSearchDeviceClick(pnSearch_->isHidden()); });
  pnSearch_ = new QWidget(pnDeviceTree_);
  pnSearch_->setObjectName("pnSearch");
  auto* row = new QHBoxLayout(pnSearch_);
  row->setContentsMargins(2, 2, 2, 2);
  edKey_ = new QLineEdit(pnSearch_);
  edKey_->setObjectName("edKey");
  auto* next = new QPushButton(Q(TranslateText("Find next")), pnSearch_);
  next->setObjectName("btnFindNext");
  row->addWidget(edKey_, 1);
  row->addWidget(next);
  connect(edKey_, &QLineEdit::textEdited, this, [this] { edKeyChange(); });
  connect(next, &QPushButton::clicked, this, [this] { btnFindNextClick(); });
  pnSearch_->hide();
  // The search panel above the tree.
  static_cast<QVBoxLayout*>(pnDeviceTree_->layout())->insertWidget(0, pnSearch_);
}

void TfrmMain::BindPreviewActions() {
  frame_->OnToolBarShow = [this](QObject*) { PreviewToolBarShow(); };
  for (int i = 0; i < frame_->ChannelCount(); ++i) {
    TChannel* c = frame_->GetChannel(i);
    c->VideoPanel()->OnMouseDown = [this, c](QObject*, Qt::MouseButton button, Qt::KeyboardModifiers, int x, int y) {
      PreviewMouseDown(c, button, x, y);
    };
  }
}

std::string TfrmMain::SnapshotForUpload(const std::string& Host, int Port, int Channel) {
  // The alarm engine's thread: the picture is taken from the held reader, the index row written
  // once it is let go.
  std::string file;
  std::string index_path;
  const bool shown =
      WithCellReader([&](const TNetDVRDataBase& r) { return r.Host == Host && r.Port == Port && r.Channel == Channel; },
                     [&](TNetDVRDataBase& r) {
                       file = MakeSnapshotNameFor(Host, Channel, kAlarmSnapshotKind, &index_path);
                       if (!file.empty() && !r.CapturePicture(file)) file.clear();
                     });
  if (!shown || file.empty()) return {};
  AddSnapshotRow(Host, Channel, kAlarmSnapshotKind, index_path);
  return file;
}

int TfrmMain::DiskCurrent() const {
  return disk_ ? disk_->CurrentDisk() : 0;
}

void TfrmMain::FreeActions() {
  delete discovery_;
  discovery_ = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Helpers

bool TfrmMain::UserHasRight(int Group, int Item) const {
  if (user_ == nullptr) return false;
  if (user_->Role != nullptr) return user_->Role->HasRight(Group, Item);
  return user_->LEVEL < 2;
}

TNetDVRDirect* TfrmMain::DirectOf(TNetDVRDataBase* Reader) const {
  return dynamic_cast<TNetDVRDirect*>(Reader);
}

void TfrmMain::ShowCellMessage(TNetDVRDataBase* Reader, const std::string& Text) {
  auto* cell = Reader != nullptr ? static_cast<TChannel*>(Reader->Cell) : nullptr;
  ShowMessageBar(cell != nullptr ? cell->GetVideoHandle() : handle_, Text, nullptr, kRightMessageMs);
}

bool TfrmMain::CheckCameraRight(TNetDVRDataBase* Reader) {
  TNetDVR* d = DeviceOfReader(Reader);
  if (d != nullptr && CameraAllowed(d, Reader->Channel)) return true;
  ShowCellMessage(Reader, TranslateText("权限不够或者级别太低！"));
  return false;
}

QTreeWidgetItem* TfrmMain::SelectedDeviceNode() const {
  QTreeWidgetItem* node = tree_ != nullptr ? tree_->currentItem() : nullptr;
  return DeviceOfNode(node) != nullptr ? node : nullptr;
}

void TfrmMain::SetRecordOverlay(TNetDVRDataBase* Reader, bool On) {
  if (QTreeWidgetItem* node = CameraNodeOfReader(Reader)) SetNodeOverlay(node, On ? 1 : -1);
}

// ---------------------------------------------------------------------------------------------
// Camera actions

void TfrmMain::actCaptureImageExecute() {
  TNetDVRDataBase* r = CurrentReader(false);
  QAction* a = Action("actCaptureImage");
  if (r == nullptr || !a->isEnabled()) return;
  // Without the disk manager, or while it has no disk, no disk is known to hold the picture.
  const int disk = DiskCurrent();
  if (!disk_ || disk < 1 || disk > 26) {
    ShowCellMessage(r, TranslateText("Disk service did not start, please reinstall!"));
    return;
  }
  if (!CheckCameraRight(r)) return;
  std::string index_path;
  const std::string file = MakeSnapshotNameFor(r->Host, r->Channel, kSnapshotKind, &index_path);
  a->setEnabled(false);
  const bool ok =
      !file.empty() && r->CapturePicture(file) && AddSnapshotRow(r->Host, r->Channel, kSnapshotKind, index_path);
  a->setEnabled(true);
  const std::string word = TranslateText(ok ? "Capture image success" : "Capture image failed");
  ShowCellMessage(r, word + "!");
  if (logs_open_)
    WriteOperationLog(OperationLog, 2,
                      mainwnd::FormatTranslated(word + ": %s, %d", {r->Host, std::to_string(r->Channel + 1)}),
                      UserNameOf(user_), 0, 2);
}

bool TfrmMain::StartManualRecord(TNetDVRDataBase* Reader) {
  QAction* a = Action("actCaptureFile");
  if (Reader == nullptr || !record_core_ || record_core_->Thread() == nullptr) return false;
  a->setEnabled(false);
  Reader->RecordType = 2;
  const bool ok = record_core_->Thread()->AddRecording(Reader);
  if (ok) {
    a->setChecked(true);
    Reader->ManualRecording = true;
  } else {
    Reader->RecordType = 0;
  }
  a->setEnabled(true);
  return ok;
}

void TfrmMain::StopManualRecord(TNetDVRDataBase* Reader) {
  if (Reader == nullptr) return;
  if (record_core_ && record_core_->Thread() != nullptr && Reader->ManualRecording)
    record_core_->Thread()->StopRecording(Reader);
  Reader->ManualRecording = false;
  Reader->RecordType = 0;  // the cell's stream is the watchdog's to open again from now on
  SetRecordOverlay(Reader, false);
}

void TfrmMain::actCaptureFileExecute() {
  TNetDVRDataBase* r = CurrentReader(true);
  QAction* a = Action("actCaptureFile");
  if (r == nullptr || GroupSwitching()) return;
  if (!disk_) {
    ShowCellMessage(r, TranslateText("Disk service did not start, please reinstall!"));
    return;
  }
  if (!CheckCameraRight(r)) return;
  const std::string args = r->Host;
  if (r->ManualRecording) {
    StopManualRecord(r);
    a->setChecked(false);
    auto* cell = static_cast<TChannel*>(r->Cell);
    ShowMessageWindow(cell != nullptr ? cell->GetVideoHandle() : handle_, TranslateText("Stop record"), 3000, nullptr);
    // The stop is kept beside the start, in the same form.
    if (logs_open_)
      WriteOperationLog(OperationLog, 2,
                        mainwnd::FormatTranslated("Stop record: %s: %d", {r->Host, std::to_string(r->Channel + 1)}),
                        UserNameOf(user_), 0, 2);
    return;
  }
  const bool ok = StartManualRecord(r);
  if (ok) {
    SetRecordOverlay(r, true);
  } else {
    if (record_core_ && record_core_->Thread() != nullptr) record_core_->Thread()->StopRecording(r);
    SetRecordOverlay(r, false);
    ShowCellMessage(r, TranslateText("Record failure"));
  }
  if (logs_open_)
    WriteOperationLog(OperationLog, 2,
                      mainwnd::FormatTranslated(ok ? "Record Success: %s: %d" : "Record failure: %s: %d",
                                                {r->Host, std::to_string(r->Channel + 1)}),
                      UserNameOf(user_), 0, 2);
}

void TfrmMain::actAudioPreviewExecute() {
  TNetDVRDataBase* r = CurrentReader(true);
  QAction* a = Action("actAudioPreview");
  if (r == nullptr || GroupSwitching()) {
    a->setChecked(false);
    return;
  }
  // One cell plays at a time: every other is silenced first.
  for (int i = 0; i < CellCount(); ++i) {
    TChannel* c = frame_->GetChannel(i);
    auto* other = static_cast<TNetDVRDataBase*>(c->Reader);
    if (other == nullptr || !c->Previewing()) continue;
    std::lock_guard g(other->PlayerLock);
    if (other->Player) other->Player->SetSound(false);
    c->SetAudioMark(false);
  }
  a->setChecked(!a->isChecked());
  bool on = false;
  {
    std::lock_guard g(r->PlayerLock);
    if (!r->Player) return;
    r->Player->SetSound(a->isChecked());
    on = r->Player->SoundOn;
  }
  a->setChecked(on);
  if (auto* cell = static_cast<TChannel*>(r->Cell)) cell->SetAudioMark(on);
  const std::string camera = static_cast<TChannel*>(r->Cell) != nullptr
                                 ? static_cast<TChannel*>(r->Cell)->CameraName().toStdString()
                                 : r->Host;
  AddEventLine(mainwnd::kEventPreview,
               mainwnd::FormatTranslated(on ? "Open %s Audio" : "Close %s Audio", {camera}) + "!", 0);
}

void TfrmMain::StopTalk(bool Report) {
  if (!talk_session_) return;
  const std::shared_ptr<TNetDVRBase> session = talk_session_;
  if (audio_) audio_->CloseInput();
  if (engine_) engine_->SetTalk(nullptr, nullptr);
  ExecInThread([session] { session->VoiceComStop(); });
  if (talk_reader_ != nullptr) {
    // The reader may have gone since: only one still shown in a cell is touched.
    for (int i = 0; i < CellCount(); ++i)
      if (ReaderOfCell(i) == talk_reader_) {
        std::lock_guard g(talk_reader_->PlayerLock);
        if (talk_reader_->Player) talk_reader_->Player->SetSound(false);
      }
  }
  Action("actStartVoice")->setChecked(false);
  if (Report) {
    TNetDVR* d = device_manager_ ? dynamic_cast<TNetDVR*>(device_manager_->FindNode(session->TreeGUID)) : nullptr;
    AddEventLine(mainwnd::kEventPreview,
                 mainwnd::FormatTranslated("Stop %s talk sucess!", {d != nullptr ? d->DVRName : session->Host}), 0);
  }
  talk_session_.reset();
  talk_reader_ = nullptr;
}

void TfrmMain::actStartVoiceExecute() {
  QAction* a = Action("actStartVoice");
  TNetDVRDataBase* r = CurrentReader(true);
  if (GroupSwitching() || r == nullptr || !CheckCameraRight(r)) return;
  TNetDVRDirect* direct = DirectOf(r);
  const TSessionPtr session = direct != nullptr && dvr_mgr_ ? dvr_mgr_->FindDeviceByGUID(GUIDOfReader(r)) : nullptr;
  if (!session) return;
  if (talk_session_ == session) {
    StopTalk(true);
    return;
  }
  // Talk elsewhere ends before this one starts.
  StopTalk(false);
  if (audio_ && audio_->OutputOpen()) audio_->CloseOutput();
  TNetDVR* d = DeviceOfReader(r);
  const std::string name = d != nullptr ? d->DVRName : r->Host;
  session->OnVoiceData = [this](TNetDVRBase*, const void* data, int size) {
    hand_over_.Invoke([&](const THandOver& h) {
      if (h.Engine != nullptr) h.Engine->PlayTalkAudio(data, size);
    });
  };
  bool started = false;
  {
    // The wait handles events: the device stays marked (no page switch, no delete); its cell
    // may still be closed meanwhile, so the reader is looked for again afterwards.
    std::optional<TBusyMark> busy;
    if (d != nullptr) busy.emplace(*device_manager_, d->GUID);
    ExecInThread([&] { started = session->VoiceComStart(); });
  }
  bool shown = false;
  for (int i = 0; i < CellCount() && !shown; ++i) shown = ReaderOfCell(i) == r;
  if (started && !shown) {
    ExecInThread([session] { session->VoiceComStop(); });
    started = false;
  }
  if (!started) {
    a->setChecked(false);
    AddEventLine(mainwnd::kEventPreview, mainwnd::FormatTranslated("Start %s talk failed!", {name}), 2);
    return;
  }
  talk_session_ = session;
  talk_reader_ = r;
  a->setChecked(true);
  const mainwnd::TTalkValues values = mainwnd::TalkValuesOf(session->Vendor);
  bool sound = values.PlayerSound || audio_ != nullptr;
  if (values.PlayerSound) {
    std::lock_guard g(r->PlayerLock);
    if (r->Player) r->Player->SetSound(true);
  } else if (audio_) {
    sound = audio_->OpenOutput(values);
    sound = audio_->StartInput(values) && sound;
  }
  if (engine_) engine_->SetTalk(session, values.PlayerSound ? nullptr : audio_);
  // The device talks either way; without a sound device the operator hears and is heard nowhere.
  if (!sound) ShowCellMessage(r, mainwnd::FormatTranslated("Start %s talk: no sound device!", {name}));
  AddEventLine(mainwnd::kEventPreview,
               mainwnd::FormatTranslated(sound ? "Start %s talk sucess!" : "Start %s talk: no sound device!", {name}),
               sound ? 0 : 2);
}

std::string TfrmMain::CameraPropText(TNetDVRDataBase* Reader) const {
  if (Reader == nullptr) return {};
  TNetDVR* d = DeviceOfReader(Reader);
  const int seconds = Reader->Recording ? Reader->GetRecordSeconds() : -1;
  return "\r" + TranslateText("Camera attribute") + ":\r" + "-------------------------------\r" +
         TranslateText("Video device") + ":" + Reader->Host + "\r" + TranslateText("Name:") +
         (d != nullptr ? d->DVRName : std::string()) + "\r" + TranslateText("Channel") + ":" +
         std::to_string(Reader->Channel + 1) + "\r" + TranslateText("Data stream:") +
         TranslateText(Reader->Sub != 0 ? "Sub" : "main") + "\r" + TranslateText("Recording:") +
         (seconds >= 0
              ? mainwnd::FormatTranslated("Has recorded %s", {FormatDuration(static_cast<uint32_t>(seconds), 0)})
              : TranslateText("None")) +
         "\r";
}

void TfrmMain::actCameraPropExecute() {
  TNetDVRDataBase* r = CurrentReader(true);
  if (r == nullptr || GroupSwitching()) return;
  ShowPrompt(CameraPropText(r), 30);
}

void TfrmMain::actPTZLockExecute() {
  QAction* a = Action("actPTZLock");
  a->setChecked(!a->isChecked());
  ptz_lock_ = a->isChecked();
  WriteSettingBool("PTZLock", ptz_lock_);
  if (TChannel* c = frame_ != nullptr ? frame_->CurrChannel() : nullptr) c->PTZNotify = !ptz_lock_;
}

void TfrmMain::ApplyVideoColor(TfrmSetColor* Page, bool All) {
  if (Page == nullptr || frame_ == nullptr || !dvr_mgr_) return;
  struct Target {
    TSessionPtr Session;
    int Channel;
  };
  std::vector<Target> targets;
  auto add = [&](TNetDVRDataBase* r) {
    if (r == nullptr) return;
    if (TSessionPtr s = dvr_mgr_->FindDeviceByGUID(GUIDOfReader(r)); s && s->Active) targets.push_back({s, r->Channel});
  };
  if (All) {
    for (int i = 0; i < CellCount(); ++i)
      if (frame_->GetChannel(i)->Previewing()) add(ReaderOfCell(i));
  } else {
    add(CurrentReader(false));
  }
  const int b = Page->GetBrightness(), c = Page->GetContrast(), s = Page->GetSaturation(), h = Page->GetHue();
  ExecInThread([&] {
    for (const Target& t : targets) t.Session->SetVideoColor(t.Channel, b, c, s, h);
  });
}

void TfrmMain::pmVideoPopup() {
  TNetDVRDataBase* r = CurrentReader(false);
  if (r == nullptr || GroupSwitching()) return;
  Action("actCaptureFile")->setChecked(r->Recording.load());
  {
    std::lock_guard g(r->PlayerLock);
    Action("actAudioPreview")->setChecked(r->Player && r->Player->SoundOn);
  }
  // Checked while this camera's device is the one spoken to (a plain login is no talk).
  const TSessionPtr s = dvr_mgr_ ? dvr_mgr_->FindDeviceByGUID(GUIDOfReader(r)) : nullptr;
  Action("actStartVoice")->setChecked(s && s == talk_session_);
}

void TfrmMain::PreviewToolBarShow() {
  if (frame_ == nullptr) return;
  TNetDVRDataBase* r = ReaderOfCell(frame_->EnterWnd());
  if (r == nullptr || GroupSwitching()) {
    for (const char* n : {"actCaptureFile", "actAudioPreview", "actStartVoice"}) Action(n)->setChecked(false);
    return;
  }
  frame_->SetCurrSelected(frame_->EnterWnd());
  pmVideoPopup();
}

void TfrmMain::PreviewMouseDown(QObject* Sender, Qt::MouseButton Button, int X, int Y) {
  auto* cell = dynamic_cast<TChannel*>(Sender);
  if (frame_ == nullptr) return;
  if (cell != nullptr) frame_->SetCurrSelected(cell->id());
  if (Button == Qt::RightButton) {
    // While a camera group switches, the group panel's own menu.
    const QPoint at = cell != nullptr ? cell->VideoPanel()->mapToGlobal(QPoint(X, Y)) : QCursor::pos();
    QMenu* menu = GroupSwitching() && CameraGroupPanel() != nullptr ? CameraGroupPanel()->Menu() : pmVideo_;
    menu->popup(at);
    return;
  }
  if (Button != Qt::LeftButton) return;
  for (int i = 0; i < CellCount(); ++i) frame_->GetChannel(i)->PTZNotify = false;
  if (!GroupSwitching() && frame_->CurrChannel() != nullptr) frame_->CurrChannel()->PTZNotify = !ptz_lock_;
  TNetDVRDataBase* r = CurrentReader(false);
  if (r == nullptr) return;
  // The node by the device's GUID: the reader's own pointer may name a node a delete freed.
  if (QTreeWidgetItem* node = CameraNodeOfReader(r)) tree_->setCurrentItem(node);
  // The colour page shows the camera's colours (read off this thread).
  ReadVideoColor();
}

// ---------------------------------------------------------------------------------------------
// Device commands

void TfrmMain::mniSyncTimeClick(int Tag) {
  QTreeWidgetItem* node = SelectedDeviceNode();
  if (node == nullptr || !dvr_mgr_) return;
  TNetDVR* d = DeviceOfNode(node);
  const auto action = static_cast<mainwnd::TDeviceAction>(Tag);
  if (d == nullptr || !dvr_mgr_->FindDeviceByGUID(d->GUID)) return;
  mainwnd::TCommandResult result = mainwnd::TCommandResult::NoSession;
  const mainwnd::TDeviceTarget target{d->Host, d->Port, d->DVRName, d->GUID};
  const std::string name = d->DVRName;
  TDVRMgr* sessions = dvr_mgr_.get();
  {
    // The wait handles events: the device stays marked (no page switch, no delete) and only
    // what was taken before it is used after.
    const TBusyMark busy(*device_manager_, d->GUID);
    ExecInThread([&] { result = mainwnd::RunDeviceCommand(*sessions, target, action); });
  }
  if (result == mainwnd::TCommandResult::NoSession) return;
  const bool ok = result == mainwnd::TCommandResult::Succeeded;
  ShowNoticeEx(mainwnd::CommandNoticeText(name, action, ok), TranslateText("Prompt"), false, nullptr, 5000);
  if (logs_open_)
    WriteOperationLog(OperationLog, 2, mainwnd::CommandLogText(name, action, ok), UserNameOf(user_), 0, 2);
}

void TfrmMain::actRemoteCfgExecute() {
  QTreeWidgetItem* node = SelectedDeviceNode();
  TNetDVR* d = DeviceOfNode(node);
  // The device's whole configuration (its users, network, passwords): the set-up right only.
  if (d == nullptr || d->SDKVendor != makecode::kXmv || !UserHasRight(1, 2)) return;
  TMarlinDVR::OpenMarlinRemoteConfig(handle_, d->Host, d->Port, d->User, d->Pwd);
}

void TfrmMain::actAsyncCamExecute() {
  QTreeWidgetItem* node = SelectedDeviceNode();
  TNetDVR* d = DeviceOfNode(node);
  if (d == nullptr || !dvr_mgr_) return;
  auto renew_texts = [&] {
    for (int c = 0; c < node->childCount() && c < d->ChannelCount; ++c)
      node->child(c)->setText(0, Q(GetCameraName(d, c)));
  };
  if (d->UseAlias) {
    renew_texts();
    return;
  }
  // A session of the device's own class, outside the manager's list: nothing else uses it.
  TSessionPtr session = dvr_mgr_->MakeSession(d->SDKVendor, 1);
  session->SetHost(d->Host);
  session->Port = d->Port;
  session->UserName = d->User;
  session->Password = d->Pwd;
  session->SetIPType(d->IPType);
  session->ConfiguredChannels = static_cast<uint8_t>(d->ChannelCount);
  pnDeviceTree_->setEnabled(false);
  bool active = false;
  std::vector<std::string> names;
  // The wait handles events: the device stays marked (no page switch, no delete), and it and its
  // node are found again by the GUID afterwards.
  const std::string guid = d->GUID;
  std::optional<TBusyMark> busy(std::in_place, *device_manager_, guid);
  ExecInThread([&] {
    session->SetActive(true);
    active = session->Active;
    if (active) {
      session->RefreshChannelNames();
      for (int c = 0; c < session->ChannelCount; ++c) {
        TDVRChannel* ch = session->GetChannel(c);
        names.push_back(ch != nullptr ? ch->GetName() : std::string());
      }
    }
    session->SetActive(false);
    session.reset();
  });
  busy.reset();
  pnDeviceTree_->setEnabled(true);
  d = dynamic_cast<TNetDVR*>(device_manager_->FindNode(guid));
  node = ItemOfGUID(tree_, guid);
  if (d == nullptr || node == nullptr) return;
  const std::string text = TranslateText("Synchronous camera name") + ": " + d->DVRName;
  if (!active) {
    // Nothing was read: the tree and the file stay as they are.
    AddEventLine(mainwnd::kEventSystem, text + " " + TranslateText("Failure"), 2);
    if (logs_open_) WriteOperationLog(OperationLog, 2, text + " " + TranslateText("Failure"), UserNameOf(user_), 0, 2);
    return;
  }
  d->ChannelCount = static_cast<int32_t>(names.size());
  d->CameraNames = names;
  d->CameraAliases = names;
  WMSyncDeviceTree();
  renew_texts();
  if (logs_open_) WriteOperationLog(OperationLog, 2, text, UserNameOf(user_), 0, 2);
  std::string error;
  if (!device_manager_->DeviceFile().Save(&error)) ReportDeviceFileFault(error);
}

// ---------------------------------------------------------------------------------------------
// Tree search and tool bar

bool TfrmMain::FindInTree(const std::string& Text) {
  if (tree_ == nullptr) return false;
  std::vector<QTreeWidgetItem*> items;
  std::vector<mainwnd::TFindNode> nodes;
  for (QTreeWidgetItemIterator it(tree_); *it; ++it) {
    items.push_back(*it);
    mainwnd::TFindNode n;
    n.Text = (*it)->text(0).toStdString();
    if (TNetDVR* d = DeviceOfNode(*it)) {
      n.Device = true;
      n.Host = d->Host;
      n.Name = d->DVRName;
    }
    nodes.push_back(std::move(n));
  }
  const int found = mainwnd::FindNodeIndex(nodes, find_position_, Text);
  if (found < 0) return false;
  tree_->setCurrentItem(items[static_cast<size_t>(found)]);
  find_position_ = found;
  return true;
}

void TfrmMain::edKeyChange() {
  find_position_ = -1;
  const bool found = FindInTree(edKey_->text().toStdString());
  QPalette p = edKey_->palette();
  p.setColor(QPalette::Base, found ? QColor(Qt::white) : QColor(0xA6, 0xCA, 0xF0));
  edKey_->setPalette(p);
}

void TfrmMain::btnFindNextClick() {
  if (FindInTree(edKey_->text().toStdString())) return;
  find_position_ = -1;
  FindInTree(edKey_->text().toStdString());
}

void TfrmMain::btnSearchDeviceClick(bool Down) {
  pnSearch_->setVisible(Down);
  if (QAction* a = Action("actSearchDevice")) a->setChecked(Down);
  if (Down) {
    edKey_->clear();
    edKey_->setFocus();
  }
}

void TfrmMain::actExpandAllExecute() {
  if (tree_ != nullptr) tree_->expandAll();
}

void TfrmMain::actCloseUpAllExecute() {
  if (tree_ == nullptr || tree_->topLevelItemCount() == 0) return;
  tree_->collapseAll();
  QTreeWidgetItem* root = tree_->topLevelItem(0);
  root->setExpanded(true);
  if (root->childCount() > 0) root->child(0)->setExpanded(true);
}

// ---------------------------------------------------------------------------------------------
// The device-tree menu

void TfrmMain::pmDevicePopup() {
  for (QAction* a : pmDevice_->actions()) a->setVisible(false);
  QTreeWidgetItem* node = tree_ != nullptr ? tree_->currentItem() : nullptr;
  if (node == nullptr) return;
  mainwnd::TNodeKind kind = mainwnd::TNodeKind::Root;
  int make = 0;
  if (TDeviceObject* o = device_manager_ ? NodeOfItem(*device_manager_, node) : nullptr) {
    if (auto* d = dynamic_cast<TNetDVR*>(o)) {
      kind = mainwnd::TNodeKind::Device;
      make = d->Vendor;
    } else {
      kind = mainwnd::TNodeKind::Layer;
    }
  } else if (DeviceOfNode(node->parent()) != nullptr) {
    kind = mainwnd::TNodeKind::Camera;
  }
  for (const std::string& name :
       mainwnd::DeviceMenuEntries(kind, make, UserHasRight(1, 2), frame_ != nullptr && frame_->isVisible()))
    if (QAction* a = Action(name)) a->setVisible(true);
  Action("actRemoteIE")->setVisible(make != makecode::kSev);
}

void TfrmMain::WalkLayer(QTreeWidgetItem* From, bool WholeTree, bool Open) {
  if (From == nullptr || frame_ == nullptr) return;
  std::vector<QTreeWidgetItem*> order;
  for (QTreeWidgetItemIterator it(tree_); *it; ++it) order.push_back(*it);
  const auto start = std::find(order.begin(), order.end(), From);
  if (start == order.end()) return;
  auto depth = [](QTreeWidgetItem* n) {
    int d = 0;
    for (; n->parent() != nullptr; n = n->parent()) ++d;
    return d;
  };
  const int top = depth(From);
  // The whole-tree walk starts at the node itself, the layer's at its first descendant.
  auto it = WholeTree ? start : start + 1;
  const int free = frame_->Splitter() - frame_->GetPreviewCount();
  int tried = 0;
  for (; it != order.end(); ++it) {
    QTreeWidgetItem* n = *it;
    if (!WholeTree && depth(n) <= top) break;
    const bool camera = DeviceOfNode(n->parent()) != nullptr;
    if (Open) {
      if (camera && ReaderOfNode(n) == nullptr) {
        OpenCameraInChannel(true, n, -1);
        ++tried;
      }
      if (tried >= free) break;
    } else if (camera && ReaderOfNode(n) != nullptr) {
      OpenCameraInChannel(false, n, -1);
    }
  }
}

void TfrmMain::mniOpenBehindClick() {
  WalkLayer(tree_ != nullptr ? tree_->currentItem() : nullptr, true, true);
}

void TfrmMain::mniOpenLayerClick() {
  WalkLayer(tree_ != nullptr ? tree_->currentItem() : nullptr, false, true);
}

void TfrmMain::mniCloseLayerClick() {
  WalkLayer(tree_ != nullptr ? tree_->currentItem() : nullptr, false, false);
}

void TfrmMain::mniRenameClick() {
  QTreeWidgetItem* node = SelectedDeviceNode();
  TNetDVR* d = DeviceOfNode(node);
  if (d == nullptr || !UserHasRight(1, 2)) return;
  TfrmInputBox box(this);
  box.setWindowTitle(QApplication::applicationName());
  box.lbTip->setText(Q(TranslateText("Please enter a new name") + ":"));
  box.edText->setMaxLength(32);
  box.edText->setText(Q(d->DVRName));
  if (ExecModal(&box) != QDialog::Accepted) return;
  const std::string text = box.edText->text().toStdString();
  if (text.find_first_not_of(" \t") == std::string::npos) return;
  node->setText(0, Q(text));
  d->DVRName = text;
  std::string error;
  if (!device_manager_->DeviceFile().Save(&error)) ReportDeviceFileFault(error);
}

void TfrmMain::mniProperties1Click() {
  QTreeWidgetItem* node = SelectedDeviceNode();
  TNetDVR* d = DeviceOfNode(node);
  if (d == nullptr) return;
  TfrmDVRDevice dialog(this);
  dialog.setWindowTitle(Action("mniProperties1")->text());
  dialog.ShowDevice(*d, node->parent() != nullptr ? node->parent()->text(0).toStdString() : std::string());
  dialog.btnCopy->hide();
  dialog.btnSetAlias->setEnabled(false);
  dialog.SetEditMode(true);
  dialog.SetReadOnly(true);
  if (dialog.VendorCode() >= 0) dialog.cmbVendorChange();
  ExecModal(&dialog);
}

void TfrmMain::mniChangePasswordClick(bool DevicePassword) {
  QTreeWidgetItem* node = SelectedDeviceNode();
  TNetDVR* d = DeviceOfNode(node);
  if (d == nullptr || !UserHasRight(1, 2)) return;
  TfrmInputBox box(this);
  box.Confirm = true;
  box.setWindowTitle(Action(DevicePassword ? "mniChangeDevPassword" : "mniChangePassword")->text());
  box.lbTip->setText(Q(TranslateText("Password") + ":"));
  box.edText->setMaxLength(16);
  box.edPassword->setMaxLength(16);
  // The device's own password (make 12) is not sent to it: that entry changes nothing.
  if (ExecModal(&box) != QDialog::Accepted || DevicePassword) return;
  const std::string pwd = box.edText->text().toStdString();
  if (const TSessionPtr s = dvr_mgr_ ? dvr_mgr_->FindDeviceByGUID(d->GUID) : nullptr) s->Password = pwd;
  d->Pwd = pwd;
  std::string error;
  if (!device_manager_->DeviceFile().Save(&error)) {
    ReportDeviceFileFault(error);
    return;
  }
  ShowNoticeEx(TranslateText("Set successfully!"), TranslateText("Prompt"), false, nullptr, 5000);
}

void TfrmMain::actRemoteIEExecute() {
  TNetDVR* d = DeviceOfNode(SelectedDeviceNode());
  if (d == nullptr) return;
  const std::string url = mainwnd::DeviceWebAddress(d->Host, d->WebPort);
  if (OpenUrl) {
    OpenUrl(url);
    return;
  }
  // The address is one argument of xdg-open, never a shell's text.
  std::string error;
  // The process runs on after its handle goes, and is reaped when it ends.
  if (!compat::Process::Start("xdg-open", {url}, {}, &error)) AddEventLine(mainwnd::kEventSystem, error, 2);
}

void TfrmMain::mniSDPlayerClick() {
  ShowRemotePlay(SelectedDeviceNode(), -1);
}

void TfrmMain::ShowRemotePlay(QTreeWidgetItem* DeviceNode, int Channel) {
  TNetDVR* d = DeviceOfNode(DeviceNode);
  if (d == nullptr || !dvr_mgr_) return;
  // The recordings are searched and played over the device session's own login (makes 12 and 32
  // are Hik sessions).
  const TSessionPtr session = dvr_mgr_->FindDeviceByGUID(d->GUID);
  auto* hik = dynamic_cast<THikNetDVR*>(session.get());
  THikFileSource source(hik != nullptr ? hik->LoginHandle.load() : -1, d->Vendor);
  TfrmRemotePlay dialog(&source, this);
  dialog.setObjectName("frmRemotePlay");
  dialog.HostText = d->Host;
  dialog.setWindowTitle(Q(TranslateText(dialog.windowTitle().toStdString()) + "   " + d->DVRName));
  dialog.lbTitle->setText(dialog.windowTitle());
  dialog.cbbChannel->clear();
  for (int c = 0; c < d->ChannelCount; ++c) dialog.cbbChannel->addItem(Q(GetCameraName(d, c)));
  if (dialog.cbbChannel->count() > 0)
    dialog.cbbChannel->setCurrentIndex(Channel >= 0 && Channel < dialog.cbbChannel->count() ? Channel : 0);
  ExecModal(&dialog);
}

void TfrmMain::actFindDeviceExecute() {
  if (!discovery_) {
    discovery_ = new TfrmDEVDiscovery(pnShow_);
    discovery_->setObjectName("frmDEVDiscovery");
    discovery_->DeviceManager = device_manager_.get();
    discovery_->MainTree = tree_;
    discovery_->UserName = UserNameOf(user_);
    discovery_->OnDeviceChange = [this](QObject* sender, TNetDVR* d, int kind) { ApplyDeviceChange(sender, d, kind); };
    discovery_->OnClosed = [this](QObject*) {
      discovery_->hide();
      frame_host_->show();
    };
    discovery_->OnChangedClose = [this](QObject*, bool&) {
      compat::PostMessage(handle_, mainwnd::WM_RELOAD_SETTINGS, 0, 0);
    };
    discovery_->OnSearchStateChange = [this](QObject*) {
      EnableTopBar(!discovery_->Searching());
      pnLeftBar_->setEnabled(!discovery_->Searching());
    };
    pnShow_->layout()->addWidget(discovery_);
  }
  // From the set-up page the search shows over the preview page, which it returns to.
  if (current_page_ == mainwnd::kPageSetup) SwitchPage(nullptr, mainwnd::kPagePreview);
  frame_host_->hide();
  discovery_->show();
  discovery_->raise();
  discovery_->FormShow();
}

void TfrmMain::EnableTopBar(bool On) {
  pnTopBar_->setEnabled(On);
}

void TfrmMain::PrepareSession(TNetDVRBase& s, const TNetDVR& d) {
  s.SetHost(d.Host);
  s.Port = d.Port;
  s.TreeGUID = d.GUID;
  s.UserName = d.User;
  s.Password = d.Pwd;
  s.SetIPType(d.IPType);
  s.UseDataCallback = true;
  s.ConfiguredChannels = static_cast<uint8_t>(d.ChannelCount);
  s.DisplayName = d.DVRName;
  // Shown offline until the first login: that login is then a change the state event reports.
  s.LastReportedActive = false;
  s.OnAlarm = [this](TNetDVRBase* sender, int kind, const void* flags, int count) {
    hand_over_.Invoke([&](const THandOver& h) {
      if (h.Alarms != nullptr) h.Alarms->DeviceAlarmEvent(sender, kind, flags, count);
    });
  };
  s.OnLoginError = [this](TNetDVRBase* sender) {
    hand_over_.Invoke([&](const THandOver& h) {
      if (h.Engine != nullptr) h.Engine->DeviceLoginFailed(sender);
    });
  };
}

std::vector<std::pair<int, int>> TfrmMain::CloseCellsOfDevice(const std::string& GUID) {
  std::vector<std::pair<int, int>> closed;
  for (int i = 0; i < CellCount(); ++i) {
    TNetDVRDataBase* r = ReaderOfCell(i);
    if (r == nullptr || GUIDOfReader(r) != GUID) continue;
    closed.emplace_back(i, r->Channel);
    if (r == talk_reader_) StopTalk(false);
    CloseReader(r, false);
  }
  return closed;
}

void TfrmMain::ReopenCells(const std::string& GUID, const std::vector<std::pair<int, int>>& Cells) {
  if (Cells.empty() || frame_ == nullptr) return;
  // Found again after the waits: the device node, its cameras and each cell, still free.
  QTreeWidgetItem* node = ItemOfGUID(tree_, GUID);
  int left = 0;
  for (const auto& [cell, camera] : Cells) {
    TChannel* c = cell < frame_->ChannelCount() ? frame_->GetChannel(cell) : nullptr;
    const bool free = c != nullptr && c->Reader == nullptr;
    if (node == nullptr || camera >= node->childCount() || !free || !OpenCameraInCell(node->child(camera), c)) ++left;
  }
  if (left > 0)
    AddEventLine(mainwnd::kEventPreview,
                 mainwnd::FormatTranslated("%s moved: its cameras closed, open them again!",
                                           {node != nullptr ? node->text(0).toStdString() : GUID}),
                 1);
}

void TfrmMain::MoveStoredKeys(const std::string& OldHost, int OldPort, const TNetDVR& Device) {
  // The plans, alarm tasks and camera groups name a device by its address. While another entry
  // still has the old one, they still name a device there and stay as they are.
  if (device_manager_->FindDevice(OldHost, OldPort) != nullptr) {
    AddEventLine(mainwnd::kEventSystem,
                 mainwnd::FormatTranslated("%s moved: its record plans, alarm tasks and camera groups stay with %s",
                                           {Device.DVRName, OldHost + ":" + std::to_string(OldPort)}),
                 1);
    return;
  }
  const mainwnd::TDeviceMoveResult r = mainwnd::MoveDeviceKeys(OldHost, OldPort, Device.Host, Device.Port);
  if (r.Plans > 0 && record_core_) record_core_->ReloadSchedule();
  if (r.AlarmTasks > 0 && alarm_mgr_ && alarms_) mainwnd::TMainEngine::LoadAlarmTasks(alarm_mgr_.get(), *alarms_);
  if (r.GroupCameras > 0 && camera_groups_ != nullptr && !GroupSwitching()) camera_groups_->LoadTree();
  for (const std::string& failed : r.Failed) {
    const std::string text = mainwnd::FormatTranslated("%s moved: what %s holds for it could not be moved and stopped",
                                                       {Device.DVRName, failed});
    AddEventLine(mainwnd::kEventSystem, text, 2);
    ShowNoticeEx(text, TranslateText("Prompt"), false, nullptr, 10000);
  }
}

bool TfrmMain::ApplyDeviceChange(QObject* Sender, TNetDVR* Device, int Kind) {
  (void)Sender;
  if (Device == nullptr || !dvr_mgr_ || !stream_mgr_ || !device_manager_) return false;
  // Each wait below handles events while the page that called stays live. The device is marked
  // busy meanwhile (the pages refuse to delete or modify it, and no page switch frees the page),
  // it is found again by its GUID after every wait, and nothing more is done once it is gone.
  // The session is held by its shared pointer throughout.
  const std::string guid = Device->GUID;
  const TBusyMark busy(*device_manager_, guid);
  const auto device_again = [this, &guid] { return dynamic_cast<TNetDVR*>(device_manager_->FindNode(guid)); };
  // A session registered before keeps its channel entries (and its readers); only new channels
  // are added.
  const auto register_session = [this](const TSessionPtr& s, const TNetDVR& d) {
    stream_mgr_->RegisterDevice(s.get(), d.ChannelCount);
  };
  const auto log_in_if_answering = [](const TSessionPtr& s) {
    const std::string host = s->Host;
    ExecInThread([&] {
      if (TDVRMgr::PingHost(host, 1, 500)) s->SetActive(true);
    });
  };
  switch (Kind) {
    case 0: {
      // The device page put the device's node and its cameras' into the tree: they take the
      // tree's pictures (offline until the session logs in).
      if (QTreeWidgetItem* node = ItemOfGUID(tree_, guid)) {
        SetNodeImage(node, kImageDeviceOffline);
        for (int i = 0; i < node->childCount(); ++i) SetNodeImage(node->child(i), kImageCamera);
      }
      const TSessionPtr s =
          dvr_mgr_->CreateDevice(Device->SDKVendor, 1, [this, Device](TNetDVRBase& n) { PrepareSession(n, *Device); });
      log_in_if_answering(s);
      const TNetDVR* d = device_again();
      if (d == nullptr) return false;
      register_session(s, *d);
      return true;
    }
    case 1: {
      // Every cell of the device (by its GUID: a modify may have moved its address since the
      // cells opened, and another entry may have the same one), in every layout, goes through
      // the one close routine.
      CloseCellsOfDevice(guid);
      ForgetDesktopCells(*Device);
      if (const TSessionPtr s = dvr_mgr_->FindDeviceByGUID(guid)) {
        if (s == talk_session_) StopTalk(false);
        s->Removed = true;
        // Its other readers (recordings, the popup, the relay) leave its streams now: they get no
        // more data, and their owners end them (the recorder at its next pass) and free them.
        stream_mgr_->DropEntry(s.get());
        ExecInThread([&] { s->SetActive(false); });
      }
      return true;
    }
    case 2: {
      const TSessionPtr s = dvr_mgr_->FindDeviceByGUID(guid);
      if (!s) return false;
      const bool changed = mainwnd::LoginDiffers(*s, *Device);
      const std::string old_host = s->Host;
      const int old_port = s->Port;
      const bool moved = old_host != Device->Host || old_port != Device->Port;
      // The cells' readers of a device that moved to another address or port are bound to the
      // old one: they close now and open again on the new one once it is logged in. Its other
      // readers stay listed under the session and are opened again there (MoveEntry).
      std::vector<std::pair<int, int>> shown;  // cell, camera
      if (moved) shown = CloseCellsOfDevice(guid);
      s->SetHost(Device->Host);
      s->Port = Device->Port;
      s->Password = Device->Pwd;
      s->UserName = Device->User;
      s->SetIPType(Device->IPType);
      s->ConfiguredChannels = static_cast<uint8_t>(Device->ChannelCount);
      if (!changed) return true;
      ExecInThread([&] { s->SetActive(false); });
      if (device_again() == nullptr) return false;
      log_in_if_answering(s);
      const TNetDVR* d = device_again();
      if (d == nullptr) return false;
      register_session(s, *d);
      if (moved) {
        stream_mgr_->MoveEntry(s.get());
        MoveStoredKeys(old_host, old_port, *d);
      }
      ReopenCells(guid, shown);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace corvel
