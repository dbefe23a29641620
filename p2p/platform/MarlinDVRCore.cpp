/*
 * Supplies the XM make's entry table, vendor code, stream header and PTZ table, while the session
 * logic stays in TPluginDVR; the configuration dialog alone goes round the session.
 */
#include "MarlinDVRCore.h"

#include "DEVConst.h"
#include "DVRNofityWnd.h"
#include "XMDVRsdk.h"
#include "compat/codepage.h"
#include "support/common/ComObjectAPI.h"

TMarlinDVR::TMarlinDVR() : TPluginDVR(VENDOR_XM, "XMAV", ptzcodes::kXmCommands) {}

TMarlinDVR::~TMarlinDVR() {
  Shutdown();
}

const TPluginEntries& TMarlinDVR::Api() const {
  return MarlinApi();
}

bool TMarlinDVR::Startup() {
  return StartPlugin(MarlinLibrary(), XMNotifyWnd, "XM");
}

void TMarlinDVR::Cleanup() {
  CleanupPlugin(MarlinLibrary(), XMNotifyWnd);
}

void TMarlinDVR::SetAlarmCallback(TPluginAlarmCallback Callback, intptr_t UserData) {
  if (IsMarlinLoaded()) MarlinApi().SetAlarmCallback(Callback, UserData);
}

int TMarlinDVR::OpenMarlinRemoteConfig(HWND Owner, const std::string& Host, int Port, const std::string& UserName,
                                       const std::string& Password) {
  auto module = LoadPluginFile("Marlin.dll");
  if (!module) return 0;
  const auto entry = module->Entry<TPluginNetConfigFn>("Marlin_NetConfig");
  if (!entry) return 0;
  // The converted strings are temporaries that live until the call returns, and module is held as
  // long because entry points into it. Only the name and password are converted.
  return entry(Owner, Host.c_str(), Port, compat::Utf8ToGb2312(UserName).c_str(),
               compat::Utf8ToGb2312(Password).c_str(), 0);
}
