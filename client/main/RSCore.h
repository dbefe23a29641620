#pragma once
// TRSCore: publishes every camera of the device tree to the relay platform (RSClient.h) and
// serves the platform's requests with the device sessions: a stream request attaches a
// player-less relay reader (Mode 5) to the stream manager and forwards its header and data; PTZ
// requests go to the camera's session; a remote command restarts the client (WM_RESTART_APP to
// the main window) or the computer; a clock change asks every device to take the new time.
//
// The main window makes one, gives it the tree, the device manager, the stream manager and its
// own window handle, and switches it on and off on its thread. The handlers run on the relay
// client's control thread (and, for a stream's release, on the thread that frees its channel);
// OnStreamData runs on the device's callback thread and only queues (the header is sent at
// once). The tree, the managers and the window outlive the core; SetActive(false) and the
// destructor release every reader before returning.

#include <memory>
#include <string>

#include "AllDVRMgr.h"
#include "StreamMgr.h"
#include "client/core/DeviceTree.h"
#include "client/core/RSClient.h"
#include "compat/types.h"

namespace corvel::relay {

class TRSCore {
 public:
  TRSCore();
  ~TRSCore();  // off, then the client (its channels release their readers)
  TRSCore(const TRSCore&) = delete;
  TRSCore& operator=(const TRSCore&) = delete;

  void SetHost(const std::string& Text) { Client->Host = Text; }
  void SetPort(int Number) { Client->Port = static_cast<uint16_t>(Number); }
  void SetSID(const std::string& Text) { Client->SID = Text; }
  void SetAuthorID(const std::string& Text) { Client->AuthorID = Text; }
  // On: one channel per camera of the tree (layer by layer), the remote reboot and clock
  // settings read, and the client switched on unless its host is empty. Off: the client off
  // and every channel freed.
  void SetActive(bool On);
  bool IsLoggedIn() const { return Client->LoggedIn; }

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
};

}  // namespace corvel::relay
