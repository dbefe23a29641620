#include "MarlinDVRCore.h"

#include "DEVConst.h"
#include "DVRNofityWnd.h"
#include "XMDVRsdk.h"
#include "compat/codepage.h"
#include "support/common/ComObjectAPI.h"

namespace {
// Program codes 10..32 -> XM commands.
constexpr TPluginDVR::TPtzTable kXmPtz = {2,  3,  0, 1, 4,  5,  6,  7,  24, 25, 12, 13,
                                          10, 11, 9, 8, 15, 16, 43, 44, 17, 18, 19};
}  // namespace

TMarlinDVR::TMarlinDVR() : TPluginDVR(VENDOR_XM, "XMAV", kXmPtz) {}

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
  return entry(Owner, Host.c_str(), Port, compat::Utf8ToGb2312(UserName).c_str(),
               compat::Utf8ToGb2312(Password).c_str(), 0);
}
