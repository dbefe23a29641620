#pragma once
// XMDVRsdk: the binding of the XM plug-in Marlin ("MARLIN.DLL", entries Marlin_...). See PluginBinding.h for what
// binding does.

#include "client/sessions/PluginBinding.h"

void BindMarlinLibrary();
bool IsMarlinLoaded();
// The bound entries of the XM plug-in Marlin; only meaningful while IsMarlinLoaded().
const TPluginEntries& MarlinApi();
TPluginLibrary& MarlinLibrary();
