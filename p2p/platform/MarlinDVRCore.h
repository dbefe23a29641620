#pragma once
// TMarlinDVR: the session of an XM device (class code 18) over the plug-in Marlin, on the
// plug-in road of TPluginDVR with the XM values: stream header "XMAV", the XM PTZ table, a
// second login for the sub streams.

#include <string>

#include "PluginDVRCore.h"

class TMarlinDVR : public TPluginDVR {
 public:
  TMarlinDVR();
  ~TMarlinDVR() override;

  // Class-level operations. Startup binds Marlin; when it is loaded it makes the XM notify
  // window (on NotifyDispatcher()) when missing and starts the plug-in; returns whether it is
  // loaded.
  static bool Startup();
  static void Cleanup();
  static void SetAlarmCallback(TPluginAlarmCallback Callback, intptr_t UserData);
  // One call of the plug-in's NetConfig from a separate load of "Marlin.dll"; 0 when the file
  // does not load or has no such entry.
  static int OpenMarlinRemoteConfig(HWND Owner, const std::string& Host, int Port, const std::string& UserName,
                                    const std::string& Password);

 protected:
  const TPluginEntries& Api() const override;
};
