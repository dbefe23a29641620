/*
 * Passes one configuration request to a newly loaded Marlin.dll.
 */
#include "client/sessions/MarlinDVRCore.h"

#include "compat/codepage.h"

int TMarlinDVR::OpenMarlinRemoteConfig(HWND Owner, const std::string& Host, int Port, const std::string& UserName,
                                       const std::string& Password) {
  auto module = LoadPluginFile("Marlin.dll");
  if (!module) return 0;
  const auto entry = module->Entry<TPluginNetConfigFn>("Marlin_NetConfig");
  if (!entry) return 0;
  // The converted strings are temporaries that live until the entry returns; Host goes over
  // without conversion.
  return entry(Owner, Host.c_str(), Port, compat::Utf8ToGb2312(UserName).c_str(),
               compat::Utf8ToGb2312(Password).c_str(), 0);
}
