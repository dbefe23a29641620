#include "scoutel/lib/MarlinDVRCore.h"

#include "plugins/common/MakeCode.h"
#include "scoutel/lib/XMDVRsdk.h"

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

constexpr TMakePolicy XMPolicy = {
    .Make = makecode::kXmv,
    .ClassName = "TMarlinDVR",
    .Library = &MarlinLibrary(),
    .NotifyWnd = &g_notify,
    .StreamHeader = "XMAV",
    .OtherKindsData = true,
    .SubLogin = true,
    .Ptz = TPtzRule::Table,
    .PtzTable = &ptzcodes::kXmCommands,
    .PtzScale = 8,
    .PtzEx = true,
    .OpenGate = TGate::Active,
    .CloseGate = TGate::Active,
    .IFrameGate = TGate::Active,
    .AlarmGate = TGate::Active,
    .ControlGate = TGate::LoggedIn,
    .Names = TNameSource::GetChannelName,
    .NameBuffer = 260,
    .NameChars = 32,
    // A refresh keeps the whole name the plug-in gives; the login keeps its first 32 characters.
    .RefreshChars = 260,
    .Time = TTimeForm::SetTimer,
    .ActiveForm = TActiveForm::AfterLogin,
    .ActiveLocked = true,
    .EventWhenSame = true,
    .CloseAll = TCloseAllForm::KeepHandles,
};

const TNetDVRClass TMarlinDVR::Class = {"TMarlinDVR", &Startup, &Cleanup, &SetAlarmCallback, &Create};

}  // namespace scoutel
