#pragma once
// TfrmMain (unit Main): the client's main window. Its construction builds every manager of the
// client in a fixed order of named steps (CreateSteps) and its destruction stops and frees them in
// a fixed order (DestroySteps); every destruction step tolerates what construction never made
// (construction stops at a failed login). The live view (LiveView.cpp) opens and closes cameras
// in the cells of the preview frame; the message table (MainWindowProc) takes the window messages
// of MainMessages.h, from this process and from others (the updater's result).
//
// Threads: the window lives on the GUI thread. Workers reach it through Post (a queued call) or a
// posted message; none waits for the GUI thread. The cell lock guards only the binding of a
// reader to a cell and the readers that captures of other threads hold (WithCellReader); it is
// taken once at a time and nothing is called under it.

#include <QIcon>
#include <QPointer>
#include <QWidget>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/controls/PreviewLayout.h"
#include "client/main/MainView.h"
#include "compat/callback_slot.h"
#include "compat/held_file.h"
#include "compat/library.h"
#include "compat/named_mutex.h"
#include "compat/types.h"

class QAction;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSplitter;
class QSystemTrayIcon;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class TDVRMgr;
class TNetDVRBase;
class TNetDVRDataBase;
class TNetDVRDirect;
class TStreamMgr;
struct ICoDiskManager;
class TfrmPopupVideo;
class TfrmDEVDiscovery;
class TfrmMapEditor;
struct TPopupVideoServices;
struct TRelaySwitch;
class TfrmAllSetup;
class TfrmLogManager;
class TfrmAbout;
class TAlarmTaskMgr;
class QPixmap;
class TMailThread;
class TFTPThread;
namespace TfrmMain {
class StreamOpenResult;
}

namespace corvel {

class TChannel;
class TDeviceManager;
class TfrmPreviewTool;
class TfrmCameraGroup;
class TImgBtn;
class TNetDVR;
class TPreviewFrame;
class TfrmLocalPlayer;
class TfrmPicView;
class TfrmSplitter;
class TRecordCore;
class TRoleMgr;
class TfrmSetColor;
class TUser;
class TUserMgr;
class TfrmUserLogin;
class TfrmStartupFlash;
class TfrmDeviceControl;
namespace relay {
class TRSCore;
}
class DiskManagerClient;
namespace mainwnd {
class TEventLines;
class TAlarmMarks;
class TMainClock;
class TMainEvents;
class TMainAlarms;
class TMainEngine;
class TWaveAudio;
class TGroupSwitch;
class IGroupView;
class THttpServer;
}  // namespace mainwnd

// The parameter page's hold on the relay publisher (an empty switch without one).
TRelaySwitch RelaySwitchOf(relay::TRSCore* Relay);

// What the program block hands the window.
struct MainStart {
  bool UpdateSucceeded = false;  // started with "updateok" after an installed update
  bool NormalWindow = false;     // a normal, sizeable window instead of the whole screen
  bool Reload = false;           // started with "/Reload" (the client's own restart)
  std::string UpdaterFailure;    // the updater could not be started (the update was dropped)
  // The single-instance mutex, released before a restart.
  std::unique_ptr<compat::NamedMutex>* InstanceMutex = nullptr;
  // The data home's lock (ProgramBlock HoldHome), handed to the client a restart starts.
  const compat::HeldFile* HomeLock = nullptr;
};

class TfrmMain : public QWidget, public mainwnd::IMainView {
 public:
  explicit TfrmMain(MainStart Start);  // FormCreate
  ~TfrmMain() override;                // FormDestroy

  struct Step {
    const char* Name;
    void (TfrmMain::*Run)();
  };
  // The 40 construction steps and the 18 destruction steps, in their order.
  static const std::vector<Step>& CreateSteps();
  static const std::vector<Step>& DestroySteps();
  // Names of the construction steps that ran (construction stops after a failed login).
  const std::vector<std::string>& StepsRun() const { return steps_run_; }
  bool LoggedIn() const { return user_ != nullptr; }

  // IMainView.
  HWND Handle() const override { return handle_; }
  bool Quiet() const override { return quiet_.load(); }
  void Post(std::function<void()> Work) override;
  void AddEventLine(int Kind, const std::string& Text, int Icon) override;
  int CellCount() const override;
  std::vector<int> CellsOfCamera(const std::string& GUID, int Channel) const override;
  void SetCellAlarmButton(int Cell, bool Down) override;
  void SetCellRecordButton(int Cell, bool Down) override;
  void CloseCellsOfCamera(const std::string& GUID, int Channel) override;
  void RequestRestart() override;
  void SetQuiet(bool On) override;
  bool GroupSwitching() const override;
  int LayoutSize() const override;
  void SetDeviceImage(const std::string& Host, int Port, int Image) override;
  void ShowPrompt(const std::string& Text, int Seconds) override;
  void ShowNotice(const std::string& Text, int Seconds) override;
  void Terminate() override;

  // Reads an integer attribute of Root/Param in data/RecordInfo.xml (THomeFile::RecordInfo, which
  // the record-plan page writes); Default when missing.
  static int ReadRecordParam(const std::string& Name, int Default);
  void BuildDeviceTree();
  // A device file that did not load or save: an event line and a notice (the damaged copy stays
  // where the file put it).
  void ReportDeviceFileFault(const std::string& Error);
  void ApplyUserRights(TUser* User);

  // Live view (LiveView.cpp).
  // 0 done or nothing to do, 1 no free cell, 2 right missing.
  int OpenCameraInChannel(bool Open, QTreeWidgetItem* Node, int CellNumber);
  // Binds the camera node's camera to Cell and opens its stream (sub or main by the layout);
  // false without a session. The right is the caller's test.
  bool OpenCameraInCell(QTreeWidgetItem* Node, TChannel* Cell);
  void CloseAllPreviews();
  void UnbindChannel(TChannel* Cell);
  TNetDVRDataBase* CurrentReader(bool TakeEntered);
  void DeviceTreeDblClick();
  void ChannelDragDrop(TChannel* Cell, QObject* Source);
  void PreviewZoomChanged(bool Zoomed);
  // The frame's PTZ pens: the command of a pen (0 for none) and its use on the current cell's reader.
  static int PenCommand(TPenPosition Pen);
  void PreviewPTZCommand(TPenPosition Pen, bool Stop);
  void actCloseVideoExecute();
  void actStopAllPlayExecute();

  // WM_ALARM_POPUP_VIDEO: the device node in wParam, the channel in lParam's high 16 bits and the
  // snapshot count in its low byte.
  void WMAlarmPopupVideo(WPARAM WParam, LPARAM LParam);
  TPopupVideoServices PopupServices();            // what the pop-up video and the e-map viewer read
  void WMShowEMap(WPARAM WParam, LPARAM LParam);  // wParam device node, lParam channel
  // A window about to show over this one (not shown yet) goes where it hides no control
  // (mainwnd::PlaceOverMain); one that shows already stays where it is.
  void PlaceOverWindow(QWidget* Window);
  // The alarm's popup video keeps off the controls of the page shown: among the live cells on the
  // live page (where the operator put it there, it stays), in the bottom right corner of the
  // playback windows on the playback page, hidden while a page of controls only shows (the
  // settings, the log, the record state, the pictures), back when a page of cells shows again.
  void KeepPopupOffControls();
  TfrmMapEditor* EMapViewer() const { return emap_.get(); }  // null until the first WM_SHOW_EMAP
  QWidget* PopupVideo() const;
  // WM_SYNC_DEVICE_TREE: each device node's camera children follow its camera count (the cameras
  // that go are closed in every cell first), and its texts follow the tree.
  void WMSyncDeviceTree();

  // The message table: every message of the main window, from this process or another.
  LRESULT MainWindowProc(UINT Msg, WPARAM WParam, LPARAM LParam);

  // For the window's tests.
  TPreviewFrame* Frame() const { return frame_; }
  QTreeWidget* DeviceTree() const { return tree_; }
  QTreeWidget* EventList() const { return lvSystemInfo_; }
  TDVRMgr* Devices() const { return dvr_mgr_.get(); }
  TStreamMgr* Streams() const { return stream_mgr_.get(); }
  TDeviceManager* DeviceTreeData() const { return device_manager_.get(); }
  bool HasDiskManager() const { return disk_ != nullptr; }
  int DiskManagerAttempts() const { return disk_attempts_; }
  TRecordCore* Recorder() const { return record_core_.get(); }
  // The indexes construction rebuilt (0 record files, 1 pictures, 2 alarms), in order.
  const std::vector<int>& RebuiltIndexes() const { return rebuilt_indexes_; }
  // An index file that does not open or fails SQLite's quick check.
  static bool IndexDamaged(const std::filesystem::path& File);
  // The camera node of a device node by camera index; null when there is none.
  QTreeWidgetItem* CameraNode(const std::string& DeviceName, int Camera) const;
  TNetDVRDataBase* ReaderOfNode(QTreeWidgetItem* Node) const;
  TNetDVRDataBase* ReaderOfCell(int Cell) const;
  // A cell's reader belongs to its device by the device's GUID (its session's), not by the
  // address it was opened with: a modify may change that, and two entries may share one.
  std::string GUIDOfReader(const TNetDVRDataBase* Reader) const;
  TNetDVR* DeviceOfReader(const TNetDVRDataBase* Reader) const;
  // The reader's camera node in the main tree, found by the device's GUID; null when gone.
  QTreeWidgetItem* CameraNodeOfReader(const TNetDVRDataBase* Reader) const;
  // Cell alarm marks, as the clock clears them (ms of the tick count).
  void SetAlarmMark(int Cell, uint32_t Tick);
  // The clock's pass: the labels (tmrCurrent only) and the alarm marks older than 10 s.
  void tmrCurrentTimer();
  // The clock's figures on the top bar hold their widest texts (FormShow).
  void FitTopBarFigures();
  void ExpireAlarmMarks(uint32_t Now);
  bool HasTalkAudio() const { return audio_ != nullptr; }

  // Actions on cameras and devices, the device-tree menu and the device commands (MainActions.cpp).
  void actCaptureImageExecute();
  void actCaptureFileExecute();
  bool StartManualRecord(TNetDVRDataBase* Reader);
  void StopManualRecord(TNetDVRDataBase* Reader);
  void actAudioPreviewExecute();
  void actStartVoiceExecute();
  // The camera attribute text of a reader (actCameraProp shows it for 30 s).
  std::string CameraPropText(TNetDVRDataBase* Reader) const;
  void actCameraPropExecute();
  void actPTZLockExecute();
  void ApplyVideoColor(TfrmSetColor* Page, bool All);
  void pmVideoPopup();
  void PreviewMouseDown(QObject* Sender, Qt::MouseButton Button, int X, int Y);
  void PreviewToolBarShow();
  // Tag 0 reboot, 1 shutdown, 100 clock of the selected device node.
  void mniSyncTimeClick(int Tag);
  void actRemoteCfgExecute();
  void actAsyncCamExecute();
  // The tree search: find from the find position; edKey's change starts from the top.
  bool FindInTree(const std::string& Text);
  void edKeyChange();
  void btnFindNextClick();
  void btnSearchDeviceClick(bool Down);
  void actExpandAllExecute();
  void actCloseUpAllExecute();
  void pmDevicePopup();
  void mniOpenBehindClick();
  void mniOpenLayerClick();
  void mniCloseLayerClick();
  void mniRenameClick();
  void mniProperties1Click();
  // "Change Password" (the stored login's) or, DevicePassword, "Change Device Password" (make 12),
  // which shows the same box and changes nothing.
  void mniChangePasswordClick(bool DevicePassword = false);
  void actRemoteIEExecute();
  void mniSDPlayerClick();
  void ShowRemotePlay(QTreeWidgetItem* DeviceNode, int Channel);
  void actFindDeviceExecute();
  void EnableTopBar(bool On);
  // Kind 0 added, 1 deleted, 2 changed; true when handled. An add and a changed login wait for
  // the login with events handled: the device stays marked busy in the device manager meanwhile,
  // is found again by its GUID afterwards, and nothing more is done (false) once it is gone.
  bool ApplyDeviceChange(QObject* Sender, TNetDVR* Device, int Kind);
  // The menus and actions by object name (null when there is none).
  QMenu* DeviceMenu() const { return pmDevice_; }
  QMenu* VideoMenu() const { return pmVideo_; }
  QAction* Action(const std::string& Name) const;
  std::shared_ptr<TNetDVRBase> TalkSession() const { return talk_session_; }
  QLineEdit* SearchKey() const { return edKey_; }
  TUser* CurrentUser() const { return user_; }
  int DiskCurrent() const;  // the disk manager's current disk, 0 without one
  // The alarm upload's file: a new snapshot of the camera from a cell showing it; empty when none
  // does. Any thread.
  std::string SnapshotForUpload(const std::string& Host, int Port, int Channel);
  // Calls Use with the reader of the first cell whose reader Match takes (Match runs under the
  // cell lock and reads only the reader's own fields), after the lock is left: the reader is held
  // meanwhile, so a close of it waits for Use to return, and other cells change as usual. False
  // when no cell matches. Any thread (the alarm engine's, the HTTP server's); Use must not wait
  // for the GUI thread nor close a cell.
  bool WithCellReader(const std::function<bool(const TNetDVRDataBase&)>& Match,
                      const std::function<void(TNetDVRDataBase&)>& Use);
  // What opens a web page (xdg-open by default; a test looks at the address).
  std::function<bool(const std::string& Url)> OpenUrl;

  // Login dialog, remembered login, start-up splash and skin (MainLogin.cpp).
  // The login dialog as the window shows it: its colour, title and background pictures, the
  // automatic-login box shown.
  std::unique_ptr<TfrmUserLogin> MakeLoginDialog();
  // The login dialog for a check after the start (unlock, user switch, exit): Ask's user in the
  // user field, editable only when Ask says so, the automatic-login box shown and checked as Ask
  // says (its state goes back into Ask). The user found, or null when the dialog ended otherwise
  // (three failures, close, Esc).
  struct TLoginAsk;
  TUser* AskLogin(TLoginAsk& Ask);
  // Called with the restart flag set, before the window goes: hands the logged-in user to the
  // restarted client as a one-time ticket (never the password).
  void PrepareReloadLogin();
  TUser* LoggedUser() const { return user_; }
  TfrmStartupFlash* Splash() const { return splash_.get(); }
  // Applies the skin folder's colours, icons and button pictures to the window (index -1: the
  // black scheme). The controls are found by name, so those made later are skinned at the next call.
  void ApplySkin(int SkinIndex);
  // The top bar's picture buttons from Folder, in their order; the names of those skinned. A
  // missing mandatory picture ends the pictures (what follows keeps its designed look); a missing
  // optional one is skipped, its hint set all the same.
  static std::vector<std::string> SkinButtons(QWidget* Root, const std::string& Folder);
  const std::vector<std::string>& SkinnedButtons() const { return skinned_buttons_; }
  // Work desktop, camera groups, preview tool and record page (MainPanels.cpp).
  class DesktopView;
  // Saves the cells of the preview frame as User's desktop with the group-switch state given
  // (GroupCell: the single cell of a switch or -1; GroupIndex: the switched group's number).
  bool SaveWorkDesktop(const std::string& User, bool Group, int GroupCell, int GroupIndex);
  // Loads User's desktop and opens its cells (Limit: only those inside its layout). The loaded
  // desktop's group state is returned through the pointers when given.
  void RestoreWorkDesktop(const std::string& User, bool Limit, bool* Group = nullptr, int* GroupCell = nullptr,
                          int* GroupIndex = nullptr);
  // The saved desktop's hosts become the devices connected first.
  void LoadDesktopConnectList();
  // The first showing: the user's saved desktop (and a group switch it recorded) come back.
  void RestoreGroupSwitch();
  // FormClose: the user's desktop with the layout and the running group switch.
  void SaveDesktopAtClose();
  // A deleted device's cells out of every saved desktop, unless another entry of the tree has
  // its address (it shows the same cameras).
  void ForgetDesktopCells(const TNetDVR& Device);
  TfrmPreviewTool* PreviewTool() const { return preview_tool_; }
  TfrmCameraGroup* CameraGroupPanel() const { return camera_groups_; }
  mainwnd::TGroupSwitch* GroupSwitch() const { return group_switch_.get(); }
  // A camera node of the camera-group tree dragged onto a cell: that camera opens there.
  bool IsGroupTree(const QObject* Source) const;
  void GroupCameraDropped(TChannel* Cell);
  // The colour page shown: the current camera's colours read from the device onto the bars.
  void ReadVideoColor();
  // The record state page, filled and made the recorder's notify window (freed by its owner).
  QWidget* MakeRecordPage(QWidget* Parent);
  // WM_OPEN_RECORD_SETUP: the set-up page with its record page open.
  void WMOpenRecordSetup();
  // Switches to the set-up page and opens the hub's page HubPage (a TfrmAllSetup::TPage) with its
  // side-bar button down; nothing more when the page or the hub's page is not allowed.
  void OpenSetupPage(QObject* Sender, int HubPage);
  // WM_CAMERA_GROUPS_CHANGED: the switch stops (no restore) and the group tree shows the groups
  // as the device page left them.
  void ReloadCameraGroups();
  // The tool's page change: cells move by dragging only while the PTZ page is shown.
  bool OnToolPageChange();
  // Opens camera Camera of the device node in Cell for the work desktop: the camera-view mask
  // first (a forbidden camera leaves the cell empty), then the session; asynchronous.
  bool OpenDesktopCamera(QTreeWidgetItem* DeviceNode, int Camera, int Cell);

 protected:
  void closeEvent(QCloseEvent* Event) override;
  void showEvent(QShowEvent* Event) override;

 private:
  // Construction steps.
  void SetFormats();
  void TitleAndFrame();
  void Bounds();
  void CursorAndSockets();
  void SkinDataAndFlags();
  void ProgramFolder();
  void CreateStreamManager();
  void NoticesAndCellLock();
  void CreateTrayIcon();
  void LoadRoles();
  void LoadUsers();
  void LoadSkin();
  void LoadTitlePicture();
  void Login();
  void AfterLogin();
  void OpenLogs();
  void CreateDeviceTreeView();
  void CreatePreviewFrame();
  void KeepSpeedSplitter();
  void CreateCameraGroupPanel();
  void CreatePreviewToolPanel();
  void CreateDiskManager();
  void CreateAudio();
  void CreateDeviceSessions();
  void FreeSplash();
  void ApplyRightsStep();
  void CreateRecorder();
  void CheckFileIndexes();
  void ActivateStreamsAndRecorder();
  void CreateAlarmWorkers();
  void ApplySkinStep();
  void SetUpLeftBar();
  void StartedEventLine();
  void ReportUpdate();
  void ShowSystemInfoStep();
  void CheckForUpdate();
  void CreateRelayClient();
  void ShowTrayIcon();
  void CreateHttpServer();
  void LoadPromoter();

  // Destruction steps.
  void StopClockAndSaveBounds();
  void LogExit();
  void FreeHttpAndPromoter();
  void QuietAndPause();
  void ShowExitOverlay();
  void ClosePreviews();
  void FreePanelsAndEngine();
  void DisconnectDevices();
  void FreePagesAndRecorder();
  void CleanDiskManager();
  void StopManagersAgain();
  void FreeTreeFrameLogsAndManagers();
  void FreeAudio();
  void FreeUsersAndRoles();
  void StopMailAndFtp();
  void FreeIndexesAndNotices();
  void RestartIfAsked();
  void EndTrace();

  bool FormCloseQuery();
  void FormShow();
  void MakeControls();
  void TraceLine(const std::string& Text);

  TNetDVR* DeviceOfMessage(WPARAM WParam) const;

  // Live view helpers.
  TNetDVR* DeviceOfNode(QTreeWidgetItem* Node) const;
  void CloseReader(TNetDVRDataBase* Reader, bool LogIt);
  void ShowCellUnbound(TChannel* Cell);  // the cell's caption and record button once its reader left it
  void CloseCameraEverywhere(QTreeWidgetItem* Node);
  // Closes every cell of the device (by GUID); the cells and cameras it closed.
  std::vector<std::pair<int, int>> CloseCellsOfDevice(const std::string& GUID);
  // Opens those cameras again in those cells (a cell taken meanwhile is left; the operator told).
  void ReopenCells(const std::string& GUID, const std::vector<std::pair<int, int>>& Cells);
  // A device entry moved from OldHost:OldPort: the stored plans, alarm tasks and camera groups
  // that name that address follow it (and are loaded again); what could not is told.
  void MoveStoredKeys(const std::string& OldHost, int OldPort, const TNetDVR& Device);
  bool CameraAllowed(TNetDVR* Device, int Camera) const;

  MainStart start_;
  std::vector<std::string> steps_run_;
  bool stop_building_ = false;
  HWND handle_ = nullptr;
  HWND compat_window_ = nullptr;
  std::atomic<bool> quiet_{false};
  std::atomic<bool> destroying_{false};
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  bool restart_ = false;
  int current_page_ = 0;
  int skin_index_ = 0;
  bool ptz_lock_ = true;
  int speed_splitter_ = 1;
  bool shown_once_ = false;

  // Controls (object and accessible names as designed).
  QWidget* pnTopBar_ = nullptr;
  QWidget* pnLeftBar_ = nullptr;
  QWidget* pnDeviceTree_ = nullptr;
  QWidget* pnShow_ = nullptr;
  QWidget* frame_host_ = nullptr;
  QLabel* lbUser_ = nullptr;
  QLabel* lbTimer_ = nullptr;
  QLabel* lbState_ = nullptr;
  QLabel* lbRunTime_ = nullptr;
  QLabel* lbWarning_ = nullptr;
  QLabel* imgTitle_ = nullptr;
  QPushButton* btnClose_ = nullptr;
  QPushButton* btnMinimize_ = nullptr;
  QTreeWidget* lvSystemInfo_ = nullptr;
  QTimer* tmrCurrent_ = nullptr;
  QSystemTrayIcon* tray_ = nullptr;
  QSplitter* splitter_ = nullptr;

  // Managers, in the order construction makes them.
  std::unique_ptr<TStreamMgr> stream_mgr_;
  std::unique_ptr<::TfrmMain::StreamOpenResult> open_result_;
  std::mutex cell_lock_;
  std::condition_variable cell_capture_ended_;
  std::vector<TNetDVRDataBase*> cell_captures_;  // guarded by cell_lock_: one entry per WithCellReader under way
  bool cell_lock_made_ = false;
  std::unique_ptr<TRoleMgr> role_mgr_;
  std::unique_ptr<TUserMgr> user_mgr_;
  TUser* user_ = nullptr;
  QTreeWidget* tree_ = nullptr;
  TPreviewFrame* frame_ = nullptr;
  std::unique_ptr<DiskManagerClient> disk_;
  int disk_attempts_ = 0;
  std::unique_ptr<TDVRMgr> dvr_mgr_;
  std::unique_ptr<TDeviceManager> device_manager_;
  std::unique_ptr<TRecordCore> record_core_;
  std::unique_ptr<relay::TRSCore> rs_core_;
  std::unique_ptr<TfrmPopupVideo> popup_;
  bool popup_parked_ = false;            // the popup is hidden while a page of controls shows
  std::unique_ptr<TfrmMapEditor> emap_;  // the e-map viewer
  std::unique_ptr<compat::Library> promoter_;
  void (*prm_update_)() = nullptr;
  void (*prm_close_)() = nullptr;
  std::string promoter_list_;
  bool logs_open_ = false;

  // Camera nodes that show a camera, and their readers.
  std::unordered_map<QTreeWidgetItem*, TNetDVRDirect*> node_readers_;
  bool zoom_busy_ = false;
  std::vector<int> rebuilt_indexes_;

  // The UI-free halves of the window: the event list, the marks and the clock; the disk events and
  // the settings reload; the alarm hand-over; the engines' callbacks; the talk audio.
  std::unique_ptr<mainwnd::TEventLines> event_lines_;
  std::unique_ptr<mainwnd::TAlarmMarks> marks_;
  std::unique_ptr<mainwnd::TMainClock> clock_;
  std::unique_ptr<mainwnd::TMainEvents> events_;
  std::unique_ptr<mainwnd::TMainAlarms> alarms_;
  std::unique_ptr<mainwnd::TMainEngine> engine_;
  std::shared_ptr<mainwnd::TWaveAudio> audio_;
  std::unique_ptr<TMailThread> mail_;
  std::unique_ptr<TFTPThread> ftp_;
  std::unique_ptr<TAlarmTaskMgr> alarm_mgr_;
  // What the sessions', the disk manager's and the recorder's threads call: set once the parts
  // exist, cleared (waiting for a call in flight) before they go.
  struct THandOver {
    mainwnd::TMainEvents* Events;
    mainwnd::TMainAlarms* Alarms;
    mainwnd::TMainEngine* Engine;
  };
  compat::CallbackSlot<THandOver> hand_over_;

  // Actions and menus (MainActions.cpp).
  void CreateActions();
  void BindPreviewActions();
  void FreeActions();  // the LAN search page, before the tree and the managers go
  // A device's session as the tree gives it: login, channels, name and the window's callbacks.
  void PrepareSession(TNetDVRBase& Session, const TNetDVR& Device);
  QAction* MakeAction(const char* Name, const std::string& Text, std::function<void()> Run, bool Checkable = false);
  bool UserHasRight(int Group, int Item) const;
  // The right check of the camera a reader shows; false shows the message bar on its cell.
  bool CheckCameraRight(TNetDVRDataBase* Reader);
  void ShowCellMessage(TNetDVRDataBase* Reader, const std::string& Text);
  QTreeWidgetItem* SelectedDeviceNode() const;
  void SetRecordOverlay(TNetDVRDataBase* Reader, bool On);
  void StopTalk(bool Report);
  void WalkLayer(QTreeWidgetItem* From, bool WholeTree, bool Open);
  TNetDVRDirect* DirectOf(TNetDVRDataBase* Reader) const;
  std::unordered_map<std::string, QAction*> actions_;
  QMenu* pmDevice_ = nullptr;
  QMenu* pmVideo_ = nullptr;
  QWidget* pnSearch_ = nullptr;
  QLineEdit* edKey_ = nullptr;
  int find_position_ = -1;
  std::shared_ptr<TNetDVRBase> talk_session_;
  TNetDVRDataBase* talk_reader_ = nullptr;
  TfrmDEVDiscovery* discovery_ = nullptr;  // a page of the show panel, made on first use

  // Login dialog, remembered login, start-up splash and skin (MainLogin.cpp).
  std::unique_ptr<TfrmStartupFlash> splash_;
  bool remember_auto_ = false;     // the automatic-login box was checked at a good login
  std::string remember_password_;  // the password of that login, for AutoPwd
  std::string reload_secret_;      // the restarted client's half of the ticket
  std::vector<std::string> skinned_buttons_;
  // Work desktop, camera groups, preview tool and record page (MainPanels.cpp).
  TfrmPreviewTool* preview_tool_ = nullptr;
  TfrmCameraGroup* camera_groups_ = nullptr;
  std::unique_ptr<mainwnd::IGroupView> group_view_;
  std::unique_ptr<mainwnd::TGroupSwitch> group_switch_;
  void MakeCameraGroupPanel();
  void StopGroupSwitchForExit();
  // The events the engine held while a group switch ran or the window was quiet (any thread).
  void ShowHeldEvents();
  void FreeCameraGroupPanel();
  void MakePreviewTool();
  void FreePreviewTool();
  // Pages, layouts, full screen, lock and user switch, the window frame, tray, help, part zoom and
  // the local HTTP server (MainPages.cpp).
 public:
  // Shows a page (mainwnd::TPage); nothing while a switch runs, while a device's add, modify or
  // delete is under way (the device manager's busy marks) or when the page is current. A page
  // whose window is not built stays disabled.
  void SwitchPage(QObject* Sender, int Page);
  int CurrentPage() const { return current_page_; }
  QWidget* PageWindow() const;
  bool PageAvailable(int Page) const;
  void SetPageButtons(int Page);
  // Saves and closes (Park) or restores the live cells; Limit skips saved cells beyond the
  // saved layout.
  void ParkDesktop(bool Park, int Limit);
  bool DesktopParked() const { return parked_; }
  // The picker's OnSelect: kind 0 layout Value, 1 last, 2 next, 3 full screen.
  void LayoutSelected(QObject* Picker, int Kind, int Value);
  void actSplitterExecute();
  // A "MenuScreen" item: the layout of its caption; neither stored nor reopened.
  void SetSplitter(QAction* Item);
  void actGoLastExecute();
  void actGoNextExecute();
  void SetFullScreen(bool On);
  bool FullScreenOn() const { return full_screen_; }
  void PlayerFullScreenChanged(QObject* Player);
  void FormShortCut(int Key);
  // Lock: disables the page actions and panels (true). Unlock: the login dialog; true on OK.
  bool LockInterface(bool Lock, bool UserEditable = false);
  void btnLockClick();
  void btnReLoginClick();
  bool Locked() const;
  // What the lock and the user switch ask of the login dialog; the dialog answers the user that
  // logged in (null: cancelled or refused).
  struct TLoginAsk {
    std::string User;
    bool UserEditable = true;
    bool ShowAutoLogin = true;
    bool AutoLogin = false;
  };
  std::function<TUser*(TLoginAsk& Ask)> LoginDialog;
  TUser* LoggedInUser() const { return user_; }
  // Frame: the border zone under a client point and the press there (a system resize or move).
  int WMNCHitTest(QPoint ClientPos) const;
  bool splMainCanResize(int NewWidth);
  void btnHideClick();
  void btnMaxsizeClick();
  void SetInfoHidden(bool Hidden);
  void btnHideInfoClick();
  bool InfoListVisible() const;
  void imgTitleClick();
  void actHelpExecute();
  std::filesystem::path HelpFileShown() const { return help_shown_; }
  void actPartZoomExecute();
  void PreviewPartZoom(QObject* Cell, const RECT* Rect, bool Zoom);
  void TrayIconClick();
  void WMBringToFront();
  mainwnd::THttpServer* HttpServer() const { return http_.get(); }
  TfrmSplitter* LayoutPicker() const { return picker_; }
  QMenu* MenuScreen() const { return MenuScreen_; }
  QAction* PageAction(int Page) const;
  QAction *actSplitter = nullptr, *actGoLast = nullptr, *actGoNext = nullptr, *actFullScreen = nullptr,
          *actPartZoom = nullptr, *actHelp = nullptr, *actShowMap = nullptr, *actExtTools = nullptr,
          *actShutdown = nullptr, *mniN7 = nullptr;
  TImgBtn *imgbtnPreview = nullptr, *imgbtnSetup = nullptr, *imgbtnPlayer = nullptr, *imgbtnRecord = nullptr,
          *btnTools = nullptr, *imgbtnSplitter = nullptr, *btnLock = nullptr, *btnReLogin = nullptr,
          *btnMaxsize = nullptr, *btnHelp = nullptr, *btnHideInfo = nullptr;
  QWidget *pnSpace = nullptr, *pnlInfo = nullptr, *pnLeftToolBar = nullptr;
  QFrame* shpRed = nullptr;

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;

 private:
  void MakeFrameControls();
  void ApplyPageRights(TUser* User);
  void FreePages();
  void LeavePage();
  void ShowPreviewControls(bool Show);
  void LayoutChanged(int Old, int New);
  void StartSystemResize(int Hit);
  bool parked_ = false;
  bool page_busy_ = false;
  QPointer<QWidget> page_window_;
  QPointer<TfrmAllSetup> setup_hub_;
  QPointer<TfrmLocalPlayer> player_;
  TfrmSplitter* picker_ = nullptr;
  QMenu* MenuScreen_ = nullptr;
  QMenu* pmOper_ = nullptr;
  QAction* page_actions_[6] = {};
  QAction *actAlarm_ = nullptr, *act2_ = nullptr;
  bool full_screen_ = false;
  QRect kept_window_bounds_;
  bool kept_maximised_ = false;
  bool space_drag_ = false;
  bool buttons_traced_ = false;
  int tree_width_ = 222;
  std::filesystem::path help_shown_;
  std::unique_ptr<mainwnd::THttpServer> http_;

  // The image lists, the tree's tabs and tool bar, the left tool area and the cells' floating
  // tool bar (MainToolBars.cpp).
 public:
  // The image lists as the skin left them: the device tree's by image index (ilDevice), the
  // actions' by image number (il161) and the event list's by event icon (ilOverlay).
  const std::vector<QIcon>& DeviceImageList() const { return ilDevice_; }
  const std::vector<QIcon>& ActionImageList() const { return il161_; }
  const std::vector<QIcon>& EventImageList() const { return ilOverlay_; }
  // Each list's entry n becomes the skin folder's "ico/<first + n>.ico" where that file loads;
  // the tree's nodes, the actions and the event lines show the new pictures.
  void ApplySkinIcons(const std::string& Folder);
  // A tree node's image by index, from ilDevice, with its overlay drawn over it.
  void SetNodeImage(QTreeWidgetItem* Node, int Image);
  // A camera node's overlay: 1 the manual-recording mark, -1 none. A node no longer in the tree
  // (the recorder's report came after a rebuild) is passed over.
  void SetNodeOverlay(QTreeWidgetItem* Node, int Overlay);
  // btnShowDevice (Tag 0): the device tree with its tool bar, the camera-group panel hidden;
  // btnShowGroup (Tag 1): the opposite.
  void btnShowDeviceClick(int Tag);
  bool GroupPanelShown() const;
  // Increments its tag; the left tool area is shown exactly when the tag is even.
  void actFlexDeviceExecute();
  int FlexTag() const { return flex_tag_; }
  // "Control": the device control drop-down above its button.
  void actRebootExecute();
  TfrmDeviceControl* DeviceControlDropDown() const;
  QWidget* DeviceToolBar() const { return tlbDevice_; }
  QWidget* PreviewToolBar() const { return pnPreviewToolBar_; }
  // The floating tool bar's record button: red while the current camera records by hand.
  void SetRecordButtonFont(bool Recording);
  TImgBtn *btnShowDevice = nullptr, *btnShowGroup = nullptr;

 private:
  void MakeImageLists();
  void MakeTreeBars();
  void MakePreviewToolBar();
  void ShowDeviceTreeFirst();  // the first showing: the tree in front, the group panel hidden
  void TracePresetPage();      // the preset page's cruise links on the debug output, once
  std::vector<QIcon> ilDevice_, il161_, ilOverlay_;
  QWidget* imgBack_ = nullptr;   // the tree header with the two tabs
  QWidget* pnDevice_ = nullptr;  // the tree's tool bar and its search panel
  QWidget* tlbDevice_ = nullptr;
  QWidget* pnPreviewToolBar_ = nullptr;
  QPointer<QWidget> device_control_;  // the drop-down of the last "Control" while it lives
  int flex_tag_ = 0;
  bool preset_page_traced_ = false;
};

}  // namespace corvel
