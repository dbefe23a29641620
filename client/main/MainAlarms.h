#pragma once
// The alarm hand-over of the main window: device sessions' alarm reports become alarms of the
// alarm engine (one per raised flag), and the engine's two callbacks come back here: a fired
// definition marks the cell that shows the camera, writes the alarm log and adds an event line;
// each linkage action shows a notice, posts the popup video or the e-map, records, uploads or
// mails.
//
// Threads: DeviceAlarmEvent runs on SDK and plug-in threads and touches only the quiet flag and
// the engine's locked queue. AlarmEventArrived and AlarmLinkageAction run on the engine thread:
// the logs and the mail and FTP queues are thread-safe; everything that touches a cell, a widget
// or the recorder's lists goes to the UI thread through IMainView::Post (or a posted message),
// and no worker waits for the UI thread. StartAlarmRecord runs on the UI thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "client/main/MainView.h"

class TAlarmTaskMgr;
class TDVRMgr;
class TNetDVRBase;
class TStreamMgr;
class TMailThread;
class TFTPThread;

namespace corvel {
class TDeviceManager;
class TRecordCore;
class TLogClass;
}  // namespace corvel

namespace corvel::mainwnd {

class TAlarmMarks;

class TMainAlarms {
 public:
  struct TParts {
    TAlarmTaskMgr* Alarms = nullptr;  // the engine's manager; null: alarms are dropped
    TDeviceManager* Tree = nullptr;   // device names, camera names, device nodes
    TDVRMgr* Sessions = nullptr;      // the session of an alarm recording
    TStreamMgr* Streams = nullptr;    // the reader of an alarm recording
    TRecordCore* Recorder = nullptr;  // alarm recordings
    TMailThread* Mail = nullptr;      // action 6
    TFTPThread* FTP = nullptr;        // action 5
    TLogClass* AlarmLog = nullptr;    // the alarm-log row of a fired definition
    TAlarmMarks* Marks = nullptr;     // the cells' alarm marks (the clock expires them)
    // Action 5's local file for a camera; an empty path (or no function) uploads nothing.
    std::function<std::string(const std::string& Host, int Port, int Channel)> UploadFile;
    // Action 0: the notice (text, caption, milliseconds); called on the engine thread (the
    // notice library makes its own windows). Empty: no notice.
    std::function<void(const std::string& Text, const std::string& Caption, int Ms)> ShowNotice;
    // Where ForwardAlarm hands an alarm (type, host, port, index, state); empty: the engine's
    // AddAlarm. A test that looks only at the flag tables sets it.
    std::function<void(uint8_t, const std::string&, uint16_t, uint8_t, uint8_t)> Forward;
  };

  // The alarm type and state of a session alarm kind; nothing for kinds without a row.
  struct TKindRow {
    uint8_t AlarmType = 0;
    uint8_t State = 0;
  };
  static std::optional<TKindRow> KindRow(int Kind);
  // Flags counted up to: alarm inputs (kind 0), the channel count (2, 3), the disk count (1, 5).
  static int FlagBound(const TNetDVRBase& Session, int Kind, int DiskCount);
  // "Video Device %s, Channel %d, Type %s" with channel + 1 (the notice and the mail).
  static std::string ActionText(const std::string& Host, int Channel, uint8_t AlarmType);
  // The remote folder of an upload: Host + "\" + "YYYY-MM-DD" of today (compat::Now).
  static std::string UploadFolder(const std::string& Host);

  TMainAlarms(IMainView& View, TParts Parts);

  // Binds DeviceAlarmEvent as the session's OnAlarm (before the session is made active).
  void BindSession(TNetDVRBase& Session);
  // Binds AlarmEventArrived and AlarmLinkageAction as the manager's engine callbacks.
  void BindEngine(TAlarmTaskMgr& Manager);

  // One alarm per flag byte that is exactly 1, among the first min(Count, 16, bound) flags.
  void DeviceAlarmEvent(TNetDVRBase* Session, int Kind, const void* Flags, int Count);
  void ForwardAlarm(uint8_t AlarmType, const std::string& Host, uint8_t State, uint8_t Index, uint16_t Port);
  void AlarmEventArrived(uint8_t AlarmType, const std::string& Host, uint16_t Port, uint8_t Channel, uint8_t State);
  void AlarmLinkageAction(uint8_t Action, const std::string& Host, uint16_t Port, uint8_t Channel, uint8_t AlarmType,
                          int Extra);
  // UI thread. A running recording of the camera and type is extended (its trigger moves to
  // now); otherwise, when the device has a session, a player-less reader is made, registered,
  // opened and recorded. True when a recording runs afterwards.
  bool StartAlarmRecord(const std::string& Host, int Port, uint8_t RecordType, int Channel);

  // Disk count for kinds 1 and 5 (the session does not carry one; the device's report decides).
  int DiskCount = 16;

 private:
  IMainView& view_;
  TParts parts_;
};

}  // namespace corvel::mainwnd
