#pragma once
// TMarlinDVR: the XM make's core (make code 18) over Marlin, the plug-in core of TPluginDVR on the
// XM row: the XM PTZ table (speeds 1..8), "XMAV", a second login for sub streams, the session Lock
// around SetActive and the login-and-open part of OpenChannel, Active gating opening, closing, key
// frames and the alarm channel, names from GetChannelName, the clock through SetTimer,
// PTZControlEx (four values, the plug-in's own command) and SetVideoParam.

#include "scoutel/lib/PluginDVRCore.h"

namespace scoutel {

extern const TMakePolicy XMPolicy;

class TMarlinDVR : public TPluginDVR {
 public:
  static const TNetDVRClass Class;
  TMarlinDVR() : TPluginDVR(XMPolicy) {}
};

}  // namespace scoutel
