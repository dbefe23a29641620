#pragma once
// TfrmMain::StreamOpenResult: the live view's handler of TStreamMgr::OnOpened. On a failed
// open, unless the main window is closing (its quiet flag), it names the camera from the device
// tree and hands the main window the event line "Watch video source %s_%s timeout! The software
// will automatically reconnect." (translated; kind 0 preview, icon 2). The reader stays
// registered: the stream manager's watchdog opens it again.
//
// Threads: Handle runs on the stream manager's open thread. It only reads the reader's key,
// looks the names up (the lookup is the caller's: the device tree under its lock) and posts
// the line with its own copy of the text; it never waits for the UI thread.

#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "client/sessions/StreamMgr.h"
#include "compat/types.h"

namespace corvel {
class TDeviceManager;
}

namespace TfrmMain {

class StreamOpenResult {
 public:
  // (device name, camera display name) of a camera, or nothing for an unknown device.
  using Lookup =
      std::function<std::optional<std::pair<std::string, std::string>>(const std::string& Host, int Port, int Channel)>;

  StreamOpenResult(HWND MainWindow, Lookup Find, const std::atomic<bool>* Quiet);
  // The lookup through the device tree (FindDevice, the camera's alias or name as the tree
  // shows it), under the tree's lock.
  static Lookup FromDeviceTree(corvel::TDeviceManager& Devices);

  // The text of the line for a device and camera name.
  static std::string LineText(const std::string& DeviceName, const std::string& CameraName);
  void Handle(TNetSubChannel* SubChannel, TNetDVRDataBase* Reader, bool Success);
  // Binds Handle to the manager's OnOpened (before the manager is activated); the lines then
  // name their reader, and one removed from the manager before its line is read is dropped.
  void BindTo(TStreamMgr& Manager);

 private:
  TStreamMgr* manager_ = nullptr;
  HWND window_;
  Lookup find_;
  const std::atomic<bool>* quiet_;
};

}  // namespace TfrmMain
