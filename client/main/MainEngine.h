#pragma once
// How the main window answers its engines: the recorder's events, a device's refused login, the
// updater's result, the restart request, the device set-up page's tree sync (the plan of camera
// children; the window applies it to its tree), the mail, FTP and alarm-task settings handed to
// their workers, and the two audio relays of two-way talk.
//
// Threads: RecordCoreEvent runs on the recorder thread, DeviceLoginFailed on a session's login
// thread, the relays on the session's voice thread and the wave input's thread: they read the
// quiet flag and the values they need at once and hand every widget change to the UI thread with
// IMainView::Post, never waiting for it. The message handlers and the loaders run on the UI
// thread. The talk session and the wave output are set on the UI thread and read by the relays
// under talk_lock_.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/main/MainView.h"
#include "compat/types.h"

class TAlarmTaskMgr;
class TFTPThread;
class TMailThread;
class TNetDVRBase;
class TNetDVRDataBase;

namespace corvel {
class TLogClass;
class TRecordCore;
namespace relay {
class TRSCore;
}
}  // namespace corvel

namespace corvel::mainwnd {

class TMainAlarms;

// The audio output of a talk (the IWave output component behind it).
class ITalkOutput {
 public:
  virtual ~ITalkOutput() = default;
  virtual void Play(const void* Data, int Size) = 0;  // any thread
};

// What WMSyncDeviceTree does to one device node's camera children.
struct TCameraChildPlan {
  std::vector<int> Remove;          // child indexes to close and delete, last first
  std::vector<std::string> Append;  // captions of the children to append, in order
};

class TMainEngine {
 public:
  struct TParts {
    TLogClass* OperationLog = nullptr;
    std::function<std::string()> UserName;  // the logged-in user, for the log rows
    // UI thread: a tree node's overlay image (the manual-recording mark of 10004).
    std::function<void(void* TreeNode, int Image)> SetNodeOverlay;
    // Writes UPDATESOFT = 1 (2000: the package is ready); empty: the settings file's own.
    std::function<void()> MarkUpdatePending;
  };

  TMainEngine(IMainView& View, TParts Parts);

  // The recorder's event (recorder thread). An event the operator must be told of (a line, a
  // notice, the index error's prompt and restart) that comes while a camera-group switch runs or
  // the window is quiet, or whose posted work finds it so, is held (one of each text) and shown
  // by ShowHeld; a recording's state (10004) is not: the next one tells it.
  void RecordCoreEvent(TRecordCore* Core, int Code, uint8_t Value, TNetDVRDataBase* Reader);
  // What was held, shown now unless a group switch runs or the window is quiet (any thread: the
  // window calls it when a switch stops and when the quiet flag clears).
  void ShowHeld();
  // Events held now.
  size_t HeldCount();
  // A session's login-state event (login thread): state 3 gives "<name> The user name or
  // password is incorrect!" as a system line.
  void DeviceLoginFailed(TNetDVRBase* Session);
  // Binds DeviceLoginFailed as the session's OnLoginError (before it is made active).
  void BindSession(TNetDVRBase& Session);

  // WM_UPDATE_RESULT (UI thread): 1000 and 1001 a failure line, row and 5 s prompt; 2000
  // UPDATESOFT = 1, a row and the restart; anything else nothing.
  void WMUpdateResult(WPARAM Result);
  // WM_RESTART_APP (UI thread): the first one restarts, later ones do nothing. True when it acted.
  bool WMRestartApp();
  bool RestartRequested() const { return restart_; }

  // The children of a device node whose camera count changed: "Camera %.2d" with the 0-based index.
  static TCameraChildPlan PlanCameraChildren(int Children, int ChannelCount);
  // WMSyncDeviceTree for one device node (UI thread): the plan, with the cameras of the children
  // to remove closed first in every cell that shows them (IMainView::CloseCellsOfCamera). The
  // window then deletes and appends the children and captions them.
  TCameraChildPlan SyncCameraChildren(const std::string& GUID, int Children, int ChannelCount);
  // The host text left-padded with blanks to 15 characters (longer hosts as they are).
  static std::string PaddedHost(const std::string& Host);
  // The event line of 10003.
  static std::string RecordStartedText(const std::string& Host, int Channel);
  // The event line and notice of 10005 (the recorder's journal in Folder cannot be written).
  static std::string RecordJournalErrorText(const std::string& Folder);
  // The line and notice of a record drive that refuses renames (REC_EVENT_RENAME_REFUSED).
  static std::string RecordRenameRefusedText(char Drive);

  // The workers' settings from the settings file (passwords stored protected, handed on in plain).
  static void LoadMailSettings(TMailThread& Mail);
  static void LoadFTPSettings(TFTPThread& FTP);
  // Engine off, tasks reloaded from AlarmDef.xml, engine on with its callbacks bound to Alarms.
  static void LoadAlarmTasks(TAlarmTaskMgr* Manager, TMainAlarms& Alarms);
  // The steps of the settings reload (TMainEvents::ReloadAfterSetup runs them on its worker under
  // the quiet flag, while the UI thread leaves these parts alone): the recorder's schedule, the
  // alarm tasks (LoadAlarmTasks: engine off, file, engine on), the relay client off and on. Null
  // parts are skipped; the parts outlive the reload.
  static std::function<void()> ReloadSteps(TRecordCore* Recorder, TAlarmTaskMgr* Alarms, TMainAlarms& Hand,
                                           relay::TRSCore* Relay);
  // The workers' part of WM_SETTINGS_CHANGED (UI thread): 100 (local parameters) reloads the mail
  // and FTP settings and answers true, so the window re-reads its own (SpeedSplitter, VideoBack,
  // SyncTimeInterval, MinToTray); 101 (alarm tasks) reloads the tasks; other values do nothing.
  // A null worker is skipped.
  static bool WMSettingsChanged(WPARAM Which, TMailThread* Mail, TFTPThread* FTP, TAlarmTaskMgr* Alarms,
                                TMainAlarms& Hand);

  // Talk: the session spoken to and the output its voice plays on (UI thread; null to stop).
  void SetTalk(std::shared_ptr<TNetDVRBase> Session, std::shared_ptr<ITalkOutput> Output);
  // The session's voice data (its thread): played when quiet is clear and Size > 0.
  void PlayTalkAudio(const void* Data, int Size);
  // The wave input's data (its thread): sent to the talk session when it is logged in.
  void SendTalkAudio(const void* Data, int Size);

 private:
  // Held events, by their text: the work that shows them on the UI thread. Shared with the posted
  // work, which may run after the engine is gone.
  struct THeld {
    std::mutex lock;
    std::vector<std::pair<std::string, std::function<void()>>> events;  // guarded by lock
  };
  // Shows the event on the UI thread (posted), or holds it while a switch runs or all is quiet.
  void Tell(std::string Key, std::function<void()> Show);
  static void PostShow(IMainView& View, const std::shared_ptr<THeld>& Held, std::string Key,
                       std::function<void()> Show);
  static void Hold(THeld& Held, std::string Key, std::function<void()> Show);

  IMainView& view_;
  TParts parts_;
  std::shared_ptr<THeld> held_ = std::make_shared<THeld>();
  std::atomic<bool> restart_{false};
  std::mutex talk_lock_;
  std::shared_ptr<TNetDVRBase> talk_session_;  // guarded by talk_lock_
  std::shared_ptr<ITalkOutput> talk_output_;   // guarded by talk_lock_
};

}  // namespace corvel::mainwnd
