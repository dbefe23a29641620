#pragma once
// ONVDVRsdk: the binding of the ONVIF plug-in Harrow ("Harrow.dll", entries Harrow_...). See PluginBinding.h for what
// binding does.

#include "client/sessions/PluginBinding.h"

void BindHarrowLibrary();
bool IsHarrowLoaded();
// The bound entries of the ONVIF plug-in Harrow; only meaningful while IsHarrowLoaded().
const TPluginEntries& HarrowApi();
TPluginLibrary& HarrowLibrary();
