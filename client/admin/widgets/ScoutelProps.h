#pragma once
// The device-properties read of the discovery library Scoutel ("Scoutel.dll") as the device dialog
// calls it: loaded by name for each use, the entry found by name. The record and the entry's
// signature are the library's own (scoutel/Scoutel.h); the client does not link the library.

#include "scoutel/Scoutel.h"

using TScoutelGetProp = decltype(&ScoutelGetProp);
