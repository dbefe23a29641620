#pragma once
// TRSCore: publishes every camera of the device tree to the relay platform (RSClient.h) and
// serves the platform's requests with the device sessions: a stream request attaches a
// player-less relay reader (Mode 5) to the stream manager and forwards its header and data; PTZ
// requests go to the camera's session; a remote command restarts the client (WM_RESTART_APP to
// the main window) or the computer; a clock change asks every device to take the new time.
//
// The main window makes one, gives it the tree, the device manager, the stream manager and its
// own window handle, and switches it on and off on its thread. Switching off a client that is on
// talks to the server (the logout waits up to 3 s twice, the re-login thread may be inside a
// login): it runs on the core's switch thread and SetActive returns at once (Stopping says it is
// under way); a switch-on asked meanwhile waits behind it there. The camera list and the settings
// are taken on the caller's thread and handed over as one value. The destructor waits at most
// 1 s for a switch-off, then cuts the logout's waits. The handlers run on the relay
// client's control thread (and, for a stream's release, on the thread that frees its channel);
// OnStreamData runs on the device's callback thread and only queues (the header is sent at
// once). The tree, the managers and the window outlive the core; SetActive(false) and the
// destructor release every reader before returning.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/core/DeviceTree.h"
#include "client/core/RSClient.h"
#include "client/sessions/AllDVRMgr.h"
#include "client/sessions/StreamMgr.h"
#include "compat/types.h"

namespace corvel::relay {

class TRSCore {
 public:
  TRSCore();
  // Off (waiting at most 1 s for the logout), then the client (its channels release their
  // readers).
  ~TRSCore();
  TRSCore(const TRSCore&) = delete;
  TRSCore& operator=(const TRSCore&) = delete;

  // The settings of the next switch-on (caller's thread).
  void SetHost(const std::string& Text) { settings_.Host = Text; }
  void SetPort(int Number) { settings_.Port = static_cast<uint16_t>(Number); }
  void SetSID(const std::string& Text) { settings_.SID = Text; }
  void SetAuthorID(const std::string& Text) { settings_.AuthorID = Text; }
  // On: one channel per camera of the tree (layer by layer), the remote reboot and clock
  // settings read, and the client switched on with the settings unless the host is empty. Off:
  // the client off and every channel freed. Never waits for the server: a switch-off of a client
  // that is on runs on the switch thread, and a switch-on behind it.
  void SetActive(bool On);
  // Off, then on with a new server, port and user (the settings page's Save); returns at once.
  void SwitchTo(const std::string& Host, int Port, const std::string& SID);
  bool IsLoggedIn() const { return Client->LoggedIn; }
  // A switch-off (or a switch-on behind one) is under way on the switch thread.
  bool Stopping();
  // Until nothing is under way on the switch thread, at most Timeout; true when idle.
  bool WaitIdle(std::chrono::milliseconds Timeout);

  HWND MainWindow = nullptr;
  TDeviceManager* DeviceManager = nullptr;  // the tree
  TDVRMgr* DVRMgr = nullptr;                // the sessions
  TStreamMgr* StreamMgr = nullptr;
  std::unique_ptr<TRSClient> Client;

 private:
  bool OnStreamRequest(TRSClient* Sender, bool Open, TRSStream* Stream);
  void OnStreamData(TNetDVRDataBase* Reader, const void* Data, int Size);
  bool OnPTZRequest(TRSClient* Sender, const TRelayPTZ& PTZ);
  void OnRemoteCommand(TRSClient* Sender, int Value);
  void OnRelayTimeSet(TRSClient* Sender);
  void SendHeader(TNetDVRDataBase* Reader, TRSStream* Stream);
  // A published camera, as taken from the tree on the caller's thread.
  struct TCamera {
    std::string Host;
    uint16_t Port = 0;
    uint8_t Vendor = 0;
    int32_t Index = 0;
    std::string Name;
  };
  void Start(const std::vector<TCamera>& Cameras, const TRSSettings& Settings, bool AllowReboot, bool AllowClock);
  void Stop();
  void SwitchLoop();

  TRSSettings settings_;  // the caller's thread

  std::mutex switch_lock_;
  std::condition_variable switch_changed_;
  std::deque<std::function<void()>> switches_;  // guarded by switch_lock_
  bool switching_ = false;                      // guarded by switch_lock_: a task runs
  bool switch_end_ = false;                     // guarded by switch_lock_
  std::thread switcher_;
};

}  // namespace corvel::relay
