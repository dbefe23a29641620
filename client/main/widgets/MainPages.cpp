// The main window's pages, split layouts, full screen, lock and user switch, its borderless frame
// (border zones, bottom strip, move by the title), the information panel, the about box, the
// tray, the help file, part zoom, and the local HTTP snapshot server it starts.
//
// Cells: the desktop park and restore (through the user's work desktop) run on the GUI thread with
// the page switch's busy flag set; the cell lock is taken only around each bind and unbind (the
// close routine and the camera open take it themselves), never across the whole work, so a stream
// thread, an alarm mark or an HTTP capture waiting for it never waits for a whole restore.

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScreen>
#include <QShortcut>
#include <QSplitter>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

#include "client/admin/setup/AdminSession.h"
#include "client/admin/setup/unAbout.h"
#include "client/admin/setup/unAllSetup.h"
#include "client/admin/setup/unLogManager.h"
#include "client/base/HomeLayout.h"
#include "client/controls/KvStdCtrls.h"
#include "client/controls/PreviewFrame.h"
#include "client/core/DeviceTree.h"
#include "client/core/LogCore.h"
#include "client/core/MainMessages.h"
#include "client/core/SettingsFile.h"
#include "client/core/Translation.h"
#include "client/core/UserRole.h"
#include "client/core/widgets/DeviceTreeView.h"
#include "client/core/widgets/Notices.h"
#include "client/core/widgets/UIData.h"
#include "client/core/widgets/WaitGuard.h"
#include "client/main/HttpServer.h"
#include "client/main/MainFrame.h"
#include "client/main/PreviewThread.h"
#include "client/main/RSCore.h"
#include "client/main/widgets/DiskManager.h"
#include "client/main/widgets/MainForm.h"
#include "client/main/widgets/unCameraGroup.h"
#include "client/main/widgets/unPreviewTool.h"
#include "client/main/widgets/unRecordUI.h"
#include "client/main/widgets/wsSplitter.h"
#include "client/playback/widgets/unLocalPlayer.h"
#include "client/playback/widgets/unPicView.h"
#include "client/playback/widgets/unPlayerTool.h"
#include "client/recording/RecordCore.h"
#include "client/sessions/AllDVRMgr.h"
#include "client/sessions/StreamSession.h"
#include "compat/debug.h"
#include "compat/paths.h"
#include "compat/process.h"
#include "support/storvan/DiskManager_TLB.h"

namespace corvel {

namespace {

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

TImgBtn* TopButton(QWidget* Parent, const char* Name, const char* Caption, int Width = 64) {
  auto* b = new TImgBtn(Parent);
  b->setObjectName(Name);
  b->setAccessibleName(Name);
  b->SetCaption(QString::fromUtf8(Caption));
  b->setFixedSize(Width, 30);
  SkinButton(b);
  return b;
}

QAction* NamedAction(QObject* Parent, const char* Name, const char* Caption) {
  auto* a = new QAction(QString::fromUtf8(Caption), Parent);
  a->setObjectName(Name);
  // The hint the top bar's buttons take from their actions, in the interface's language (the
  // texts of the actions in no menu are not translated with the window).
  a->setToolTip(QString::fromStdString(TranslateText(Caption)));
  return a;
}

// The window manager's edges of a border zone.
Qt::Edges EdgesOfHit(int Hit) {
  using namespace mainwnd;
  switch (Hit) {
    case kHitLeft:
      return Qt::LeftEdge;
    case kHitRight:
      return Qt::RightEdge;
    case kHitTop:
      return Qt::TopEdge;
    case kHitTopLeft:
      return Qt::TopEdge | Qt::LeftEdge;
    case kHitTopRight:
      return Qt::TopEdge | Qt::RightEdge;
    case kHitBottom:
      return Qt::BottomEdge;
    case kHitBottomLeft:
      return Qt::BottomEdge | Qt::LeftEdge;
    case kHitBottomRight:
      return Qt::BottomEdge | Qt::RightEdge;
    default:
      return {};
  }
}

Qt::CursorShape CursorOfHit(int Hit) {
  using namespace mainwnd;
  switch (Hit) {
    case kHitLeft:
    case kHitRight:
      return Qt::SizeHorCursor;
    case kHitTop:
    case kHitBottom:
      return Qt::SizeVerCursor;
    case kHitTopLeft:
    case kHitBottomRight:
      return Qt::SizeFDiagCursor;
    case kHitTopRight:
    case kHitBottomLeft:
      return Qt::SizeBDiagCursor;
    default:
      return Qt::ArrowCursor;
  }
}

// The disk manager's figures for the record state page (megabytes); none without it.
std::optional<TfrmRecordUI::TDiskFigures> ReadDiskFigures(ICoDiskManager* m) {
  if (m == nullptr) return std::nullopt;
  USHORT current = 0;
  ULONG all_total = 0, all_used = 0, current_total = 0, current_used = 0;
  if (FAILED(m->get_CurrentDisk(&current)) || FAILED(m->get_AllTotalSize(&all_total)) ||
      FAILED(m->get_AllUseSize(&all_used)) || FAILED(m->get_CurrentTotalSize(&current_total)) ||
      FAILED(m->get_CurrentUseSize(&current_used)))
    return std::nullopt;
  TfrmRecordUI::TDiskFigures f;
  f.CurrentDisk = current;
  f.AllTotalSize = static_cast<uint32_t>(all_total);
  f.AllUseSize = static_cast<uint32_t>(all_used);
  f.CurrentTotalSize = static_cast<uint32_t>(current_total);
  f.CurrentUseSize = static_cast<uint32_t>(current_used);
  return f;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Controls

void TfrmMain::MakeFrameControls() {
  auto* top = static_cast<QHBoxLayout*>(pnTopBar_->layout());
  imgbtnPreview = TopButton(pnTopBar_, "imgbtnPreview", "Preview");
  imgbtnSetup = TopButton(pnTopBar_, "imgbtnSetup", "Setup");
  imgbtnPlayer = TopButton(pnTopBar_, "imgbtnPlayer", "Playback");
  imgbtnRecord = TopButton(pnTopBar_, "imgbtnRecord", "Record");
  btnTools = TopButton(pnTopBar_, "btnTools", "Tools");
  imgbtnSplitter = TopButton(pnTopBar_, "imgbtnSplitter", "Layout");
  btnLock = TopButton(pnTopBar_, "btnLock", "Lock", 48);
  btnReLogin = TopButton(pnTopBar_, "btnReLogin", "User", 48);
  btnHelp = TopButton(pnTopBar_, "btnHelp", "?", 28);
  btnMaxsize = TopButton(pnTopBar_, "btnMaxsize", "[ ]", 32);
  // Pressed while their page shows (the lock button while locked).
  for (TImgBtn* b : {imgbtnPreview, imgbtnSetup, imgbtnPlayer, imgbtnRecord, btnTools, btnLock})
    b->SetStyle(TButtonStyle::bsCheck);
  int at = 1;
  for (TImgBtn* b : {imgbtnPreview, imgbtnSetup, imgbtnPlayer, imgbtnRecord, btnTools, imgbtnSplitter})
    top->insertWidget(at++, b);
  for (TImgBtn* b : {btnLock, btnReLogin, btnHelp}) top->insertWidget(top->indexOf(btnMinimize_), b);
  top->insertWidget(top->indexOf(btnClose_), btnMaxsize);
  btnMaxsize->setVisible(start_.NormalWindow);
  shpRed = new QFrame(pnTopBar_);
  shpRed->setObjectName("shpRed");
  shpRed->setFixedSize(8, 8);
  shpRed->setStyleSheet("background: red; border-radius: 4px;");
  shpRed->hide();
  top->insertWidget(1, shpRed);
  shpRed->installEventFilter(this);
  imgTitle_->installEventFilter(this);
  pnTopBar_->installEventFilter(this);

  // Actions: the pages and what the top bar and the menus share.
  const char* page_names[] = {"actPreview", "actSetup", "actPlayer", "actRecord", "actLogManager", "actPicture"};
  const char* page_captions[] = {"Preview", "Setup", "Playback", "Record", "Log", "Picture"};
  for (int p = 0; p < mainwnd::kPageCount; ++p) {
    page_actions_[p] = NamedAction(this, page_names[p], page_captions[p]);
    connect(page_actions_[p], &QAction::triggered, this, [this, p] { SwitchPage(page_actions_[p], p); });
  }
  actAlarm_ = NamedAction(this, "actAlarm", "Alarm");
  connect(actAlarm_, &QAction::triggered, this, [this] { OpenSetupPage(actAlarm_, TfrmAllSetup::Alarm); });
  act2_ = NamedAction(this, "act2", "Playback");
  connect(act2_, &QAction::triggered, this, [this] { SwitchPage(act2_, mainwnd::kPagePlayer); });
  actSplitter = NamedAction(this, "actSplitter", "Layout");
  connect(actSplitter, &QAction::triggered, this, [this] { actSplitterExecute(); });
  actGoLast = NamedAction(this, "actGoLast", "Last page");
  connect(actGoLast, &QAction::triggered, this, [this] { actGoLastExecute(); });
  actGoNext = NamedAction(this, "actGoNext", "Next page");
  connect(actGoNext, &QAction::triggered, this, [this] { actGoNextExecute(); });
  actGoLast->setEnabled(false);
  actGoNext->setEnabled(false);
  actFullScreen = NamedAction(this, "actFullScreen", "Full screen");
  actFullScreen->setCheckable(true);
  connect(actFullScreen, &QAction::triggered, this, [this] { SetFullScreen(actFullScreen->isChecked()); });
  actPartZoom = NamedAction(this, "actPartZoom", "Part Zoom");
  actPartZoom->setCheckable(true);
  connect(actPartZoom, &QAction::triggered, this, [this] { actPartZoomExecute(); });
  actHelp = NamedAction(this, "actHelp", "Operation Help");
  connect(actHelp, &QAction::triggered, this, [this] { actHelpExecute(); });
  actShowMap = NamedAction(this, "actShowMap", "E-Map");
  connect(actShowMap, &QAction::triggered, this,
          [this] { compat::PostMessage(handle_, mainwnd::WM_SHOW_EMAP, 0, static_cast<LPARAM>(-1)); });
  actExtTools = NamedAction(this, "actExtTools", "Tools");
  connect(actExtTools, &QAction::triggered, this,
          [this] { pmOper_->popup(btnTools->mapToGlobal(QPoint(0, btnTools->height() + 2))); });
  actShutdown = NamedAction(this, "actShutdown", "Exit");
  connect(actShutdown, &QAction::triggered, this, [this] { close(); });
  mniN7 = NamedAction(this, "mniN7", TranslateText("全屏").c_str());
  connect(mniN7, &QAction::triggered, this, [this] {
    actFullScreen->setChecked(true);
    SetFullScreen(true);
  });
  pmOper_ = new QMenu(this);
  pmOper_->setObjectName("pmOper");
  pmOper_->addAction(page_actions_[mainwnd::kPageLog]);
  pmOper_->addAction(page_actions_[mainwnd::kPagePictures]);
  pmOper_->addAction(actShowMap);
  // The alarm set-up: the hub's alarm page (the top bar has no room for a button of its own).
  pmOper_->addAction(actAlarm_);
  MenuScreen_ = new QMenu(Q(TranslateText("Screen")), this);
  MenuScreen_->setObjectName("MenuScreen");
  for (int cells : mainwnd::MenuScreenLayouts()) {
    QAction* item = MenuScreen_->addAction(QString::number(cells));
    item->setObjectName(QString("mniScreen%1").arg(cells));
    item->setCheckable(true);
    connect(item, &QAction::triggered, this, [this, item] { SetSplitter(item); });
  }
  imgbtnPreview->SetAction(page_actions_[mainwnd::kPagePreview]);
  imgbtnSetup->SetAction(page_actions_[mainwnd::kPageSetup]);
  imgbtnPlayer->SetAction(page_actions_[mainwnd::kPagePlayer]);
  imgbtnRecord->SetAction(page_actions_[mainwnd::kPageRecord]);
  btnTools->SetAction(actExtTools);
  imgbtnSplitter->SetAction(actSplitter);
  btnHelp->SetAction(actHelp);
  btnLock->OnClick = [this](TImgBtn*) { btnLockClick(); };
  btnReLogin->OnClick = [this](TImgBtn*) { btnReLoginClick(); };
  btnMaxsize->OnClick = [this](TImgBtn*) { btnMaxsizeClick(); };
  btnLock->setProperty("Tag", 0);

  // The information panel: the hide button over the event list.
  auto* show = static_cast<QVBoxLayout*>(pnShow_->layout());
  pnlInfo = new QWidget(pnShow_);
  pnlInfo->setObjectName("pnlInfo");
  auto* info = new QVBoxLayout(pnlInfo);
  info->setContentsMargins(0, 0, 0, 0);
  info->setSpacing(0);
  btnHideInfo = new TImgBtn(pnlInfo);
  btnHideInfo->setObjectName("btnHideInfo");
  btnHideInfo->setFixedHeight(5);
  btnHideInfo->setCursor(Qt::PointingHandCursor);
  btnHideInfo->setProperty("Tag", 0);
  btnHideInfo->OnClick = [this](TImgBtn*) { btnHideInfoClick(); };
  const int list_at = show->indexOf(lvSystemInfo_);
  show->removeWidget(lvSystemInfo_);
  lvSystemInfo_->setParent(pnlInfo);
  lvSystemInfo_->setFixedHeight(mainwnd::kInfoListHeight);
  info->addWidget(btnHideInfo);
  info->addWidget(lvSystemInfo_);
  show->insertWidget(list_at, pnlInfo);
  pnlInfo->setFixedHeight(mainwnd::InfoPanelHeight(btnHideInfo->height(), true));

  // The left tool area under the device tree: the preview tool, or the player's search panel
  // while the player page shows; actFlexDevice folds it away.
  pnLeftToolBar = new QWidget(pnLeftBar_);
  pnLeftToolBar->setObjectName("pnLeftToolBar");
  new QVBoxLayout(pnLeftToolBar);
  pnLeftToolBar->layout()->setContentsMargins(0, 0, 0, 0);
  pnLeftToolBar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);  // the tree gives way, not the tools
  pnLeftBar_->layout()->addWidget(pnLeftToolBar);

  // The 4-pixel strip at the bottom, for resizing by the bottom edge.
  pnSpace = new QWidget(this);
  pnSpace->setObjectName("pnSpace");
  pnSpace->setFixedHeight(4);
  pnSpace->setMouseTracking(true);
  pnSpace->installEventFilter(this);
  layout()->addWidget(pnSpace);

  splitter_->setObjectName("splMain");
  connect(splitter_, &QSplitter::splitterMoved, this, [this](int pos, int) {
    if (!splMainCanResize(pos)) splitter_->setSizes({tree_width_, std::max(100, width() - tree_width_)});
  });
  setMouseTracking(true);
  pnTopBar_->setMouseTracking(true);
  installEventFilter(this);
  auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  esc->setContext(Qt::WindowShortcut);
  connect(esc, &QShortcut::activated, this, [this] { FormShortCut(Qt::Key_Escape); });
  SetPageButtons(mainwnd::kPagePreview);
}

QAction* TfrmMain::PageAction(int Page) const {
  return Page >= 0 && Page < mainwnd::kPageCount ? page_actions_[Page] : nullptr;
}

void TfrmMain::ApplyPageRights(TUser* User) {
  if (User == nullptr) return;
  const TRole* role = User->Role;
  const bool all = role == nullptr ? User->LEVEL < 2 : role->IsUnrestricted();
  const auto right = [&](int group, int item) { return all || (role != nullptr && role->HasRight(group, item)); };
  page_actions_[mainwnd::kPagePlayer]->setEnabled(right(3, 10));
  act2_->setEnabled(right(3, 10));
  const bool setup = right(3, 1) || right(1, 2) || right(1, 3) || right(1, 4) || right(1, 5);
  page_actions_[mainwnd::kPageSetup]->setEnabled(setup);
  actAlarm_->setEnabled(setup);
  page_actions_[mainwnd::kPageLog]->setEnabled(right(1, 6));
  page_actions_[mainwnd::kPagePictures]->setEnabled(right(1, 7));
  actShutdown->setEnabled(true);
  page_actions_[mainwnd::kPageRecord]->setEnabled(true);
  // What the administration pages know of the logged-in user.
  RoleMgr = role_mgr_.get();
  UserMgr = user_mgr_.get();
  LoginUser = User;
}

void TfrmMain::FreePages() {
  if (page_window_) delete page_window_.data();
  if (player_) delete player_.data();  // the player page kept between visits
  delete picker_;
  picker_ = nullptr;
  if (LoginUser == user_) {
    LoginUser = nullptr;
    UserMgr = nullptr;
    RoleMgr = nullptr;
  }
}

// ---------------------------------------------------------------------------------------------
// The HTTP server

void TfrmMain::CreateHttpServer() {
  mainwnd::THttpServer::TParts parts;
  parts.Tree = device_manager_.get();
  parts.Sessions = dvr_mgr_.get();
  parts.CellReader = [this](const std::string& host, int port, int channel,
                            const std::function<void(TNetDVRDataBase&)>& capture) {
    return WithCellReader(
        [&](const TNetDVRDataBase& r) {
          return r.Host == host && (port == 0 || r.Port == port) && r.Channel == channel;
        },
        capture);
  };
  http_ = std::make_unique<mainwnd::THttpServer>(parts, mainwnd::THttpServer::ReadSettings());
  // A port in use leaves the client without the server; nothing else depends on it.
  if (!http_->Start()) {
    compat::TraceError("[QVT] the HTTP server did not start\n");
    http_.reset();
  }
}

TRelaySwitch RelaySwitchOf(relay::TRSCore* Relay) {
  TRelaySwitch relay;
  if (Relay == nullptr) return relay;
  relay.SwitchTo = [Relay](const std::string& host, int port, const std::string& user) {
    Relay->SwitchTo(host, port, user);
  };
  relay.Stopping = [Relay] { return Relay->Stopping(); };
  return relay;
}

// ---------------------------------------------------------------------------------------------
// Pages

bool TfrmMain::PageAvailable(int Page) const {
  return Page >= mainwnd::kPagePreview && Page < mainwnd::kPageCount;
}

QWidget* TfrmMain::PageWindow() const {
  return page_window_.data();
}

void TfrmMain::SetPageButtons(int Page) {
  TImgBtn* buttons[] = {imgbtnPreview, imgbtnSetup, imgbtnPlayer, imgbtnRecord, btnTools};
  for (TImgBtn* b : buttons) b->SetDown(false);
  const int down = mainwnd::PageButtonOf(Page);
  if (down >= 0) buttons[down]->SetDown(true);
}

void TfrmMain::ShowPreviewControls(bool Show) {
  frame_host_->setVisible(Show);
  pnlInfo->setVisible(Show);
}

void TfrmMain::LeavePage() {
  if (!page_window_) return;
  if (setup_hub_ && setup_hub_->DevicesChanged) compat::PostMessage(handle_, mainwnd::WM_RELOAD_SETTINGS, 0, 0);
  QWidget* w = page_window_.data();
  page_window_ = nullptr;
  if (player_ && w == player_.data()) {
    // The player page is kept for the next visit with its windows' cameras, their marks and the
    // bar's zoom; what plays stops, and its search panel gives the left tool area back.
    player_->StopAll();
    player_->HideSearchPanel();
    pnLeftToolBar->setMinimumHeight(0);
    if (preview_tool_ != nullptr) preview_tool_->show();
    pnShow_->layout()->removeWidget(w);
    w->hide();
    return;
  }
  w->hide();
  delete w;
}

void TfrmMain::SwitchPage(QObject* Sender, int Page) {
  (void)Sender;
  // Leaving frees the page (or stops the player's) that a wait may return into: under a wait the
  // switch is kept and done once every wait has unwound (the last button pressed wins).
  const QPointer<TfrmMain> self(this);
  if (DeferUnderWait("page", [self, Page] {
        if (self && self->isVisible()) self->SwitchPage(nullptr, Page);
      }))
    return;
  if (Page == current_page_) SetPageButtons(Page);
  if (Page == current_page_ || page_busy_ || !PageAvailable(Page) || frame_ == nullptr) return;
  LeavePage();
  actSplitter->setEnabled(false);
  auto* show = static_cast<QVBoxLayout*>(pnShow_->layout());
  const auto dock = [&](QWidget* w, const char* name) {
    w->setObjectName(name);
    w->setAccessibleName(name);
    w->setAutoFillBackground(true);
    w->setPalette(palette());
    w->setFont(font());
    show->insertWidget(0, w, 1);
    page_window_ = w;
    w->show();
    w->raise();
  };
  switch (Page) {
    case mainwnd::kPagePreview:
      ShowPreviewControls(true);
      pnLeftBar_->show();
      splitter_->show();
      actSplitter->setEnabled(true);
      page_actions_[mainwnd::kPagePlayer]->setEnabled(false);
      page_busy_ = true;
      ParkDesktop(false, 1);
      page_busy_ = false;
      ApplyPageRights(user_);
      btnShowGroup->show();
      break;
    case mainwnd::kPageSetup: {
      ShowPreviewControls(false);
      ApplyPageRights(user_);
      auto* hub = new TfrmAllSetup(pnShow_);
      hub->MainTree = tree_;
      hub->MainHandle = handle_;
      hub->DeviceManager = device_manager_.get();
      hub->Recorder = record_core_.get();
      hub->Streams = stream_mgr_.get();
      hub->Sessions = dvr_mgr_.get();
      hub->Relay = RelaySwitchOf(rs_core_.get());
      hub->DiskManager = disk_ ? disk_->Object() : nullptr;
      // The groups of the group tab: the device page edits them, then the tab redraws them.
      hub->CameraGroups = camera_groups_ != nullptr ? &camera_groups_->Groups() : nullptr;
      // A device deleted there closes its cells and ends its session at once; one added connects.
      hub->OnDeviceChange = [this](QWidget* sender, TNetDVR* d, int kind) { ApplyDeviceChange(sender, d, kind); };
      setup_hub_ = hub;
      dock(hub, "frmAllSetup");
      break;
    }
    case mainwnd::kPagePlayer: {
      ShowPreviewControls(false);
      // Made on the first visit and kept (LeavePage), so a window's camera and the bar's zoom
      // are there again when the operator comes back.
      if (!player_) {
        auto* made = new TfrmLocalPlayer(device_manager_.get(), pnShow_,
                                         record_core_ ? record_core_->IndexFolder.string() : std::string());
        made->OnFullScreen = [this](QObject* p) { PlayerFullScreenChanged(p); };
        player_ = made;
      }
      TfrmLocalPlayer* player = player_.data();
      player->OperationLog = OperationLog;
      player->UserName = user_ != nullptr ? user_->NAME : std::string();
      dock(player, "frmLocalPlayer");
      btnShowGroup->hide();
      // The player's search panel takes the left tool area, which must be open, under the tree.
      if (preview_tool_ != nullptr) preview_tool_->hide();
      pnLeftToolBar->setMinimumHeight(300);
      if (pnLeftToolBar->isHidden()) actFlexDeviceExecute();
      if (pnDevice_->isHidden()) btnShowDeviceClick(0);
      player->ShowSearchPanel(pnLeftToolBar, true);
      page_actions_[mainwnd::kPagePreview]->setEnabled(false);
      page_busy_ = true;
      ParkDesktop(true, 1);
      page_busy_ = false;
      page_actions_[mainwnd::kPagePreview]->setEnabled(true);
      if (!pnLeftBar_->isVisible()) pnLeftBar_->show();
      break;
    }
    case mainwnd::kPageRecord: {
      ShowPreviewControls(false);
      auto* page = static_cast<TfrmRecordUI*>(MakeRecordPage(pnShow_));
      if (disk_) page->DiskFigures = [this] { return ReadDiskFigures(disk_ ? disk_->Object() : nullptr); };
      dock(page, "frmRecordUI");
      break;
    }
    case mainwnd::kPageLog:
      ShowPreviewControls(false);
      dock(new TfrmLogManager(pnShow_), "frmLogManager");
      break;
    case mainwnd::kPagePictures: {
      ShowPreviewControls(false);
      const std::string index =
          record_core_ ? (record_core_->IndexFolder / HomeName(THomeFile::PictureIndex)).string() : std::string();
      auto* pics = new TfrmPicView(pnShow_, index);
      dock(pics, "frmPicView");
      if (pics->imgBtnClose != nullptr) pics->imgBtnClose->hide();
      if (UIData() != nullptr && UIData()->MenuStyle == 2 && pics->tlbMain != nullptr) pics->tlbMain->hide();
      break;
    }
    default:
      break;
  }
  SetPageButtons(Page);
  current_page_ = Page;
  KeepPopupOffControls();
}

void TfrmMain::OpenSetupPage(QObject* Sender, int HubPage) {
  SwitchPage(Sender, mainwnd::kPageSetup);
  // A disabled page of the hub opens nothing (its action runs nothing).
  if (current_page_ != mainwnd::kPageSetup || !setup_hub_) return;
  const auto page = static_cast<TfrmAllSetup::TPage>(HubPage);
  setup_hub_->OpenPage(page);
  if (setup_hub_->PageAction(page)->isEnabled()) setup_hub_->BarButton(page)->SetDown(true);
}

void TfrmMain::WMOpenRecordSetup() {
  OpenSetupPage(nullptr, TfrmAllSetup::Record);
}

// ---------------------------------------------------------------------------------------------
// The desktop park

void TfrmMain::ParkDesktop(bool Park, int Limit) {
  if (Park == parked_ || frame_ == nullptr || user_ == nullptr) return;
  if (Park) {
    // The running group switch is part of what is parked: it comes back with the cells.
    const bool group = GroupSwitching();
    const int cell = group && group_switch_ ? group_switch_->SingleCell() : -1;
    const int index = group && group_switch_ ? group_switch_->GroupIndex() : 0;
    SaveWorkDesktop(user_->NAME, group, cell, index);
    if (group && camera_groups_ != nullptr) camera_groups_->StopGroupSwitch(false);
    CloseAllPreviews();
  } else {
    bool group = false;
    int cell = -1;
    int index = 0;
    RestoreWorkDesktop(user_->NAME, Limit != 0, &group, &cell, &index);
    if (group && camera_groups_ != nullptr) {
      if (cell >= 0) frame_->SetCurrSelected(cell);
      camera_groups_->SwitchGroupByIndex(index, cell < 0);
    }
  }
  parked_ = Park;
}

// ---------------------------------------------------------------------------------------------
// Layouts

void TfrmMain::actSplitterExecute() {
  if (frame_ == nullptr || !frame_->isVisible() || GroupSwitching()) return;
  if (picker_ == nullptr) {
    picker_ = new TfrmSplitter(this);
    QPalette p = picker_->palette();
    p.setColor(QPalette::Window, palette().color(QPalette::Window));
    picker_->setPalette(p);
    picker_->setAutoFillBackground(true);
    picker_->btnClose->setToolTip(Q(TranslateText("Close")));
    picker_->OnSelect = [this](QObject* s, int kind, int value) { LayoutSelected(s, kind, value); };
  }
  picker_->move(imgbtnSplitter->mapToGlobal(QPoint(0, imgbtnSplitter->height() + 2)));
  picker_->SetCurrent(frame_->Splitter());
  picker_->show();
  picker_->raise();
  picker_->activateWindow();
}

void TfrmMain::SetSplitter(QAction* Item) {
  if (frame_ == nullptr || Item == nullptr) return;
  for (QAction* a : MenuScreen_->actions()) a->setChecked(false);
  Item->setChecked(true);
  const int layout = mainwnd::LayoutOfCaption(Item->text().toStdString());
  frame_->SetSplitter(layout);
  actGoLast->setEnabled(true);
  actGoNext->setEnabled(true);
  WriteOperationLog(OperationLog, 2, TranslateText("Frame number: ") + std::to_string(layout),
                    user_ != nullptr ? user_->NAME : "", 0, 2);
}

void TfrmMain::LayoutChanged(int Old, int New) {
  // Each camera reopens on the stream that fits the new layout.
  if (!mainwnd::CrossesSpeedSplitter(Old, New, speed_splitter_)) return;
  ParkDesktop(true, 1);
  ParkDesktop(false, 0);
}

void TfrmMain::LayoutSelected(QObject* Picker, int Kind, int Value) {
  (void)Picker;
  if (frame_ == nullptr) return;
  const int old = frame_->Splitter();
  switch (Kind) {
    case 1:
      actGoLastExecute();
      break;
    case 2:
      actGoNextExecute();
      break;
    case 3:
      actFullScreen->setChecked(true);
      SetFullScreen(true);
      return;
    case 0:
      frame_->SetSplitter(Value);
      actGoLast->setEnabled(true);
      actGoNext->setEnabled(true);
      WriteSettingInt("Splitter", frame_->Splitter());
      WriteOperationLog(OperationLog, 2, TranslateText("Frame number: ") + std::to_string(Value),
                        user_ != nullptr ? user_->NAME : "", 0, 2);
      break;
    default:
      return;
  }
  LayoutChanged(old, frame_->Splitter());
}

void TfrmMain::actGoLastExecute() {
  if (frame_ == nullptr) return;
  const bool moved = frame_->History().Back();
  actGoLast->setEnabled(moved && frame_->History().Position() > 0);
  actGoNext->setEnabled(true);
}

void TfrmMain::actGoNextExecute() {
  if (frame_ == nullptr) return;
  const bool moved = frame_->History().Forward();
  actGoNext->setEnabled(moved && frame_->History().Position() + 1 < frame_->History().Entries().size());
  actGoLast->setEnabled(true);
}

// ---------------------------------------------------------------------------------------------
// Full screen

void TfrmMain::SetFullScreen(bool On) {
  if (On == full_screen_) {
    pnShow_->raise();
    return;
  }
  if (On) {
    kept_window_bounds_ = geometry();
    kept_maximised_ = isMaximized();
    pnTopBar_->hide();
    pnLeftBar_->hide();
    pnSpace->hide();
    pnlInfo->hide();
    full_screen_ = true;
    showFullScreen();
  } else {
    full_screen_ = false;
    pnTopBar_->show();
    pnLeftBar_->show();
    pnSpace->show();
    if (current_page_ == mainwnd::kPagePreview) pnlInfo->setVisible(true);
    showNormal();
    if (kept_maximised_)
      showMaximized();
    else
      setGeometry(kept_window_bounds_);
  }
  actFullScreen->setChecked(full_screen_);
  pnShow_->raise();
  if (frame_host_ != nullptr && current_page_ == mainwnd::kPagePreview) frame_host_->show();
}

void TfrmMain::PlayerFullScreenChanged(QObject* Player) {
  auto* p = qobject_cast<QWidget*>(Player);
  SetFullScreen(p != nullptr && p->isFullScreen());
}

void TfrmMain::FormShortCut(int Key) {
  if (Key != Qt::Key_Escape || frame_ == nullptr) return;
  if (full_screen_) {
    actFullScreen->setChecked(false);
    SetFullScreen(false);
  } else if (current_page_ == mainwnd::kPagePreview) {
    actFullScreen->setChecked(true);
    SetFullScreen(true);
  }
}

// ---------------------------------------------------------------------------------------------
// Lock and user switch

bool TfrmMain::Locked() const {
  return btnLock->property("Tag").toInt() == 1;
}

bool TfrmMain::LockInterface(bool Lock, bool UserEditable) {
  QAction* actions[] = {page_actions_[mainwnd::kPagePreview],
                        page_actions_[mainwnd::kPageSetup],
                        page_actions_[mainwnd::kPagePlayer],
                        actSplitter,
                        page_actions_[mainwnd::kPageRecord],
                        actAlarm_,
                        actExtTools,
                        actShutdown};
  if (Lock) {
    for (QAction* a : actions) a->setEnabled(false);
    pnLeftBar_->setEnabled(false);
    pnShow_->setEnabled(false);
    return true;
  }
  TLoginAsk ask;
  ask.User = user_ != nullptr ? user_->NAME : std::string();
  ask.UserEditable = UserEditable;
  ask.ShowAutoLogin = !Locked();
  ask.AutoLogin = ReadSettingInt("AutoLogin", 0) == 1;
  TUser* u = LoginDialog ? LoginDialog(ask) : AskLogin(ask);
  if (u == nullptr) return false;
  // The fixed name is the only one a lock may be lifted with.
  if (!UserEditable && user_ != nullptr && u != user_) return false;
  if (ask.ShowAutoLogin) WriteSettingInt("AutoLogin", ask.AutoLogin ? 1 : 0);
  for (QAction* a : actions) a->setEnabled(true);
  pnLeftBar_->setEnabled(true);
  pnShow_->setEnabled(true);
  user_ = u;
  ApplyUserRights(user_);
  ApplyPageRights(user_);
  actSplitter->setEnabled(current_page_ == mainwnd::kPagePreview);
  return true;
}

void TfrmMain::btnLockClick() {
  if (!Locked()) {
    LockInterface(true);
    btnLock->setProperty("Tag", 1);
    ShowNoticeEx(TranslateText("The interface has a locking!"), TranslateText("Prompt"), true, nullptr, 5000);
  } else if (LockInterface(false, false)) {
    btnLock->setProperty("Tag", 0);
  }
  btnLock->SetDown(Locked());
  btnReLogin->SetEnabled(!Locked());
}

void TfrmMain::btnReLoginClick() {
  if (Locked()) return;
  // The switch frees the pages and the cells of this user: not under a wait (see SwitchPage).
  const QPointer<TfrmMain> self(this);
  if (DeferUnderWait("user", [self] {
        if (self && self->isVisible()) self->btnReLoginClick();
      }))
    return;
  if (AskConfirmation(TranslateText("Confirm switch user?"), 5, 1) != kConfirmYes) return;
  TUser* before = user_;
  // Nothing of this user plays behind the login dialog, in view of whoever sits at the screen:
  // the cells are saved as the user's desktop and closed (as the player page parks them), and
  // the kept player page stops.
  page_busy_ = true;
  ParkDesktop(true, 1);
  page_busy_ = false;
  if (player_) player_->StopAll();
  const bool switched = LockInterface(false, true);
  if (switched && user_ != before && logs_open_) {
    WriteOperationLog(OperationLog, 1, TranslateText("Exit the system") + ": " + before->NAME, before->NAME, 0, 2);
    WriteOperationLog(OperationLog, 1, TranslateText("User login") + ": " + user_->NAME, user_->NAME, 0, 2);
  }
  lbUser_->setText(Q(user_->NAME));
  // Whoever is logged in now (the same user when the dialog was given up) gets the saved desktop,
  // every cell of it as a start opens it, under that user's rights (applied by the login).
  page_busy_ = true;
  ParkDesktop(false, 0);
  page_busy_ = false;
  // The settings hub holds what its pages edited and did not save yet; freeing it would drop that
  // without a word. The same user (or a login given up) finds the hub as it was left; another
  // user never sees those edits and gets the preview page.
  if (user_ == before && current_page_ == mainwnd::kPageSetup && setup_hub_) return;
  SwitchPage(btnReLogin, mainwnd::kPagePreview);
  // The kept player page holds the cameras the other user chose, under that user's rights.
  if (user_ != before && player_) delete player_.data();
}

// ---------------------------------------------------------------------------------------------
// The frame

int TfrmMain::WMNCHitTest(QPoint ClientPos) const {
  return mainwnd::HitZone(ClientPos.x(), ClientPos.y(), width(), height());
}

bool TfrmMain::splMainCanResize(int NewWidth) {
  if (!mainwnd::TreeWidthAccepted(NewWidth)) return false;
  tree_width_ = NewWidth;
  return true;
}

void TfrmMain::StartSystemResize(int Hit) {
  const Qt::Edges edges = EdgesOfHit(Hit);
  if (edges == Qt::Edges() || windowHandle() == nullptr) return;
  windowHandle()->startSystemResize(edges);
}

void TfrmMain::btnHideClick() {
  showMinimized();
}

void TfrmMain::btnMaxsizeClick() {
  if (isMaximized())
    showNormal();
  else
    showMaximized();
  btnMaxsize->SetCaption(isMaximized() ? "[=]" : "[ ]");
}

bool TfrmMain::eventFilter(QObject* Watched, QEvent* Event) {
  const bool framed = start_.NormalWindow && !isMaximized() && !full_screen_;
  const QEvent::Type t = Event->type();
  if (Watched == this && t == QEvent::Show && !buttons_traced_) {
    buttons_traced_ = true;
    // The skin is loaded after the controls are made: the buttons take its faces now, except
    // those that ApplySkin gave the skin folder's own pictures.
    for (TImgBtn* b : {imgbtnPreview, imgbtnSetup, imgbtnPlayer, imgbtnRecord, btnTools, imgbtnSplitter, btnLock,
                       btnReLogin, btnHelp, btnMaxsize})
      if (std::find(skinned_buttons_.begin(), skinned_buttons_.end(), b->objectName().toStdString()) ==
          skinned_buttons_.end())
        SkinButton(b);
    // Where the top bar's buttons landed, on the debug output: a test driving the window with
    // the mouse of the window system reads it.
    QTimer::singleShot(1000, this, [this] {
      std::string line = "[QVT] top bar:";
      for (QWidget* w : std::initializer_list<QWidget*>{imgbtnPreview, imgbtnSetup, imgbtnPlayer, imgbtnRecord,
                                                        btnTools, imgbtnSplitter, btnLock, btnReLogin, btnHelp}) {
        const QPoint at = w->mapToGlobal(QPoint(w->width() / 2, w->height() / 2));
        line += " " + w->objectName().toStdString() + "=" + std::to_string(at.x()) + "," + std::to_string(at.y());
      }
      TraceLine(line);
    });
  }
  if (Watched == pnPreviewToolBar_ && t == QEvent::Show) {
    // Where the cell's tools landed each time they show over a cell, for the same tests.
    QTimer::singleShot(300, this, [this] {
      if (pnPreviewToolBar_ == nullptr || !pnPreviewToolBar_->isVisible()) return;
      std::string line = "[QVT] cell tools:";
      for (const char* tool : {"btnCaptureImage", "btnRecord", "btnCloseVideo"})
        if (const auto* b = pnPreviewToolBar_->findChild<QWidget*>(tool)) {
          const QPoint at = b->mapToGlobal(b->rect().center());
          line += std::string(" ") + tool + "=" + std::to_string(at.x()) + "," + std::to_string(at.y());
        }
      TraceLine(line);
    });
  }
  if (Watched == this && framed && (t == QEvent::MouseButtonPress || t == QEvent::MouseMove)) {
    const auto* m = static_cast<QMouseEvent*>(Event);
    const int hit = WMNCHitTest(m->position().toPoint());
    if (t == QEvent::MouseMove) {
      setCursor(CursorOfHit(hit));
    } else if (hit != mainwnd::kHitNone && m->button() == Qt::LeftButton) {
      StartSystemResize(hit);
      return true;
    }
  } else if (Watched == pnTopBar_ || Watched == imgTitle_) {
    if (t == QEvent::MouseButtonDblClick && btnMaxsize->isVisible()) {
      btnMaxsizeClick();
      return true;
    }
    if (t == QEvent::MouseButtonPress && framed && Watched == pnTopBar_ &&
        static_cast<QMouseEvent*>(Event)->button() == Qt::LeftButton) {
      // The title bar's own border zones resize; the rest of it moves the window.
      const QPoint at = mapFromGlobal(static_cast<QMouseEvent*>(Event)->globalPosition().toPoint());
      if (const int hit = WMNCHitTest(at); hit != mainwnd::kHitNone)
        StartSystemResize(hit);
      else if (windowHandle() != nullptr)
        windowHandle()->startSystemMove();
      return true;
    }
    if (t == QEvent::MouseButtonRelease && Watched == imgTitle_) {
      imgTitleClick();
      return true;
    }
  } else if (Watched == pnSpace) {
    switch (t) {
      case QEvent::Enter:
        pnSpace->setCursor(Qt::SizeFDiagCursor);
        break;
      case QEvent::Leave:
      case QEvent::MouseButtonRelease:
        space_drag_ = false;
        pnSpace->unsetCursor();
        break;
      case QEvent::MouseButtonPress:
        if (framed) space_drag_ = true;
        break;
      case QEvent::MouseMove: {
        if (!framed) break;
        const auto* m = static_cast<QMouseEvent*>(Event);  // only a mouse event is one
        const mainwnd::TEdgeCommand c = mainwnd::BottomEdgeCommand(m->position().toPoint().x(), pnSpace->width());
        pnSpace->setCursor(CursorOfHit(mainwnd::HitOfSizeCommand(c.Command)));
        if (space_drag_) {
          space_drag_ = false;
          StartSystemResize(mainwnd::HitOfSizeCommand(c.Command));
        }
        break;
      }
      default:
        break;
    }
  } else if (Watched == shpRed && t == QEvent::MouseButtonRelease) {
    shpRed->hide();
    imgTitleClick();
    return true;
  }
  return QWidget::eventFilter(Watched, Event);
}

void TfrmMain::resizeEvent(QResizeEvent* Event) {
  QWidget::resizeEvent(Event);
  if (lvSystemInfo_ == nullptr) return;
  // The event text takes what the first three columns leave of the show panel, less 200.
  const QHeaderView* h = lvSystemInfo_->header();
  const int rest = pnShow_->width() - h->sectionSize(0) - h->sectionSize(1) - h->sectionSize(2) - 200;
  if (rest > 0) lvSystemInfo_->setColumnWidth(3, rest);
}

// ---------------------------------------------------------------------------------------------
// Information panel, about box, help, part zoom, tray

void TfrmMain::SetInfoHidden(bool Hidden) {
  btnHideInfo->setProperty("Tag", Hidden ? 1 : 0);
  lvSystemInfo_->setVisible(!Hidden);
  pnlInfo->setFixedHeight(mainwnd::InfoPanelHeight(btnHideInfo->height(), !Hidden));
}

bool TfrmMain::InfoListVisible() const {
  return btnHideInfo->property("Tag").toInt() % 2 == 0;
}

void TfrmMain::btnHideInfoClick() {
  const int tag = btnHideInfo->property("Tag").toInt() + 1;
  btnHideInfo->setProperty("Tag", tag);
  const bool visible = tag % 2 == 0;
  lvSystemInfo_->setVisible(visible);
  pnlInfo->setFixedHeight(mainwnd::InfoPanelHeight(btnHideInfo->height(), visible));
  WriteSettingBool("ShowSystemInfo", visible);
}

void TfrmMain::imgTitleClick() {
  TUserVersion defaults;
  defaults.Product = QApplication::applicationName().toStdString();
  defaults.Version = kClientVersion;
  defaults.Memo = TranslateText(
      "Video surveillance management client: live view of up to 81 cameras of DVRs, NVRs and IP cameras, "
      "recording on a weekly plan, playback, alarms with linked actions, an electronic map, users and roles.");
  TUserVersion info;
  ReadAboutInfo(defaults, info, compat::ProgramDir());
  TfrmAbout about(this);
  about.setWindowTitle(Q(TranslateText("About") + " " + info.Product));
  about.setPalette(palette());
  about.lbProduction->setText(Q(info.Product));
  about.lbVersion->setText(Q(info.Version + "(" + TranslateText("Internal Version") + " QVT.20191216)"));
  about.SetHttp(info.Http);
  about.SetCompany(info.Company);
  about.SetCopyright(TranslateText("All rights reserved."));
  about.GetMemoLines()->setPlainText(Q(info.Memo));
  about.UpdateListURL = ReadSettingString("UpdateServer", "").empty()
                            ? std::string()
                            : ReadSettingString("UpdateServer", "") + "/update/11002.xml";
  about.MainWindow = handle_;
  about.shpRed->setVisible(shpRed->isVisible());
  ExecModal(&about);
}

void TfrmMain::actHelpExecute() {
  help_shown_ = mainwnd::HelpFile(compat::ProgramDir(), CurrentLanguage);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(help_shown_, ec)) {
    // Nothing to open: the operator is told so, rather than nothing happening.
    TraceLine("[QVT] no help installed: " + help_shown_.string());
    help_shown_.clear();
    ShowPrompt(TranslateText("No help is installed."), 10);
    return;
  }
  // The file is one argument of the opener: no shell sees its name.
  std::string error;
  if (!compat::Process::Start("xdg-open", {help_shown_.string()}, {}, &error)) {
    compat::TraceError("[QVT] the help file did not open: " + error + "\n");
    ShowPrompt(TranslateText("The help file did not open") + ": " + help_shown_.filename().string(), 10);
  }
}

void TfrmMain::actPartZoomExecute() {
  if (frame_ == nullptr) return;
  if (actPartZoom->isChecked()) {
    if (TChannel* c = frame_->CurrChannel()) c->SetPartZoomMode(true);
  } else {
    for (int i = 0; i < frame_->ChannelCount(); ++i) frame_->GetChannel(i)->SetPartZoomMode(false);
  }
}

void TfrmMain::PreviewPartZoom(QObject* Cell, const RECT* Rect, bool Zoom) {
  auto* c = dynamic_cast<TChannel*>(Cell);
  if (c == nullptr) return;
  auto* r = static_cast<TNetDVRDataBase*>(c->Reader);
  if (r == nullptr) return;
  bool ok = false;
  {
    std::lock_guard g(r->PlayerLock);
    if (r->Player) {
      RECT band = Rect != nullptr ? *Rect : RECT{};
      ok = r->Player->SetDisplayRegion(Rect != nullptr ? &band : nullptr, Zoom && Rect != nullptr);
    }
  }
  if (!ok && Zoom) ShowMessageBar(c->GetVideoHandle(), TranslateText("Fail!"), nullptr, 5000);
}

void TfrmMain::TrayIconClick() {
  if (quiet_ || !isEnabled() || QApplication::activeModalWidget() != nullptr) return;
  WMBringToFront();
}

void TfrmMain::WMBringToFront() {
  show();
  if (isMinimized()) showNormal();
  setWindowFlag(Qt::WindowStaysOnTopHint, true);
  show();
  raise();
  activateWindow();
  setWindowFlag(Qt::WindowStaysOnTopHint, false);
  show();
}

}  // namespace corvel
