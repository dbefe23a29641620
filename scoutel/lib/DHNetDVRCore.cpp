/*
 * Describes the DH make as data: one constant policy row for the shared plug-in core, and small
 * functions that hand this row to the shared start, cleanup and alarm code or create a session.
 * TDHNetDVR::Class gathers those functions.
 */
#include "scoutel/lib/DHNetDVRCore.h"

#include "plugins/common/MakeCode.h"
#include "scoutel/lib/DHDVRsdk.h"

namespace scoutel {
namespace {

// The DH unit's window, from a Startup that registers it to Cleanup (or library unload).
std::unique_ptr<TfrmDVRNotifyWnd> g_notify;

bool Startup(bool keepSdk) {
  return StartPlugin(DHPolicy, keepSdk);
}
void Cleanup() {
  CleanupPlugin(DHPolicy);
}
int SetAlarmCallback(void* callback, intptr_t user) {
  return SetPluginAlarmCallback(DHPolicy, callback, user);
}
std::unique_ptr<TNetDVRBase> Create() {
  return std::make_unique<TDHNetDVR>();
}

}  // namespace

constexpr TMakePolicy DHPolicy = {
    .Make = makecode::kDah,
    .ClassName = "TDHNetDVR",
    .Library = &DHLibrary(),
    .NotifyWnd = &g_notify,
    .StreamHeader = "DHAV",
    .SubLogin = true,
    .Ptz = TPtzRule::Table,
    .PtzTable = &ptzcodes::kDhCommands,
    .PtzScale = 8,
    .OpenGate = TGate::LoggedIn,
    .Names = TNameSource::Config3,
    .Time = TTimeForm::Config8,
    .ActiveForm = TActiveForm::Plain,
    .CloseAll = TCloseAllForm::MarkFirst,
};

const TNetDVRClass TDHNetDVR::Class = {"TDHNetDVR", &Startup, &Cleanup, &SetAlarmCallback, &Create};

}  // namespace scoutel
