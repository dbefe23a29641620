#include "client/main/StreamOpenResult.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "client/core/DeviceTree.h"
#include "client/core/MainMessages.h"
#include "client/core/Translation.h"

namespace TfrmMain {

StreamOpenResult::StreamOpenResult(HWND MainWindow, Lookup Find, const std::atomic<bool>* Quiet)
    : window_(MainWindow), find_(std::move(Find)), quiet_(Quiet) {}

StreamOpenResult::Lookup StreamOpenResult::FromDeviceTree(corvel::TDeviceManager& Devices) {
  return
      [&Devices](const std::string& Host, int Port, int Channel) -> std::optional<std::pair<std::string, std::string>> {
        Devices.Lock(true);
        std::optional<std::pair<std::string, std::string>> out;
        if (const corvel::TNetDVR* d = Devices.FindDevice(Host, Port)) {
          out.emplace(d->DVRName, d->UseAlias ? corvel::GetCameraAlias(d, Channel) : corvel::GetCameraName(d, Channel));
        }
        Devices.Lock(false);
        return out;
      };
}

std::string StreamOpenResult::LineText(const std::string& DeviceName, const std::string& CameraName) {
  const std::string pattern =
      corvel::TranslateText("Watch video source %s_%s timeout! The software will automatically reconnect.");
  // The translation is ours, but a pattern is used only when it takes exactly two texts.
  size_t count = 0;
  for (size_t i = pattern.find('%'); i != std::string::npos; i = pattern.find('%', i + 2)) {
    if (i + 1 >= pattern.size() || pattern[i + 1] != 's') return DeviceName + "_" + CameraName;
    ++count;
  }
  if (count != 2) return DeviceName + "_" + CameraName;
  std::vector<char> buf(pattern.size() + DeviceName.size() + CameraName.size() + 1);
  std::snprintf(buf.data(), buf.size(), pattern.c_str(), DeviceName.c_str(), CameraName.c_str());
  return std::string(buf.data());
}

void StreamOpenResult::Handle(TNetSubChannel* SubChannel, TNetDVRDataBase* Reader, bool Success) {
  if (Success || !Reader || (quiet_ && *quiet_)) return;
  if (!find_) return;
  // The names by the address the peer's line shows (the reader's).
  const auto names = find_(Reader->Host, Reader->Port, Reader->Channel);
  if (!names) return;
  // A reader removed before the line is shown (its camera closed) gets no line: the manager is
  // asked whether the reader is still one of that sub channel's readers (the reader itself may
  // be freed by then: it is only compared).
  std::function<bool()> wanted;
  if (manager_) {
    wanted = [m = manager_, s = SubChannel, r = Reader] { return m->HasReader(s, r); };
  }
  corvel::mainwnd::PostEventLine(window_, corvel::mainwnd::kEventPreview, 2, LineText(names->first, names->second),
                                 std::move(wanted));
}

void StreamOpenResult::BindTo(TStreamMgr& Manager) {
  manager_ = &Manager;
  Manager.OnOpened = [this](TNetSubChannel* s, TNetDVRDataBase* r, bool ok) { Handle(s, r, ok); };
}

}  // namespace TfrmMain
