#include "MarlinDVRCore.h"

#include "XMDVRsdk.h"

namespace scoutel {
namespace {

// The XM unit's window, from a Startup that registers it to Cleanup (or library unload).
std::unique_ptr<TfrmDVRNotifyWnd> g_notify;

bool Startup(bool keepSdk) {
  return StartPlugin(XMPolicy, keepSdk);
}
void Cleanup() {
  CleanupPlugin(XMPolicy);
}
int SetAlarmCallback(void* callback, intptr_t user) {
  return SetPluginAlarmCallback(XMPolicy, callback, user);
}
std::unique_ptr<TNetDVRBase> Create() {
  return std::make_unique<TMarlinDVR>();
}

}  // namespace

const TMakePolicy XMPolicy = {
    .Make = 18,
    .ClassName = "TMarlinDVR",
    .Library = &MarlinLibrary(),
    .NotifyWnd = &g_notify,
    .StreamHeader = "XMAV",
    .PtzTable = &ptzcodes::kXmCommands,
    .PtzScale = 8,
    .OpenGate = TGate::Active,
    .CloseGate = TGate::Active,
    .IFrameGate = TGate::Active,
    .AlarmGate = TGate::Active,
    .ControlGate = TGate::LoggedIn,
    .AllDataKinds = true,
    .Names = TNameSource::GetChannelName,
    .RefreshNameBuffer = 260,
    .Time = TTimeForm::SetTimer,
    .ActiveForm = TActiveForm::Locked,
    .CloseAll = TCloseAllForm::KeepHandles,
};

const TNetDVRClass TMarlinDVR::Class = {"TMarlinDVR", &Startup, &Cleanup, &SetAlarmCallback, &Create};

bool TMarlinDVR::PTZControlEx(uint8_t channel, int command, std::span<const int16_t> values) {
  if (!LoggedIn || values.size() < 4 || !Api().PTZControlEx) return false;
  return Api().PTZControlEx(LoginHandle, channel, command, static_cast<uint16_t>(values[0]),
                            static_cast<uint16_t>(values[1]), static_cast<uint16_t>(values[2]),
                            static_cast<uint16_t>(values[3])) != 0;
}

int TMarlinDVR::SetVideoParam(uint8_t channel, const TPluginVideoParam* parameters, int size) {
  if (!Api().SetVideoParam) return -1;
  return Api().SetVideoParam(LoginHandle, channel, parameters, size);
}

}  // namespace scoutel
