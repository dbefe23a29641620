/*
 * Builds, runs and takes down the client's main window from two ordered tables of steps. The
 * constructor runs the creation table until a step sets stop_building_; the destructor runs the
 * whole destruction table however far construction came. In between, posted messages arrive in
 * MainWindowProc, a one-second timer drives tmrCurrentTimer, and callbacks from the sessions, disk
 * manager, recorder and audio come in through hand_over_ or are moved to the GUI thread by Post.
 * The flags quiet_, destroying_ and the shared alive_ tell these paths when the window must no
 * longer be touched. The order of steps carries the dependencies between the managers, which hold
 * raw pointers to one another.
 */
#include "client/main/widgets/MainForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <filesystem>
#include <pugixml.hpp>
#include <thread>

#include "client/admin/AlarmClass.h"
#include "client/admin/MailCore.h"
#include "client/admin/setup/unAbout.h"
#include "client/admin/widgets/unMapEditor.h"
#include "client/admin/widgets/wsPopupVideo.h"
#include "client/base/HomeLayout.h"
#include "client/base/PureAPI.h"
#include "client/base/SQLiteHelper.h"
#include "client/controls/PreviewFrame.h"
#include "client/core/DeviceFile.h"
#include "client/core/DeviceTree.h"
#include "client/core/LogCore.h"
#include "client/core/MainMessages.h"
#include "client/core/SettingsFile.h"
#include "client/core/SnapshotName.h"
#include "client/core/Translation.h"
#include "client/core/UpdateList.h"
#include "client/core/UserRole.h"
#include "client/core/widgets/DeviceTreeView.h"
#include "client/core/widgets/ExecThread.h"
#include "client/core/widgets/Notices.h"
#include "client/core/widgets/TranslationWidgets.h"
#include "client/core/widgets/UIData.h"
#include "client/core/widgets/WaitForm.h"
#include "client/main/HttpServer.h"
#include "client/main/MainAlarms.h"
#include "client/main/MainEngine.h"
#include "client/main/MainEvents.h"
#include "client/main/MainFrame.h"
#include "client/main/PreviewThread.h"
#include "client/main/RSCore.h"
#include "client/main/RememberedLogin.h"
#include "client/main/StreamOpenResult.h"
#include "client/main/WaveAudio.h"
#include "client/main/widgets/DiskManager.h"
#include "client/main/widgets/ProgramBlock.h"
#include "client/main/widgets/StartupFlash.h"
#include "client/playback/widgets/unLocalPlayer.h"
#include "client/playback/widgets/unPlayerTool.h"
#include "client/recording/RecordCore.h"
#include "client/sessions/AllDVRMgr.h"
#include "client/sessions/DVRNofityWnd.h"
#include "client/sessions/StreamMgr.h"
#include "compat/com.h"
#include "compat/datetime.h"
#include "compat/debug.h"
#include "compat/library.h"
#include "compat/message.h"
#include "compat/paths.h"
#include "compat/process.h"
#include "compat/qt/QtDispatcher.h"
#include "compat/qt/WidgetHandle.h"

namespace corvel {

namespace {

// The Win32 numbers of the size message and of its minimised case. TitleAndFrame compares with
// this pair, so both must match what the sending process uses.
constexpr UINT kWmSize = 0x0005;
constexpr WPARAM kSizeMinimized = 1;
// CheckForUpdate compares this text with the version the server offers, and ReportUpdate quotes it
// after a successful update, so it has to change with the program.
constexpr char kVersion[] = "V2.2.5866";
constexpr TColor kWindowColor = 0xF8D8AC;

// A TColor keeps red in its lowest byte and blue in the third, the reverse of the usual RRGGBB
// order, so the bytes are picked out one by one. For kWindowColor, 0xF8D8AC gives red 0xAC = 172,
// green 0xD8 = 216 and blue 0xF8 = 248, a light blue. Bits above the lower 24 are dropped.
QColor FromTColor(TColor c) {
  return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}

// fromStdString reads the bytes as UTF-8; a string in another encoding would come out garbled.
QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

// The device tree view: its nodes are dragged onto cells as copies, never moved out of the tree.
class TDeviceTreeView : public QTreeWidget {
 public:
  using QTreeWidget::QTreeWidget;

 protected:
  // The tree's model takes its drag actions from this too. If a move were offered, Qt's view would
  // delete the dragged item once a target accepted the move.
  Qt::DropActions supportedDropActions() const override { return Qt::CopyAction; }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// The step tables

const std::vector<TfrmMain::Step>& TfrmMain::CreateSteps() {
  // The order is binding. Users looks up roles that Roles loaded; Logs writes the name of the user
  // from Login; DeviceSessions fills the tree made by DeviceTreeView; Recorder sends its drive to
  // the disk manager; FileIndexes reads the recorder's folder; AlarmWorkers takes the marks made
  // by PreviewFrame. A new step belongs after the last step whose objects it uses.
  static const std::vector<Step> steps = {
      {"SetDateTimeFormats", &TfrmMain::SetFormats},
      {"TitleAndFrame", &TfrmMain::TitleAndFrame},
      {"Bounds", &TfrmMain::Bounds},
      {"CursorAndSockets", &TfrmMain::CursorAndSockets},
      {"SkinDataAndFlags", &TfrmMain::SkinDataAndFlags},
      {"ProgramFolder", &TfrmMain::ProgramFolder},
      {"StreamManager", &TfrmMain::CreateStreamManager},
      {"NoticesAndCellLock", &TfrmMain::NoticesAndCellLock},
      {"TrayIcon", &TfrmMain::CreateTrayIcon},
      {"Roles", &TfrmMain::LoadRoles},
      {"Users", &TfrmMain::LoadUsers},
      {"Skin", &TfrmMain::LoadSkin},
      {"TitlePicture", &TfrmMain::LoadTitlePicture},
      {"Login", &TfrmMain::Login},
      {"AfterLogin", &TfrmMain::AfterLogin},
      {"Logs", &TfrmMain::OpenLogs},
      {"DeviceTreeView", &TfrmMain::CreateDeviceTreeView},
      {"PreviewFrame", &TfrmMain::CreatePreviewFrame},
      {"SpeedSplitter", &TfrmMain::KeepSpeedSplitter},
      {"CameraGroupPanel", &TfrmMain::CreateCameraGroupPanel},
      {"PreviewToolPanel", &TfrmMain::CreatePreviewToolPanel},
      {"DiskManager", &TfrmMain::CreateDiskManager},
      {"Audio", &TfrmMain::CreateAudio},
      {"DeviceSessions", &TfrmMain::CreateDeviceSessions},
      {"FreeSplash", &TfrmMain::FreeSplash},
      {"ApplyUserRights", &TfrmMain::ApplyRightsStep},
      {"Recorder", &TfrmMain::CreateRecorder},
      {"FileIndexes", &TfrmMain::CheckFileIndexes},
      {"ActivateStreamsAndRecorder", &TfrmMain::ActivateStreamsAndRecorder},
      {"AlarmWorkers", &TfrmMain::CreateAlarmWorkers},
      {"ApplySkin", &TfrmMain::ApplySkinStep},
      {"LeftBar", &TfrmMain::SetUpLeftBar},
      {"StartedEventLine", &TfrmMain::StartedEventLine},
      {"UpdateReport", &TfrmMain::ReportUpdate},
      {"SystemInfo", &TfrmMain::ShowSystemInfoStep},
      {"UpdateCheck", &TfrmMain::CheckForUpdate},
      {"RelayClient", &TfrmMain::CreateRelayClient},
      {"TrayVisible", &TfrmMain::ShowTrayIcon},
      {"HttpServer", &TfrmMain::CreateHttpServer},
      {"Promoter", &TfrmMain::LoadPromoter},
  };
  return steps;
}

const std::vector<TfrmMain::Step>& TfrmMain::DestroySteps() {
  // This is not the creation table in reverse. Outside callers are cut off first, then previews,
  // streams and device connections are stopped, and the objects behind them are freed afterwards.
  // The table also runs after a construction that stopped early, so a step has to test for objects
  // that were never made.
  static const std::vector<Step> steps = {
      {"StopClockAndSaveBounds", &TfrmMain::StopClockAndSaveBounds},
      {"LogExit", &TfrmMain::LogExit},
      {"FreeHttpAndPromoter", &TfrmMain::FreeHttpAndPromoter},
      {"QuietAndPause", &TfrmMain::QuietAndPause},
      {"ExitOverlay", &TfrmMain::ShowExitOverlay},
      {"ClosePreviews", &TfrmMain::ClosePreviews},
      {"FreePanelsAndEngine", &TfrmMain::FreePanelsAndEngine},
      {"DisconnectDevices", &TfrmMain::DisconnectDevices},
      {"FreePagesAndRecorder", &TfrmMain::FreePagesAndRecorder},
      {"CleanDiskManager", &TfrmMain::CleanDiskManager},
      {"StopManagersAgain", &TfrmMain::StopManagersAgain},
      {"FreeTreeFrameLogsAndManagers", &TfrmMain::FreeTreeFrameLogsAndManagers},
      {"FreeAudio", &TfrmMain::FreeAudio},
      {"FreeUsersAndRoles", &TfrmMain::FreeUsersAndRoles},
      {"StopMailAndFtp", &TfrmMain::StopMailAndFtp},
      {"FreeIndexesAndNotices", &TfrmMain::FreeIndexesAndNotices},
      {"Restart", &TfrmMain::RestartIfAsked},
      {"EndTrace", &TfrmMain::EndTrace},
  };
  return steps;
}

// Controls and handle_ come before the loop because the steps fill the controls and post to the
// handle. A step that sets stop_building_ is the last to run: with a damaged role file steps_run_
// ends at "Roles", its tenth name, and no login is asked for. The window object itself is still
// complete and is destroyed in the normal way.
TfrmMain::TfrmMain(MainStart Start) : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), start_(std::move(Start)) {
  MakeControls();
  handle_ = compat::WidgetHandle(this, [this](HWND, UINT m, WPARAM w, LPARAM l) { return MainWindowProc(m, w, l); });
  for (const Step& s : CreateSteps()) {
    // Noted before the step runs, so the step that stops the building is in the list as well.
    steps_run_.push_back(s.Name);
    (this->*s.Run)();
    if (stop_building_) break;
  }
}

TfrmMain::~TfrmMain() {
  *alive_ = false;
  // With alive_ cleared just above, work already queued by Post returns without touching the
  // window; this flag keeps Post from queueing more and makes a late restart message do nothing.
  // Both must be set before the first destruction step frees anything.
  destroying_ = true;
  for (const Step& s : DestroySteps()) (this->*s.Run)();
}

void TfrmMain::TraceLine(const std::string& Text) {
  compat::OutputDebugString(Text + "\n");
}

void TfrmMain::Post(std::function<void()> Work) {
  // An early way out. The deciding test is the one made when the work runs, since destruction may
  // begin between queueing and running.
  if (destroying_) return;
  // The dispatcher outlives the window; the flag, cleared on the GUI thread when destruction
  // begins, tells whether the window still does.
  compat::GuiDispatcher().Dispatch([alive = alive_, work = std::move(Work)] {
    // Tested on the GUI thread, where the flag is also cleared, so the window cannot go between
    // this test and the call.
    if (*alive) work();
  });
}

// ---------------------------------------------------------------------------------------------
// Controls

void TfrmMain::MakeControls() {
  setObjectName("frmMain");
  setAccessibleName("frmMain");
  // Returns a plain QWidget*, so callers that need the real type cast it back. The static_cast
  // holds because the widget is created in the same expression.
  auto named = [](QWidget* w, const char* name) {
    w->setObjectName(name);
    w->setAccessibleName(name);
    return w;
  };
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  pnTopBar_ = named(new QWidget(this), "pnTopBar");
  pnTopBar_->setFixedHeight(40);
  pnTopBar_->setAutoFillBackground(true);
  auto* top = new QHBoxLayout(pnTopBar_);
  top->setContentsMargins(8, 2, 4, 2);
  top->setSpacing(2);  // the smallest window's bar holds the whole logo, the buttons and the figures
  imgTitle_ = static_cast<QLabel*>(named(new QLabel(pnTopBar_), "imgTitle"));
  imgTitle_->setMinimumWidth(1);  // a narrow window clips the title, not the buttons or the figures
  lbUser_ = static_cast<QLabel*>(named(new QLabel(pnTopBar_), "lbUser"));
  lbRunTime_ = static_cast<QLabel*>(named(new QLabel(pnTopBar_), "lbRunTime"));
  lbState_ = static_cast<QLabel*>(named(new QLabel(pnTopBar_), "lbState"));
  lbTimer_ = static_cast<QLabel*>(named(new QLabel(pnTopBar_), "lbTimer"));
  // A status text takes the room left between the page buttons and the figures: its panel is
  // always there, so showing it never squeezes the logo or the clock's figures.
  auto* pnStatus = named(new QWidget(pnTopBar_), "pnStatus");
  // Ignored makes the layout disregard the panel's size hint. Together with the stretch of 1 it
  // takes whatever is left over, so a long warning cannot widen the bar.
  pnStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  auto* status = new QHBoxLayout(pnStatus);
  status->setContentsMargins(0, 0, 0, 0);
  lbWarning_ = static_cast<QLabel*>(named(new QLabel(pnStatus), "lbWarning"));
  status->addWidget(lbWarning_);
  // The object name is btnHide although the field is btnMinimize_, so a lookup by name has to use
  // btnHide.
  btnMinimize_ = static_cast<QPushButton*>(named(new QPushButton("_", pnTopBar_), "btnHide"));
  btnClose_ = static_cast<QPushButton*>(named(new QPushButton("X", pnTopBar_), "btnClose"));
  for (QPushButton* b : {btnMinimize_, btnClose_}) b->setFixedSize(32, 28);
  top->addWidget(imgTitle_);
  top->addWidget(pnStatus, 1);
  // The figures stand two by two (user over run time, load over clock) so that the page buttons,
  // the logo and the figures share the bar of the smallest window.
  for (auto [upper, lower] : {std::pair{lbUser_, lbRunTime_}, std::pair{lbState_, lbTimer_}}) {
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(upper);
    column->addWidget(lower);
    top->addLayout(column);
  }
  top->addWidget(btnMinimize_);
  top->addWidget(btnClose_);
  // Goes through close(), not straight to quit(), so that closeEvent can ask for confirmation and
  // save the desktop.
  connect(btnClose_, &QPushButton::clicked, this, [this] { close(); });
  connect(btnMinimize_, &QPushButton::clicked, this, [this] { showMinimized(); });
  root->addWidget(pnTopBar_);

  splitter_ = new QSplitter(Qt::Horizontal, this);
  pnLeftBar_ = named(new QWidget(splitter_), "pnLeftBar");
  auto* left = new QVBoxLayout(pnLeftBar_);
  left->setContentsMargins(0, 0, 0, 0);
  pnDeviceTree_ = named(new QWidget(pnLeftBar_), "pnDeviceTree");
  // The layout installs itself on the panel, which then owns it; the next line and
  // CreateDeviceTreeView reach it through layout().
  new QVBoxLayout(pnDeviceTree_);
  pnDeviceTree_->layout()->setContentsMargins(0, 0, 0, 0);
  left->addWidget(pnDeviceTree_, 1);  // the tree takes the room the tool area leaves
  pnShow_ = named(new QWidget(splitter_), "pnShow");
  auto* show = new QVBoxLayout(pnShow_);
  show->setContentsMargins(0, 0, 0, 0);
  show->setSpacing(0);
  frame_host_ = named(new QWidget(pnShow_), "pnPreview");
  frame_host_->setMinimumSize(320, 240);
  show->addWidget(frame_host_, 1);
  lvSystemInfo_ = static_cast<QTreeWidget*>(named(new QTreeWidget(pnShow_), "lvSystemInfo"));
  lvSystemInfo_->setRootIsDecorated(false);
  lvSystemInfo_->setColumnCount(4);
  lvSystemInfo_->setHeaderLabels({"#", "Time", "Type", "Events"});
  lvSystemInfo_->setFixedHeight(120);
  lvSystemInfo_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  lvSystemInfo_->header()->resizeSection(0, 24);
  lvSystemInfo_->header()->resizeSection(1, 150);
  lvSystemInfo_->header()->resizeSection(2, 70);
  show->addWidget(lvSystemInfo_);
  splitter_->addWidget(pnLeftBar_);
  splitter_->addWidget(pnShow_);
  // Index 1 is pnShow_: extra width from a resize goes to the pictures while the tree side keeps
  // its own.
  splitter_->setStretchFactor(1, 1);
  root->addWidget(splitter_, 1);

  // Prepared here but not started. FormShow starts it as its last act, when the labels have their
  // colours and minimum widths.
  tmrCurrent_ = new QTimer(this);
  tmrCurrent_->setObjectName("tmrCurrent");
  tmrCurrent_->setInterval(1000);
  connect(tmrCurrent_, &QTimer::timeout, this, [this] { tmrCurrentTimer(); });
}

// ---------------------------------------------------------------------------------------------
// Construction steps

void TfrmMain::SetFormats() {
  SetDateTimeFormats();
  SetWaitFormColor(0x1E1E1E);
}

void TfrmMain::TitleAndFrame() {
  // The name is replaced by its own translation, so running this step twice would try to translate
  // text that is already translated. CreateTrayIcon reads the result for its tooltip.
  QApplication::setApplicationName(Q(TranslateText(QApplication::applicationName().toStdString())));
  setWindowTitle(program::kMainCaption);
  // The compat window of that name, which a second instance finds and minimises, and where
  // another process (the updater) posts its messages.
  compat_window_ = compat::CreateMessageWindow(
      compat::GuiDispatcher(),
      [this](HWND, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        // Size messages end here, and other sizes than minimised are swallowed. What remains goes
        // to the same handler that handle_ uses, so a message may arrive through either window.
        if (m == kWmSize) {
          if (w == kSizeMinimized) showMinimized();
          return 0;
        }
        return MainWindowProc(m, w, l);
      },
      program::kMainCaption);
  QPalette p = palette();
  p.setColor(QPalette::Window, FromTColor(kWindowColor));
  setPalette(p);
  setAutoFillBackground(true);
  MakeFrameControls();
}

void TfrmMain::Bounds() {
  // Without NormalWindow the window simply covers the primary screen, and StopClockAndSaveBounds
  // saves nothing in that mode. With it and no stored values, a 1920 x 1080 screen gives a 1050 x
  // 666 window at x = (1920 - 1050) / 2 = 435 and y = (1080 - 666) / 2 = 207.
  const QRect screen =
      QApplication::primaryScreen() ? QApplication::primaryScreen()->geometry() : QRect(0, 0, 1366, 768);
  if (start_.NormalWindow) {
    setMinimumSize(1050, 666);
    int w = 1050;
    int h = 666;
    // Two limits apply: a stored size of 100 or less is ignored, and a larger one is raised to the
    // minimum. A stored width of 800 passes the first test and still becomes 1050.
    if (const int v = ReadSettingInt("WINW", 0); v > 100) w = v;
    if (const int v = ReadSettingInt("WINH", 0); v > 100) h = v;
    resize(std::max(w, minimumWidth()), std::max(h, minimumHeight()));
    // Has to follow resize(), because the centred default is worked out from the window's new
    // width and height.
    move(ReadSettingInt("WINX", (screen.width() - width()) / 2),
         ReadSettingInt("WINY", (screen.height() - height()) / 2));
    // A window closed maximised shows maximised; the bounds above are what it restores to.
    if (ReadSettingInt("WINMAX", 0) == 1) setWindowState(windowState() | Qt::WindowMaximized);
  } else {
    setGeometry(screen);
  }
  lbWarning_->hide();
  lbWarning_->clear();
}

void TfrmMain::CursorAndSockets() {
  // Qt's pointing-hand cursor is the system's own, and sockets need no start-up here.
}

void TfrmMain::SkinDataAndFlags() {
  // LoadSkin fills this object and later steps read fonts and colours from it, so it must exist
  // before the skin step.
  SetUIData(std::make_unique<TUIData>());
  event_lines_ = std::make_unique<mainwnd::TEventLines>();
  clock_ = std::make_unique<mainwnd::TMainClock>();
  // Must run before the role and user steps, which raise quiet_ when they refuse to start;
  // clearing it after them would undo the refusal.
  quiet_ = false;
  restart_ = false;
  current_page_ = 0;
}

void TfrmMain::ProgramFolder() {
  std::error_code ec;
  // The error_code form keeps a failure from throwing out of the constructor. A folder that exists
  // already counts as success.
  std::filesystem::create_directories(HomePath(THomeFile::DataFolder), ec);
}

void TfrmMain::CreateStreamManager() {
  stream_mgr_ = std::make_unique<TStreamMgr>(handle_);
  // Bound by the device sessions step, once the tree is there to name the cameras.
}

void TfrmMain::NoticesAndCellLock() {
  // Paired with CoUninitialize in FreeIndexesAndNotices. This step comes before the ones that can
  // stop the building, so the pair stays balanced after an early stop too.
  CoInitialize(nullptr);
  // The notices belong to this window (their message boxes too, without the library).
  BindNoticeLibrary(0, handle_);
  cell_lock_made_ = true;
}

void TfrmMain::CreateTrayIcon() {
  // A new QSystemTrayIcon is invisible; the TrayVisible step shows it near the end of construction
  // if the settings ask for it.
  tray_ = new QSystemTrayIcon(QApplication::windowIcon(), this);
  tray_->setObjectName("TrayIcon");
  tray_->setToolTip(QApplication::applicationName());
  // The activation reason is dropped, so a single click, a double click and the others run the
  // same handler.
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason) { TrayIconClick(); });
  // setContextMenu does not take ownership, so the menu is made a child of the window, which frees
  // it.
  auto* menu = new QMenu(this);
  menu->setObjectName("pmTray");
  QAction* show = menu->addAction(Q(TranslateText("Show")));
  show->setObjectName("dfds1");
  connect(show, &QAction::triggered, this, [this] { WMBringToFront(); });
  QAction* exit = menu->addAction(Q(TranslateText("Exit")));
  exit->setObjectName("MenuItem1");
  connect(exit, &QAction::triggered, this, [this] { close(); });
  tray_->setContextMenu(menu);
}

void TfrmMain::LoadRoles() {
  role_mgr_ = std::make_unique<TRoleMgr>();
  role_mgr_->Load();
  const XmlLoadResult r = role_mgr_->LastLoad();
  // Two results refuse the start. Any other result lets construction go on with what Load left in
  // the manager.
  if (r == XmlLoadResult::kDamaged || r == XmlLoadResult::kUnreadable) {
    // The rights of every user hang on this file: never go on with made-up roles.
    ShowPrompt(
        TranslateText("The role file cannot be read; the software will exit.") + "\n" + role_mgr_->file().string(), 10);
    // quiet_ makes FormShow return at once and silences the event list, while stop_building_ ends
    // the loop in the constructor. The termination is posted instead of carried out here because
    // quitting has no effect while no event loop runs.
    quiet_ = true;
    stop_building_ = true;
    compat::PostMessage(handle_, mainwnd::WM_TERMINATE_APP, 0, 0);
  }
}

void TfrmMain::LoadUsers() {
  user_mgr_ = std::make_unique<TUserMgr>();
  if (!user_mgr_->Load()) {
    const XmlLoadResult r = user_mgr_->LastLoad();
    if (r == XmlLoadResult::kDamaged || r == XmlLoadResult::kUnreadable) {
      // A damaged user file is never replaced by the built-in administrator with its initial
      // password.
      ShowPrompt(
          TranslateText("The user file cannot be read; the software will exit.") + "\n" + user_mgr_->file().string(),
          10);
      quiet_ = true;
      stop_building_ = true;
      compat::PostMessage(handle_, mainwnd::WM_TERMINATE_APP, 0, 0);
      return;
    }
    // Reached when loading failed but the file was neither damaged nor unreadable. Clearing first
    // keeps leftovers of the failed load from standing beside the built-in administrator.
    user_mgr_->Clear();
    user_mgr_->AddBuiltInAdmin(*role_mgr_);
  }
  // Links the loaded users to their roles by ID. Role is a borrowed pointer into role_mgr_, so the
  // users must be freed before the roles, as FreeUsersAndRoles does. ApplyUserRights copes with a
  // null Role by going by LEVEL.
  for (int i = 0; i < user_mgr_->Count(); ++i) {
    TUser* u = user_mgr_->GetUser(i);
    u->Role = role_mgr_->FindByID(u->INHERIT);
  }
}

void TfrmMain::LoadSkin() {
  skin_index_ = ReadSettingInt("SKINUI", 0);
  const std::string folder = SkinFolderFor(skin_index_);
  SetSkinPath(folder);
  UIData()->LoadSkin(folder);
  SkinFontName = UIData()->FontName;
  QFont f = font();
  f.setFamily(Q(UIData()->FontName));
  // Child widgets without a font of their own inherit this one, including those that later steps
  // create.
  setFont(f);
}

void TfrmMain::LoadTitlePicture() {
  // "chs" uses appname, "cht" uses appname_cht and any other language appname_en. If that picture
  // is missing, the next step falls back to appname, and if nothing can be loaded the bar shows
  // the translated program title as text.
  const std::string name = CurrentLanguage == "chs"   ? "appname"
                           : CurrentLanguage == "cht" ? "appname_cht"
                                                      : "appname_en";
  std::string file = FindImageFile((compat::ProgramDir() / name).string());
  if (file.empty() || !std::filesystem::exists(file)) file = FindImageFile((compat::ProgramDir() / "appname").string());
  QPixmap pm;
  if (!file.empty() && pm.load(Q(file))) {
    imgTitle_->setPixmap(pm);
    // Whole: the status panel beside it gives up its room first (a window manager's fonts may
    // make the figures wider than the smallest window was drawn for).
    imgTitle_->setMinimumWidth(pm.width());
  }
  if (imgTitle_->pixmap().isNull()) imgTitle_->setText(Q(TranslateText("Network Video Surveillance Software")));
}

void TfrmMain::OpenLogs() {
  const std::filesystem::path folder = HomePath(THomeFile::LogFolder);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // Both logs are global pointers shared with other code. This window creates them and deletes
  // them in FreeTreeFrameLogsAndManagers. The step needs a logged-in user, whose name goes into
  // the first entry.
  OperationLog = new TLogClass((folder / "MSLog.db").string());
  AlarmLog = new TLogClass((folder / "AlarmLog.db").string());
  OperationLog->SetAutoDelete(true);
  AlarmLog->SetAutoDelete(true);
  // Marks that the two global logs belong to this window. LogExit and the freeing step go by this
  // flag and not by the pointers.
  logs_open_ = true;
  WriteOperationLog(OperationLog, 1, TranslateText("User login") + ": " + user_->NAME, user_->NAME, 0, 2);
}

void TfrmMain::CreateDeviceTreeView() {
  tree_ = new TDeviceTreeView(pnDeviceTree_);
  tree_->setObjectName("tvDevice");
  tree_->setAccessibleName("tvDevice");
  tree_->setHeaderHidden(true);
  tree_->setFrameShape(QFrame::NoFrame);
  tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tree_->setCursor(Qt::PointingHandCursor);
  tree_->setDragEnabled(true);
  // The tree is a source and takes no drops itself. The cells recognise it by comparing the drag's
  // source with tree_.
  tree_->setDragDropMode(QAbstractItemView::DragOnly);
  tree_->setDefaultDropAction(Qt::CopyAction);
  tree_->setSelectionMode(QAbstractItemView::SingleSelection);
  pnDeviceTree_->layout()->addWidget(tree_);
  MakeImageLists();
  // A first root, so that the view is not empty; BuildDeviceTree clears the tree and fills it
  // again from the device file.
  auto* root = new QTreeWidgetItem(tree_, QStringList{Q(TranslateText("Root"))});
  SetNodeImage(root, kImageRoot);
  connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem*, int) { DeviceTreeDblClick(); });
  CreateActions();
  MakeTreeBars();
}

void TfrmMain::CreatePreviewFrame() {
  frame_ = new TPreviewFrame(frame_host_);
  frame_->setObjectName("PreviewFrame");
  frame_->setAccessibleName("PreviewFrame");
  // The cell count is settled here for the life of the window: the alarm marks are sized from it
  // and the loop below sets up that many cells. A change of UseBigChan therefore takes effect at
  // the next start.
  frame_->SetChannelCount(ReadSettingBool("UseBigChan", false) ? 81 : 64);
  if (ReadSettingBool("VideoBack", true)) {
    const std::string back = FindImageFile((compat::ProgramDir() / "VideoBack").string());
    if (!back.empty() && std::filesystem::exists(back)) frame_->SetPicFile(Q(back));
  }
  // The settings handler compares PicFile with this same path to tell the idle picture from a
  // VideoBack one, so the two places must build the string alike.
  if (frame_->PicFile().isEmpty()) frame_->SetPicFile(SkinDir() + "/idle.png");
  // The frame sits in no layout; this filter copies the host's size to it at each resize.
  // Returning false lets the host handle the event as usual.
  struct Resizer : QObject {
    TPreviewFrame* frame;
    explicit Resizer(TPreviewFrame* f, QObject* parent) : QObject(parent), frame(f) {}
    bool eventFilter(QObject* o, QEvent* e) override {
      if (e->type() == QEvent::Resize) frame->setGeometry(static_cast<QWidget*>(o)->rect());
      return false;
    }
  };
  frame_host_->installEventFilter(new Resizer(frame_, frame_host_));
  // The filter sees later resizes, so the first fit is made by hand.
  frame_->setGeometry(frame_host_->rect());
  // Nothing stored reads as -1. That, zero and other negative values become a split of 9.
  int split = ReadSettingInt("Splitter", -1);
  if (split <= 0) split = 9;
  frame_->SetSplitter(split);
  frame_->OnZoom = [this](QObject*, bool zoomed) { PreviewZoomChanged(zoomed); };
  frame_->OnPTZCommand = [this](QObject*, TPenPosition pen, bool stop) { PreviewPTZCommand(pen, stop); };
  frame_->OnPartZoom = [this](QObject* cell, const RECT* rect, bool zoom) { PreviewPartZoom(cell, rect, zoom); };
  marks_ = std::make_unique<mainwnd::TAlarmMarks>(frame_->ChannelCount());
  BindPreviewActions();
  MakePreviewToolBar();
  // Object names count from 1 while the code counts cells from 0, so cell 0 is found as Channel1.
  for (int i = 0; i < frame_->ChannelCount(); ++i) {
    TChannel* c = frame_->GetChannel(i);
    c->setObjectName(QString("Channel%1").arg(i + 1));
    c->setAccessibleName(c->objectName());
    c->SetButtonVisibled(3);
    c->SetBarVisible(true);
    c->SetCameraName(QString());
    c->SetPreviewing(false);
    // A cell takes drags from the device tree or a camera group tree and refuses the rest, so
    // ChannelDragDrop can rely on what kind of source it gets.
    c->OnWndDragOver = [this](QObject*, QObject* source, int, int, TDragState, bool& accept) {
      accept = source != nullptr && (source == tree_ || IsGroupTree(source));
    };
    c->OnWndDragDrop = [this, c](QObject*, QObject* source, int, int) { ChannelDragDrop(c, source); };
  }
}

void TfrmMain::KeepSpeedSplitter() {
  speed_splitter_ = ReadSettingInt("SpeedSplitter", 1);
}

void TfrmMain::CreateCameraGroupPanel() {
  MakeCameraGroupPanel();
}

void TfrmMain::CreatePreviewToolPanel() {
  MakePreviewTool();
}

void TfrmMain::CreateDiskManager() {
  // The events reach the disk callbacks once they exist (the recorder's step, before its first
  // SetUserDisk); on the disk manager's thread.
  auto full = [this](int) {
    // The hand-over may exist before its parts do. Until CreateRecorder fills in Events, a disk
    // event is dropped by the null test.
    hand_over_.Invoke([](const THandOver& h) {
      if (h.Events != nullptr) h.Events->DiskFullEvent();
    });
  };
  auto changed = [this](int drive) {
    hand_over_.Invoke([drive](const THandOver& h) {
      if (h.Events != nullptr) h.Events->DiskChangedEvent(drive);
    });
  };
  const std::string lib = (compat::ProgramDir() / compat::LibraryFileName("Storvan.dll")).string();
  // The library is named by its full path in the program folder. disk_ may stay null, so its users
  // test it before calling.
  disk_ = DiskManagerClient::Create(lib, full, changed, &disk_attempts_);
  // Snapshots go to the disk manager's current disk (read when a name is made).
  if (disk_) SetCurrentDiskSource([this] { return disk_ ? disk_->CurrentDisk() : 0; });
}

void TfrmMain::CreateAudio() {
  // Null when the component does not come up even after registering: talk then has no audio.
  audio_ = mainwnd::TWaveAudio::Create(compat::ProgramDir(), [this](const void* data, int size) {
    // Sound captured before CreateAlarmWorkers has set Engine is dropped. The lambda carries the
    // caller's raw buffer, which relies on Invoke finishing with it before returning.
    hand_over_.Invoke([data, size](const THandOver& h) {
      if (h.Engine != nullptr) h.Engine->SendTalkAudio(data, size);
    });
  });
}

void TfrmMain::CreateDeviceSessions() {
  // The device SDK's notify window (broken connections) belongs to this thread.
  SetNotifyDispatcher(&compat::GuiDispatcher());
  dvr_mgr_ = std::make_unique<TDVRMgr>();
  // quiet_ is tested twice: here to spare a needless post, and again on the GUI thread because the
  // exit may have begun in between. Host, port and state are copied into the posted work, as the
  // reference to the host may not outlast this call.
  dvr_mgr_->OnDeviceState = [this](const std::string& host, uint16_t port, bool online, int) {
    if (quiet_) return;
    Post([this, host, port, online] {
      if (!quiet_) SetDeviceImage(host, port, online ? kImageDevice : kImageDeviceOffline);
    });
  };
  device_manager_ = std::make_unique<TDeviceManager>(HomePath(THomeFile::DevData));
  device_manager_->RootName = TranslateText("Network video surveillance system");
  // Receives the address of quiet_, not its value, so it sees the flag change later. It also
  // refers to the device manager and is bound to the stream manager, which is why it is freed
  // before both.
  open_result_ = std::make_unique<::TfrmMain::StreamOpenResult>(
      handle_, ::TfrmMain::StreamOpenResult::FromDeviceTree(*device_manager_), &quiet_);
  open_result_->BindTo(*stream_mgr_);
  BuildDeviceTree();
  LoadDesktopConnectList();
  // Has to follow BuildDeviceTree, which switches automatic reconnection off while it replaces the
  // sessions.
  dvr_mgr_->SetAutoReconnect(true);
  dvr_mgr_->SetTimeSyncInterval(ReadSettingInt("SyncTimeInterval", 0));
}

void TfrmMain::ApplyRightsStep() {
  ApplyUserRights(user_);
}

void TfrmMain::CreateRecorder() {
  // The recorder gets raw pointers to the sessions and the streams, so FreePagesAndRecorder frees
  // it before either of them.
  record_core_ = std::make_unique<TRecordCore>(dvr_mgr_.get(), stream_mgr_.get(), compat::DataHome());
  record_core_->OnRecordEvent = [this](TRecordCore* core, int code, uint8_t value, TNetDVRDataBase* reader) {
    // Capturing by reference relies on Invoke running the lambda before it returns. Recorder
    // events that come before the engine exists are dropped.
    hand_over_.Invoke([&](const THandOver& h) {
      if (h.Engine != nullptr) h.Engine->RecordCoreEvent(core, code, value, reader);
    });
  };
  mainwnd::TMainEvents::TParts parts;
  parts.Recorder = record_core_.get();
  parts.OperationLog = OperationLog;
  // Without a disk manager this callback stays empty, so its user has to test it before calling.
  if (disk_) parts.UsedDiskCount = [this] { return disk_->UsedCount(); };
  parts.UserName = [this] { return user_ != nullptr ? user_->NAME : std::string(); };
  events_ = std::make_unique<mainwnd::TMainEvents>(*this, parts);
  // The first of two hand-overs: the events are ready, while alarms and engine stay null until
  // CreateAlarmWorkers sets the three together. It must precede SetUserDisk below, whose answer
  // may come back through the events.
  hand_over_.Set({events_.get(), nullptr, nullptr});
  const int record_len = ReadRecordParam("RecordLen", 30);
  const int alarm_len = ReadRecordParam("AlarmLen", 15);
  // A value outside its range falls back to the default and is not clamped: a RecordLen of 61
  // becomes 30, not 60. Accepted are 5 to 60 here and 10 to 999 for AlarmLen, whose default is 15.
  record_core_->RecordLen = static_cast<uint16_t>(record_len >= 5 && record_len <= 60 ? record_len : 30);
  record_core_->AlarmLen = static_cast<uint16_t>(alarm_len >= 10 && alarm_len <= 999 ? alarm_len : 15);
  if (disk_) {
    // Outside the drive numbers, so the disk manager's first change always sets the real drive.
    record_core_->RecordDisk = 200;
    disk_->SetUserDisk(static_cast<uint32_t>(ReadRecordParam("RecDisk", -8)));
  } else {
    // With no disk manager, no disk change will arrive to set the drive, so a fixed one is set
    // here.
    record_core_->RecordDisk = 3;
  }
}

// SQLite's quick_check answers "ok" for a sound database. Any other answer counts as damage, and
// so does a file that cannot be opened. The helper is local, so it is gone before the caller
// deletes the file.
bool TfrmMain::IndexDamaged(const std::filesystem::path& File) {
  TSQLiteHelper db(File.string());
  db.SetDriverDll(kDefaultSQLiteLibrary);
  db.SetConnected(true);
  if (!db.Connected()) return true;
  return db.QueryString("PRAGMA quick_check", "") != "ok";
}

// Rebuilds an index that is missing, damaged or marked by the stored RebuildNextTime setting. The
// mark survives the rebuild of index 0 and is cleared by that of 1 or 2. So damage in index 0 sets
// the mark, index 0 and then index 1 are rebuilt, and index 2 is judged on its own state.
void TfrmMain::CheckFileIndexes() {
  for (int mode = 0; mode < 3; ++mode) {
    const std::filesystem::path file = record_core_->IndexFolder / HomeName(RecordIndexOf(mode));
    std::error_code ec;
    const bool exists = std::filesystem::exists(file, ec);
    if (exists && IndexDamaged(file)) WriteSettingBool("RebuildNextTime", true);
    // Reads the setting again instead of a local copy, because the line above or an earlier round
    // may just have changed it.
    if (exists && !ReadSettingBool("RebuildNextTime", false)) continue;
    // Removing a file that is not there is no error, so a missing index and a damaged one share
    // this path.
    std::filesystem::remove(file, ec);
    rebuilt_indexes_.push_back(mode);
    // The wait window accompanies the rebuild of index 0; the other two run without it.
    if (mode == 0) {
      ShowWaitForm(true, this, 0, 0);
      SetWaitFormText("", TranslateText("Creating a video file, please wait") + "...");
    }
    const int count = record_core_->RebuildIndex(mode);
    if (mode == 0) {
      std::string text = TranslateText("Create complete, there are a total of %d file!");
      // The count is put in by hand and not by a format call, so a translation that lacks %d is
      // shown as it stands and cannot upset the formatting.
      if (const auto at = text.find("%d"); at != std::string::npos) text.replace(at, 2, std::to_string(count));
      SetWaitFormText("", text);
      ShowWaitForm(false, nullptr, 0, 0);
    } else {
      WriteSettingBool("RebuildNextTime", false);
    }
  }
}

void TfrmMain::ActivateStreamsAndRecorder() {
  // BuildDeviceTree left the streams switched off. They and the recorder start after
  // CheckFileIndexes, so that nothing is recorded while an index file is being removed and
  // rebuilt.
  stream_mgr_->SetActive(true);
  record_core_->SetActive(true);
}

void TfrmMain::CreateAlarmWorkers() {
  mail_ = std::make_unique<TMailThread>();
  mainwnd::TMainEngine::LoadMailSettings(*mail_);
  ftp_ = std::make_unique<TFTPThread>();
  mainwnd::TMainEngine::LoadFTPSettings(*ftp_);
  alarm_mgr_ = std::make_unique<TAlarmTaskMgr>(dvr_mgr_.get());
  // The parts are borrowed raw pointers to objects this window owns. FreePanelsAndEngine therefore
  // frees alarms_ before the sessions, streams, recorder, mail and FTP objects it was given.
  mainwnd::TMainAlarms::TParts alarm_parts;
  alarm_parts.Alarms = alarm_mgr_.get();
  alarm_parts.Tree = device_manager_.get();
  alarm_parts.Sessions = dvr_mgr_.get();
  alarm_parts.Streams = stream_mgr_.get();
  alarm_parts.Recorder = record_core_.get();
  alarm_parts.Mail = mail_.get();
  alarm_parts.FTP = ftp_.get();
  alarm_parts.AlarmLog = AlarmLog;
  alarm_parts.Marks = marks_.get();
  alarm_parts.UploadFile = [this](const std::string& host, int port, int channel) {
    return SnapshotForUpload(host, port, channel);
  };
  alarm_parts.ShowNotice = [](const std::string& text, const std::string& caption, int ms) {
    ShowNoticeEx(text, caption, true, nullptr, ms);
  };
  alarms_ = std::make_unique<mainwnd::TMainAlarms>(*this, alarm_parts);
  mainwnd::TMainEngine::TParts engine_parts;
  engine_parts.OperationLog = OperationLog;
  engine_parts.UserName = [this] { return user_ != nullptr ? user_->NAME : std::string(); };
  engine_parts.SetNodeOverlay = [this](void* node, int image) {
    // Any image above 0 becomes overlay 1, and 0 or a negative one becomes -1.
    SetNodeOverlay(static_cast<QTreeWidgetItem*>(node), image > 0 ? 1 : -1);
  };
  engine_ = std::make_unique<mainwnd::TMainEngine>(*this, engine_parts);
  mainwnd::TMainEngine::LoadAlarmTasks(alarm_mgr_.get(), *alarms_);
  // Published last, once alarms and engine are complete and the tasks are loaded, because
  // callbacks from other threads may use them from this moment.
  hand_over_.Set({events_.get(), alarms_.get(), engine_.get()});
}

void TfrmMain::SetUpLeftBar() {
  tree_width_ = ReadSettingInt("DevWidth", 222);
  // A stored width that TreeWidthAccepted refuses is replaced by 222, the same value used when
  // nothing is stored.
  if (!mainwnd::TreeWidthAccepted(tree_width_)) tree_width_ = 222;
  // The right side gets at least 100: a window 1050 wide with a tree of 222 leaves 828 for the
  // pictures.
  splitter_->setSizes({tree_width_, std::max(100, width() - tree_width_)});
  ptz_lock_ = ReadSettingBool("PTZLock", true);
}

void TfrmMain::StartedEventLine() {
  AddEventLine(mainwnd::kEventSystem, TranslateText("Network video surveillance system started."), 1);
}

void TfrmMain::ReportUpdate() {
  // Success and failure are independent inputs from the start-up data, each logged under "system"
  // because the entry is not an act of the logged-in user.
  if (start_.UpdateSucceeded) {
    const std::string t = TranslateText("Software update succeed") + " " + kVersion;
    WriteOperationLog(OperationLog, 1, t, "system", 0, 2);
    AddEventLine(mainwnd::kEventPreview, t, 0);
  }
  if (!start_.UpdaterFailure.empty()) {
    const std::string t = TranslateText("Software update failed") + ": " + start_.UpdaterFailure;
    WriteOperationLog(OperationLog, 1, t, "system", 0, 2);
    AddEventLine(mainwnd::kEventSystem, t, 2);
  }
}

void TfrmMain::ShowSystemInfoStep() {
  // The list is visible as MakeControls leaves it, so just the hidden case needs work.
  if (!ReadSettingBool("ShowSystemInfo", true)) SetInfoHidden(true);
}

void TfrmMain::CheckForUpdate() {
  const std::string server = ReadSettingString("UpdateServer", "");
  // Without a configured server the check is off and no thread is started.
  if (server.empty()) return;
  const bool english = CurrentLanguage != "chs" && CurrentLanguage != "cht";
  // The fetch blocks on the network: on a worker, with the answer handed back to this thread.
  std::thread([this, alive = alive_, url = server + "/update/11002.xml", english] {
    // On the worker, this is carried along but must not be used: the thread is detached and may
    // outlast the window. The address and the language choice are copies for that reason. A failed
    // fetch ends the thread without a message.
    TSoftUpdateInfo info;
    if (!FetchUpdateInfo(url, info, english)) return;
    compat::GuiDispatcher().Dispatch([this, alive, ver = info.VER] {
      // Back on the GUI thread alive is tested first, since the other two tests already read from
      // the window or follow from it. An equal or older version on the server gives no line.
      if (!*alive || quiet_ || !IsVersionLower(kVersion, ver)) return;
      AddEventLine(mainwnd::kEventSystem, TranslateText("New version detected") + " " + ver, 0);
    });
  }).detach();
}

void TfrmMain::CreateRelayClient() {
  // The client works on raw pointers to the device tree, sessions and streams, so QuietAndPause
  // frees it before them. It is switched on last, when host, port and SID are in place.
  rs_core_ = std::make_unique<relay::TRSCore>();
  rs_core_->DeviceManager = device_manager_.get();
  rs_core_->DVRMgr = dvr_mgr_.get();
  rs_core_->StreamMgr = stream_mgr_.get();
  rs_core_->MainWindow = handle_;
  rs_core_->SetHost(ReadSettingString("PlatformHost", ""));
  rs_core_->SetPort(ReadSettingInt("PlatformPort", 10003));
  rs_core_->SetSID(ReadSettingString("PlatformUser", ""));
  rs_core_->SetAuthorID("0");
  rs_core_->SetActive(true);
}

void TfrmMain::ShowTrayIcon() {
  // The setting alone is not enough: a desktop without a tray would leave no icon to click. The
  // settings handler calls this again, so a change shows without a restart.
  tray_->setVisible(ReadSettingInt("MinToTray", 0) == 1 && QSystemTrayIcon::isSystemTrayAvailable());
}

void TfrmMain::LoadPromoter() {
  // Only from the program folder, never through the library search path.
  const std::filesystem::path file = compat::ProgramDir() / compat::LibraryFileName("Promoter.dll");
  std::error_code ec;
  // The library is optional. If the file is missing or does not load, promoter_ stays null and the
  // entry pointers are not set, and their users test for that.
  if (!std::filesystem::is_regular_file(file, ec)) return;
  std::string error;
  promoter_ = compat::Library::Load(file.string(), &error);
  if (!promoter_) return;
  using OpenFn = void (*)(HWND, HWND, int32_t, int32_t, const char*, int32_t);
  using VoidFn = void (*)();
  auto open = promoter_->Entry<OpenFn>("PrmOpen");
  prm_update_ = promoter_->Entry<VoidFn>("PrmUpdate");
  prm_close_ = promoter_->Entry<VoidFn>("PrmClose");
  // Kept in a member so that the characters passed to PrmOpen stay in place after this step
  // returns.
  promoter_list_ = ReadSettingString("ADServer", "") + "/AD/ADInfo.xml";
  if (open != nullptr) open(handle_, handle_, 10000, 16, promoter_list_.c_str(), 0);
}

// ---------------------------------------------------------------------------------------------
// Destruction steps

void TfrmMain::StopClockAndSaveBounds() {
  tmrCurrent_->stop();
  // Without a login the stored bounds are left alone, so a start that was refused or cancelled
  // does not overwrite them.
  if (start_.NormalWindow && user_ != nullptr) {
    // The normal bounds, also of a maximised or full-screen window (whose own bounds are the
    // screen's), and whether it was maximised, before a full screen too.
    const bool maximised = full_screen_ ? kept_maximised_ : isMaximized();
    const QRect normal = isMaximized() || isFullScreen() ? normalGeometry() : geometry();
    WriteSettingInt("WINX", normal.x());
    WriteSettingInt("WINY", normal.y());
    WriteSettingInt("WINW", normal.width());
    WriteSettingInt("WINH", normal.height());
    WriteSettingInt("WINMAX", maximised ? 1 : 0);
  }
  hide();
}

void TfrmMain::LogExit() {
  if (user_ != nullptr && logs_open_)
    WriteOperationLog(OperationLog, 1, TranslateText("Exit the system") + ": " + user_->NAME, user_->NAME, 0, 2);
}

void TfrmMain::FreeHttpAndPromoter() {
  // Stopping joins the connections, so no capture runs once the cells go.
  http_.reset();
  if (promoter_ != nullptr) {
    // PrmClose has to run while the library is loaded. The entry pointers are cleared with it, as
    // they would point into unloaded code and FormShow calls PrmUpdate whenever its pointer is
    // set.
    if (prm_close_ != nullptr) prm_close_();
    prm_update_ = nullptr;
    prm_close_ = nullptr;
    promoter_.reset();
  }
}

void TfrmMain::QuietAndPause() {
  // A running settings reload ends first, so it never clears the quiet flag set here.
  if (events_) events_->StopReloads();
  // From here on event lines, alarm pop-ups, device pictures and the clock do nothing, although
  // messages are still dispatched during the later steps.
  quiet_ = true;
  // The relay's logout is waited for at most 1 s (a server that does not answer is left to it).
  rs_core_.reset();
  if (stream_mgr_) stream_mgr_->SetPaused(true);
}

void TfrmMain::ShowExitOverlay() {
  // Nobody is logged in after a start that was refused, so there is no session to say goodbye to
  // and the wait of a second is skipped.
  if (user_ == nullptr) return;
  SetWaitFormText("", TranslateText("The software is exit") + "...");
  // Messages go on being dispatched while waiting, so the text gets painted; handlers that run
  // meanwhile see quiet_ set.
  WaitWithMessages(1000);
}

void TfrmMain::ClosePreviews() {
  // The pop-ups' readers leave the stream manager now, while the sessions it names them by are
  // there; the windows themselves go with the pages, after the sessions.
  if (popup_) {
    if (popup_->isVisible()) popup_->hide();
    popup_->CloseCamera();
  }
  if (emap_ && emap_->PopupVideo != nullptr) emap_->PopupVideo->CloseCamera();
  StopGroupSwitchForExit();
  CloseAllPreviews();
  // The recorder stops before the stream manager it was built on.
  if (record_core_) record_core_->SetActive(false);
  if (stream_mgr_) stream_mgr_->SetActive(false);
}

void TfrmMain::FreePanelsAndEngine() {
  FreePreviewTool();
  // Deleted here although the window is its parent, and set to null because the settings handler
  // tests tray_ before it shows the icon.
  delete tray_;
  tray_ = nullptr;
  // No session, disk or recorder thread reaches the hand-over from here on; the engine's thread
  // ends before the hand-over it calls goes.
  hand_over_.Clear();
  if (alarm_mgr_) alarm_mgr_->SetActive(false);
  alarm_mgr_.reset();
  alarms_.reset();
}

void TfrmMain::DisconnectDevices() {
  if (dvr_mgr_) {
    // Reconnection goes off first; otherwise a device just disconnected could be connected again.
    dvr_mgr_->SetAutoReconnect(false);
    dvr_mgr_->DisconnectAll();
  }
  TraceLine("[QVT]2222222");
}

void TfrmMain::FreePagesAndRecorder() {
  FreeCameraGroupPanel();
  FreePages();
  // The pop-up and the e-map hold the raw session and stream pointers from PopupServices, and the
  // recorder holds them too, so these three go while both managers exist.
  popup_.reset();
  emap_.reset();
  record_core_.reset();
}

void TfrmMain::CleanDiskManager() {
  // The source reads disk_, so it is taken away before the disk manager is cleaned and freed.
  SetCurrentDiskSource(nullptr);
  if (disk_) disk_->Clean();
  disk_.reset();
  TraceLine("[QVT]12356");
}

void TfrmMain::StopManagersAgain() {
  // Repeats what ClosePreviews and DisconnectDevices did, so both switches are certain to be off
  // just before the next step frees the managers.
  if (stream_mgr_) stream_mgr_->SetActive(false);
  if (dvr_mgr_) dvr_mgr_->SetAutoReconnect(false);
}

void TfrmMain::FreeTreeFrameLogsAndManagers() {
  // The readers are keyed by tree items, so the map is emptied before the tree deletes them.
  node_readers_.clear();
  FreeActions();
  delete tree_;
  tree_ = nullptr;
  delete frame_;
  frame_ = nullptr;
  if (logs_open_) {
    delete OperationLog;
    OperationLog = nullptr;
    delete AlarmLog;
    AlarmLog = nullptr;
    logs_open_ = false;
  }
  // Goes first because it was made from the device manager and bound to the stream manager.
  open_result_.reset();
  device_manager_.reset();
  // The stream manager lets go of the sessions before they are freed.
  if (stream_mgr_) stream_mgr_->Clear();
  dvr_mgr_.reset();
  // Withdrawn after the sessions are freed, so a notification during their removal still has its
  // dispatcher.
  SetNotifyDispatcher(nullptr);
  stream_mgr_.reset();
}

void TfrmMain::FreeAudio() {
  // Talk stops and the engine lets go of the audio object before that object is freed; the engine
  // itself lives until StopMailAndFtp.
  StopTalk(false);
  if (engine_) engine_->SetTalk(nullptr, nullptr);
  audio_.reset();
  TraceLine("[QVT] free wave.");
}

void TfrmMain::FreeUsersAndRoles() {
  // The events object goes first, as its UserName callback reads user_. user_ is a borrowed
  // pointer and is set to null before the user manager is freed.
  events_.reset();
  user_ = nullptr;
  user_mgr_.reset();
  role_mgr_.reset();
}

void TfrmMain::StopMailAndFtp() {
  // Each worker is told to end, waited for and then freed; freeing one that still runs would pull
  // its data away. The engine goes after both.
  if (mail_) {
    mail_->Quit();
    mail_->WaitFor();
    mail_.reset();
  }
  if (ftp_) {
    ftp_->Terminate();
    ftp_->WaitFor();
    ftp_.reset();
  }
  engine_.reset();
}

void TfrmMain::FreeIndexesAndNotices() {
  cell_lock_made_ = false;
  // The window's procedure captures this, so it must be destroyed while the object still exists.
  // Until then messages for it can still reach MainWindowProc.
  if (compat_window_ != nullptr) compat::DestroyWindow(compat_window_);
  compat_window_ = nullptr;
  CoUninitialize();
  BindNoticeLibrary(-1, nullptr);
  ShowWaitForm(false, nullptr, 0, 0);
  SetUIData(nullptr);
}

void TfrmMain::RestartIfAsked() {
  // restart_ is set by RequestRestart. The new process is started near the end of destruction,
  // when the devices, logs and databases have been let go.
  if (!restart_) return;
  // Released before the new process starts, which would otherwise find the mutex held and take
  // itself for a second instance.
  if (start_.InstanceMutex != nullptr) start_.InstanceMutex->reset();
  // The restarted client's half of the login ticket (PrepareReloadLogin), in its environment
  // alone: a setenv here would race the threads still running, which read theirs.
  compat::StartOptions options;
  if (!reload_secret_.empty())
    options.environment.push_back(std::string(mainwnd::kReloadTicketVariable) + "=" + reload_secret_);
  // The next client inherits the hold on the data home: the home is never seen without a client.
  if (start_.HomeLock != nullptr) start_.HomeLock->HandTo(options);
  // The link /proc/self/exe names the running program's own file, so the restart depends neither
  // on the program's name nor on the working directory. A failed start is traced and the exit goes
  // on.
  std::string error;
  if (!compat::Process::Start(std::filesystem::read_symlink("/proc/self/exe"), {"/Reload"}, options, &error))
    compat::TraceError("[QVT] the restart failed: " + error + "\n");
}

void TfrmMain::EndTrace() {
  TraceLine("[QVT] QVT app end.");
}

// ---------------------------------------------------------------------------------------------
// Form events

void TfrmMain::showEvent(QShowEvent* Event) {
  // Qt sends a show event each time the window appears again, for instance after it was hidden, so
  // FormShow has to separate the first time from later ones.
  QWidget::showEvent(Event);
  FormShow();
}

void TfrmMain::FormShow() {
  if (quiet_) return;
  // Runs at each show, unlike the rest of the method below.
  if (prm_update_ != nullptr) prm_update_();
  if (shown_once_) return;
  // Set before the work starts, so a show event raised during it does not run the set-up a second
  // time.
  shown_once_ = true;
  RestoreGroupSwitch();
  ShowDeviceTreeFirst();
  LocalizeControl(this);
  const QColor info = FromTColor(UIData() ? UIData()->InfoFontColor : 0xFFFFFF);
  for (QLabel* l : {lbUser_, lbRunTime_, lbState_, lbTimer_}) {
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, info);
    l->setPalette(p);
  }
  QPalette top = pnTopBar_->palette();
  top.setColor(QPalette::Window, FromTColor(UIData() ? UIData()->MainColor : 0xF0CAA6));
  pnTopBar_->setPalette(top);
  QPalette warn = lbWarning_->palette();
  warn.setColor(QPalette::WindowText, Qt::red);
  lbWarning_->setPalette(warn);
  if (!start_.NormalWindow) btnMinimize_->show();
  // Measured after the skin font is set and the controls are localised, because the widths depend
  // on the labels' fonts.
  FitTopBarFigures();
  tmrCurrent_->start();
}

// Returns true if the window may close; user_ must not be null, which closeEvent checks first.
// With CheckExit on, the login has to return the very user object that is logged in, so a
// cancelled dialog (null) or another account keeps the window open. Otherwise a yes to the
// question decides.
bool TfrmMain::FormCloseQuery() {
  // The lock and the running download come with their windows.
  if (ReadSettingBool("CheckExit", false)) {
    // The exit login: the current user's own password, the name fixed.
    TLoginAsk ask;
    ask.User = user_->NAME;
    ask.UserEditable = false;
    ask.ShowAutoLogin = false;
    TUser* u = AskLogin(ask);
    return u != nullptr && u == user_;
  }
  return AskConfirmation(TranslateText("Confirm exit software?"), 5, 1) == kConfirmYes;
}

void TfrmMain::closeEvent(QCloseEvent* Event) {
  // A restart asks nothing, as RequestRestart sets restart_ before it calls close(). Without a
  // user there is nobody to ask either. An ignored event leaves the window as it was, and nothing
  // has been saved yet.
  if (user_ != nullptr && !restart_ && !FormCloseQuery()) {
    Event->ignore();
    return;
  }
  if (user_ != nullptr) {
    if (ReadSettingBool("SaveSoftState", true) && current_page_ == 0) SaveDesktopAtClose();
    // SetUpLeftBar reads this width back at the next start and checks it there.
    WriteSettingInt("DevWidth", pnLeftBar_->width());
  }
  Event->accept();
  // The program ends with its main window, an exit or a restart alike: its other windows (the
  // alarm's popup video, the e-map, a picture or download window) go with it, and the event loop
  // ends even while one of them shows, so the destruction frees the readers and ends the sessions.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w != this && w->isVisible()) w->hide();
  QCoreApplication::quit();
}

// Gives 0 before the preview step has run and after the frame is freed, so callers get a number
// without testing the frame.
int TfrmMain::LayoutSize() const {
  return frame_ == nullptr ? 0 : frame_->Splitter();
}

void TfrmMain::SetDeviceImage(const std::string& Host, int Port, int Image) {
  if (tree_ == nullptr || !device_manager_) return;
  for (QTreeWidgetItemIterator it(tree_); *it; ++it) {
    // dynamic_cast gives null for a node of another kind and for no node at all, so cameras and
    // groups are passed over. The search ends at the first device with this host and port. Tree
    // items may be touched on the GUI thread alone, which is why the session callback posts here.
    auto* d = dynamic_cast<TNetDVR*>(NodeOfItem(*device_manager_, *it));
    if (d != nullptr && d->Host == Host && d->Port == Port) {
      SetNodeImage(*it, Image);
      return;
    }
  }
}

void TfrmMain::ShowPrompt(const std::string& Text, int Seconds) {
  // The qualified name picks the free function; a plain ShowPrompt here would call this method
  // again without end.
  corvel::ShowPrompt(Text, Seconds);
}

void TfrmMain::ShowNotice(const std::string& Text, int Seconds) {
  // The interface counts in seconds and the notice in milliseconds: 10 becomes 10000.
  ShowNoticeEx(Text, TranslateText("Prompt"), true, nullptr, Seconds * 1000);
}

void TfrmMain::Terminate() {
  QApplication::quit();
}

void TfrmMain::RequestRestart() {
  // A second request while the first is under way is ignored. The flag goes up before close() so
  // that closeEvent skips its question, and the login ticket is prepared before it because
  // RestartIfAsked passes it on during destruction.
  if (restart_) return;
  restart_ = true;
  PrepareReloadLogin();
  close();
}

// ---------------------------------------------------------------------------------------------
// Messages, event lines, clock

LRESULT TfrmMain::MainWindowProc(UINT Msg, WPARAM WParam, LPARAM LParam) {
  using namespace mainwnd;
  // Serves both handle_ and the compat window. Messages can arrive before a part has been built or
  // after it has been freed, so the cases test the objects they use. A message not listed here is
  // dropped with the same result of 0.
  switch (Msg) {
    case WM_ADD_EVENT_LINE: {
      // The text travels behind LParam, while kind and icon are both packed into WParam. A message
      // whose text cannot be recovered adds no line.
      const auto text = EventLineText(LParam);
      if (text) AddEventLine(EventLineKind(WParam), *text, EventLineIcon(WParam));
      return 0;
    }
    case WM_TERMINATE_APP:
      Terminate();
      return 0;
    case WM_RESTART_APP:
      // One that arrives while the window is already going (posted before the quiet flag) would
      // start a second client after a plain close.
      if (destroying_) return 0;
      // Before the engine exists the restart is requested directly, so a message during
      // construction is not lost.
      if (engine_)
        engine_->WMRestartApp();
      else
        RequestRestart();
      return 0;
    case WM_UPDATE_RESULT: {
      // Only the updater this client started may hand over a downloaded package (2000 installs
      // it at the next start): a result from any other process is ignored.
      const int sender = compat::MessageSenderPid();
      // A sender of 0 is refused on its own, so it cannot match an updater number that is 0 as
      // well.
      if (sender == 0 || sender != StartedUpdaterPid()) {
        TraceLine("[QVT] update result " + std::to_string(WParam) + " from process " + std::to_string(sender) +
                  " ignored: not the updater this client started");
        return 0;
      }
      if (engine_ && !quiet_) engine_->WMUpdateResult(WParam);
      return 0;
    }
    case WM_RELOAD_SETTINGS:
      // Until the alarm step has run there is nothing to apply the settings to, and the message
      // has no effect. The steps work on raw pointers, which is why QuietAndPause stops a running
      // reload before these objects are freed.
      if (events_ && alarms_)
        events_->ReloadAfterSetup(
            mainwnd::TMainEngine::ReloadSteps(record_core_.get(), alarm_mgr_.get(), *alarms_, rs_core_.get()));
      return 0;
    case WM_BRING_TO_FRONT:
      WMBringToFront();
      return 0;
    case WM_SETTINGS_CHANGED:
      // The workers' part first; 100 then re-reads the window's own settings.
      if (alarms_ &&
          mainwnd::TMainEngine::WMSettingsChanged(WParam, mail_.get(), ftp_.get(), alarm_mgr_.get(), *alarms_)) {
        speed_splitter_ = ReadSettingInt("SpeedSplitter", 1);
        if (frame_ != nullptr) {
          const std::string back = FindImageFile((compat::ProgramDir() / "VideoBack").string());
          const QString idle = SkinDir() + "/idle.png";
          // Any picture other than idle.png counts as the VideoBack one. So the picture is
          // exchanged when the setting changes and left alone when it already fits: with VideoBack
          // switched off, a cell background goes back to idle.png.
          const bool has_back = !frame_->PicFile().isEmpty() && frame_->PicFile() != idle;
          if (ReadSettingBool("VideoBack", true)) {
            if (!has_back && !back.empty() && std::filesystem::exists(back)) frame_->SetPicFile(Q(back));
          } else if (has_back) {
            frame_->SetPicFile(idle);
          }
        }
        if (dvr_mgr_) dvr_mgr_->SetTimeSyncInterval(ReadSettingInt("SyncTimeInterval", 0));
        if (tray_ != nullptr) ShowTrayIcon();
      }
      return 0;
    case WM_ALARM_POPUP_VIDEO:
      WMAlarmPopupVideo(WParam, LParam);
      return 0;
    case WM_SHOW_EMAP:
      WMShowEMap(WParam, LParam);
      return 0;
    case WM_EMAP_CHANGED:
      // The hub's map page saved: the viewer reloads (which also ends its blinking).
      if (emap_) compat::PostMessage(emap_->Handle(), WM_EMAP_CHANGED, 0, 0);
      return 0;
    case WM_CAMERA_GROUPS_CHANGED:
      ReloadCameraGroups();
      return 0;
    case WM_SYNC_DEVICE_TREE:
      WMSyncDeviceTree();
      return 0;
    case WM_OPEN_RECORD_SETUP:
      WMOpenRecordSetup();
      return 0;
    default:
      return 0;
  }
}

TNetDVR* TfrmMain::DeviceOfMessage(WPARAM WParam) const {
  // The device node travels as a pointer: only one of this tree's devices is taken, so a value
  // from another process or a stale one is never followed.
  if (WParam == 0 || !device_manager_) return nullptr;
  std::vector<std::pair<std::string, TNetDVR*>> devices;
  device_manager_->GetDevices(devices);
  // WParam is compared as a number and not followed. A device deleted since the message was posted
  // is no longer in the list, so the answer is null and callers must test for it.
  for (auto& [name, d] : devices)
    if (reinterpret_cast<WPARAM>(d) == WParam) return d;
  return nullptr;
}

void TfrmMain::WMSyncDeviceTree() {
  if (tree_ == nullptr || !device_manager_) return;
  std::vector<QTreeWidgetItem*> nodes;
  // The items are collected first because the loop below adds and deletes children, which would
  // upset a running iterator.
  for (QTreeWidgetItemIterator it(tree_); *it; ++it) nodes.push_back(*it);
  // Counts down to 1 and leaves out item 0, the root: four nodes are visited as 3, 2, 1. The
  // iterator lists a device before its cameras, so going backwards the cameras have been passed
  // before their device may delete them, and no deleted item is looked at again.
  for (size_t i = nodes.size(); i-- > 1;) {
    QTreeWidgetItem* node = nodes[i];
    TNetDVR* d = DeviceOfNode(node);
    if (d == nullptr) continue;
    if (node->childCount() != d->ChannelCount) {
      // The cameras that go are closed in every cell first (CloseCellsOfCamera).
      const mainwnd::TCameraChildPlan plan =
          engine_ ? engine_->SyncCameraChildren(d->GUID, node->childCount(), d->ChannelCount)
                  : mainwnd::TMainEngine::PlanCameraChildren(node->childCount(), d->ChannelCount);
      // With an engine, SyncCameraChildren has closed the cells along with making the plan; the
      // plan alone, used without one, closes nothing.
      if (!engine_)
        for (int child : plan.Remove) CloseCellsOfCamera(d->GUID, child);
      // takeChild moves the later children down by one, so the plan must name the highest index
      // first. With four children, taking 3 and then 2 removes the last two; taking 2 first would
      // leave nothing at index 3.
      for (int child : plan.Remove) {
        QTreeWidgetItem* gone = node->takeChild(child);
        // The item is the key in node_readers_, so its entry goes before the item is deleted.
        node_readers_.erase(gone);
        delete gone;
      }
      for (const std::string& caption : plan.Append)
        SetNodeImage(new QTreeWidgetItem(node, {Q(caption)}), kImageCamera);
      // Each new camera gets its stream slot.
      if (const TSessionPtr session = dvr_mgr_->FindDeviceByGUID(d->GUID)) {
        // The new cameras are the last ones in the node. If it grew from 4 to 6, two were appended
        // and the loop below adds channels 6 - 2 = 4 and 5. Without a session for the device the
        // tree is still brought up to date.
        session->ConfiguredChannels = static_cast<uint8_t>(d->ChannelCount);
        for (const auto& sd : stream_mgr_->DeviceList())
          if (sd->Session == session.get())
            for (int c = node->childCount() - static_cast<int>(plan.Append.size()); c < node->childCount(); ++c)
              sd->AddChannel(c);
      }
    }
    // Also reached when the number of cameras has not changed, so a rename alone shows in the
    // tree.
    node->setText(0, Q(d->DVRName));
    for (int c = 0; c < node->childCount(); ++c)
      node->child(c)->setText(0, Q(d->UseAlias ? GetCameraAlias(d, c) : GetCameraName(d, c)));
  }
}

QWidget* TfrmMain::PopupVideo() const {
  return popup_.get();
}

TPopupVideoServices TfrmMain::PopupServices() {
  // The two managers are passed as raw pointers, so whatever receives them must be freed first.
  // The disk question is a callback and is answered anew at each call.
  TPopupVideoServices services;
  services.DVRMgr = dvr_mgr_.get();
  services.StreamMgr = stream_mgr_.get();
  services.DiskServiceRunning = [this] { return disk_ != nullptr; };
  return services;
}

void TfrmMain::WMAlarmPopupVideo(WPARAM WParam, LPARAM LParam) {
  if (quiet_ || !dvr_mgr_ || !stream_mgr_) return;
  // A window of this one's: the window manager keeps it above the main window, and it goes when
  // the main window goes.
  if (!popup_) popup_ = std::make_unique<TfrmPopupVideo>(PopupServices(), this);
  TNetDVR* d = DeviceOfMessage(WParam);
  if (d == nullptr) return;
  // The high half of the lower 32 bits is the channel and the lowest byte goes to StartCaptures:
  // 0x00030005 means channel 3 and a value of 5. The unsigned cast keeps a negative LParam from
  // filling the shifted value with sign bits.
  const int channel = static_cast<int>((static_cast<uint64_t>(LParam) >> 16) & 0xFFFF);
  popup_->ShowCamera(d->DVRName, GetCameraName(d, channel), d->IPType != 0 ? 1 : 0, channel, d->Port, d->Host);
  popup_->StartCaptures(static_cast<int>(LParam & 255));
  if (current_page_ != mainwnd::kPagePreview && current_page_ != mainwnd::kPagePlayer) {
    // Over a page of controls it would hide them: it shows when the operator goes back to cells.
    if (!popup_->isVisible()) popup_parked_ = true;
    KeepPopupOffControls();
    return;
  }
  // Must come before show(), because PlaceOverWindow leaves a visible window where it is.
  PlaceOverWindow(popup_.get());
  popup_->show();
  popup_->activateWindow();
  popup_->raise();
  KeepPopupOffControls();
}

void TfrmMain::KeepPopupOffControls() {
  // A pop-up that is neither visible nor parked was closed by the operator and is not brought
  // back.
  if (!popup_ || (!popup_->isVisible() && !popup_parked_)) return;
  QWidget* cells = nullptr;
  if (current_page_ == mainwnd::kPagePreview) cells = frame_host_;
  if (current_page_ == mainwnd::kPagePlayer && player_) cells = player_->frame_;
  if (cells == nullptr || cells->isHidden() || !isVisible()) {
    popup_->hide();
    // The mark tells a window hidden by this method from one the operator closed, so the next call
    // over a page with cells shows it again.
    popup_parked_ = true;
    return;
  }
  // The page's place as it is about to be drawn: the layouts settle at once.
  if (layout() != nullptr) layout()->activate();
  if (pnShow_->layout() != nullptr) pnShow_->layout()->activate();
  const QRect area(cells->mapToGlobal(QPoint(0, 0)), cells->size());
  QRect box = popup_->frameGeometry();
  const bool live = current_page_ == mainwnd::kPagePreview;
  // Over the live preview a pop-up that lies wholly within the cells keeps the place the operator
  // gave it. Over playback the place is worked out at each call, since what plays may have
  // changed.
  if (!live || !area.contains(box)) {
    const mainwnd::TBox main{x(), y(), width(), height()};
    const mainwnd::TBox cells_box{area.x(), area.y(), area.width(), area.height()};
    mainwnd::TBox b;
    if (live) {
      b = mainwnd::PlaceOverMain(main, box.width(), box.height(), cells_box);
    } else {
      // Among the playback windows where it hides the least of what plays, or at a corner of the
      // screen outside the main window.
      std::vector<mainwnd::TWindowBox> windows;
      for (int w = 0; w < kPlayWindows; ++w) {
        const TChannel* cell = player_->Cell(w);
        // Playback windows that are not shown take no room and are left out; for the others
        // Previewing tells whether something plays in them.
        if (cell == nullptr || !cell->isVisible()) continue;
        const QPoint at = cell->mapToGlobal(QPoint(0, 0));
        windows.push_back({{at.x(), at.y(), cell->width(), cell->height()}, cell->Previewing()});
      }
      const QScreen* on = screen();
      const QRect room = on != nullptr ? on->availableGeometry() : QRect();
      // The frame's share of the box, on top of the popup's own smallest size.
      const QSize least = popup_->minimumSize() + (box.size() - popup_->size());
      b = mainwnd::PlaceAmongWindows(cells_box, windows, {room.x(), room.y(), room.width(), room.height()}, main,
                                     box.width(), box.height(), least.width(), least.height());
    }
    if (b.W != popup_->width() || b.H != popup_->height()) popup_->resize(b.W, b.H);
    popup_->move(b.X, b.Y);
  }
  // Shown after it has been placed, so it does not appear at its old position first.
  if (popup_parked_) {
    popup_parked_ = false;
    popup_->show();
  }
  popup_->raise();
}

void TfrmMain::PlaceOverWindow(QWidget* Window) {
  // Where the operator put a window that shows already, it stays.
  if (Window == nullptr || Window->isVisible()) return;
  const auto box_of = [](const QWidget* w) {
    const QPoint at = w->mapToGlobal(QPoint(0, 0));
    return mainwnd::TBox{at.x(), at.y(), w->width(), w->height()};
  };
  // The pictures' part of the window: the preview cells, or the page shown instead of them.
  const QWidget* free = frame_host_ != nullptr && frame_host_->isVisible() ? frame_host_ : PageWindow();
  const mainwnd::TBox main{x(), y(), width(), height()};
  // If neither the cells nor a page is visible, an empty box goes along and the main window's own
  // rectangle is what is left to go by.
  const mainwnd::TBox b = mainwnd::PlaceOverMain(main, Window->width(), Window->height(),
                                                 free != nullptr && free->isVisible() ? box_of(free) : mainwnd::TBox{});
  if (b.W != Window->width() || b.H != Window->height()) Window->resize(b.W, b.H);
  Window->move(b.X, b.Y);
}

// ---------------------------------------------------------------------------------------------
// The e-map viewer: made on the first alarm that shows the map, kept until the window goes.

void TfrmMain::WMShowEMap(WPARAM WParam, LPARAM LParam) {
  if (quiet_ || !device_manager_) return;
  // -1 asks for the map itself (the tools menu); otherwise a camera's alarm, and the map comes up
  // only when that camera is on it.
  TNetDVR* d = LParam == -1 ? nullptr : DeviceOfMessage(WParam);
  if (LParam != -1 && d == nullptr) return;
  // The viewer is made even if the camera then turns out not to be on the map. In that case the
  // method ends on the next line, without showing or moving the window.
  if (!emap_) emap_ = TfrmMapEditor::CreateViewer(device_manager_.get(), handle_, PopupServices(), this);
  if (d != nullptr && !emap_->ShowCameraAlarm(d->Host, d->Port, static_cast<int>(LParam))) return;
  PlaceOverWindow(emap_.get());
  emap_->show();
  emap_->raise();
}

void TfrmMain::AddEventLine(int Kind, const std::string& Text, int Icon) {
  if (quiet_ || lvSystemInfo_ == nullptr || !event_lines_) return;
  TraceLine("[QVT] event line: " + Text);
  const mainwnd::TEventLine& l = event_lines_->Add(Kind, Text, Icon);
  // The store already holds the new line, so the list is cut to one row fewer before the row is
  // inserted and both end with the same count. If the store stays at 100 lines, the 100 rows
  // shrink to 99 and grow back to 100.
  while (lvSystemInfo_->topLevelItemCount() > static_cast<int>(event_lines_->Lines().size()) - 1)
    delete lvSystemInfo_->takeTopLevelItem(lvSystemInfo_->topLevelItemCount() - 1);
  auto* line = new QTreeWidgetItem(QStringList{QString(), Q(l.Time), Q(l.KindName), Q(l.Text)});
  // An image number outside the overlay list leaves the row without an icon instead of reading
  // past the end.
  if (l.Image >= 0 && l.Image < static_cast<int>(ilOverlay_.size()))
    line->setIcon(0, ilOverlay_[static_cast<size_t>(l.Image)]);
  line->setData(0, Qt::UserRole, l.Image);
  lvSystemInfo_->insertTopLevelItem(0, line);
  // Even rows a shade darker than the window, as the list has always been drawn.
  for (int row = 0; row < lvSystemInfo_->topLevelItemCount(); ++row) {
    // Inserting at the top moves the older rows down by one, so even rows become odd and the whole
    // list is coloured again.
    const QColor c = FromTColor(mainwnd::TEventLines::RowColor(row, kWindowColor));
    for (int col = 0; col < 4; ++col) lvSystemInfo_->topLevelItem(row)->setBackground(col, c);
  }
}

void TfrmMain::SetAlarmMark(int Cell, uint32_t Tick) {
  // A cell number outside the frame's range is ignored, so a caller may pass a cell that does not
  // exist.
  if (!marks_ || Cell < 0 || Cell >= marks_->Cells()) return;
  marks_->Set(Cell, Tick);
  SetCellAlarmButton(Cell, true);
}

void TfrmMain::ExpireAlarmMarks(uint32_t Now) {
  if (quiet_ || !marks_) return;
  // Expire names the cells whose mark has run out, and just their buttons are taken down.
  for (int cell : marks_->Expire(Now)) SetCellAlarmButton(cell, false);
}

void TfrmMain::FitTopBarFigures() {
  // The clock's figures change every second: each label holds its widest text in its font, so
  // "MEM" and the seconds stay whole and the bar does not shift as the figures change.
  auto width_of = [](const QLabel* l, const QString& text) {
    const QMargins m = l->contentsMargins();
    return l->fontMetrics().boundingRect(QRect(), Qt::AlignLeft, text).width() + m.left() + m.right() + 2 * l->margin();
  };
  int widest_timer = 0;
  const std::time_t monday = 1797893999;  // a Monday, 22:59:59
  // Steps of 86400 seconds lead from Monday through Sunday. The weekday's text differs in width,
  // so the widest of the seven sets the label's minimum.
  for (int day = 0; day < 7; ++day) {
    widest_timer = std::max(widest_timer, width_of(lbTimer_, Q(mainwnd::TMainClock::TimerText(monday + day * 86400))));
  }
  lbTimer_->setMinimumWidth(widest_timer);
  // A value of 100 gives each of the three figures its full three digits, more than the usual one
  // or two.
  lbState_->setMinimumWidth(width_of(lbState_, Q(mainwnd::TMainClock::StateText(100, 100, 100))));
}

void TfrmMain::tmrCurrentTimer() {
  if (quiet_ || !clock_) return;
  const mainwnd::TClockTexts t = clock_->Tick();
  lbTimer_->setText(Q(t.Timer));
  lbState_->setText(Q(t.State));
  lbRunTime_->setText(Q(t.RunTime));
  // The list is for reading, so a selection the operator makes is taken off again at the next
  // tick, within about a second.
  if (lvSystemInfo_->isVisible() && lvSystemInfo_->topLevelItemCount() > 0) lvSystemInfo_->clearSelection();
  // Marks are checked once per tick, so an alarm button can stay up to about a second longer than
  // its time.
  ExpireAlarmMarks(compat::GetTickCount());
}

// ---------------------------------------------------------------------------------------------
// Tree, rights, record parameters

int TfrmMain::ReadRecordParam(const std::string& Name, int Default) {
  // The file is read afresh at each call, so a changed value is seen without a cache to refresh. A
  // missing or malformed file, a missing attribute and a text that is no whole number all give
  // Default.
  pugi::xml_document doc;
  const std::filesystem::path file = HomePath(THomeFile::RecordInfo);
  if (!doc.load_file(file.c_str())) return Default;
  const pugi::xml_attribute a = doc.child("Root").child("Param").attribute(Name.c_str());
  if (!a) return Default;
  const std::string text = a.value();
  try {
    size_t used = 0;
    const int v = std::stoi(text, &used);
    // stoi stops at the first character that is no digit, so "30abc" would read as 30. It used 2
    // of 5 characters, so the text is refused. An empty text or a number too large for int throws
    // and is caught below.
    return used == text.size() ? v : Default;
  } catch (...) {
    return Default;
  }
}

void TfrmMain::ReportDeviceFileFault(const std::string& Error) {
  const std::string text = TranslateText("Device list") + ": " + TranslateText("Failure") + " (" + Error + ")";
  AddEventLine(mainwnd::kEventSystem, text, 2);
  ShowNoticeEx(text, TranslateText("Prompt"), true, nullptr, 10000);
}

// Clears the tree and the sessions together and makes both anew from the device file. It leaves
// the streams inactive and reconnection off, so the caller has to switch them on again afterwards.
void TfrmMain::BuildDeviceTree() {
  tree_->clear();
  // The keys are items that clear() has just deleted.
  node_readers_.clear();
  std::string error;
  // A fault in the file is reported, and the build goes on with whatever was loaded.
  if (!device_manager_->DeviceFile().Load(&error)) ReportDeviceFileFault(error);
  FillTree(*device_manager_, tree_, true, &ilDevice_);
  // Streams stop and reconnection goes off before the stream manager lets go of the sessions;
  // FreeDevices comes last, so no stream is left pointing at a freed session.
  stream_mgr_->SetActive(false);
  dvr_mgr_->SetAutoReconnect(false);
  stream_mgr_->Clear();
  dvr_mgr_->FreeDevices();
  // Collected in a first pass, because AddCameraNodes inserts items into the tree that the
  // iterator would be walking.
  std::vector<QTreeWidgetItem*> devices;
  for (QTreeWidgetItemIterator it(tree_); *it; ++it)
    if (dynamic_cast<TNetDVR*>(NodeOfItem(*device_manager_, *it)) != nullptr) devices.push_back(*it);
  for (auto it = devices.rbegin(); it != devices.rend(); ++it) {
    QTreeWidgetItem* node = *it;
    auto* d = static_cast<TNetDVR*>(NodeOfItem(*device_manager_, node));
    // Each device starts as offline; OnDeviceState changes the picture when its session reports a
    // connection.
    SetNodeImage(node, kImageDeviceOffline);
    AddCameraNodes(d, node, tree_, &ilDevice_);
    for (int i = 0; i < node->childCount(); ++i) SetNodeImage(node->child(i), kImageCamera);
    const TSessionPtr session =
        dvr_mgr_->CreateDevice(d->SDKVendor, 1, [this, d](TNetDVRBase& s) { PrepareSession(s, *d); });
    // A device for which no session can be made stays in the tree, offline and without stream
    // slots. The others get one slot per camera, numbered from 0 to ChannelCount - 1.
    if (session) {
      TStreamDVR* sd = stream_mgr_->AddDevice(session.get());
      for (int i = 0; i < d->ChannelCount; ++i) sd->AddChannel(i);
    }
  }
  tree_->expandAll();
}

void TfrmMain::ApplyUserRights(TUser* User) {
  // With no user the rights stay as they were; they are not cleared.
  if (User == nullptr || !device_manager_) return;
  std::vector<std::pair<std::string, TNetDVR*>> devices;
  device_manager_->GetDevices(devices);
  const TRole* role = User->Role;
  // A role decides by itself, and LEVEL counts when there is none. Without a role, levels 0 and 1
  // may see every camera and level 2 or above sees none. A restricted role gives each device the
  // cameras listed under its GUID.
  const bool unrestricted = role == nullptr ? User->LEVEL < 2 : role->IsUnrestricted();
  for (auto& [name, d] : devices) {
    if (unrestricted)
      d->CameraRights.set();
    else if (role != nullptr)
      d->CameraRights = role->GetCameraView(d->GUID, d->ChannelCount);
    else
      d->CameraRights.reset();
  }
  // Page rights follow the camera rights, so both are brought into line with the same user in one
  // call.
  ApplyPageRights(User);
}

}  // namespace corvel
