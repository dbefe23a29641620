#pragma once
// TDHNetDVR: the session of a DH device (class code 1) over the DH make's plug-in (DHDVRsdk,
// entries NVR_...): the plug-in session on the DH row (pluginmakes::kDhMake: channel names from
// the channel record, stream header "DHAV" and only data of kind 0, the DH PTZ table with preset
// numbers passed as they are, the clock as configuration 8, the colour written to configuration 3
// but read from configuration 4). A broken DH login is found by the reconnect thread's pings: no
// handler is attached to the DH notify window.

#include "client/sessions/PluginDVRCore.h"

class TDHNetDVR : public TPluginMakeDVR<pluginmakes::kDhMake> {
 public:
  // The DH command of a program PTZ code (10..32; any other code 255) and the value it sends:
  // preset numbers (30..32) as they are, speeds as Speed * 8 / 100 rounded half to even, at least 1.
  static int PtzCommand(uint16_t Command) { return pluginmakes::PtzCommand(pluginmakes::kDhMake, Command); }
  static int PtzValue(uint16_t Command, uint16_t Speed) {
    return pluginmakes::PtzValue(pluginmakes::kDhMake, false, Command, Speed);
  }
};
