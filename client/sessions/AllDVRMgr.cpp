/*
 * Keeps the list of device sessions, makes each one with the class its code selects, and turns SDK
 * notices and alarms into calls on the matching session. An alarm callback arrives with an id,
 * looks the manager up under registry_lock, finds the session under devices_lock_, and runs its
 * handler with both released. A broken-login notice instead queues the session on the disconnect
 * thread and reports the state change. Where both locks are needed registry_lock comes first, so
 * code holding devices_lock_ must not take it. Teardown depends on its order: withdraw the id,
 * stop reconnecting, log out, drain the queue, clean the SDKs up.
 */
#include "client/sessions/AllDVRMgr.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "client/sessions/DEVConst.h"
#include "client/sessions/DHDVRsdk.h"
#include "client/sessions/DHNetDVRCore.h"
#include "client/sessions/HarrowDVRCore.h"
#include "client/sessions/HikNetDVRCore.h"
#include "client/sessions/MarlinDVRCore.h"
#include "client/sessions/ONVDVRsdk.h"
#include "client/sessions/ReConnThread.h"
#include "client/sessions/XMDVRsdk.h"
#include "compat/bytes.h"
#include "compat/export_guard.h"
#include "compat/resolve.h"
#include "support/common/ComObjectAPI.h"
#include "support/pingard/Pingard.h"

namespace {

constexpr LONG kHikAlarm = 0x1100, kHikAlarmV30 = 0x4000;
// The shortest record accepted for each command. The furthest reads in DecodeHikAlarm stay inside
// them: byte 152 + 15 * 4 = 212 of 216, and byte 232 + 32 = 264 of 268.
constexpr DWORD kHikAlarmBytes = 216, kHikAlarmV30Bytes = 268;
constexpr WPARAM kHikNetException = 0x8000, kHikAlarmException = 0x8002, kHikAlarmReconnect = 0x8006;
// Byte offsets into the alarmer record: a two-byte port at 102, directly followed by the address
// text at 104.
constexpr size_t kAlarmerPort = 102, kAlarmerIP = 104, kAlarmerIPBytes = 128;

// The managers the callbacks may reach, by id. The lock is held while a callback finds its
// session, so a manager is never freed under one.
std::mutex registry_lock;
std::map<intptr_t, TDVRMgr*> registry;  // guarded by registry_lock
// Incremented before use, so the first id is 1 and ids are not reused: a late callback carrying a
// destroyed manager's id finds no entry instead of a newer manager.
intptr_t next_id = 0;                   // guarded by registry_lock

}  // namespace

TDVRMgr::TDVRMgr() {
  {
    // The id must be in the registry before any callback is registered with it, as an alarm may
    // come in at once on another thread.
    std::lock_guard g(registry_lock);
    id_ = ++next_id;
    registry[id_] = this;
  }
  THikNetDVR::Startup();
  if (HikNotifyWnd) HikNotifyWnd->OnNotify = [this](const TMessage& m) { OnNotifyMessage(m); };
  THikNetDVR::SetAlarmCallback(reinterpret_cast<void*>(&OnHikAlarmMessage), reinterpret_cast<void*>(id_));
  DisconnectThread = std::make_unique<TDisConnThread>();
}

TDVRMgr::~TDVRMgr() {
  // No callback reaches the manager from here on.
  {
    std::lock_guard g(registry_lock);
    registry.erase(id_);
  }
  THikNetDVR::SetAlarmCallback(nullptr, nullptr);
  TDHNetDVR::SetAlarmCallback(nullptr, 0);
  TMarlinDVR::SetAlarmCallback(nullptr, 0);
  THarrowDVR::SetAlarmCallback(nullptr, 0);
  if (HikNotifyWnd) HikNotifyWnd->OnNotify = nullptr;
  if (XMNotifyWnd) XMNotifyWnd->OnNotify = nullptr;
  // The reconnect thread works on this manager and its sessions, so it has to be gone before they
  // are logged out; otherwise it could log one in again.
  SetAutoReconnect(false);
  DisconnectAll();
  // The queue is drained before the thread ends: every session it held is logged out.
  DisconnectThread->Stop();
  DisconnectThread.reset();
  FreeDevices();
  THikNetDVR::Cleanup();
  // Only plug-ins that this manager started successfully are cleaned up; InitSDK records a class
  // after its Startup has succeeded.
  auto inited = [this](uint8_t code) {
    return std::find(inited_classes_.begin(), inited_classes_.end(), code) != inited_classes_.end();
  };
  if (inited(VENDOR_DH)) TDHNetDVR::Cleanup();
  if (inited(VENDOR_XM)) TMarlinDVR::Cleanup();
  if (inited(VENDOR_ONVIF)) THarrowDVR::Cleanup();
}

TSessionPtr TDVRMgr::CreateDevice(uint8_t ClassCode, uint8_t Flag) {
  return CreateDevice(ClassCode, Flag, {});
}

TSessionPtr TDVRMgr::MakeSession(uint8_t ClassCode, uint8_t Flag) {
  // A plug-in this manager has not started yet is started first: one that did not load is tried
  // again, and one that an earlier manager cleaned up is started again.
  auto loaded = [&](bool (*is_loaded)()) {
    // InitSDK leaves a class out of the list when its start fails, which is what makes the next
    // request try again.
    if (std::find(inited_classes_.begin(), inited_classes_.end(), ClassCode) == inited_classes_.end())
      InitSDK(ClassCode);
    return is_loaded();
  };
  TSessionPtr session;
  if (ClassCode == VENDOR_DH && loaded(IsDHLoaded)) {
    session = std::make_shared<TDHNetDVR>();
  } else if (ClassCode == VENDOR_XM && loaded(IsMarlinLoaded)) {
    session = std::make_shared<TMarlinDVR>();
  } else if (ClassCode == VENDOR_ONVIF && loaded(IsHarrowLoaded)) {
    session = std::make_shared<THarrowDVR>();
  }
  // Reached for Hik codes, unknown codes and plug-ins that did not load. The session's real class
  // may therefore differ from the code asked for, and the notify handlers test it with
  // dynamic_cast.
  if (!session) session = std::make_shared<THikNetDVR>();
  session->CreateFlag = Flag;
  return session;
}

TSessionPtr TDVRMgr::CreateDevice(uint8_t ClassCode, uint8_t Flag, const std::function<void(TNetDVRBase&)>& Prepare) {
  TSessionPtr session = MakeSession(ClassCode, Flag);
  // Runs without devices_lock_, so Prepare may call the finders. If it throws, the session never
  // enters the list.
  if (Prepare) Prepare(*session);
  std::lock_guard g(devices_lock_);
  devices_.push_back(session);
  return session;
}

void TDVRMgr::FreeDevices() {
  std::vector<TSessionPtr> list;
  {
    std::lock_guard g(devices_lock_);
    // The list is emptied under the lock but the logouts run outside it, so finders on other
    // threads do not wait for them. Each logout has its own guard, and the local references keep
    // the sessions alive meanwhile.
    list.swap(devices_);
  }
  for (const auto& s : list) {
    compat::GuardBoundary("platform: switching a device off as the manager frees it", [&] { s->SetActive(false); });
  }
}

void TDVRMgr::DisconnectAll() {
  FreeDevices();
}

int TDVRMgr::GetDeviceCount() const {
  std::lock_guard g(devices_lock_);
  return static_cast<int>(devices_.size());
}

// An index out of range gives null. The list can change between GetDeviceCount and this call, so a
// loop over sessions should walk the copy from Devices() instead.
TSessionPtr TDVRMgr::GetDevice(int Index) const {
  std::lock_guard g(devices_lock_);
  if (Index < 0 || Index >= static_cast<int>(devices_.size())) return nullptr;
  return devices_[static_cast<size_t>(Index)];
}

std::vector<TSessionPtr> TDVRMgr::Devices() const {
  std::lock_guard g(devices_lock_);
  return devices_;
}

// Match runs with devices_lock_ held, and the mutex is not recursive: a predicate that calls
// another finder or Devices() would deadlock. With several matches the earliest created session
// wins.
TSessionPtr TDVRMgr::FindFirst(const std::function<bool(const TNetDVRBase&)>& Match) const {
  std::lock_guard g(devices_lock_);
  for (const auto& s : devices_)
    if (s && !s->Removed && Match(*s)) return s;
  return nullptr;
}

TSessionPtr TDVRMgr::FindDeviceByGUID(const std::string& GUID) const {
  return FindFirst([&](const TNetDVRBase& s) { return s.TreeGUID == GUID; });
}

TSessionPtr TDVRMgr::FindDevice(const std::string& Host, int Port) const {
  return FindFirst([&](const TNetDVRBase& s) { return s.Host == Host && (Port == 0 || s.Port == Port); });
}

TSessionPtr TDVRMgr::FindDeviceByAddress(uint32_t IP, int Port) const {
  const std::string text = IPToText(IP);
  return FindFirst([&](const TNetDVRBase& s) {
    // A session entered by name is compared by its resolved address, and one entered by address by
    // its text, so that text has to be spelled as IPToText writes it.
    const bool address = s.HostIsName ? static_cast<uint32_t>(s.HostIP.load()) == IP : s.Host == text;
    return address && (Port == 0 || s.Port == Port);
  });
}

TSessionPtr TDVRMgr::FindCompanion(const TNetDVRBase* Session) const {
  if (!Session) return nullptr;
  std::lock_guard g(devices_lock_);
  for (const auto& s : devices_)
    if (s && s->IsCompanion == 1 && s->Host == Session->Host && s->Port == Session->Port) return s;
  return nullptr;
}

// Setting the current value again does nothing, so a running thread is not restarted.
// OnPluginAlarm reads the flag on plug-in threads, hence the atomic.
void TDVRMgr::SetAutoReconnect(bool Value) {
  if (Value == auto_reconnect_) return;
  auto_reconnect_ = Value;
  if (!Value) {
    ReconnectThread.reset();  // terminates and waits
  } else if (!ReconnectThread) {
    // Every session is logged in by the thread's first passes: marked before it runs, so an
    // open asked for before then waits for that login; each mark goes once its login was tried.
    for (const auto& s : Devices())
      if (s && !s->Active) s->LoginPending = true;
    ReconnectThread = std::make_unique<TReConnThread>(this);
  }
}

// The interval lives in the reconnect thread alone: set it after SetAutoReconnect(true), and again
// after each restart, because a value given while the thread is absent is not kept.
void TDVRMgr::SetTimeSyncInterval(int Hours) {
  if (ReconnectThread) ReconnectThread->SyncHours = Hours;
}

void TDVRMgr::RequestTimeSync() {
  if (ReconnectThread) ReconnectThread->SyncRequested = true;
}

void TDVRMgr::InitSDK(uint8_t ClassCode) {
  if (ClassCode == VENDOR_DH) {
    // No handler on the DH window either: the pings find a broken DH login.
    if (!TDHNetDVR::Startup()) return;
    TDHNetDVR::SetAlarmCallback(&OnPluginAlarm, id_);
  } else if (ClassCode == VENDOR_XM) {
    if (!TMarlinDVR::Startup()) return;
    if (XMNotifyWnd) XMNotifyWnd->OnNotify = [this](const TMessage& m) { OnMarlinNotify(m); };
    TMarlinDVR::SetAlarmCallback(&OnPluginAlarm, id_);
  } else if (ClassCode == VENDOR_ONVIF) {
    // No handler on the ONVIF window: the plug-in posts no notice, the pings find a broken login.
    if (!THarrowDVR::Startup()) return;
    THarrowDVR::SetAlarmCallback(&OnPluginAlarm, id_);
  } else {
    return;
  }
  // InitSDK is public and may be called again for a started class; the check keeps each code in
  // the list once, so the list stays a set.
  if (std::find(inited_classes_.begin(), inited_classes_.end(), ClassCode) == inited_classes_.end())
    inited_classes_.push_back(ClassCode);
}

std::string TDVRMgr::IPToText(uint32_t IP) {
  return compat::FormatIPv4(IP);
}

bool TDVRMgr::PingHost(const std::string& Host, int Tries, int TimeoutMs) {
  bool answered = false;
  // The loop ends at the first answer: with Tries 3 and an answer to the second echo, two are
  // sent. The calling thread waits through each attempt.
  for (int i = 0; i < Tries && !answered; ++i) answered = NetSDK_PingFast(Host.c_str(), TimeoutMs) != 0;
  return answered;
}

void TDVRMgr::ReportState(TNetDVRBase& Session, bool Online) {
  // The reconnect thread reports the next change from here, so a reconnection is reported once.
  Session.LastReportedActive = Online;
  if (OnDeviceState) OnDeviceState(Session.Host, static_cast<uint16_t>(Session.Port), Online, Session.Tag);
}

void TDVRMgr::QueueDisconnect(const TSessionPtr& Session) {
  // The thread is absent while the constructor is still running, after the notify handler is
  // already set; a notice in that gap is handled on the spot.
  if (DisconnectThread) {
    DisconnectThread->Enqueue(Session, 0);
  } else {
    Session->SetActive(false);
  }
}

void TDVRMgr::SetAutoConnectHosts(std::vector<std::string> Hosts) {
  std::lock_guard g(hosts_lock_);
  auto_connect_hosts_ = std::move(Hosts);
}

std::vector<std::string> TDVRMgr::AutoConnectHosts() const {
  std::lock_guard g(hosts_lock_);
  return auto_connect_hosts_;
}

void TDVRMgr::OnNotifyMessage(const TMessage& Message) {
  if (Message.WParam == kHikNetException) {
    // Matched by the session's class and login: the make byte may be changed by the owner.
    auto session = FindFirst([&](const TNetDVRBase& s) {
      const auto* hik = dynamic_cast<const THikNetDVR*>(&s);
      return hik && hik->LoginHandle == static_cast<int32_t>(Message.LParam);
    });
    if (!session) return;
    DebugLog("[QVT] " + session->Host + " NET EXCEPTION.");
    QueueDisconnect(session);
    ReportState(*session, false);
  } else if (Message.WParam == kHikAlarmException || Message.WParam == kHikAlarmReconnect) {
    // Only the alarm channel is stopped here; the login stays and no state change is reported.
    // AlarmHandle counts only while AlarmArmed is set, so a handle left from an earlier arming
    // does not match.
    auto session = FindFirst(
        [&](const TNetDVRBase& s) { return s.AlarmArmed && s.AlarmHandle == static_cast<int32_t>(Message.LParam); });
    if (session) session->StopAlarm();
  }
}

void TDVRMgr::OnMarlinNotify(const TMessage& Message) {
  const auto login = static_cast<int32_t>(Message.LParam);
  auto session = FindFirst([&](const TNetDVRBase& s) {
    const auto* xm = dynamic_cast<const TMarlinDVR*>(&s);
    // The login > 0 test keeps a zero or negative handle in the notice from matching sessions that
    // are not logged in. Losing either the main or the sub login takes the whole session down.
    return xm && login > 0 && (xm->LoginHandle == login || xm->SubLoginHandle == login);
  });
  if (!session) return;
  if (session->AlarmArmed) session->StopAlarm();
  QueueDisconnect(session);
  ReportState(*session, false);
}

void COMPAT_STDCALL TDVRMgr::OnPluginAlarm(LONG Kind, const BYTE* Data, LONG Count, const char* Host, LONG Port,
                                           intptr_t UserData) {
  compat::GuardBoundary("platform: a plug-in alarm callback", [&] {
    if (!Host) return;
    TSessionPtr session;
    {
      // Holding the lock through the lookup keeps the manager alive, since its destructor must
      // take the same lock to withdraw the id. The handler runs after release, kept valid by the
      // shared reference, so a slow one does not block other alarms.
      std::lock_guard g(registry_lock);
      auto it = registry.find(UserData);
      if (it == registry.end()) return;
      TDVRMgr& mgr = *it->second;
      if (mgr.auto_reconnect_) session = mgr.FindDevice(Host, Port);
      if (!session) ++mgr.DroppedPluginAlarms;
    }
    if (session && session->OnAlarm) session->OnAlarm(session.get(), Kind, Data, Count);
  });
}

void COMPAT_STDCALL TDVRMgr::OnHikAlarmMessage(LONG Command, void* Alarmer, char* AlarmInfo, DWORD Length,
                                               void* UserData) {
  compat::GuardBoundary("platform: a Hik alarm callback", [&] {
    if (!Alarmer || !AlarmInfo) return;
    TSessionPtr session;
    int kind = 0;
    TAlarmFlags flags{};
    {
      std::lock_guard g(registry_lock);
      auto it = registry.find(reinterpret_cast<intptr_t>(UserData));
      if (it == registry.end()) return;
      session = it->second->DecodeHikAlarm(Command, static_cast<const uint8_t*>(Alarmer),
                                           reinterpret_cast<const uint8_t*>(AlarmInfo), Length, kind, flags);
    }
    // The flags are a local array: the pointer is good only during this call, and a handler that
    // needs them later must copy them.
    if (session && session->OnAlarm) session->OnAlarm(session.get(), kind, flags.data(), 64);
  });
}

TSessionPtr TDVRMgr::DecodeHikAlarm(LONG Command, const uint8_t* Alarmer, const uint8_t* Alarm, DWORD Length, int& Kind,
                                    TAlarmFlags& flags) const {
  if (Command != kHikAlarm && Command != kHikAlarmV30) return nullptr;
  const bool v30 = Command == kHikAlarmV30;
  // A record shorter than its kind's is malformed: nothing is read past what was handed over.
  if (Length < (v30 ? kHikAlarmV30Bytes : kHikAlarmBytes)) return nullptr;
  // The address field may be filled to its last byte without a terminator, so the length is
  // bounded by the field size.
  const std::string ip(reinterpret_cast<const char*>(Alarmer + kAlarmerIP),
                       strnlen(reinterpret_cast<const char*>(Alarmer + kAlarmerIP), kAlarmerIPBytes));
  uint32_t address = 0;
  if (!compat::ParseIPv4(ip, &address)) return nullptr;
  auto session = FindDeviceByAddress(address, compat::LoadLE16(Alarmer + kAlarmerPort));
  if (!session) return nullptr;
  const uint32_t kind = compat::LoadLE32(Alarm);
  flags = TAlarmFlags{};
  auto bytes = [&](size_t from, size_t count) {
    for (size_t i = 0; i < count && i < flags.size(); ++i) flags[i] = Alarm[from + i];
  };
  // Older records hold a little-endian 4-byte value per entry, of which the low byte is kept:
  // words(152, 16) takes flags[3] from byte 152 + 3 * 4 = 164.
  auto words = [&](size_t from, size_t count) {
    for (size_t i = 0; i < count && i < flags.size(); ++i) flags[i] = static_cast<uint8_t>(Alarm[from + i * 4]);
  };
  const size_t channels = session->ChannelCount;
  switch (kind) {
    case 0:
      // This kind carries one input number instead of a table. The mask keeps the index within the
      // 64 flags: input 5 sets flags[5].
      flags[compat::LoadLE32(Alarm + 4) & 63] = 1;
      break;
    case 1:
      v30 ? bytes(232, 16) : words(152, 16);
      break;
    case 2:
    case 3:
      // Limited to the session's channel count, so entries past the device's real channels stay 0;
      // with 8 channels only flags[0] to flags[7] can be set.
      v30 ? bytes(168, std::min<size_t>(channels, 64)) : words(88, std::min<size_t>(channels, 16));
      break;
    case 5:
      v30 ? bytes(232, 33) : words(152, 16);
      break;
    default:
      return nullptr;
  }
  Kind = static_cast<int>(kind);
  return session;
}
