/*
 * Turns calls from the recorder, login, voice and UI threads into work for the main window.
 * Recorder events the operator must see go through Tell, which posts them to the UI thread or
 * holds them while the window is quiet or a group switch runs; ShowHeld posts the held ones again.
 * Posted work captures the view pointer and copied values, not the engine or the session, and
 * checks the quiet flag again when it runs. The talk relays copy a shared pointer under talk_lock_
 * and use it after the lock is released.
 */
#include "client/main/MainEngine.h"

#include <cstdio>

#include "client/admin/AlarmClass.h"
#include "client/admin/MailCore.h"
#include "client/core/LogCore.h"
#include "client/core/MainMessages.h"
#include "client/core/SettingsFile.h"
#include "client/core/Translation.h"
#include "client/main/MainAlarms.h"
#include "client/main/MainText.h"
#include "client/main/RSCore.h"
#include "client/recording/RecordCore.h"
#include "client/sessions/NetDVRCore.h"
#include "client/sessions/StreamSession.h"
#include "compat/message.h"

namespace corvel::mainwnd {

namespace {

// Not translated: the updater's own words.
const char kDownloadFailed[] = "下载更新包失败,请稍后再试!";

}  // namespace

TMainEngine::TMainEngine(IMainView& View, TParts Parts) : view_(View), parts_(std::move(Parts)) {}

std::string TMainEngine::PaddedHost(const std::string& Host) {
  return Host.size() >= 15 ? Host : std::string(15 - Host.size(), ' ') + Host;
}

std::string TMainEngine::RecordStartedText(const std::string& Host, int Channel) {
  return TranslateText("Record") + ": " +
         FormatTranslated("Video source: %s, channel: %s", {PaddedHost(Host), std::to_string(Channel + 1)});
}

std::string TMainEngine::RecordJournalErrorText(const std::string& Folder) {
  return TranslateText("Record") + ": " +
         FormatTranslated("The record journal in %s cannot be written; recording goes on", {Folder});
}

std::string TMainEngine::RecordRenameRefusedText(char Drive) {
  return TranslateText("Record") + ": " +
         FormatTranslated(
             "The record drive %s refuses renames: its recordings keep their planned lengths in their names",
             {std::string(1, Drive) + ":"});
}

// At most one of the two loops does anything. With 6 children and 4 channels, Remove is 5, 4; with
// 2 children and 4 channels, Append is "Camera 02", "Camera 03". A negative channel count is taken
// as 0 and removes every child.
TCameraChildPlan TMainEngine::PlanCameraChildren(int Children, int ChannelCount) {
  TCameraChildPlan plan;
  if (ChannelCount < 0) ChannelCount = 0;
  // Highest index first, so that deleting one child does not shift the indexes still to be
  // deleted.
  for (int i = Children - 1; i >= ChannelCount; --i) plan.Remove.push_back(i);
  for (int i = Children; i < ChannelCount; ++i) {
    char caption[32];
    std::snprintf(caption, sizeof caption, "Camera %.2d", i);
    plan.Append.emplace_back(caption);
  }
  return plan;
}

TCameraChildPlan TMainEngine::SyncCameraChildren(const std::string& GUID, int Children, int ChannelCount) {
  TCameraChildPlan plan = PlanCameraChildren(Children, ChannelCount);
  // The child index doubles as the camera's channel number here, so children must stand in channel
  // order under their device.
  for (int child : plan.Remove) view_.CloseCellsOfCamera(GUID, child);
  return plan;
}

// The first event with a given key wins; a later one is dropped together with its Show. The search
// is linear and runs under the lock, so check and insertion are one step for threads racing with
// the same text.
void TMainEngine::Hold(THeld& Held, std::string Key, std::function<void()> Show) {
  std::lock_guard<std::mutex> g(Held.lock);
  // One line each: a journal error raised every minute of a long tour is told once.
  for (const auto& held : Held.events)
    if (held.first == Key) return;
  Held.events.emplace_back(std::move(Key), std::move(Show));
}

void TMainEngine::PostShow(IMainView& View, const std::shared_ptr<THeld>& Held, std::string Key,
                           std::function<void()> Show) {
  IMainView* view = &View;
  // Captures the shared THeld instead of the engine, so the work can still hold its event after
  // the engine is destroyed. The view is a raw pointer and must outlive the posted work. The
  // lambda is mutable because key and show are moved out when the event is held again.
  View.Post([view, held = Held, key = std::move(Key), show = std::move(Show)]() mutable {
    // A switch or a quiet spell that began since: held again, not dropped.
    if (view->GroupSwitching() || view->Quiet()) {
      Hold(*held, std::move(key), std::move(show));
      return;
    }
    show();
  });
}

// Callable from a worker thread. The test here only saves a needless post; the state can change
// before the UI thread runs the work, which is why PostShow tests it again.
void TMainEngine::Tell(std::string Key, std::function<void()> Show) {
  if (view_.GroupSwitching() || view_.Quiet()) {
    Hold(*held_, std::move(Key), std::move(Show));
    return;
  }
  PostShow(view_, held_, std::move(Key), std::move(Show));
}

void TMainEngine::ShowHeld() {
  if (view_.GroupSwitching() || view_.Quiet()) return;
  std::vector<std::pair<std::string, std::function<void()>>> events;
  {
    std::lock_guard<std::mutex> g(held_->lock);
    // Takes the whole list out under the lock and posts after releasing it. Hold locks the same
    // non-recursive mutex, so posting under it could deadlock if the work ran at once.
    events.swap(held_->events);
  }
  for (auto& [key, show] : events) PostShow(view_, held_, std::move(key), std::move(show));
}

size_t TMainEngine::HeldCount() {
  std::lock_guard<std::mutex> g(held_->lock);
  return held_->events.size();
}

void TMainEngine::RecordCoreEvent(TRecordCore* Core, int Code, uint8_t Value, TNetDVRDataBase* Reader) {
  IMainView* view = &view_;
  switch (Code) {
    case REC_EVENT_INDEX_ERROR: {
      const std::string prompt = TranslateText("Index error, you must restart the software.");
      TLogClass* log = parts_.OperationLog;
      // The prompt text is also the key, so repeated index errors are held as one. The log row and
      // the restart are part of the shown work and wait with it.
      Tell(prompt, [view, prompt, log] {
        view->ShowPrompt(prompt, 10);
        if (log != nullptr) WriteOperationLog(log, 2, TranslateText("Index error, restart software."), "system");
        compat::PostMessage(view->Handle(), WM_RESTART_APP, 0, 0);
      });
      break;
    }
    case REC_EVENT_STARTED: {
      if (Reader == nullptr) return;
      const std::string text = RecordStartedText(Reader->Host, Reader->Channel);
      Tell(text, [view, text] { view->AddEventLine(kEventSystem, text, 0); });
      break;
    }
    case REC_EVENT_JOURNAL_ERROR:
    case REC_EVENT_RENAME_REFUSED: {
      const std::string text =
          Code == REC_EVENT_RENAME_REFUSED
              ? RecordRenameRefusedText(static_cast<char>(Value))
              : RecordJournalErrorText(Core != nullptr ? Core->IndexFolder.string() : std::string());
      Tell(text, [view, text] {
        view->AddEventLine(kEventSystem, text, 2);
        view->ShowNotice(text, 10);
      });
      break;
    }
    case REC_EVENT_STATE: {
      // The cells belong to the switch while it runs; a state is told again by the next one.
      if (Reader == nullptr || view_.GroupSwitching() || view_.Quiet()) return;
      // The reader may be gone once the UI thread runs: take what the change needs now.
      // The reader's own entry: a twin entry of its address shows other cells.
      const std::string guid = Reader->Session != nullptr ? Reader->Session->TreeGUID : std::string();
      const int channel = Reader->Channel;
      // Only a manual recording of type 2 marks its tree node; otherwise node stays null and the
      // overlay is left alone.
      void* node = Reader->RecordType == 2 && Reader->ManualRecording ? Reader->TreeNode : nullptr;
      // Copied, so that the posted work does not reach into the engine's parts_.
      auto overlay = parts_.SetNodeOverlay;
      view_.Post([view, guid, channel, node, overlay, Value] {
        if (view->Quiet()) return;
        const int layout = view->LayoutSize();
        for (int cell : view->CellsOfCamera(guid, channel)) {
          if (cell >= 0 && cell < layout) {
            view->SetCellRecordButton(cell, Value > 0);
            // Only the first cell inside the current layout gets the button state; cells beyond
            // the layout are passed over.
            break;
          }
        }
        if (node != nullptr && overlay) overlay(node, Value);
      });
      break;
    }
    default:
      break;
  }
}

// Reports only error kind 3. The text is built on the calling thread, so the posted work needs
// nothing from the session. Unlike the events given to Tell, a failure that meets a quiet window
// is dropped, not held.
void TMainEngine::DeviceLoginFailed(TNetDVRBase* Session) {
  if (view_.Quiet() || Session == nullptr || Session->LoginErrorKind != 3) return;
  const std::string text = Session->DisplayName + " " + TranslateText("The user name or password is incorrect!");
  IMainView* view = &view_;
  view_.Post([view, text] {
    if (!view->Quiet()) view->AddEventLine(kEventSystem, text, 0);
  });
}

void TMainEngine::BindSession(TNetDVRBase& Session) {
  // The callback captures this, so the engine must outlive the session's use of it.
  Session.OnLoginError = [this](TNetDVRBase* s) { DeviceLoginFailed(s); };
}

void TMainEngine::WMUpdateResult(WPARAM Result) {
  const std::string user = parts_.UserName ? parts_.UserName() : std::string();
  if (Result == 1000 || Result == 1001) {
    const std::string failed = TranslateText(kDownloadFailed);
    view_.AddEventLine(kEventPreview, failed, 0);
    if (parts_.OperationLog != nullptr) WriteOperationLog(parts_.OperationLog, 1, failed, user);
    view_.ShowPrompt(failed, 5);
  } else if (Result == 2000) {
    // The pending mark is written before WMRestartApp asks for the restart, so it is already set
    // when the program goes down.
    if (parts_.MarkUpdatePending) {
      parts_.MarkUpdatePending();
    } else {
      WriteSettingInt("UPDATESOFT", 1);
    }
    if (parts_.OperationLog != nullptr) WriteOperationLog(parts_.OperationLog, 1, "Soft update.", user);
    WMRestartApp();
  }
}

bool TMainEngine::WMRestartApp() {
  // The atomic exchange lets just the first caller through, even if the restart is requested
  // several times. The flag is not cleared again here.
  if (restart_.exchange(true)) return false;
  view_.RequestRestart();
  return true;
}

void TMainEngine::LoadMailSettings(TMailThread& Mail) {
  Mail.SetServer(ReadMailServerSettings(), ReadSettingString("MailSendAddr", ""), ReadSettingString("MailRecvAddr", ""),
                 ReadSettingString("MailSendUser", ""));
}

void TMainEngine::LoadFTPSettings(TFTPThread& FTP) {
  // FTPPort included: the operator's port reaches the worker.
  FTP.SetServer(ReadFTPServerSettings());
}

void TMainEngine::LoadAlarmTasks(TAlarmTaskMgr* Manager, TMainAlarms& Alarms) {
  if (Manager == nullptr) return;
  if (Manager->Active()) Manager->SetActive(false);
  Manager->LoadFromFile();
  // Bound while the engine is still off, so it does not start on the new tasks without its
  // callbacks.
  Alarms.BindEngine(*Manager);
  Manager->SetActive(true);
}

std::function<void()> TMainEngine::ReloadSteps(TRecordCore* Recorder, TAlarmTaskMgr* Alarms, TMainAlarms& Hand,
                                               relay::TRSCore* Relay) {
  // Hand is captured by reference and the other parts as raw pointers, so all of them must live
  // until the steps have run.
  return [Recorder, Alarms, &Hand, Relay] {
    if (Recorder != nullptr) Recorder->ReloadSchedule();
    LoadAlarmTasks(Alarms, Hand);
    if (Relay != nullptr) {
      // Switching the relay off and on makes it start afresh after the schedule and the alarm
      // tasks were reloaded.
      Relay->SetActive(false);
      Relay->SetActive(true);
    }
  };
}

bool TMainEngine::WMSettingsChanged(WPARAM Which, TMailThread* Mail, TFTPThread* FTP, TAlarmTaskMgr* Alarms,
                                    TMainAlarms& Hand) {
  if (Which == 100) {
    if (Mail != nullptr) LoadMailSettings(*Mail);
    if (FTP != nullptr) LoadFTPSettings(*FTP);
    return true;
  }
  // Reloads the tasks but still answers false, since the window has no settings of its own to read
  // again for this value.
  if (Which == 101) LoadAlarmTasks(Alarms, Hand);
  return false;
}

// Both pointers change under one lock. A relay that copied the old pointer just before may still
// finish one call on the old object.
void TMainEngine::SetTalk(std::shared_ptr<TNetDVRBase> Session, std::shared_ptr<ITalkOutput> Output) {
  std::lock_guard<std::mutex> g(talk_lock_);
  talk_session_ = std::move(Session);
  talk_output_ = std::move(Output);
}

void TMainEngine::PlayTalkAudio(const void* Data, int Size) {
  if (view_.Quiet() || Size <= 0 || Data == nullptr) return;
  std::shared_ptr<ITalkOutput> output;
  {
    std::lock_guard<std::mutex> g(talk_lock_);
    // The local copy keeps the output alive during Play even if SetTalk replaces it, and SetTalk
    // need not wait for the playback.
    output = talk_output_;
  }
  if (output) output->Play(Data, Size);
}

void TMainEngine::SendTalkAudio(const void* Data, int Size) {
  if (view_.Quiet() || Size <= 0 || Data == nullptr) return;
  std::shared_ptr<TNetDVRBase> session;
  {
    std::lock_guard<std::mutex> g(talk_lock_);
    session = talk_session_;
  }
  // The login state is tested at each block, so audio is dropped, not queued, while the session is
  // logged out.
  if (session && session->LoggedIn) session->SetVoiceComData(Data, Size);
}

}  // namespace corvel::mainwnd
