#pragma once
// TDVRMgr: owns every device session of the client. It picks the session class of a device by
// its class code (falling back to the Hik session when a plug-in does not load), finds sessions
// by host, GUID and address, receives the SDK's and plug-ins' alarms and broken-connection
// notices, and owns the reconnect and disconnect threads (ReConnThread.h).
//
// Ownership and threads: sessions are shared: the list, the disconnect queue and every caller
// that found one hold a reference, so a session is never freed under a thread or callback that
// is using it. Devices is guarded by devices_lock_ (taken briefly: finders copy what they return;
// no session is called under it). The notify handlers run on the user-interface thread; the
// alarm callbacks on SDK and plug-in threads, where they reach the manager through an id (never
// its address) that destruction withdraws before anything is freed.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/sessions/DVRNofityWnd.h"
#include "client/sessions/NetDVRCore.h"
#include "compat/types.h"

class TReConnThread;
class TDisConnThread;

using TSessionPtr = std::shared_ptr<TNetDVRBase>;
using TDeviceStateEvent = std::function<void(const std::string& Host, uint16_t Port, bool Online, int Tag)>;

// One byte per channel, alarm input or disk; 1 = in alarm.
using TAlarmFlags = std::array<uint8_t, 64>;

class TDVRMgr {
 public:
  // Starts the Hik SDK (its notify window on NotifyDispatcher()), registers the alarm callback
  // and starts the disconnect thread.
  TDVRMgr();
  // Stops the reconnect thread, logs every session out, stops the disconnect thread after it has
  // drained its queue, then cleans the SDKs up (Hik, DH, XM, ONVIF).
  ~TDVRMgr();
  TDVRMgr(const TDVRMgr&) = delete;
  TDVRMgr& operator=(const TDVRMgr&) = delete;

  // Makes a session for the class code (0 Hik, 1 DH, 6 ONVIF, 18 XM; others Hik); a plug-in
  // class whose plug-in does not load gets a Hik session, and the next call tries again.
  TSessionPtr CreateDevice(uint8_t ClassCode, uint8_t Flag);
  // The same, with Prepare run on the new session before the list shows it to other threads.
  TSessionPtr CreateDevice(uint8_t ClassCode, uint8_t Flag, const std::function<void(TNetDVRBase&)>& Prepare);
  // A session of the class code as CreateDevice makes it, but kept out of the list: the caller
  // alone holds it (a temporary login, such as reading a device's camera names).
  TSessionPtr MakeSession(uint8_t ClassCode, uint8_t Flag);
  // Logs every session out and empties the list (the list's references go).
  void FreeDevices();
  void DisconnectAll();
  int GetDeviceCount() const;
  TSessionPtr GetDevice(int Index) const;
  // A copy of the list, in creation order.
  std::vector<TSessionPtr> Devices() const;
  // Finders skip Removed sessions; Port 0 matches any port.
  TSessionPtr FindDeviceByGUID(const std::string& GUID) const;
  TSessionPtr FindDevice(const std::string& Host, int Port) const;
  // IP: the IPv4 value as inet_addr gives it (network order in memory).
  TSessionPtr FindDeviceByAddress(uint32_t IP, int Port) const;
  TSessionPtr FindCompanion(const TNetDVRBase* Session) const;

  void SetAutoReconnect(bool Value);
  bool AutoReconnect() const { return auto_reconnect_; }
  void SetTimeSyncInterval(int Hours);
  void RequestTimeSync();
  // Starts the plug-in of the class code and registers its alarm callback.
  void InitSDK(uint8_t ClassCode);

  // The user value the callbacks were registered with.
  intptr_t CallbackId() const { return id_; }

  static std::string IPToText(uint32_t IP);
  // Up to Tries echoes of TimeoutMs each; true at the first answer (false when Tries <= 0).
  static bool PingHost(const std::string& Host, int Tries, int TimeoutMs);

  // The notify windows' messages (user-interface thread).
  void OnNotifyMessage(const TMessage& Message);
  void OnMarlinNotify(const TMessage& Message);
  // The callbacks (SDK and plug-in threads); UserData is the manager's id.
  static void COMPAT_STDCALL OnPluginAlarm(LONG Kind, const BYTE* Data, LONG Count, const char* Host, LONG Port,
                                           intptr_t UserData);
  static void COMPAT_STDCALL OnHikAlarmMessage(LONG Command, void* Alarmer, char* AlarmInfo, DWORD Length,
                                               void* UserData);

  // Host texts the reconnect thread logs in on its first pass; set before SetAutoReconnect(true)
  // (the owner may set them again at any time: the thread reads a copy under the lock).
  void SetAutoConnectHosts(std::vector<std::string> Hosts);
  std::vector<std::string> AutoConnectHosts() const;
  // Assigned before the threads start; fired on the reconnect and disconnect threads and the
  // user-interface thread.
  TDeviceStateEvent OnDeviceState;
  std::function<void(TDVRMgr* Sender)> OnAutoConnectDone;

  // The disconnect thread (the manager's whole life) and the reconnect thread (while
  // AutoReconnect). Both are used by the owner's thread only, except through their own calls.
  std::unique_ptr<TDisConnThread> DisconnectThread;
  std::unique_ptr<TReConnThread> ReconnectThread;
  // Plug-in alarms dropped (reconnection off, or no session for their address), counted.
  std::atomic<uint32_t> DroppedPluginAlarms{0};

 private:
  // Hands the session to the disconnect thread (or logs it out here when there is none).
  void QueueDisconnect(const TSessionPtr& Session);
  void ReportState(TNetDVRBase& Session, bool Online);
  TSessionPtr FindFirst(const std::function<bool(const TNetDVRBase&)>& Match) const;
  // The session and flags of a Hik alarm record; null when it is not one or matches no session.
  TSessionPtr DecodeHikAlarm(LONG Command, const uint8_t* Alarmer, const uint8_t* Alarm, DWORD Length, int& Kind,
                             TAlarmFlags& Flags) const;

  mutable std::mutex devices_lock_;
  std::vector<TSessionPtr> devices_;     // guarded by devices_lock_
  std::vector<uint8_t> inited_classes_;  // owner's thread only
  std::atomic<bool> auto_reconnect_{false};
  mutable std::mutex hosts_lock_;
  std::vector<std::string> auto_connect_hosts_;  // guarded by hosts_lock_
  intptr_t id_ = 0;                              // the callbacks' user value
};
