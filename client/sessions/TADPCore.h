#pragma once
// TTADPC: the remote-playback driver of the TA make (28) over the TA plug-in (TADVRsdk): the
// plug-in driver TPluginDPC on the TA row (pluginmakes::kTaPlayback, the twin of TXMDPC's): the
// plug-in draws a playback into the window itself, so the driver has no player port and hands no
// data callback. Login ids and handles are valid from 0; -1 is none. The record download window
// uses its login, download by time, position and stop.

#include "client/sessions/PluginDPCore.h"

class TTADPC : public TPluginDPC {
 public:
  TTADPC() : TPluginDPC(pluginmakes::kTaPlayback) {}

  // Binds the TA plug-in when it is not bound yet; true when it is bound.
  static bool LoadLibrary() { return TPluginDPC::LoadLibrary(pluginmakes::kTaPlayback); }
};
