#pragma once
// DHDVRsdk: the binding of the DH make's plug-in ("DHPlugin.dll", entries NVR_...). See PluginBinding.h for what
// binding does.

#include "client/sessions/PluginBinding.h"

void BindDHLibrary();
bool IsDHLoaded();
// The bound entries of the DH make's plug-in; only meaningful while IsDHLoaded().
const TPluginEntries& DHApi();
TPluginLibrary& DHLibrary();
