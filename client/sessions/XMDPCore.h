#pragma once
// TXMDPC: the remote-playback driver of the XM make (18): searches, plays and downloads the files
// that lie on the device through the XM plug-in Marlin (XMDVRsdk): the plug-in driver TPluginDPC
// on the XM row (pluginmakes::kXmPlayback). The plug-in delivers the playback stream through
// PlaybackDataToPlayer; the driver decodes it into the window with an XM player port of its own
// (OwnPort()).

#include "client/sessions/PluginDPCore.h"

class TXMDPC : public TPluginDPC {
 public:
  TXMDPC() : TPluginDPC(pluginmakes::kXmPlayback) {}

  // Binds the XM plug-in when it is not bound yet; true when it is bound.
  static bool LoadLibrary() { return TPluginDPC::LoadLibrary(pluginmakes::kXmPlayback); }
};
