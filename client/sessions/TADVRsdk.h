#pragma once
// TADVRsdk: the binding of the TA make's device plug-in ("TAPlugin.dll", entries TA_...): 43
// required and 18 optional entries (the TA column of PluginBinding.cpp's table). See
// PluginBinding.h for what binding does.

#include "client/sessions/PluginBinding.h"

void BindTALibrary();
bool IsTALoaded();
// The bound entries of the TA plug-in; only meaningful while IsTALoaded().
const TPluginEntries& TAApi();
TPluginLibrary& TALibrary();
