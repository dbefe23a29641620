#pragma once
// TDHNetDVR: the DH make's core (make code 1), the plug-in core of TPluginDVR on the DH row: the DH
// PTZ table with speeds scaled to 1..8, the fixed stream header "DHAV", a second login for sub
// streams, names from configuration command 3, the clock through command 8, most operations gated
// by LoggedIn.

#include "scoutel/lib/PluginDVRCore.h"

namespace scoutel {

extern const TMakePolicy DHPolicy;

class TDHNetDVR : public TPluginDVR {
 public:
  static const TNetDVRClass Class;
  TDHNetDVR() : TPluginDVR(DHPolicy) {}
};

}  // namespace scoutel
