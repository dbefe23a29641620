#pragma once
// TMarlinDVR: the session of an XM device (class code 18) over the plug-in Marlin: the plug-in
// session on the XM row (pluginmakes::kXmMake: stream header "XMAV", the XM PTZ table, a second
// login for the sub streams); its notify window is made on NotifyDispatcher().

#include <string>

#include "client/sessions/PluginDVRCore.h"

class TMarlinDVR : public TPluginMakeDVR<pluginmakes::kXmMake> {
 public:
  // One call of the plug-in's NetConfig from a separate load of "Marlin.dll"; 0 when the file
  // does not load or has no such entry.
  static int OpenMarlinRemoteConfig(HWND Owner, const std::string& Host, int Port, const std::string& UserName,
                                    const std::string& Password);
};
