/*
 * Carries device alarms from the sessions to the alarm engine, and the engine's answers to the
 * window, log, recorder, mail and upload queue. A session's flag report is split into single
 * alarms, which go out through ForwardAlarm; the callbacks set by BindEngine bring back an arrived
 * alarm and each action linked to it. Cell marks, event lines and alarm recordings are posted to
 * the view, and each posted step asks Quiet again because the state may have changed before it
 * runs.
 */
#include "client/main/MainAlarms.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "client/admin/AlarmClass.h"
#include "client/admin/MailCore.h"
#include "client/core/DeviceTree.h"
#include "client/core/LogCore.h"
#include "client/core/MainMessages.h"
#include "client/core/Translation.h"
#include "client/main/MainEvents.h"
#include "client/main/MainText.h"
#include "client/recording/RecordCore.h"
#include "client/sessions/AllDVRMgr.h"
#include "client/sessions/StreamMgr.h"
#include "compat/datetime.h"
#include "compat/debug.h"
#include "compat/message.h"

namespace corvel::mainwnd {

namespace {

// Size of the local flag copy; flags past the sixteenth are not looked at.
constexpr int kMaxFlags = 16;

// The range check guards the name table: a type of 4 or more gives an empty name.
std::string AlarmTypeName(uint8_t AlarmType) {
  return AlarmType < 4 ? TranslateText(AlarmInTypeNames[AlarmType]) : std::string();
}

}  // namespace

// Kinds 1 and 5 share the type aiException and are told apart only by the state, 2 or 1. An
// unknown kind gives nothing, and its report is dropped.
std::optional<TMainAlarms::TKindRow> TMainAlarms::KindRow(int Kind) {
  switch (Kind) {
    case 0:
      return TKindRow{aiExternal, 0};
    case 3:
      return TKindRow{aiMotion, 0};
    case 2:
      return TKindRow{aiVideoLost, 0};
    case 1:
      return TKindRow{aiException, 2};
    case 5:
      return TKindRow{aiException, 1};
    default:
      return std::nullopt;
  }
}

// What a flag's index counts depends on the kind: alarm inputs for 0, channels for 2 and 3, disks
// for 1 and 5. A bound of 0 means that no flag is read.
int TMainAlarms::FlagBound(const TNetDVRBase& Session, int Kind, int DiskCount) {
  switch (Kind) {
    case 0:
      return Session.AlarmInCount;
    case 2:
    case 3:
      return Session.ChannelCount.load();
    case 1:
    case 5:
      return DiskCount;
    default:
      return 0;
  }
}

// Channel counts from 0 inside the program and from 1 in the text, so channel 0 is shown as 1.
std::string TMainAlarms::ActionText(const std::string& Host, int Channel, uint8_t AlarmType) {
  return FormatTranslated("Video Device %s, Channel %d, Type %s",
                          {Host, std::to_string(Channel + 1), AlarmTypeName(AlarmType)});
}

// Gives one folder per host and day, joined by a backslash. Month and day are padded to two
// digits, so the folders of a host sort by date.
std::string TMainAlarms::UploadFolder(const std::string& Host) {
  const compat::DateTimeParts t = compat::DecodeDateTime(compat::Now());
  char day[16];
  std::snprintf(day, sizeof day, "%04d-%02d-%02d", t.year, t.month, t.day);
  return Host + "\\" + day;
}

TMainAlarms::TMainAlarms(IMainView& View, TParts Parts) : view_(View), parts_(std::move(Parts)) {}

// The callback keeps a plain pointer to this object, which must therefore outlive the session's
// use of it.
void TMainAlarms::BindSession(TNetDVRBase& Session) {
  Session.OnAlarm = [this](TNetDVRBase* s, int kind, const void* flags, int count) {
    DeviceAlarmEvent(s, kind, flags, count);
  };
}

// Both callbacks hold a plain pointer to this object, so it must still exist whenever the manager
// calls them.
void TMainAlarms::BindEngine(TAlarmTaskMgr& Manager) {
  Manager.SetOnAlarm([this](uint8_t type, const std::string& host, uint16_t port, uint8_t channel, uint8_t state) {
    AlarmEventArrived(type, host, port, channel, state);
  });
  Manager.SetOnAlarmAction([this](uint8_t action, const std::string& host, uint16_t port, uint8_t channel, uint8_t type,
                                  int extra) { AlarmLinkageAction(action, host, port, channel, type, extra); });
}

// Forwards one alarm per raised flag. The smallest of three limits decides how many are read: 32
// motion flags from a device with 24 channels give min(32, 16, 24) = 16.
void TMainAlarms::DeviceAlarmEvent(TNetDVRBase* Session, int Kind, const void* Flags, int Count) {
  if (view_.Quiet() || Session == nullptr || Flags == nullptr || Count <= 0) return;
  const auto row = KindRow(Kind);
  if (!row) return;
  // Never read past the report: a 4-flag report for a 16-channel device has 4 flags.
  const int limit = std::min({Count, kMaxFlags, FlagBound(*Session, Kind, DiskCount)});
  std::array<uint8_t, kMaxFlags> flags{};
  if (limit > 0) std::memcpy(flags.data(), Flags, static_cast<size_t>(limit));
  for (int i = 0; i < limit; ++i) {
    // Only the value 1 raises an alarm; other nonzero values are passed over. The index goes on as
    // the alarm's channel, counted from 0.
    if (flags[static_cast<size_t>(i)] == 1) {
      ForwardAlarm(row->AlarmType, Session->Host, row->State, static_cast<uint8_t>(i),
                   static_cast<uint16_t>(Session->Port));
    }
  }
}

// Forward, when set, takes the place of the direct call to the manager, so an alarm is not added
// here twice. With neither set it is dropped.
void TMainAlarms::ForwardAlarm(uint8_t AlarmType, const std::string& Host, uint8_t State, uint8_t Index,
                               uint16_t Port) {
  if (view_.Quiet()) return;
  if (parts_.Forward) {
    parts_.Forward(AlarmType, Host, Port, Index, State);
  } else if (parts_.Alarms != nullptr) {
    parts_.Alarms->AddAlarm(AlarmType, Host, Port, Index, State);
  }
}

// Does two separate jobs: marks a preview cell of the camera, then writes the log row and event
// line. The second needs the device in the tree, the first asks the session list instead.
void TMainAlarms::AlarmEventArrived(uint8_t AlarmType, const std::string& Host, uint16_t Port, uint8_t Channel,
                                    uint8_t State) {
  (void)State;
  if (view_.Quiet()) return;
  // During a group switch only the cell mark is skipped; the log row and event line still follow.
  if (!view_.GroupSwitching()) {
    IMainView* view = &view_;
    TAlarmMarks* marks = parts_.Marks;
    // Taken now, so the mark carries the time the alarm arrived and not the time the UI thread got
    // to it.
    const uint32_t tick = compat::GetTickCount();
    // The alarm names its device by address (the alarm task's key): the entry of that address.
    const TSessionPtr session = parts_.Sessions != nullptr ? parts_.Sessions->FindDevice(Host, Port) : nullptr;
    const std::string guid = session ? session->TreeGUID : std::string();
    view_.Post([view, marks, guid, Channel, tick] {
      if (view->Quiet()) return;
      const int layout = view->LayoutSize();
      // Only the first cell inside the current layout is marked: with a layout of 4 and cells 6, 2
      // and 3, cell 6 is passed over, 2 is marked and 3 is left alone.
      for (int cell : view->CellsOfCamera(guid, Channel)) {
        if (cell >= 0 && cell < layout) {
          if (marks != nullptr) marks->Set(cell, tick);
          view->SetCellAlarmButton(cell, true);
          break;
        }
      }
    });
  }
  if (parts_.Tree == nullptr) return;
  // The text is built under the tree lock because it reads the device node; the log and the view
  // get only the finished copy after the unlock. It stays unset when the tree has no such device.
  std::optional<std::string> text;
  parts_.Tree->Lock(true);
  if (const TNetDVR* device = parts_.Tree->FindDevice(Host, Port)) {
    text = FormatTranslated("Video Device %s, Channel %s, Alarm Type %s",
                            {device->DVRName, GetCameraName(device, Channel), AlarmTypeName(AlarmType)});
  }
  parts_.Tree->Lock(false);
  if (!text) return;
  if (parts_.AlarmLog != nullptr) {
    // The log's type is one higher than the alarm's: type 0 is written as 1.
    WriteAlarmLog(parts_.AlarmLog, static_cast<uint8_t>(AlarmType + 1), *text, 0, 0, "system", 0, kLogAlarm);
  }
  IMainView* view = &view_;
  view_.Post([view, line = *text] {
    if (!view->Quiet()) view->AddEventLine(kEventSystem, line, 0);
  });
}

// Runs one linked action per call. An action whose part is not set does nothing, and Extra is used
// by the video popup alone.
void TMainAlarms::AlarmLinkageAction(uint8_t Action, const std::string& Host, uint16_t Port, uint8_t Channel,
                                     uint8_t AlarmType, int Extra) {
  if (view_.Quiet()) return;
  // The device node travels in wParam as the popup and e-map handlers expect; the handlers run on
  // the UI thread and find it again in the tree (it may be gone by then).
  auto device_node = [&]() -> WPARAM {
    if (parts_.Tree == nullptr) return 0;
    parts_.Tree->Lock(true);
    const TNetDVR* device = parts_.Tree->FindDevice(Host, Port);
    parts_.Tree->Lock(false);
    return reinterpret_cast<WPARAM>(device);
  };
  switch (Action) {
    case aaShowWord:
      if (parts_.ShowNotice) {
        parts_.ShowNotice(ActionText(Host, Channel, AlarmType) + "\r", TranslateText("Alarm information"), 5000);
      }
      break;
    case aaShowVideo:
      // The low byte holds Extra and the channel starts at bit 16: Extra 5 and channel 2 give
      // 0x20005. This message is posted even when the node is 0, unlike the e-map's.
      compat::PostMessage(view_.Handle(), WM_ALARM_POPUP_VIDEO, device_node(),
                          static_cast<LPARAM>((Extra & 0xFF) | (static_cast<int>(Channel) << 16)));
      break;
    case aaShowEMap:
      if (const WPARAM node = device_node()) {
        compat::PostMessage(view_.Handle(), WM_SHOW_EMAP, node, static_cast<LPARAM>(Channel));
      }
      break;
    case aaRecord:
      // Only external and motion alarms start a recording; other types are ignored here.
      if (AlarmType == aiExternal || AlarmType == aiMotion) {
        const uint8_t record_type = AlarmType == aiMotion ? 3 : 4;
        IMainView* view = &view_;
        // Host is captured by value, since the caller's reference may have ended when this runs.
        view_.Post([this, view, Host, Port, record_type, Channel] {
          if (!view->Quiet()) StartAlarmRecord(Host, Port, record_type, Channel);
        });
      }
      break;
    case aaUpToFTP:
      if (parts_.FTP != nullptr && parts_.UploadFile) {
        const std::string file = parts_.UploadFile(Host, Port, Channel);
        // An empty file name means there is no picture to send, so nothing is queued.
        if (!file.empty()) parts_.FTP->AddFile(file, UploadFolder(Host), true);
      }
      break;
    case aaSendMail:
      if (parts_.Mail != nullptr) parts_.Mail->AddMail(ActionText(Host, Channel, AlarmType));
      break;
    default:
      break;  // 3: the engine plays the sound itself
  }
}

// Extends a running alarm recording or starts a new one; true when either worked. Without a
// recorder thread or a session for the address it returns false.
bool TMainAlarms::StartAlarmRecord(const std::string& Host, int Port, uint8_t RecordType, int Channel) {
  if (view_.Quiet() || parts_.Recorder == nullptr) return false;
  TRecordCore& core = *parts_.Recorder;
  // Held from the search to the add, so both see the same list of recordings. Every path below
  // must reach the unlock at the end; an early return would leave the core locked.
  core.Lock(true);
  bool recording = false;
  // The alarm names its device by the address it came from (a peer's message): the entry of that
  // address is found once, and its recording is the entry's, wherever it moves later.
  const TSessionPtr session = parts_.Sessions != nullptr ? parts_.Sessions->FindDevice(Host, Port) : nullptr;
  if (TRecordThread* thread = core.Thread(); thread != nullptr && session) {
    // A recording of the same session, type and channel only gets a new trigger time, so a
    // repeated alarm does not open a second stream.
    if (TNetDVRDataBase* running = thread->FindRecording(session.get(), RecordType, Channel)) {
      recording = thread->SetTriggerTime(running, compat::Now());
    } else if (parts_.Streams != nullptr) {
      // Only a reader made here is registered and recorded.
      auto* reader = new TNetDVRDirect();
      reader->Attach(session.get(), 0, false);
      reader->Host = Host;
      reader->Port = static_cast<uint16_t>(Port);
      reader->Channel = Channel;
      // Any nonzero IPType selects 1 here, and zero selects 0.
      reader->Sub = session->IPType != 0 ? 1 : 0;
      reader->Window = nullptr;
      reader->RecordType = RecordType;
      reader->TriggerTime = ::Now();
      // The reader's fields are filled before this point, because from here on other objects work
      // with it.
      parts_.Streams->AddReader(reader);
      parts_.Streams->OpenSubChannel(reader, false, true);
      recording = thread->AddRecording(reader, session);
      compat::OutputDebugString("[QVT] Add Alarm Record");
    }
  }
  core.Lock(false);
  return recording;
}

}  // namespace corvel::mainwnd
